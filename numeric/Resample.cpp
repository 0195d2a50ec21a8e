// Resampling members of CMatrix<float> and CTensor<float>, and the
// reductions from a const source (Resample.h). Each member replaces the
// array's buffer and sizes; the tensor forms work channel by channel, plane
// by plane, straight between the old and the new buffer.
#include "numeric/Resample.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/FloatSteps.h"
#include "numeric/VectorLanes.h"

namespace NResample {
namespace detail {

void areaWalkPlain(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink) {
  float ratio = shrink ? static_cast<float>(n) / static_cast<float>(m) : static_cast<float>(m) / static_cast<float>(n);
  for (int o = 0; o < outer; o++) {
    const float* in = source + static_cast<std::int64_t>(o) * n * inner;
    float* out = dest + static_cast<std::int64_t>(o) * m * inner;
    // `open`: the part of the current cell of width `ratio` not yet
    // settled; `rest`: the part of the current unit sample left.
    float open = ratio;
    float rest = 1.0f;
    int s = 0, d = 0;
    while (s < n && d < m) {
      const float* src = in + static_cast<std::int64_t>(s) * inner;
      float* dst = out + static_cast<std::int64_t>(d) * inner;
      if (open > 1.0f) {
        for (int i = 0; i < inner; i++) dst[i] += src[i] * rest;
        open -= rest;
        rest = 1.0f;
        if (shrink) s++;
        else d++;
      } else {
        for (int i = 0; i < inner; i++) dst[i] += src[i] * open;
        rest = 1.0f - open;
        open = ratio;
        if (shrink) d++;
        else s++;
      }
    }
  }
}

}  // namespace detail

namespace {

using NLanes::Vec;

// The plain walk depends on n, m and the direction only, so it is written
// down once as a list of steps: destination sample d receives, in this
// order, src[source[j]] * weight[j] for j from begin[d] to begin[d + 1] - 1.
// The running fractions are formed exactly as in areaWalkPlain; a
// destination the walk never reaches has no steps and stays 0.
struct AreaPlan {
  std::vector<int> source;
  std::vector<float> weight;
  std::vector<int> begin;  // m + 1 entries

