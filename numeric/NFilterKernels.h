// The filters of NFilter.cpp that run in lanes, as one instruction-set
// path's table (numeric/NFilterKernels.inc, compiled once per path).
#ifndef NUMERIC_NFILTERKERNELS_H
#define NUMERIC_NFILTERKERNELS_H

#include <vector>

#include "numeric/CFilter.h"

namespace NFilter::detail {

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

// The lane width the current path's table was compiled with, its
// backend's (numeric/ForEachPath.inc), for the tests, which force each
// path.
int kernelLanes();

}  // namespace NFilter::detail

#endif
