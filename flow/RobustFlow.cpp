// Robust coarse-to-fine flow without the matching term: the driver
// warpingNonlinear and its level, the eleven-argument nonlinearIteration.
// No run path calls them.
#include <cmath>

#include "flow/COpticFlow.h"
#include "flow/SiblingFlow.h"
#include "flow/VariationalPyramid.h"
#include "numeric/FloatSteps.h"

using NFloatSteps::toFloat;

void COpticFlow::nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float gamma,
                                    float epsilon, int outerIterations, int sorIterations, float omega) {
  // This level is the matching level with no match layer and brightness
  // weight 1, operation for operation: without layers the matching sums are
  // +0 and leave every sum of the sweep unchanged, and 1 * (1 / alpha) is
  // 1 / alpha exactly. So it runs on that solver rather than on a copy.
  CTensor<float> matchU(image1.xSize(), image1.ySize(), 0), matchV(matchU), matchWeight(matchU);
  nonlinearIteration(image1, image2, mask, matchU, matchV, matchWeight, flow, confidence, alpha, 0.0f, gamma, epsilon,
                     outerIterations, sorIterations, omega, 1.0f);
}

void COpticFlow::warpingNonlinear(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow,
                                  CMatrix<float>* confidence, float sigma, float alpha, float gamma, float epsilon,
                                  float eta, int outerIterations, int sorIterations, float omega) {
  const int fullW = image1.xSize(), fullH = image1.ySize();
  NSiblingFlow::startingFlow(flow, fullW, fullH);
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, eta);
  for (const NVariationalPyramid::Pass& level : NSiblingFlow::levels(fullW, fullH, eta)) {
    const int w = level.width, h = level.height;
    // Every level is reduced straight from the full resolution; the finest
    // works on copies of the full-size arrays.
    CTensor<float> first(image1), second(image2);  // level images, w x h
    CMatrix<float> levelConfidence;                // the confidence reduced to w x h
    CMatrix<float>* confidenceLevel = confidence;
    if (level.pass > 0) {
      first.downsample(w, h);
      second.downsample(w, h);
      if (confidence != nullptr) {
        levelConfidence = *confidence;
        levelConfidence.downsample(w, h);
        confidenceLevel = &levelConfidence;
      }
    }
    CMatrix<float> mask(w, h, 1.0f);  // data weight, 0 where the warped position left the image
    const bool coarsest = level.pass == maxLevel;
    NVariationalPyramid::flowToLevel(flow, level, coarsest, fullW, fullH);
    // The coarsest level takes the second image unwarped, even when the
    // caller's starting flow is not zero.
    CTensor<float> warped;  // second image warped onto the first, w x h, image1's channels
    if (!coarsest) NSiblingFlow::warpBackward(first, second, flow, warped, mask);
    // The gradient weight falls with the square root of the level factor,
    // slower than in the live solver.
    const float gammaLevel =
        toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), 0.5 * level.level));
    nonlinearIteration(first, coarsest ? second : warped, mask, flow, confidenceLevel, alpha, gammaLevel, epsilon,
                       outerIterations, sorIterations, omega);
  }
}
