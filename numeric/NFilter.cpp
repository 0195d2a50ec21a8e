#include "numeric/NFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/NMath.h"
#include "numeric/VectorLanes.h"

namespace NFilter {

namespace {

// ---------------------------------------------------------------------------
// The correlation in lanes. Each lane is one output position and adds its
// products from 0 in increasing k, as correlatePlain does, so only
// independent outputs share an instruction: W consecutive positions of a
// line along x, W consecutive elements of a row along y or z. Four vectors
// are worked at once where the line allows, for the latency of the sums.

using NLanes::Vec;

// Positions of a line of n samples whose window leaves the line: p below
// nearEnd and from farStart on (all of them when the line is shorter than
// the mask), with the mirrored source index of every tap, taps per
// position. The same for every line of a call, so the mirror is worked out
// once per call rather than once per line.
struct BorderTaps {
  int nearEnd = 0, farStart = 0;
  std::vector<int> index;

  BorderTaps(int n, int taps, int origin) {
    // The plain form's interior, first <= p <= last, within the line (an
    // origin outside the mask moves it, or takes it out of the line).
    const int first = origin, last = n - taps + origin;
    nearEnd = first > last ? n : std::min(std::max(first, 0), n);
    farStart = first > last ? n : std::max(std::min(last + 1, n), nearEnd);
    for (int p = 0; p < n; p++) {
      if (p >= nearEnd && p < farStart) continue;
      for (int k = 0; k < taps; k++) index.push_back(detail::mirror(p + k - origin, n));
    }
  }
};

template <int W>
NLANES_INLINE void correlateLine(const float* in, float* out, int n, const float* tap, int taps, int origin,
                                 const BorderTaps& border) {
  auto mirrored = [&](int p, const int* index) {
    float sum = 0.0f;
    for (int k = 0; k < taps; k++) sum += tap[k] * in[index[k]];
    out[p] = sum;
  };
  const int* index = border.index.data();
  for (int p = 0; p < border.nearEnd; p++, index += taps) mirrored(p, index);
  // The interior, whose windows lie inside the line: [nearEnd, farStart).
  const int last = border.farStart - 1;
  int p = border.nearEnd;
  for (; p + 4 * W - 1 <= last; p += 4 * W) {
    const float* window = in + (p - origin);
    Vec<W> s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int k = 0; k < taps; k++) {
      const float t = tap[k];
      s0 = s0 + t * NLanes::load<W>(window + k);
      s1 = s1 + t * NLanes::load<W>(window + k + W);
      s2 = s2 + t * NLanes::load<W>(window + k + 2 * W);
      s3 = s3 + t * NLanes::load<W>(window + k + 3 * W);
    }
    NLanes::store(out + p, s0);
    NLanes::store(out + p + W, s1);
    NLanes::store(out + p + 2 * W, s2);
    NLanes::store(out + p + 3 * W, s3);
  }
  for (; p + W - 1 <= last; p += W) {
    const float* window = in + (p - origin);
    Vec<W> s0 = {};
    for (int k = 0; k < taps; k++) s0 = s0 + tap[k] * NLanes::load<W>(window + k);
    NLanes::store(out + p, s0);
  }
  for (; p <= last; p++) {
    const float* window = in + (p - origin);
    float sum = 0.0f;
    for (int k = 0; k < taps; k++) sum += tap[k] * window[k];
    out[p] = sum;
  }
  for (p = border.farStart; p < n; p++, index += taps) mirrored(p, index);
}

// One output row of `inner` elements from the rows the taps land on.
template <int W>
NLANES_INLINE void correlateRow(const float* const* rows, float* out, int inner, const float* tap, int taps) {
  int i = 0;
  for (; i + 4 * W <= inner; i += 4 * W) {
    Vec<W> s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int k = 0; k < taps; k++) {
      const float t = tap[k];
      const float* src = rows[k] + i;
      s0 = s0 + t * NLanes::load<W>(src);
      s1 = s1 + t * NLanes::load<W>(src + W);
      s2 = s2 + t * NLanes::load<W>(src + 2 * W);
      s3 = s3 + t * NLanes::load<W>(src + 3 * W);
    }
    NLanes::store(out + i, s0);
    NLanes::store(out + i + W, s1);
    NLanes::store(out + i + 2 * W, s2);
    NLanes::store(out + i + 3 * W, s3);
  }
  for (; i + W <= inner; i += W) {
    Vec<W> s0 = {};
    for (int k = 0; k < taps; k++) s0 = s0 + tap[k] * NLanes::load<W>(rows[k] + i);
    NLanes::store(out + i, s0);
  }
  for (; i < inner; i++) {
    float sum = 0.0f;
    for (int k = 0; k < taps; k++) sum += tap[k] * rows[k][i];
    out[i] = sum;
  }
}

