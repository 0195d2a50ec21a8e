// The resampling steps of Resample.cpp that run in lanes, as one
// instruction-set path's table (numeric/ResampleKernels.inc, compiled once
// per path), and first the plain form of each kernel of the table: the
// steps whose bits every path's kernel gives, with which the tests compare
// each path.
#ifndef NUMERIC_RESAMPLEKERNELS_H
#define NUMERIC_RESAMPLEKERNELS_H

#include <cstdint>
#include <vector>

#include "numeric/FloatSteps.h"
#include "numeric/Resample.h"

namespace NResample::detail {

// ---------------------------------------------------------------------------
// The plain forms.

// The area walk along one axis of an array seen as [outer][n][inner] into
// one of [outer][m][inner], added into a zeroed destination: the reduction
// when `shrink` (destination cells of width n/m collect overlap-weighted
// source samples), otherwise the enlargement (source cells of width m/n are
// handed out to the destination samples they overlap). The plain form of
// Kernels::areaWalk, which writes every destination sample and, with
// `scale`, multiplies it by `factor`.
inline void areaWalkPlain(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink) {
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

// Neighbours and fraction of one destination coordinate along an axis of
// `size` samples; left of the first centre the first sample is taken whole.
struct Tap {
  int low, high;
  float f;
};

inline Tap tapOf(int i, float scale, int size) {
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

// The bilinear resize on pixel centres, the plain form of Kernels::resize.
// Each of the three blends is NFloatSteps::blend: in double with the second
// product in float, rounded to float.
inline void resizePlain(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize) {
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

// Sample (x, y) of the weighted reduction, of weight w > 0, at row + x of
// its planes: spread bilinearly onto the corner-aligned target grid, value
// times weight into each num (the planes' destinations, in plane order)
// and the weight into den.
inline void spreadSample(const float* const* sources, float* const* nums, int count, std::int64_t row, int x, int y,
                         float w, float rx, float ry, int newXSize, int newYSize, float* den) {
  float px = rx * x;
  float py = ry * y;
  int ix = static_cast<int>(px);
  int iy = static_cast<int>(py);
  // Only a target without samples (or a coordinate rounded onto its far
  // edge) can put the corner outside it.
  if (ix >= newXSize || iy >= newYSize) return;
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

// The weighted reduction of `count` xSize x ySize planes that share one
// weight plane into newXSize x newYSize ones: every sample of positive
// weight spread in source order (spreadSample), then num / den where
// den > 0, else 0. den depends on the weights alone, so one serves every
// plane, and each plane gets the bits of a reduction of its own. The plain
// form of Kernels::weightedPlanes.
inline void weightedPlanesPlain(const float* const* sources, float* const* nums, int count, const float* weights,
                                int xSize, int ySize, int newXSize, int newYSize, float* den) {
  const int targets = newXSize * newYSize;
  for (int i = 0; i < targets; i++) den[i] = 0.0f;
  for (int k = 0; k < count; k++)
    for (int i = 0; i < targets; i++) nums[k][i] = 0.0f;
  const float rx = static_cast<float>(newXSize) / static_cast<float>(xSize);
  const float ry = static_cast<float>(newYSize) / static_cast<float>(ySize);
  for (int y = 0; y < ySize; y++) {
    const std::int64_t row = static_cast<std::int64_t>(y) * xSize;
    for (int x = 0; x < xSize; x++) {
      const float w = weights[row + x];
      if (w > 0.0f) spreadSample(sources, nums, count, row, x, y, w, rx, ry, newXSize, newYSize, den);
    }
  }
  for (int k = 0; k < count; k++)
    for (int i = 0; i < targets; i++) nums[k][i] = den[i] > 0.0f ? nums[k][i] / den[i] : 0.0f;
}

// ---------------------------------------------------------------------------
// The table.

struct Kernels {
  // detail::areaWalk and detail::resize of Resample.h.
  void (*areaWalk)(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink, bool scale,
                   float factor, Workspace& workspace);
  void (*resize)(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize);
  // The weighted reduction of `count` xSize x ySize planes that share one
  // weight plane into newXSize x newYSize ones (nums), den being a plane of
  // the new size for the sums of the weights.
  void (*weightedPlanes)(const float* const* sources, float* const* nums, int count, const float* weights,
                         int xSize, int ySize, int newXSize, int newYSize, float* den);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

}  // namespace NResample::detail

#endif