  AreaPlan(int n, int m, bool shrink) : begin(static_cast<size_t>(m) + 1, 0) {
    if (n <= 0 || m <= 0) return;
    const float ratio =
        shrink ? static_cast<float>(n) / static_cast<float>(m) : static_cast<float>(m) / static_cast<float>(n);
    source.reserve(static_cast<size_t>(n) + m);
    weight.reserve(static_cast<size_t>(n) + m);
    float open = ratio;
    float rest = 1.0f;
    int s = 0, d = 0;
    auto step = [&](float w, bool nextDestination) {
      source.push_back(s);
      weight.push_back(w);
      if (nextDestination) {
        d++;
        begin[d] = static_cast<int>(source.size());
      }
    };
    while (s < n && d < m) {
      if (open > 1.0f) {
        step(rest, !shrink);
        open -= rest;
        rest = 1.0f;
        if (shrink) s++;
      } else {
        step(open, shrink);
        rest = 1.0f - open;
        open = ratio;
        if (!shrink) s++;
      }
    }
    // The walk can end inside a destination (its steps are complete) and
    // before the last ones, which stay without steps.
    for (int e = d + 1; e <= m; e++) begin[e] = static_cast<int>(source.size());
  }
};

// One line (inner == 1) in plain steps, for the lines left over by the
// lanes.
NLANES_INLINE void walkLine(const float* in, float* out, int m, const AreaPlan& plan, bool scale, float factor) {
  for (int d = 0; d < m; d++) {
    float sum = 0.0f;
    for (int j = plan.begin[d]; j < plan.begin[d + 1]; j++) sum += in[plan.source[j]] * plan.weight[j];
    out[d] = scale ? sum * factor : sum;
  }
}

// Lines along x: W lines at a time, lane r being line r. The W x n block is
// transposed into `columns` (sample s of every line in one vector), walked
// vector by vector into `sums` and transposed back into the lines.
template <int W>
NLANES_INLINE void walkAlongX(const float* source, float* dest, int outer, int n, int m, const AreaPlan& plan,
                              bool scale, float factor, float* columns, float* sums) {
  int o = 0;
  for (; o + W <= outer; o += W) {
    const float* in = source + static_cast<std::int64_t>(o) * n;
    float* out = dest + static_cast<std::int64_t>(o) * m;
    int s = 0;
    for (; s + W <= n; s += W) {
      Vec<W> block[W];
#pragma GCC unroll 16
      for (int r = 0; r < W; r++) block[r] = NLanes::load<W>(in + static_cast<std::int64_t>(r) * n + s);
      NLanes::transpose<W>(block);
#pragma GCC unroll 16
      for (int c = 0; c < W; c++) NLanes::store(columns + static_cast<std::int64_t>(s + c) * W, block[c]);
    }
    for (; s < n; s++)
      for (int r = 0; r < W; r++) columns[static_cast<std::int64_t>(s) * W + r] = in[static_cast<std::int64_t>(r) * n + s];
    for (int d = 0; d < m; d++) {
      Vec<W> sum = {};
      for (int j = plan.begin[d]; j < plan.begin[d + 1]; j++)
        sum = sum + NLanes::load<W>(columns + static_cast<std::int64_t>(plan.source[j]) * W) * plan.weight[j];
      if (scale) sum = sum * factor;
      NLanes::store(sums + static_cast<std::int64_t>(d) * W, sum);
    }
    int d = 0;
    for (; d + W <= m; d += W) {
      Vec<W> block[W];
#pragma GCC unroll 16
      for (int c = 0; c < W; c++) block[c] = NLanes::load<W>(sums + static_cast<std::int64_t>(d + c) * W);
      NLanes::transpose<W>(block);
#pragma GCC unroll 16
      for (int r = 0; r < W; r++) NLanes::store(out + static_cast<std::int64_t>(r) * m + d, block[r]);
    }
    for (; d < m; d++)
      for (int r = 0; r < W; r++) out[static_cast<std::int64_t>(r) * m + d] = sums[static_cast<std::int64_t>(d) * W + r];
  }
  for (; o < outer; o++)
    walkLine(source + static_cast<std::int64_t>(o) * n, dest + static_cast<std::int64_t>(o) * m, m, plan, scale,
             factor);
}

// Lines along y (inner > 1): whole rows combine at once, W elements of a
// row per vector.
template <int W>
NLANES_INLINE void walkAlongRows(const float* source, float* dest, int outer, int n, int m, int inner,
                                 const AreaPlan& plan, bool scale, float factor) {
  for (int o = 0; o < outer; o++) {
    const float* in = source + static_cast<std::int64_t>(o) * n * inner;
    float* out = dest + static_cast<std::int64_t>(o) * m * inner;
    for (int d = 0; d < m; d++) {
      float* row = out + static_cast<std::int64_t>(d) * inner;
      const int begin = plan.begin[d], end = plan.begin[d + 1];
      int i = 0;
      for (; i + 2 * W <= inner; i += 2 * W) {
        Vec<W> s0 = {}, s1 = {};
        for (int j = begin; j < end; j++) {
          const float* src = in + static_cast<std::int64_t>(plan.source[j]) * inner + i;
          const float w = plan.weight[j];
          s0 = s0 + NLanes::load<W>(src) * w;
          s1 = s1 + NLanes::load<W>(src + W) * w;
        }
        if (scale) {
          s0 = s0 * factor;
          s1 = s1 * factor;
        }
        NLanes::store(row + i, s0);
        NLanes::store(row + i + W, s1);
      }
      for (; i + W <= inner; i += W) {
        Vec<W> s0 = {};
        for (int j = begin; j < end; j++)
          s0 = s0 + NLanes::load<W>(in + static_cast<std::int64_t>(plan.source[j]) * inner + i) * plan.weight[j];
        if (scale) s0 = s0 * factor;
        NLanes::store(row + i, s0);
      }
      for (; i < inner; i++) {
        float sum = 0.0f;
        for (int j = begin; j < end; j++) sum += in[static_cast<std::int64_t>(plan.source[j]) * inner + i] * plan.weight[j];
        row[i] = scale ? sum * factor : sum;
      }
    }
  }
}

template <int W>
NLANES_INLINE void walkLanes(const float* source, float* dest, int outer, int n, int m, int inner,
                             const AreaPlan& plan, bool scale, float factor, float* columns, float* sums) {
  if (inner == 1) walkAlongX<W>(source, dest, outer, n, m, plan, scale, factor, columns, sums);
  else walkAlongRows<W>(source, dest, outer, n, m, inner, plan, scale, factor);
}

}  // namespace

namespace detail {

void areaWalk(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink, bool scale,
              float factor, Workspace& workspace) {
  if (outer <= 0 || m <= 0 || inner <= 0) return;
  const AreaPlan plan(n, m, shrink);
  NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
    constexpr int W = decltype(lanes)::value;
    // The transposed lines of the x walk: W columns of n samples, W of m sums.
    float* columns = nullptr;
    float* sums = nullptr;
    if (inner == 1 && outer >= W) {
      columns = workspace.buffer(Workspace::COLUMNS, static_cast<size_t>(n) * W);
      sums = workspace.buffer(Workspace::SUMS, static_cast<size_t>(m) * W);
    }
    walkLanes<W>(source, dest, outer, n, m, inner, plan, scale, factor, columns, sums);
  });
}

}  // namespace detail