// Output rows p0 .. p1 - 1 of one [n][inner] array, row p into
// out + (p - p0) inner, from `in` holding its rows from `held` on (row r at
// in + (r - held) inner).
template <int W>
NLANES_INLINE void correlateRowRange(const float* in, int held, float* out, int p0, int p1, int n, int inner,
                                     const float* tap, int taps, int origin, const float** rows) {
  for (int p = p0; p < p1; p++) {
    for (int k = 0; k < taps; k++)
      rows[k] = in + static_cast<std::int64_t>(detail::mirror(p + k - origin, n) - held) * inner;
    correlateRow<W>(rows, out + static_cast<std::int64_t>(p - p0) * inner, inner, tap, taps);
  }
}

template <int W>
NLANES_INLINE void correlateLanes(const float* source, float* dest, int outer, int n, int inner, const float* tap,
                                  int taps, int origin, const float** rows) {
  if (inner == 1) {
    const BorderTaps border(n, taps, origin);
    for (int o = 0; o < outer; o++)
      correlateLine<W>(source + static_cast<std::int64_t>(o) * n, dest + static_cast<std::int64_t>(o) * n, n, tap,
                       taps, origin, border);
    return;
  }
  for (int o = 0; o < outer; o++)
    correlateRowRange<W>(source + static_cast<std::int64_t>(o) * n * inner, 0,
                         dest + static_cast<std::int64_t>(o) * n * inner, 0, n, n, inner, tap, taps, origin, rows);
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

// One line in place. `doubleStart` selects the tensor forms, whose first
// values y1[0], y1[1] and y2[N-1] are formed in double; the matrix forms use
// float start coefficients. Both are kept: results differ in the last bits.
void recursiveLine(float* x, int n, const RecursiveCoefficients& c, float* y1, float* y2, bool doubleStart) {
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

// recursiveLine down W neighbouring columns at once, column j starting at
// column + j and its samples `stride` apart: lane j takes recursiveLine's
// steps on column j. y1 and y2 hold n W floats each.
template <int W>
NLANES_INLINE void recursiveColumns(float* column, int n, int stride, const RecursiveCoefficients& c, float* y1,
                                    float* y2, bool doubleStart) {
  if (n <= 0) return;
  using V = Vec<W>;
  const float k = c.k, w = c.w, b = c.b, q = c.q, d = c.d, kw = c.kw;
  auto x = [&](int i) { return NLanes::load<W>(column + static_cast<std::int64_t>(i) * stride); };
  auto at = [](float* y, int i) { return y + static_cast<std::int64_t>(i) * W; };
  auto get = [&](float* y, int i) { return NLanes::load<W>(at(y, i)); };
  auto put = [&](float* y, int i, V v) { NLanes::store(at(y, i), v); };
  if (doubleStart) {
    put(y1, 0, NLanes::narrow(NLanes::widen(x(0)) * (0.5 - static_cast<double>(kw))));
    put(y2, n - 1, NLanes::narrow(NLanes::widen(x(n - 1)) * (static_cast<double>(kw) + 0.5)));
  } else {
    put(y1, 0, x(0) * (0.5f - kw));
    put(y2, n - 1, x(n - 1) * (kw + 0.5f));
  }
  if (n == 1) {
    NLanes::store(column, get(y1, 0) + get(y2, 0));
    return;
  }
  if (doubleStart)
    put(y1, 1, NLanes::narrow(NLanes::widen((x(0) * w + x(1)) * k) +
                              NLanes::widen(get(y1, 0)) * (static_cast<double>(d) - static_cast<double>(q))));
  else
    put(y1, 1, (x(0) * w + x(1)) * k + get(y1, 0) * (d - q));
  for (int i = 2; i < n; i++) put(y1, i, (x(i - 1) * w + x(i)) * k + get(y1, i - 1) * d - get(y1, i - 2) * q);
  put(y2, n - 2, x(n - 1) * (b - q) * k + get(y2, n - 1) * (d - q));
  for (int i = n - 3; i >= 0; i--)
    put(y2, i, (x(i + 1) * b - x(i + 2) * q) * k + get(y2, i + 1) * d - get(y2, i + 2) * q);
  for (int i = 0; i < n; i++) NLanes::store(column + static_cast<std::int64_t>(i) * stride, get(y1, i) + get(y2, i));
}

// Smooths `lines` lines of n samples; sample i of line l is at
// data[l * lineStep + i * stride] within each of `planes` planes.
void recursivePlanes(float* data, int planes, int planeSize, int lines, int lineStep, int n, int stride,
                     float sigma, bool doubleStart) {
  RecursiveCoefficients c(sigma);
  std::vector<float> line(n > 0 ? n : 0), y1(line.size()), y2(line.size());
  // Columns (lines side by side, their samples a row apart) go a vector of
  // them at a time, row by row through memory, instead of one by one.
  const bool columns = stride != 1 && lineStep == 1;
  std::vector<float> columnY1, columnY2;
  for (int z = 0; z < planes; z++) {
    float* plane = data + static_cast<std::int64_t>(z) * planeSize;
    int l = 0;
    if (columns)
      NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
        constexpr int W = decltype(lanes)::value;
        columnY1.resize(line.size() * W);
        columnY2.resize(line.size() * W);
        for (; l + W <= lines; l += W)
          recursiveColumns<W>(plane + l, n, stride, c, columnY1.data(), columnY2.data(), doubleStart);
      });
    for (; l < lines; l++) {
      float* start = plane + static_cast<std::int64_t>(l) * lineStep;
      if (stride == 1) {
        recursiveLine(start, n, c, y1.data(), y2.data(), doubleStart);
        continue;
      }
      for (int i = 0; i < n; i++) line[i] = start[static_cast<std::int64_t>(i) * stride];
      recursiveLine(line.data(), n, c, y1.data(), y2.data(), doubleStart);
      for (int i = 0; i < n; i++) start[static_cast<std::int64_t>(i) * stride] = line[i];
    }
  }
}

