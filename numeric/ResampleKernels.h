// The resampling steps of Resample.cpp that run in lanes, as one
// instruction-set path's table (numeric/ResampleKernels.inc, compiled once
// per path), and the taps of the bilinear resize that the plain resize
// shares with them.
#ifndef NUMERIC_RESAMPLEKERNELS_H
#define NUMERIC_RESAMPLEKERNELS_H

#include "numeric/Resample.h"

namespace NResample::detail {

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

// The lane width the current path's table was compiled with, its
// backend's (numeric/ForEachPath.inc), for the tests, which force each
// path.
int kernelLanes();

}  // namespace NResample::detail

#endif
