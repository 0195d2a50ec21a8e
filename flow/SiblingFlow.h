// Pieces shared by the sibling flow solvers (QuadraticFlow.cpp,
// RobustFlow.cpp, AnisotropicFlow.cpp): the starting flow, their level
// schedule, the backward warping into a tensor and the neighbour
// differences of a level. No run path reaches them. What they share with
// the live solver has its home in VariationalPyramid.h (pre-smoothing,
// carrying the flow to a level), FlowWarp.h and RobustDataTerm.h.
#ifndef FLOW_SIBLINGFLOW_H
#define FLOW_SIBLINGFLOW_H

#include <vector>

#include "flow/VariationalPyramid.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

namespace NSiblingFlow {

// An empty flow (xSize 0) becomes width x height x 2 zeros; any other flow
// is the caller's starting estimate and must be width x height x 2, else
// ETensorIncompatibleSize is thrown before anything is changed.
void startingFlow(CTensor<float>& flow, int width, int height);

// The pyramid levels maxLevel ... 0 that run (those whose size repeats the
// next coarser level's are left out), coarsest first.
std::vector<NVariationalPyramid::Pass> levels(int width, int height, float eta);

// warped := second warped backwards along flow (NFlowWarp), with first's
// size and channels. A pixel whose moved position leaves the image gets
// mask 0 and first's values, so that it has no temporal difference; mask
// is left as it is everywhere else (it may hold a confidence). The live
// solver writes into its level's plane buffers and sets the mask to 1
// inside, hence its own small wrapper around the same warp.
void warpBackward(const CTensor<float>& first, const CTensor<float>& second, const CTensor<float>& flow,
                  CTensor<float>& warped, CMatrix<float>& mask);

// u(n) - u and v(n) - v of the flow as it entered a level, for the upper,
// right, lower and left neighbour n; 0 where n does not exist. (The live
// solver forms the same differences straight into its skewed sweep cells.)
struct NeighbourDifferences {
  explicit NeighbourDifferences(const CTensor<float>& flow);
  CMatrix<float> uUp, uRight, uDown, uLeft;
  CMatrix<float> vUp, vRight, vDown, vLeft;
};

// Image direction of the anisotropic level (AnisotropicFlow.cpp): smooths
// t11, t12 and t22 (W x H) in place by the recursive Gaussian of sigma 1
// along x, then y, and sets (dirX, dirY), already W x H, per pixel to the
// unit eigenvector of the larger-magnitude eigenvalue of the symmetric
// matrix with diagonal t11, t22 and off-diagonal t12. A zero matrix gives
// (1, 0).
void dominantDirections(CMatrix<float>& t11, CMatrix<float>& t12, CMatrix<float>& t22, CMatrix<float>& dirX,
                        CMatrix<float>& dirY);

}  // namespace NSiblingFlow

#endif