namespace {

// Neighbours and fraction of one destination coordinate along an axis of
// `size` samples; left of the first centre the first sample is taken whole.
struct Tap {
  int low, high;
  float f;
};

Tap tapOf(int i, float scale, int size) {
  float u = static_cast<float>((i + 0.5) * static_cast<double>(scale) - 0.5);
  Tap t{0, size > 1 ? 1 : 0, 0.0f};
  if (u < 0.0f) return t;
  int low = static_cast<int>(u);
  if (low > size - 1) low = size - 1;
  t.low = low;
  t.f = u - static_cast<float>(low);
  t.high = low + 1 < size - 1 ? low + 1 : size - 1;
  return t;
}

}  // namespace

namespace detail {

// Each of the three blends is NFloatSteps::blend: in double with the second
// product in float, rounded to float.
void resizePlain(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize) {
  float sx = static_cast<float>(xSize) / static_cast<float>(newXSize);
  float sy = static_cast<float>(ySize) / static_cast<float>(newYSize);
  std::vector<Tap> columns(newXSize > 0 ? newXSize : 0);
  for (int i = 0; i < newXSize; i++) columns[i] = tapOf(i, sx, xSize);
  for (int j = 0; j < newYSize; j++) {
    Tap row = tapOf(j, sy, ySize);
    const float* upper = source + static_cast<std::int64_t>(row.low) * xSize;
    const float* lower = source + static_cast<std::int64_t>(row.high) * xSize;
    float* out = dest + static_cast<std::int64_t>(j) * newXSize;
    for (int i = 0; i < newXSize; i++) {
      const Tap& c = columns[i];
      float top = NFloatSteps::blend(upper[c.low], upper[c.high], c.f);
      float bottom = NFloatSteps::blend(lower[c.low], lower[c.high], c.f);
      out[i] = NFloatSteps::blend(top, bottom, row.f);
    }
  }
}

}  // namespace detail

namespace {

// The horizontal blends of one source row into `out`: the two samples of
// every destination column gathered into `left` and `right`, then blended
// W at a time.
template <int W>
NLANES_INLINE void blendRow(const float* row, const int* low, const int* high, const float* f, const double* oneMinusF,
                            float* left, float* right, float* out, int n) {
  for (int i = 0; i < n; i++) {
    left[i] = row[low[i]];
    right[i] = row[high[i]];
  }
  int i = 0;
  for (; i + W <= n; i += W) {
    NLanes::Doubles<W> complement;
    std::memcpy(&complement, oneMinusF + i, sizeof complement);
    NLanes::store(out + i, NLanes::blend(NLanes::load<W>(left + i), NLanes::load<W>(right + i),
                                         NLanes::load<W>(f + i), complement));
  }
  for (; i < n; i++) out[i] = NFloatSteps::blend(left[i], right[i], f[i], oneMinusF[i]);
}

// Per destination column of a resize: the two source columns, the
// fraction and its complement in double; and the rows the resize works in,
// two gathered from a source row and two cached horizontal blends.
struct ResizeColumns {
  std::vector<int> low, high;
  std::vector<float> f;
  std::vector<double> oneMinusF;
  std::vector<float> left, right, cache[2];

