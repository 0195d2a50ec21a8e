// The per-pixel steps of NRobustDataTerm::addChannel, as one
// instruction-set path's table (flow/RobustDataTermPixels.inc, compiled
// once per path).
#ifndef FLOW_ROBUSTDATATERMPIXELS_H
#define FLOW_ROBUSTDATATERMPIXELS_H

namespace NRobustDataTerm {

struct PixelKernels {
  // out := b - a, n floats: the temporal difference.
  void (*difference)(int n, const float* a, const float* b, float* out);
  // Adds to planes[J11 .. K23] (or with `replace` stores +0 + ...) each of
  // n pixels' tensor entries from its derivatives d[] = ix, iy, iz, ixx,
  // ixy, iyy, ixz, iyz, n floats each.
  void (*tensorPixels)(int n, const float* const* d, float* const* planes, bool replace);
};

// The lane width the current path's table was compiled with, its
// backend's (numeric/ForEachPath.inc), for the tests, which force each
// path.
int kernelLanes();

}  // namespace NRobustDataTerm

#endif
