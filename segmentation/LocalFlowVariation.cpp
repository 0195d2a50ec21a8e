#include "segmentation/LocalFlowVariation.h"

#include <cmath>

#include "diffusion/CDiffusion.h"
#include "numeric/Errors.h"
#include "segmentation/Globals.h"

void computeLocalFlowVariation(const CTensor<float>& flow, CMatrix<float>& result) {
  int W = flow.xSize(), H = flow.ySize();
  // The area enlargement at the end cannot shrink: a frame size below the
  // half-resolution size would make it write outside the map.
  int w = (W >> 1) + 1, h = (H >> 1) + 1;
  if (mXSize < w || mYSize < h) throw ETensorIncompatibleSize(W, H, mXSize, mYSize);

  // Moments u, v, u^2, v^2 of the flow, reduced to w x h and then smoothed
  // plane by plane with the same flow-driven diffusivities.
  CTensor<float> moments(W, H, 4);
  int n = W * H;
  for (int i = 0; i < n; i++) {
    float u = flow[i], v = flow[n + i];
    moments[i] = u;
    moments[n + i] = v;
    moments[2 * n + i] = u * u;
    moments[3 * n + i] = v * v;
  }
  moments.downsample(w, h);

  CDiffusion diffusion;
  // The flow at w x h, only to drive the diffusivities: the first two
  // moment planes, as the reduction works plane by plane.
  CTensor<float> reducedFlow(w, h, 2);
  for (int i = 0; i < 2 * w * h; i++) reducedFlow[i] = moments[i];
  // Between-pixel diffusivities of both flow channels, built once: all
  // twenty steps use the same weights.
  CMatrix<float> gx(w, h), gy(w, h);
  diffusion.isotropicDiffMatrixMultiChannel(reducedFlow, gx, gy);

  diffusion.mTimeStep2D = 0.5f;
  // Twenty semi-implicit steps of each plane, all with the same two
  // systems: eliminated once, then only substituted, the four planes
  // together and in place, with the bits of isotropicDiffuseSemiImplicit on
  // a copy of each plane.
  CSemiImplicitPlaneSteps steps(diffusion, gx, gy);
  float* planes[4];
  for (int z = 0; z < 4; z++) planes[z] = moments.data() + static_cast<size_t>(w) * h * z;
  for (int step = 0; step < 20; step++) steps.step(planes, 4);

  result.setSize(w, h);
  int m = w * h;
  for (int i = 0; i < m; i++) {
    float meanU = moments[i], meanV = moments[m + i];
    // Rounding can make the variance of a constant flow slightly negative.
    float variance = ((moments[2 * m + i] - meanU * meanU) + moments[3 * m + i]) - meanV * meanV;
    result[i] = std::sqrt(variance > 0.0f ? variance : 0.0f);
  }
  result.upsample(mXSize, mYSize);
}