  ResizeColumns(int xSize, int newXSize)
      : low(newXSize), high(newXSize), f(newXSize), oneMinusF(newXSize), left(newXSize), right(newXSize),
        cache{std::vector<float>(newXSize), std::vector<float>(newXSize)} {
    const float sx = static_cast<float>(xSize) / static_cast<float>(newXSize);
    for (int i = 0; i < newXSize; i++) {
      const Tap t = tapOf(i, sx, xSize);
      low[i] = t.low;
      high[i] = t.high;
      f[i] = t.f;
      oneMinusF[i] = 1.0 - static_cast<double>(t.f);
    }
  }
};

// The resize with the blends of resizePlain, in two steps: each source row
// the destination rows use is blended horizontally once (resizePlain blends
// it again for every destination row that reads it; the values are the
// same), and each destination row is then the vertical blend of two such
// rows, W samples at a time.
template <int W>
NLANES_INLINE void resizeLanes(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize,
                               ResizeColumns& c) {
  const float sy = static_cast<float>(ySize) / static_cast<float>(newYSize);
  const int n = newXSize;
  int cached[2] = {-1, -1};
  // The horizontal blends of source row r, computed once while it is in use.
  // Destination rows read source rows in increasing order, so the lower of
  // the two cached rows is the one no longer needed.
  auto horizontal = [&](int r) __attribute__((always_inline)) -> const float* {
    if (cached[0] == r) return c.cache[0].data();
    if (cached[1] == r) return c.cache[1].data();
    const int slot = cached[0] < cached[1] ? 0 : 1;
    blendRow<W>(source + static_cast<std::int64_t>(r) * xSize, c.low.data(), c.high.data(), c.f.data(),
                c.oneMinusF.data(), c.left.data(), c.right.data(), c.cache[slot].data(), n);
    cached[slot] = r;
    return c.cache[slot].data();
  };
  for (int j = 0; j < newYSize; j++) {
    const Tap row = tapOf(j, sy, ySize);
    const float* top = horizontal(row.low);
    const float* bottom = horizontal(row.high);
    float* out = dest + static_cast<std::int64_t>(j) * n;
    const Vec<W> f = NLanes::broadcast<W>(row.f);
    const NLanes::Doubles<W> complement = 1.0 - NLanes::widen(f);
    const double complementD = 1.0 - static_cast<double>(row.f);
    int i = 0;
    for (; i + W <= n; i += W)
      NLanes::store(out + i, NLanes::blend(NLanes::load<W>(top + i), NLanes::load<W>(bottom + i), f, complement));
    for (; i < n; i++) out[i] = NFloatSteps::blend(top[i], bottom[i], row.f, complementD);
  }
}

}  // namespace

namespace detail {

void resize(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize) {
  if (newXSize <= 0 || newYSize <= 0) return;
  ResizeColumns columns(xSize, newXSize);
  NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
    resizeLanes<decltype(lanes)::value>(source, xSize, ySize, dest, newXSize, newYSize, columns);
  });
}

}  // namespace detail

