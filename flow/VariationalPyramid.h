// Schedule of the coarse-to-fine passes of COpticFlow::warpingGeometric:
// which passes run and at which level size. Kept apart so that the driver
// and its tests read the same rules.
#ifndef FLOW_VARIATIONALPYRAMID_H
#define FLOW_VARIATIONALPYRAMID_H

#include <vector>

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

}  // namespace NVariationalPyramid

#endif
