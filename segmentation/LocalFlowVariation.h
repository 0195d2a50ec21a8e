// Local flow variation: at every pixel, the local standard deviation of the
// optical flow (square root of the summed variances of u and v), the local
// means taken by flow-driven diffusion so that they stay inside regions that
// move alike. The tracking accumulates it along every trajectory.
#ifndef SEGMENTATION_LOCALFLOWVARIATION_H
#define SEGMENTATION_LOCALFLOWVARIATION_H

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

// flow: W x H x 2 (u, v in pixels), not changed. result: replaced by an
// mXSize x mYSize map. The work is done at (W/2 + 1) x (H/2 + 1).
void computeLocalFlowVariation(const CTensor<float>& flow, CMatrix<float>& result);

#endif
