// Backward bilinear warping along a flow, internal to flow/: the one rule
// for when a moved position lies inside an image and the one blend (written
// once on a float lane value, numeric/VectorLanes.h, for a pixel and for
// the lanes of the live solver's warp). The live solver, the sibling
// solvers and COpticFlow::warp differ only in what they write for a pixel
// whose position leaves the image, so each passes its own inside and
// outside steps.
#ifndef FLOW_FLOWWARP_H
#define FLOW_FLOWWARP_H

#include "numeric/FloatSteps.h"

namespace NFlowWarp {

// Where a pixel's moved position (fx, fy) lands: its upper-left sample
// (ix, iy) = (trunc fx, trunc fy) and the fractions.
struct Landing {
  int j;                        // ix + w * iy
  float a, b;                   // fx - ix, fy - iy; negative for a position in (-1, 0)
  double oneMinusA, oneMinusB;  // 1 - a, 1 - b in double
};

// The bound below which a moved position's coordinate must stay on a side
// of `side` samples (the first, -1, holds for every side); see
// forEachPixel for the rule.
inline float insideEnd(int side) { return side > 1 ? static_cast<float>(side - 1) : -1.0f; }

// The bilinear value from the four samples around a landing, s00 and s01
// in its row, s10 and s11 in the next, at the fractions a and b: three
// NFloatSteps::blend, each in double with the products with a and b in
// float, rounded to float. oneMinusA and oneMinusB are 1 - a and 1 - b in
// double.
template <class V>
NLANES_INLINE V bilinear(const V& s00, const V& s01, const V& s10, const V& s11, const V& a, const V& b,
                         const NLanes::Wide<V>& oneMinusA, const NLanes::Wide<V>& oneMinusB) {
  const V top = NFloatSteps::blend(s00, s01, a, oneMinusA);
  const V bottom = NFloatSteps::blend(s10, s11, a, oneMinusA);
  return NFloatSteps::blend(top, bottom, b, oneMinusB);
}

// Where pixel (x, y) moved by (u, v) lands, false if outside (p untouched);
// endX, endY from insideEnd.
inline bool land(int x, int y, float u, float v, int w, float endX, float endY, Landing& p) {
  const float fx = x + u;
  const float fy = y + v;
  if (!(fx > -1.0f && fx < endX && fy > -1.0f && fy < endY)) return false;
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  p.j = ix + w * iy;
  p.a = fx - ix;
  p.b = fy - iy;
  p.oneMinusA = 1.0 - p.a;
  p.oneMinusB = 1.0 - p.b;
  return true;
}

// Visits the pixels of a w x h grid in memory order, u and v being the
// flow's planes (w * h each), and calls inside(i, landing) or outside(i)
// for pixel i. Inside means trunc(fx) in [0, w - 2] and trunc(fy) in
// [0, h - 2], that is fx in (-1, w - 1) and fy in (-1, h - 1): a position in
// (-1, 0) truncates to 0 and still counts as inside (the blend then
// extrapolates from the first two samples). A side of one pixel has no such
// range (no sample after the truncated one), hence the empty bound -1. The
// test is made on the floats, so that no NaN or out-of-range value is
// converted to int.
template <class Inside, class Outside>
inline void forEachPixel(int w, int h, const float* u, const float* v, Inside inside, Outside outside) {
  const float endX = insideEnd(w);
  const float endY = insideEnd(h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int i = x + w * y;
      Landing p;
      if (land(x, y, u[i], v[i], w, endX, endY, p))
        inside(i, p);
      else
        outside(i);
    }
}

// The bilinear value of a plane w samples wide at a landing.
inline float bilinear(const float* plane, int w, const Landing& p) {
  const float* s = plane + p.j;
  return bilinear(s[0], s[1], s[w], s[w + 1], p.a, p.b, p.oneMinusA, p.oneMinusB);
}

}  // namespace NFlowWarp

#endif