namespace {

void requireNotLarger(int newSize, int size, const char* what) {
  if (newSize > size) throw std::invalid_argument(what);
}

void ensureSize(CMatrix<float>& matrix, int xSize, int ySize) {
  if (matrix.xSize() != xSize || matrix.ySize() != ySize || matrix.data() == nullptr) matrix.setSize(xSize, ySize);
}

// The area reduction of an xSize x ySize plane into a newXSize x newYSize
// one: the x walk, the y walk, then the sums become means through one float
// factor of the two element counts (applied as the last walk stores).
void reducePlane(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize,
                 Workspace& workspace) {
  const float factor = static_cast<float>(newXSize * newYSize) / static_cast<float>(xSize * ySize);
  const bool alongX = newXSize < xSize, alongY = newYSize < ySize;
  if (alongX && alongY) {
    // The x walk's result, newXSize x ySize.
    float* between = workspace.buffer(Workspace::BETWEEN, static_cast<size_t>(newXSize) * ySize);
    detail::areaWalk(source, between, ySize, xSize, newXSize, 1, true, false, factor, workspace);
    detail::areaWalk(between, dest, 1, ySize, newYSize, newXSize, true, true, factor, workspace);
  } else if (alongX) {
    detail::areaWalk(source, dest, ySize, xSize, newXSize, 1, true, true, factor, workspace);
  } else if (alongY) {
    detail::areaWalk(source, dest, 1, ySize, newYSize, xSize, true, true, factor, workspace);
  } else {
    const int n = xSize * ySize;
    for (int i = 0; i < n; i++) dest[i] = source[i] * factor;
  }
}

void checkReduction(int newXSize, int newYSize, int xSize, int ySize) {
  // Past the current size the walk is meaningless and would read outside
  // the rows, so such a request is refused.
  requireNotLarger(newXSize, xSize, "downsample: new xSize is larger than the array's");
  requireNotLarger(newYSize, ySize, "downsample: new ySize is larger than the array's");
}

// The weighted reduction of `count` planes that share one weight plane:
// each sample of positive weight is spread bilinearly onto the
// corner-aligned target grid, value times weight into num (the plane's
// destination) and weight into den, in source order; then num / den where
// den > 0, else 0. den depends on the weights alone, so one serves every
// plane, and each plane gets the bits of a reduction of its own.
template <int W>
NLANES_INLINE void weightedPlanes(const float* const* sources, float* const* nums, int count, const float* weights,
                                  int xSize, int ySize, int newXSize, int newYSize, float* den) {
  const int targets = newXSize * newYSize;
  for (int i = 0; i < targets; i++) den[i] = 0.0f;
  for (int k = 0; k < count; k++)
    for (int i = 0; i < targets; i++) nums[k][i] = 0.0f;
  const float rx = static_cast<float>(newXSize) / static_cast<float>(xSize);
  const float ry = static_cast<float>(newYSize) / static_cast<float>(ySize);
  using Bits = NLanes::Ints<W>;
  for (int y = 0; y < ySize; y++) {
    const std::int64_t row = static_cast<std::int64_t>(y) * xSize;
    const float* wRow = weights + row;
    // Match weights are mostly +0, whole rows of them: a row whose weights
    // are all zero bits has no positive weight and is passed over.
    Bits any = {};
    int x = 0;
    for (; x + W <= xSize; x += W) {
      Bits bits;
      std::memcpy(&bits, wRow + x, sizeof bits);
      any |= bits;
    }
    bool empty = true;
    for (int j = 0; j < W; j++) empty = empty && any[j] == 0;
    for (; x < xSize; x++) empty = empty && !(wRow[x] > 0.0f);
    if (empty) continue;
    for (x = 0; x < xSize; x++) {
      const float w = wRow[x];
      if (!(w > 0.0f)) continue;
      float px = rx * x;
      float py = ry * y;
      int ix = static_cast<int>(px);
      int iy = static_cast<int>(py);
      // Only a target without samples (or a coordinate rounded onto its
      // far edge) can put the corner outside it.
      if (ix >= newXSize || iy >= newYSize) continue;
      float fx = px - ix;
      float fy = py - iy;
      bool right = ix + 1 < newXSize;
      bool below = iy + 1 < newYSize;
      auto spread = [&](int dx, int dy, float weight) {
        const int target = dx + newXSize * dy;
        for (int k = 0; k < count; k++) nums[k][target] += weight * (sources[k][row + x] * w);
        den[target] += weight * w;
      };
      spread(ix, iy, (1.0f - fx) * (1.0f - fy));
      if (right) spread(ix + 1, iy, fx * (1.0f - fy));
      if (below) spread(ix, iy + 1, (1.0f - fx) * fy);
      if (right && below) spread(ix + 1, iy + 1, fx * fy);
    }
  }
  // The quotient of every lane is formed and kept only where den > 0.
  for (int k = 0; k < count; k++) {
    float* num = nums[k];
    int i = 0;
    for (; i + W <= targets; i += W) {
      const Vec<W> d = NLanes::load<W>(den + i);
      const Vec<W> q = NLanes::load<W>(num + i) / d;
      const Vec<W> zero = {};
      NLanes::store(num + i, d > 0.0f ? q : zero);
    }
    for (; i < targets; i++) num[i] = den[i] > 0.0f ? num[i] / den[i] : 0.0f;
  }
}

void reduceWeighted(const float* const* sources, float* const* nums, int count, const float* weights, int xSize,
                    int ySize, int newXSize, int newYSize, Workspace& workspace) {
  float* den = workspace.buffer(Workspace::DEN, static_cast<size_t>(newXSize) * newYSize);
  NLanes::onPath([&](auto lanes) __attribute__((always_inline)) {
    weightedPlanes<decltype(lanes)::value>(sources, nums, count, weights, xSize, ySize, newXSize, newYSize, den);
  });
}

void checkWeights(const CMatrix<float>& weights, int xSize, int ySize) {
  // Weights of other extents would be read outside their buffer.
  if (weights.xSize() != xSize || weights.ySize() != ySize)
    throw ETensorIncompatibleSize(weights.xSize(), weights.ySize(), xSize, ySize);
}

void checkResize(int newXSize, int newYSize, int xSize, int ySize) {
  if (static_cast<std::int64_t>(newXSize) * newYSize > 0 && static_cast<std::int64_t>(xSize) * ySize == 0)
    throw std::invalid_argument("upsampleBilinear: the array is empty");
}

}  // namespace

