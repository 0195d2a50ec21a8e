// The filters of NFilter.h. Those that run in lanes are compiled once per
// instruction-set path (NFilterKernels.inc) and taken from the current
// path's table here.
#include "numeric/NFilter.h"

#include <algorithm>
#include <vector>

#include "numeric/NFilterKernels.h"

#define NLANES_KERNELS "numeric/NFilterKernels.inc"
#define NLANES_UNIT NFilter::detail
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace NFilter {

namespace {

// The reciprocals of the cut box mean's sample counts for a window of
// `width` over lines of n samples, and the window's reach r, from the width
// as the tensor forms take it.
std::vector<float> boxCutTable(int width, int n, int& r) {
  // A negative width acts as 0, which acts as 1.
  if (width < 0) width = 0;
  if (width % 2 == 0) width++;
  r = width / 2;
  // The count never exceeds the line length, so the table stops there.
  int entries = width < n ? width : n;
  std::vector<float> reciprocal(entries + 1);
  reciprocal[0] = 1.0f;
  for (int c = 1; c <= entries; c++) reciprocal[c] = static_cast<float>(1.0 / c);
  return reciprocal;
}

void boxCutPlanes(const CTensor<float>& source, CTensor<float>& dest, int width, bool alongX) {
  int xs = source.xSize(), ys = source.ySize(), zs = source.zSize();
  int r;
  const std::vector<float> reciprocal = boxCutTable(width, alongX ? xs : ys, r);
  for (int z = 0; z < zs; z++) {
    std::int64_t plane = static_cast<std::int64_t>(z) * xs * ys;
    pathKernels().boxCutPlane(source.data() + plane, dest.data() + plane, xs, ys, r, reciprocal, alongX);
  }
}

// Matrix box: mirrored ends, divided by the width as given. The window
// covers w samples, p - (w - 1 - r) ... p + r with r = w / 2, so an even
// width leans one sample to the right and the running sum stays a window.
void boxMirrorLine(const float* in, float* out, int n, int stride, int width, float factor) {
  if (n <= 0) return;
  auto at = [stride, n](int j) { return static_cast<std::int64_t>(detail::mirror(j, n)) * stride; };
  int r = width / 2;
  int left = width - 1 - r;
  float sum = 0.0f;
  for (int j = -left; j <= r; j++) sum += in[at(j)];
  for (int p = 0; p < n; p++) {
    out[static_cast<std::int64_t>(p) * stride] = sum * factor;
    sum -= in[at(p - left)];
    sum += in[at(p + r + 1)];
  }
}

void boxMirror(const CMatrix<float>& source, CMatrix<float>& dest, int width, bool alongX) {
  float factor = static_cast<float>(1.0 / width);
  int xs = source.xSize(), ys = source.ySize();
  if (alongX) {
    for (int y = 0; y < ys; y++) {
      std::int64_t row = static_cast<std::int64_t>(y) * xs;
      boxMirrorLine(source.data() + row, dest.data() + row, xs, 1, width, factor);
    }
  } else {
    for (int x = 0; x < xs; x++) boxMirrorLine(source.data() + x, dest.data() + x, ys, xs, width, factor);
  }
}

}  // namespace

namespace detail {

void correlate(const float* source, float* dest, int outer, int n, int inner, const CFilter<float>& mask) {
  pathKernels().correlate(source, dest, outer, n, inner, mask);
}

RowRange rowsRead(int p0, int p1, int n, const CFilter<float>& mask) {
  RowRange r{p0, p1};
  for (int p = p0; p < p1; p++)
    for (int k = 0; k < mask.size(); k++) {
      const int j = mirror(p + k - mask.origin(), n);
      r.first = std::min(r.first, j);
      r.end = std::max(r.end, j + 1);
    }
  return r;
}

void correlateRows(const float* source, int held, float* dest, int p0, int p1, int n, int inner,
                   const CFilter<float>& mask) {
  pathKernels().correlateRows(source, held, dest, p0, p1, n, inner, mask);
}

}  // namespace detail

void recursiveSmoothX(CMatrix<float>& data, float sigma) {
  pathKernels().recursivePlanes(data.data(), 1, data.size(), data.ySize(), data.xSize(), data.xSize(), 1, sigma,
                                false);
}

void recursiveSmoothY(CMatrix<float>& data, float sigma) {
  pathKernels().recursivePlanes(data.data(), 1, data.size(), data.xSize(), 1, data.ySize(), data.xSize(), sigma,
                                false);
}

void recursiveSmoothX(CTensor<float>& data, float sigma) {
  int planeSize = data.xSize() * data.ySize();
  pathKernels().recursivePlanes(data.data(), data.zSize(), planeSize, data.ySize(), data.xSize(), data.xSize(), 1,
                                sigma, true);
}

void recursiveSmoothY(CTensor<float>& data, float sigma) {
  int planeSize = data.xSize() * data.ySize();
  pathKernels().recursivePlanes(data.data(), data.zSize(), planeSize, data.xSize(), 1, data.ySize(), data.xSize(),
                                sigma, true);
}

void boxFilterX(const CTensor<float>& source, CTensor<float>& dest, int width) {
  boxCutPlanes(source, dest, width, true);
}

void boxFilterY(const CTensor<float>& source, CTensor<float>& dest, int width) {
  boxCutPlanes(source, dest, width, false);
}

void boxFilterXY(CTensor<float>& data, int width) {
  const int xs = data.xSize(), ys = data.ySize();
  int rx, ry;
  const std::vector<float> alongX = boxCutTable(width, xs, rx), alongY = boxCutTable(width, ys, ry);
  const std::int64_t planeSize = static_cast<std::int64_t>(xs) * ys;
  std::vector<float> work(static_cast<std::size_t>(planeSize));
  for (int z = 0; z < data.zSize(); z++) {
    float* plane = data.data() + z * planeSize;
    pathKernels().boxCutPlane(plane, work.data(), xs, ys, rx, alongX, true);
    pathKernels().boxCutPlane(work.data(), plane, xs, ys, ry, alongY, false);
  }
}

void boxFilterX(const CMatrix<float>& source, CMatrix<float>& dest, int width) {
  boxMirror(source, dest, width, true);
}

void boxFilterY(const CMatrix<float>& source, CMatrix<float>& dest, int width) {
  boxMirror(source, dest, width, false);
}

}  // namespace NFilter
