// The coarse-to-fine scaffolding shared by COpticFlow::warpingGeometric and
// the sibling drivers: which passes run and at which level size, the
// pre-smoothing of the images, and the carrying of the flow to a pass's
// level. Kept apart so that the drivers and their tests read the same rules.
#ifndef FLOW_VARIATIONALPYRAMID_H
#define FLOW_VARIATIONALPYRAMID_H

#include <vector>

#include "numeric/CTensor.h"
#include "numeric/Resample.h"

namespace NVariationalPyramid {

// Coarsest pyramid level: max(0, trunc(ln(15/m) / ln(eta))) with m the
// shorter side, 15/m a float quotient and the logarithms in double.
int maxLevel(int width, int height, float eta);

// Side of level l: ceil(side * eta^l), the power in double from the float eta.
int levelSide(int side, float eta, int level);

struct Pass {
  int pass;        // maxLevel ... 0, then -1 ... -5 for the extra full-size passes
  int level;       // max(pass, 0)
  int width, height;          // level size
  int nextWidth, nextHeight;  // size of the next coarser level
};

// The passes that run, coarsest first; a pass whose level repeats the size
// of the next coarser one is left out.
std::vector<Pass> passes(int width, int height, float eta);

// Replaces image by its correlation with CSmooth(sigma, 3) along x, then
// along y. Does nothing when sigma is 0 or less (or not a number).
void presmooth(CTensor<float>& image, float sigma);

// Brings flow into the pixel units of a pass's level: from the full
// width x height by the area reduction when `coarsest`, otherwise by the
// bilinear enlargement from the next coarser level; u and v are scaled by
// the float quotients of the sides.
void flowToLevel(CTensor<float>& flow, const Pass& level, bool coarsest, int width, int height);

// The same on a flow held in a buffer kept from level to level: u, then v,
// of its current w x h at the head of `flow`, which has room for the
// level's; `room` (two planes of the level) takes the resampled planes on
// their way. w and h become the level's.
void flowToLevel(float* flow, int& w, int& h, const Pass& level, bool coarsest, int width, int height, float* room,
                 NResample::Workspace& workspace);

}  // namespace NVariationalPyramid

#endif
