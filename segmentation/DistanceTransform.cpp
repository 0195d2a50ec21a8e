#include "segmentation/DistanceTransform.h"

#include <algorithm>
#include <vector>

namespace {

// Larger in magnitude than any boundary that costs up to 1e20 can produce.
const float kOuterBoundary = 1e21f;

// Squares and differences of indices are formed as integers and only then
// converted: the float arithmetic of the envelope starts from exact values.
inline float squareOf(long long i) { return static_cast<float>(i * i); }

}  // namespace

void dt(CVector<float>& f, CVector<float>& d, int n) {
  d.setSize(n > 0 ? n : 0);
  if (n <= 0) return;
  // Positions of the parabolas of the lower envelope, and the boundaries
  // between them (z[k] .. z[k + 1] is where parabola v[k] is lowest).
  std::vector<int> v(n);
  std::vector<float> z(static_cast<size_t>(n) + 1);
  int k = 0;
  v[0] = 0;
  z[0] = -kOuterBoundary;
  z[1] = kOuterBoundary;
  for (int q = 1; q < n; q++) {
    float s;
    for (;;) {
      int p = v[k];
      s = ((f[q] + squareOf(q)) - (f[p] + squareOf(p))) /
          static_cast<float>(2LL * q - 2LL * p);
      // Equality hides the parabola as well. Costs in [0, 1e20] never reach
      // the outer boundary z[0]; the k == 0 guard only keeps other costs
      // from walking off the front of the envelope.
      if (s > z[k] || k == 0) break;
      k--;
    }
    k++;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kOuterBoundary;
  }
  k = 0;
  for (int q = 0; q < n; q++) {
    while (z[k + 1] < static_cast<float>(q)) k++;
    d[q] = squareOf(static_cast<long long>(q) - v[k]) + f[v[k]];
  }
}

void euclideanDistanceTransform(CMatrix<float>& m) {
  const int width = m.xSize();
  const int height = m.ySize();
  CVector<float> line(std::max(width, height));
  CVector<float> result;
  for (int x = 0; x < width; x++) {
    for (int y = 0; y < height; y++) line[y] = m(x, y);
    dt(line, result, height);
    for (int y = 0; y < height; y++) m(x, y) = result[y];
  }
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) line[x] = m(x, y);
    dt(line, result, width);
    for (int x = 0; x < width; x++) m(x, y) = result[x];
  }
}
