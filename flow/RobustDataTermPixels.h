// The per-pixel steps of NRobustDataTerm::addChannel, as one
// instruction-set path's table (flow/RobustDataTermPixels.inc, compiled
// once per path), and first their plain forms: a pixel's steps written once
// on a float lane value (numeric/VectorLanes.h), which the plain forms run
// on floats and each path's kernels on its lanes.
#ifndef FLOW_ROBUSTDATATERMPIXELS_H
#define FLOW_ROBUSTDATATERMPIXELS_H

#include "flow/RobustDataTerm.h"
#include "numeric/VectorLanes.h"

namespace NRobustDataTerm {

// ---------------------------------------------------------------------------
// The plain forms.

// Pixel i's tensor entries (`lanes` a float) or those of the pixels from i
// on (`lanes` a vector, as NLanes::forPixels gives them) from their
// derivatives d[] = ix, iy, iz, ixx, ixy, iyy, ixz, iyz: added to
// planes[J11 .. K23], or with kReplace stored as +0 + the entry.
template <bool kReplace, class V>
NLANES_INLINE void tensorEntries(int i, const V& lanes, const float* const* d, float* const* planes) {
  using NLanes::broadcast;
  using NLanes::load;
  const V gx = load(d[0] + i, lanes), gy = load(d[1] + i, lanes), gz = load(d[2] + i, lanes);
  const V gxx = load(d[3] + i, lanes), gxy = load(d[4] + i, lanes), gyy = load(d[5] + i, lanes);
  const V gxz = load(d[6] + i, lanes), gyz = load(d[7] + i, lanes);
  // Each outer product is normalised by its own gradient; the sums under
  // the roots stay float, with a float 1e-6.
  const V tiny = broadcast(1e-6f, lanes);
  const V nb = invRoot(1.0, gx * gx + gy * gy + tiny);
  const V nx = invRoot(1.0, gxx * gxx + gxy * gxy + tiny);
  const V ny = invRoot(1.0, gxy * gxy + gyy * gyy + tiny);
  // A plane of +0 plus the term is +0 + term; storing that spares the fill.
  auto add = [&](int plane, const V& term) __attribute__((always_inline)) {
    float* p = planes[plane] + i;
    NLanes::store(p, (kReplace ? broadcast(0.0f, lanes) : load(p, lanes)) + term);
  };
  add(J11, nb * (gx * gx));
  add(J22, nb * (gy * gy));
  add(J33, nb * (gz * gz));
  add(J12, nb * gx * gy);
  add(J13, nb * gx * gz);
  add(J23, nb * gy * gz);
  add(K11, nx * (gxx * gxx) + ny * (gxy * gxy));
  add(K22, nx * (gxy * gxy) + ny * (gyy * gyy));
  add(K33, nx * (gxz * gxz) + ny * (gyz * gyz));
  add(K12, (nx * gxx + ny * gyy) * gxy);
  add(K13, nx * gxx * gxz + ny * gxy * gyz);
  add(K23, nx * gxy * gxz + ny * gyy * gyz);
}

// The plain form of Kernels::difference: out := b - a, n floats.
inline void differencePlain(int n, const float* a, const float* b, float* out) {
  for (int i = 0; i < n; i++) out[i] = b[i] - a[i];
}

// The plain form of Kernels::tensorPixels: every pixel by itself.
inline void tensorPixelsPlain(int n, const float* const* d, float* const* planes, bool replace) {
  for (int i = 0; i < n; i++) {
    if (replace)
      tensorEntries<true>(i, 0.0f, d, planes);
    else
      tensorEntries<false>(i, 0.0f, d, planes);
  }
}

// ---------------------------------------------------------------------------
// The table.

struct Kernels {
  // out := b - a, n floats: the temporal difference.
  void (*difference)(int n, const float* a, const float* b, float* out);
  // Adds to planes[J11 .. K23] (or with `replace` stores +0 + ...) each of
  // n pixels' tensor entries from its derivatives d[] = ix, iy, iz, ixx,
  // ixy, iyy, ixz, iyz, n floats each.
  void (*tensorPixels)(int n, const float* const* d, float* const* planes, bool replace);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

}  // namespace NRobustDataTerm

#endif