void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                Workspace& workspace) {
  checkReduction(newXSize, newYSize, source.xSize(), source.ySize());
  ensureSize(dest, newXSize, newYSize);
  reducePlane(source.data(), source.xSize(), source.ySize(), dest.data(), newXSize, newYSize, workspace);
}

void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                const CMatrix<float>& weights, Workspace& workspace) {
  downsample({&source}, {&dest}, newXSize, newYSize, weights, workspace);
}

void downsample(const std::vector<const CMatrix<float>*>& sources, const std::vector<CMatrix<float>*>& dests,
                int newXSize, int newYSize, const CMatrix<float>& weights, Workspace& workspace) {
  if (sources.size() != dests.size()) throw std::invalid_argument("downsample: as many destinations as sources");
  for (const CMatrix<float>* source : sources) checkWeights(weights, source->xSize(), source->ySize());
  std::vector<const float*> in;
  std::vector<float*> out;
  for (size_t k = 0; k < sources.size(); k++) {
    ensureSize(*dests[k], newXSize, newYSize);
    in.push_back(sources[k]->data());
    out.push_back(dests[k]->data());
  }
  reduceWeighted(in.data(), out.data(), static_cast<int>(in.size()), weights.data(), weights.xSize(),
                 weights.ySize(), newXSize, newYSize, workspace);
}

}  // namespace NResample

