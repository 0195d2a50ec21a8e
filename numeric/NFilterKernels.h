// The filters of NFilter.cpp that run in lanes, as one instruction-set
// path's table (numeric/NFilterKernels.inc, compiled once per path), and
// first the plain form of each kernel of the table: the steps whose bits
// every path's kernel gives, with which the tests compare each path.
#ifndef NUMERIC_NFILTERKERNELS_H
#define NUMERIC_NFILTERKERNELS_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/NMath.h"

namespace NFilter::detail {

// ---------------------------------------------------------------------------
// The plain forms.

// The mirror at both ends with the edge sample repeated. It reflects as
// often as needed, so a line shorter than the mask is still read inside
// itself; where one reflection suffices this is m(j) = -1 - j for j < 0 and
// 2N - 1 - j for j >= N.
inline int mirror(int j, int n) {
  if (j >= 0 && j < n) return j;
  std::int64_t period = 2 * static_cast<std::int64_t>(n);
  std::int64_t r = j % period;
  if (r < 0) r += period;
  return static_cast<int>(r < n ? r : period - 1 - r);
}

// Output rows p0 .. p1 - 1 of the correlation along the rows of an n-row
// array of `inner` elements a row, row p into dest + (p - p0) inner, from
// `source` holding the array's rows from `held` on (row r at
// source + (r - held) inner): whole rows combined at once, every output
// receiving its products in increasing k. The plain form of
// Kernels::correlateRows.
template <class T>
void correlateRowsPlain(const T* source, int held, T* dest, int p0, int p1, int n, int inner,
                        const CFilter<T>& mask) {
  const int taps = mask.size(), origin = mask.origin();
  const T* tap = mask.data();
  for (int p = p0; p < p1; p++) {
    T* row = dest + static_cast<std::int64_t>(p - p0) * inner;
    for (int i = 0; i < inner; i++) row[i] = 0;
    for (int k = 0; k < taps; k++) {
      const T* src = source + static_cast<std::int64_t>(mirror(p + k - origin, n) - held) * inner;
      const T t = tap[k];
      for (int i = 0; i < inner; i++) row[i] += t * src[i];
    }
  }
}

// Correlates an array seen as [outer][n][inner] along its middle axis,
// each output summed from 0 in increasing k: the plain form of
// Kernels::correlate, and the correlation of every other element type.
template <class T>
void correlatePlain(const T* source, T* dest, int outer, int n, int inner, const CFilter<T>& mask) {
  const int taps = mask.size();
  const int origin = mask.origin();
  const T* tap = mask.data();
  // Positions whose whole window lies inside the line.
  const int first = origin;
  const int last = n - taps + origin;  // inclusive
  for (int o = 0; o < outer; o++) {
    const T* in = source + static_cast<std::int64_t>(o) * n * inner;
    T* out = dest + static_cast<std::int64_t>(o) * n * inner;
    if (inner > 1) {
      correlateRowsPlain(in, 0, out, 0, n, n, inner, mask);
      continue;
    }
    for (int p = 0; p < n; p++) {
      T sum = 0;
      if (p >= first && p <= last) {
        const T* window = in + (p - origin);
        for (int k = 0; k < taps; k++) sum += tap[k] * window[k];
      } else {
        for (int k = 0; k < taps; k++) sum += tap[k] * in[mirror(p + k - origin, n)];
      }
      out[p] = sum;
    }
  }
}

// Coefficients of the recursive Gaussian. Each is formed in double from the
// float values before it and rounded to float; q, d and kw stay float.
struct RecursiveCoefficients {
  float k, w, b, q, d, kw;