// Tensor box: the window is cut at the line's ends and the sum divided by
// the samples inside, through a table of float reciprocals.
void boxCutLine(const float* in, float* out, int n, int stride, int r, const std::vector<float>& reciprocal) {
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

// boxCutLine down W neighbouring columns at once, column j starting at
// in + j and out + j and its samples `stride` apart: lane j takes
// boxCutLine's steps on column j.
template <int W>
NLANES_INLINE void boxCutColumns(const float* in, float* out, int n, int stride, int r,
                                 const std::vector<float>& reciprocal) {
  if (n <= 0) return;
  auto at = [stride](int i) { return static_cast<std::int64_t>(i) * stride; };
  int end = r < n - 1 ? r : n - 1;
  Vec<W> sum = {};
  for (int i = 0; i <= end; i++) sum = sum + NLanes::load<W>(in + at(i));
  int count = end + 1;
  for (int p = 0; p < n; p++) {
    NLanes::store(out + at(p), reciprocal[count] * sum);
    if (p - r >= 0) {
      sum = sum - NLanes::load<W>(in + at(p - r));
      count--;
    }
    if (r < n - 1 - p) {
      sum = sum + NLanes::load<W>(in + at(p + r + 1));
      count++;
    }
  }
}

// The table of boxCutLine for a window of `width` over lines of n samples,
// and the window's reach r, from the width as the tensor forms take it.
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

// One xs x ys plane of boxCutPlanes.
void boxCutPlane(const float* source, float* dest, int xs, int ys, int r, const std::vector<float>& reciprocal,
                 bool alongX) {
  if (alongX) {
    for (int y = 0; y < ys; y++) {
      std::int64_t row = static_cast<std::int64_t>(y) * xs;
      boxCutLine(source + row, dest + row, xs, 1, r, reciprocal);
    }
  } else {
    // A vector of columns at a time, row by row through memory.
    int x = 0;
    NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
      constexpr int W = decltype(lanes)::value;
      for (; x + W <= xs; x += W) boxCutColumns<W>(source + x, dest + x, ys, xs, r, reciprocal);
    });
    for (; x < xs; x++) boxCutLine(source + x, dest + x, ys, xs, r, reciprocal);
  }
}