// ---------------------------------------------------------------------------
// The members. Each builds the new buffer beside the old one and then takes
// it over, so a refused request leaves the array as it was.

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize) {
  // An array without buffer keeps none, as a copy of it would.
  if (mData == nullptr && newXSize == mXSize && newYSize == mYSize) return;
  CMatrix<float> result;
  NResample::Workspace workspace;
  NResample::downsample(*this, result, newXSize, newYSize, workspace);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CMatrix<float>::upsample(int newXSize, int newYSize) {
  NResample::requireNotLarger(mXSize, newXSize, "upsample: new xSize is smaller than the array's");
  NResample::requireNotLarger(mYSize, newYSize, "upsample: new ySize is smaller than the array's");
  if (mData == nullptr && newXSize == mXSize && newYSize == mYSize) return;
  const bool alongX = mXSize < newXSize, alongY = mYSize < newYSize;
  CMatrix<float> result(newXSize, newYSize);
  NResample::Workspace workspace;
  if (alongX && alongY) {
    float* between = workspace.buffer(NResample::Workspace::BETWEEN, static_cast<size_t>(newXSize) * mYSize);
    NResample::detail::areaWalk(mData, between, mYSize, mXSize, newXSize, 1, false, false, 1.0f, workspace);
    NResample::detail::areaWalk(between, result.data(), 1, mYSize, newYSize, newXSize, false, false, 1.0f,
                                workspace);
  } else if (alongX) {
    NResample::detail::areaWalk(mData, result.data(), mYSize, mXSize, newXSize, 1, false, false, 1.0f, workspace);
  } else if (alongY) {
    NResample::detail::areaWalk(mData, result.data(), 1, mYSize, newYSize, mXSize, false, false, 1.0f, workspace);
  } else {
    for (int i = 0; i < size(); i++) result.mData[i] = mData[i];
  }
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  CMatrix<float> result;
  NResample::Workspace workspace;
  NResample::downsample(*this, result, newXSize, newYSize, weights, workspace);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CMatrix<float>::upsampleBilinear(int newXSize, int newYSize) {
  CMatrix<float> result(newXSize, newYSize);
  NResample::checkResize(newXSize, newYSize, mXSize, mYSize);
  NResample::detail::resize(mData, mXSize, mYSize, result.mData, newXSize, newYSize);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

// ---------------------------------------------------------------------------
// Channel-wise tensor forms: every plane of the new buffer is made from the
// same plane of the old one, which the new buffer replaces only when all
// channels are done. Without channels the sizes still follow the request
// and nothing is checked.

template <>
void CTensor<float>::downsample(int newXSize, int newYSize) {
  if (mZSize > 0) NResample::checkReduction(newXSize, newYSize, mXSize, mYSize);
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  NResample::Workspace workspace;
  for (int z = 0; z < mZSize; z++)
    NResample::reducePlane(mData + plane * z, mXSize, mYSize, result.mData + newPlane * z, newXSize, newYSize,
                           workspace);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  if (mZSize > 0) NResample::checkWeights(weights, mXSize, mYSize);
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  std::vector<const float*> in;
  std::vector<float*> out;
  for (int z = 0; z < mZSize; z++) {
    in.push_back(mData + plane * z);
    out.push_back(result.mData + newPlane * z);
  }
  NResample::Workspace workspace;
  if (mZSize > 0)
    NResample::reduceWeighted(in.data(), out.data(), mZSize, weights.data(), mXSize, mYSize, newXSize, newYSize,
                              workspace);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CTensor<float>& weights) {
  if (mZSize > 0) {
    // Channel z is weighted by plane z, so the weights need as many planes;
    // their planes must have the array's extents, as for a plane copy.
    if (weights.zSize() < 1)
      throw std::invalid_argument("downsample: the weight tensor has fewer channels than the array");
    if (weights.xSize() != mXSize || weights.ySize() != mYSize)
      throw ETensorIncompatibleSize(mXSize, mYSize, weights.xSize(), weights.ySize());
    if (weights.zSize() < mZSize)
      throw std::invalid_argument("downsample: the weight tensor has fewer channels than the array");
  }
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  NResample::Workspace workspace;
  for (int z = 0; z < mZSize; z++) {
    const float* in = mData + plane * z;
    float* out = result.mData + newPlane * z;
    NResample::reduceWeighted(&in, &out, 1, weights.data() + plane * z, mXSize, mYSize, newXSize, newYSize,
                              workspace);
  }
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}

template <>
void CTensor<float>::upsampleBilinear(int newXSize, int newYSize) {
  if (mZSize > 0) {
    NArray::elementCount({newXSize, newYSize});  // a plane of the new size must be possible first
    NResample::checkResize(newXSize, newYSize, mXSize, mYSize);
  }
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  for (int z = 0; z < mZSize; z++)
    NResample::detail::resize(mData + plane * z, mXSize, mYSize, result.mData + newPlane * z, newXSize, newYSize);
  std::swap(mData, result.mData);
  mXSize = newXSize;
  mYSize = newYSize;
}