  explicit RecursiveCoefficients(float sigma) {
    float alpha = static_cast<float>(2.5 / (static_cast<double>(sigma) * std::sqrt(static_cast<double>(NMath::Pi))));
    float e = static_cast<float>(std::exp(-static_cast<double>(alpha)));
    float e2 = e * e;
    double oneMinusE = 1.0 - static_cast<double>(e);
    k = static_cast<float>(oneMinusE * oneMinusE /
                           (1.0 + 2.0 * static_cast<double>(alpha) * static_cast<double>(e) - static_cast<double>(e2)));
    w = static_cast<float>((static_cast<double>(alpha) - 1.0) * static_cast<double>(e));
    b = static_cast<float>((static_cast<double>(alpha) + 1.0) * static_cast<double>(e));
    q = e * e;
    d = 2.0f * e;
    kw = k * w;
  }
};

// One line in place, the plain steps. `doubleStart` selects the tensor
// forms, whose first values y1[0], y1[1] and y2[N-1] are formed in double;
// the matrix forms use float start coefficients. Both are kept: results
// differ in the last bits.
inline void recursiveLine(float* x, int n, const RecursiveCoefficients& c, float* y1, float* y2, bool doubleStart) {
  if (n <= 0) return;
  const float k = c.k, w = c.w, b = c.b, q = c.q, d = c.d, kw = c.kw;
  if (doubleStart) {
    y1[0] = static_cast<float>(x[0] * (0.5 - static_cast<double>(kw)));
    y2[n - 1] = static_cast<float>(x[n - 1] * (static_cast<double>(kw) + 0.5));
  } else {
    y1[0] = x[0] * (0.5f - kw);
    y2[n - 1] = x[n - 1] * (kw + 0.5f);
  }
  // A one-sample line has only the two start values; nothing beyond it is
  // read or written.
  if (n == 1) {
    x[0] = y1[0] + y2[0];
    return;
  }
  if (doubleStart)
    y1[1] = static_cast<float>((x[0] * w + x[1]) * k +
                               y1[0] * (static_cast<double>(d) - static_cast<double>(q)));
  else
    y1[1] = (x[0] * w + x[1]) * k + y1[0] * (d - q);
  for (int i = 2; i < n; i++) y1[i] = (x[i - 1] * w + x[i]) * k + y1[i - 1] * d - y1[i - 2] * q;
  y2[n - 2] = x[n - 1] * (b - q) * k + y2[n - 1] * (d - q);
  for (int i = n - 3; i >= 0; i--) y2[i] = (x[i + 1] * b - x[i + 2] * q) * k + y2[i + 1] * d - y2[i + 2] * q;
  for (int i = 0; i < n; i++) x[i] = y1[i] + y2[i];
}

// recursiveLine on lines first .. lines - 1 of n samples in one plane,
// sample i of line l at plane[l lineStep + i stride]; line, y1 and y2 hold
// n floats each.
inline void recursiveLines(float* plane, int first, int lines, int lineStep, int n, int stride,
                           const RecursiveCoefficients& c, float* line, float* y1, float* y2, bool doubleStart) {
  for (int l = first; l < lines; l++) {
    float* start = plane + static_cast<std::int64_t>(l) * lineStep;
    if (stride == 1) {
      recursiveLine(start, n, c, y1, y2, doubleStart);
      continue;
    }
    for (int i = 0; i < n; i++) line[i] = start[static_cast<std::int64_t>(i) * stride];
    recursiveLine(line, n, c, y1, y2, doubleStart);
    for (int i = 0; i < n; i++) start[static_cast<std::int64_t>(i) * stride] = line[i];
  }
}

// The plain form of Kernels::recursivePlanes: every line by itself.
inline void recursivePlanesPlain(float* data, int planes, int planeSize, int lines, int lineStep, int n, int stride,
                                 float sigma, bool doubleStart) {
  const RecursiveCoefficients c(sigma);
  std::vector<float> line(n > 0 ? n : 0), y1(line.size()), y2(line.size());
  for (int z = 0; z < planes; z++)
    recursiveLines(data + static_cast<std::int64_t>(z) * planeSize, 0, lines, lineStep, n, stride, c, line.data(),
                   y1.data(), y2.data(), doubleStart);
}

// The window is cut at the line's ends and the sum divided by the samples
// inside, through a table of float reciprocals; the plain steps.
inline void boxCutLine(const float* in, float* out, int n, int stride, int r, const std::vector<float>& reciprocal) {
  if (n <= 0) return;
  auto at = [stride](int i) { return static_cast<std::int64_t>(i) * stride; };
  int end = r < n - 1 ? r : n - 1;
  float sum = 0.0f;
  for (int i = 0; i <= end; i++) sum += in[at(i)];
  int count = end + 1;
  for (int p = 0; p < n; p++) {
    out[at(p)] = reciprocal[count] * sum;
    if (p - r >= 0) {
      sum -= in[at(p - r)];
      count--;
    }
    if (r < n - 1 - p) {
      sum += in[at(p + r + 1)];
      count++;
    }
  }
}

// The plain form of Kernels::boxCutPlane: every row (alongX) or column by
// itself.
inline void boxCutPlanePlain(const float* source, float* dest, int xs, int ys, int r,
                             const std::vector<float>& reciprocal, bool alongX) {
  if (alongX) {
    for (int y = 0; y < ys; y++) {
      const std::int64_t row = static_cast<std::int64_t>(y) * xs;
      boxCutLine(source + row, dest + row, xs, 1, r, reciprocal);
    }
  } else {
    for (int x = 0; x < xs; x++) boxCutLine(source + x, dest + x, ys, xs, r, reciprocal);
  }
}

// ---------------------------------------------------------------------------
// The table.

struct Kernels {
  // detail::correlate and detail::correlateRows of NFilter.h.
  void (*correlate)(const float* source, float* dest, int outer, int n, int inner, const CFilter<float>& mask);
  void (*correlateRows)(const float* source, int held, float* dest, int p0, int p1, int n, int inner,
                        const CFilter<float>& mask);
  // The recursive Gaussian in place on `lines` lines of n samples in each
  // of `planes` planes: sample i of line l at data[l lineStep + i stride]
  // of its plane. `doubleStart` selects the tensor forms' start values.
  void (*recursivePlanes)(float* data, int planes, int planeSize, int lines, int lineStep, int n, int stride,
                          float sigma, bool doubleStart);
  // The cut box mean of reach r along x or y of one xs x ys plane, with
  // the table of reciprocals of the sample counts.
  void (*boxCutPlane)(const float* source, float* dest, int xs, int ys, int r, const std::vector<float>& reciprocal,
                      bool alongX);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

}  // namespace NFilter::detail

#endif