void boxCutPlanes(const CTensor<float>& source, CTensor<float>& dest, int width, bool alongX) {
  int xs = source.xSize(), ys = source.ySize(), zs = source.zSize();
  int r;
  const std::vector<float> reciprocal = boxCutTable(width, alongX ? xs : ys, r);
  for (int z = 0; z < zs; z++) {
    std::int64_t plane = static_cast<std::int64_t>(z) * xs * ys;
    boxCutPlane(source.data() + plane, dest.data() + plane, xs, ys, r, reciprocal, alongX);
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
  const int taps = mask.size();
  // The source row each tap lands on, for the y and z axes.
  std::vector<const float*> rows(taps > 0 ? taps : 0);
  NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
    correlateLanes<decltype(lanes)::value>(source, dest, outer, n, inner, mask.data(), taps, mask.origin(),
                                           rows.data());
  });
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
  const int taps = mask.size();
  std::vector<const float*> rows(taps > 0 ? taps : 0);
  NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
    correlateRowRange<decltype(lanes)::value>(source, held, dest, p0, p1, n, inner, mask.data(), taps,
                                              mask.origin(), rows.data());
  });
}

}  // namespace detail

void recursiveSmoothX(CMatrix<float>& data, float sigma) {
  recursivePlanes(data.data(), 1, data.size(), data.ySize(), data.xSize(), data.xSize(), 1, sigma, false);
}

void recursiveSmoothY(CMatrix<float>& data, float sigma) {
  recursivePlanes(data.data(), 1, data.size(), data.xSize(), 1, data.ySize(), data.xSize(), sigma, false);
}

void recursiveSmoothX(CTensor<float>& data, float sigma) {
  int planeSize = data.xSize() * data.ySize();
  recursivePlanes(data.data(), data.zSize(), planeSize, data.ySize(), data.xSize(), data.xSize(), 1, sigma, true);
}

void recursiveSmoothY(CTensor<float>& data, float sigma) {
  int planeSize = data.xSize() * data.ySize();
  recursivePlanes(data.data(), data.zSize(), planeSize, data.xSize(), 1, data.ySize(), data.xSize(), sigma, true);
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
    boxCutPlane(plane, work.data(), xs, ys, rx, alongX, true);
    boxCutPlane(work.data(), plane, xs, ys, ry, alongY, false);
  }
}

void boxFilterX(const CMatrix<float>& source, CMatrix<float>& dest, int width) {
  boxMirror(source, dest, width, true);
}

void boxFilterY(const CMatrix<float>& source, CMatrix<float>& dest, int width) {
  boxMirror(source, dest, width, false);
}

}  // namespace NFilter
