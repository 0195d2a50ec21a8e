// Quadratic variational flow: the coarse-to-fine solver warpingLinear with
// its level linearIteration, and the single-scale hornSchunck. No run path
// calls them; they stand beside the live robust solver.
//
// Results are compared bit for bit: the float sums keep their order (the
// neighbours left, up, right, down), the sweeps update in place, and only
// the steps named double are widened.
#include <cmath>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/SiblingFlow.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

using NSiblingFlow::toFloat;

namespace {

// Planes of the quadratic data tensor; its constant entry J33 is never
// needed by the solve and not formed.
enum { J11, J22, J12, J13, J23 };

// Number of 4-neighbours as the quadratic solvers count them: one less per
// side on which the pixel is at the border. A side of length 1 still
// subtracts only 1.
inline float neighbourCount(int x, int y, int w, int h) {
  return static_cast<float>(4 - (x == 0 || x == w - 1 ? 1 : 0) - (y == 0 || y == h - 1 ? 1 : 0));
}

// Adds the first-derivative part of the quadratic data tensor of every
// channel of image1 (and, with gamma > 0, the gradient-constancy part),
// all from the mean of the two images: A = (I1 + I2) / 2, Iz = I2 - I1.
void quadraticTensor(const CTensor<float>& image1, const CTensor<float>& image2, float gamma, CTensor<float>& tensor) {
  const int w = image1.xSize(), h = image1.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  tensor.setSize(w, h, 5);
  tensor.fill(0.0f);
  float* j11 = tensor.data() + n * J11;
  float* j22 = tensor.data() + n * J22;
  float* j12 = tensor.data() + n * J12;
  float* j13 = tensor.data() + n * J13;
  float* j23 = tensor.data() + n * J23;
  // A NaN gamma counts as no gradient term.
  const bool gradientTerm = gamma > 0.0f;
  CDerivative<float> first(5), second(3);
  CMatrix<float> mean(w, h), iz(w, h), ix(w, h), iy(w, h);  // level size, per channel
  CMatrix<float> ixx, ixy, iyy, ixz, iyz;                    // second derivatives, only with the gradient term
  if (gradientTerm) {
    ixx.setSize(w, h);
    ixy.setSize(w, h);
    iyy.setSize(w, h);
    ixz.setSize(w, h);
    iyz.setSize(w, h);
  }
  for (int k = 0; k < image1.zSize(); k++) {
    const float* i1 = image1.data() + n * k;
    const float* i2 = image2.data() + n * k;
    for (size_t i = 0; i < n; i++) {
      mean[i] = (i1[i] + i2[i]) * 0.5f;
      iz[i] = i2[i] - i1[i];
    }
    NFilter::filter(mean, ix, first, 1);
    NFilter::filter(mean, iy, 1, first);
    if (!gradientTerm) {
      for (size_t i = 0; i < n; i++) {
        j11[i] += ix[i] * ix[i];
        j22[i] += iy[i] * iy[i];
        j12[i] += ix[i] * iy[i];
        j13[i] += ix[i] * iz[i];
        j23[i] += iy[i] * iz[i];
      }
      continue;
    }
    NFilter::filter(ix, ixx, second, 1);
    NFilter::filter(ix, ixy, 1, second);
    NFilter::filter(iy, iyy, 1, second);
    NFilter::filter(iz, ixz, second, 1);
    NFilter::filter(iz, iyz, 1, second);
    for (size_t i = 0; i < n; i++) {
      j11[i] += ix[i] * ix[i] + gamma * (ixx[i] * ixx[i] + ixy[i] * ixy[i]);
      j22[i] += iy[i] * iy[i] + gamma * (iyy[i] * iyy[i] + ixy[i] * ixy[i]);
      j12[i] += ix[i] * iy[i] + gamma * (ixx[i] + iyy[i]) * ixy[i];
      j13[i] += ix[i] * iz[i] + gamma * (ixz[i] * ixx[i] + ixy[i] * iyz[i]);
      j23[i] += iy[i] * iz[i] + gamma * (iyz[i] * iyy[i] + ixz[i] * ixy[i]);
    }
  }
}

// The coarse-to-fine loop of both warpingLinear overloads; confidence null
// means the plain reduction and a mask of ones.
void warpingLinearLevels(CTensor<float>& image1, CTensor<float>& image2, const CMatrix<float>* confidence,
                         CTensor<float>& flow, float alpha, float gamma, float eta, int sorIterations, float omega) {
  const int fullW = image1.xSize(), fullH = image1.ySize();
  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, eta);
  for (const NVariationalPyramid::Pass& level : NSiblingFlow::levels(fullW, fullH, eta)) {
    const int w = level.width, h = level.height;
    // Reduced on every level, the finest included: there the weighted
    // reduction turns a pixel of positive confidence c into (value c) / c
    // and every other pixel into 0.
    CTensor<float> first(image1), second(image2);  // level images, w x h
    CMatrix<float> mask;                            // data weight, w x h
    if (confidence != nullptr) {
      first.downsample(w, h, *confidence);
      second.downsample(w, h, *confidence);
      mask = *confidence;
      mask.downsample(w, h, *confidence);
    } else {
      first.downsample(w, h);
      second.downsample(w, h);
      mask.setSize(w, h);
      mask.fill(1.0f);
    }
    const bool coarsest = level.pass == maxLevel;
    NSiblingFlow::flowToLevel(flow, level, coarsest, fullW, fullH);
    // The coarsest level takes the second image unwarped, even when the
    // caller's starting flow is not zero.
    CTensor<float> warped;  // second image warped onto the first, w x h, image1's channels
    if (!coarsest) NSiblingFlow::warpBackward(first, second, flow, warped, mask);
    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), level.level));
    COpticFlow::linearIteration(first, coarsest ? second : warped, mask, flow, alpha, gammaLevel, sorIterations,
                                omega);
  }
}

}  // namespace

void COpticFlow::linearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                 CTensor<float>& flow, float alpha, float gamma, int sorIterations, float omega) {
  const int w = image1.xSize(), h = image1.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  CTensor<float> tensor;  // J11 J22 J12 J13 J23, w x h x 5
  quadraticTensor(image1, image2, gamma, tensor);
  float* j11 = tensor.data() + n * J11;
  float* j22 = tensor.data() + n * J22;
  float* j12 = tensor.data() + n * J12;
  float* j13 = tensor.data() + n * J13;
  float* j23 = tensor.data() + n * J23;

  const float invAlpha = 1.0f / alpha;
  // The diagonal is inverted once, with omega folded in.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = x + static_cast<size_t>(w) * y;
      const float weight = mask(x, y);
      const float count = neighbourCount(x, y, w, h);
      j11[i] = omega / (j11[i] * invAlpha * weight + count);
      j22[i] = omega / (j22[i] * invAlpha * weight + count);
      const float factor = invAlpha * weight;
      j12[i] *= factor;
      j13[i] *= factor;
      j23[i] *= factor;
    }

  const NSiblingFlow::NeighbourDifferences d(flow);
  CMatrix<float> du(w, h, 0.0f), dv(w, h, 0.0f);  // the level's increment
  const float oneMinusOmega = 1.0f - omega;
  for (int sweep = 0; sweep < sorIterations; sweep++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const size_t i = x + static_cast<size_t>(w) * y;
        float nu = 0.0f, nv = 0.0f;
        if (x > 0) {
          nu += du(x - 1, y) + d.uLeft(x, y);
          nv += dv(x - 1, y) + d.vLeft(x, y);
        }
        if (y > 0) {
          nu += du(x, y - 1) + d.uUp(x, y);
          nv += dv(x, y - 1) + d.vUp(x, y);
        }
        if (x < w - 1) {
          nu += du(x + 1, y) + d.uRight(x, y);
          nv += dv(x + 1, y) + d.vRight(x, y);
        }
        if (y < h - 1) {
          nu += du(x, y + 1) + d.uDown(x, y);
          nv += dv(x, y + 1) + d.vDown(x, y);
        }
        const float u = oneMinusOmega * du(x, y) + (nu - j12[i] * dv(x, y) - j13[i]) * j11[i];
        du(x, y) = u;
        dv(x, y) = oneMinusOmega * dv(x, y) + (nv - j12[i] * u - j23[i]) * j22[i];
      }

  for (size_t i = 0; i < n; i++) {
    flow[i] += du[i];
    flow[i + n] += dv[i];
  }
}

void COpticFlow::warpingLinear(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& confidence,
                               CTensor<float>& flow, float sigma, float alpha, float gamma, float eta,
                               int sorIterations, float omega) {
  NSiblingFlow::startingFlow(flow, image1.xSize(), image1.ySize());
  NSiblingFlow::presmooth(image1, sigma);
  NSiblingFlow::presmooth(image2, sigma);
  warpingLinearLevels(image1, image2, &confidence, flow, alpha, gamma, eta, sorIterations, omega);
}

void COpticFlow::warpingLinear(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                               float alpha, float gamma, float eta, int sorIterations, float omega) {
  NSiblingFlow::startingFlow(flow, image1.xSize(), image1.ySize());
  NSiblingFlow::presmooth(image1, sigma);
  NSiblingFlow::presmooth(image2, sigma);
  warpingLinearLevels(image1, image2, nullptr, flow, alpha, gamma, eta, sorIterations, omega);
}

void COpticFlow::hornSchunck(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                             float alpha, int sorIterations, float omega) {
  const int w = image1.xSize(), h = image1.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  NSiblingFlow::startingFlow(flow, w, h);
  NSiblingFlow::presmooth(image1, sigma);
  NSiblingFlow::presmooth(image2, sigma);

  // The data term is linearised at zero displacement: no gradient
  // constancy, no mask.
  CTensor<float> tensor;  // J11 J22 J12 J13 J23, w x h x 5
  quadraticTensor(image1, image2, 0.0f, tensor);
  float* j11 = tensor.data() + n * J11;
  float* j22 = tensor.data() + n * J22;
  float* j12 = tensor.data() + n * J12;
  float* j13 = tensor.data() + n * J13;
  float* j23 = tensor.data() + n * J23;
  const float invAlpha = 1.0f / alpha;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = x + static_cast<size_t>(w) * y;
      const float count = neighbourCount(x, y, w, h);
      j11[i] = omega / (j11[i] * invAlpha + count);
      j22[i] = omega / (j22[i] * invAlpha + count);
      j12[i] *= invAlpha;
      j13[i] *= invAlpha;
      j23[i] *= invAlpha;
    }

  // The sweeps update the flow itself, not an increment.
  const float oneMinusOmega = 1.0f - omega;
  for (int sweep = 0; sweep < sorIterations; sweep++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const size_t i = x + static_cast<size_t>(w) * y;
        float nu = 0.0f, nv = 0.0f;
        if (x > 0) {
          nu += flow(x - 1, y, 0);
          nv += flow(x - 1, y, 1);
        }
        if (y > 0) {
          nu += flow(x, y - 1, 0);
          nv += flow(x, y - 1, 1);
        }
        if (x < w - 1) {
          nu += flow(x + 1, y, 0);
          nv += flow(x + 1, y, 1);
        }
        if (y < h - 1) {
          nu += flow(x, y + 1, 0);
          nv += flow(x, y + 1, 1);
        }
        const float u = oneMinusOmega * flow(x, y, 0) + (nu - j12[i] * flow(x, y, 1) - j13[i]) * j11[i];
        flow(x, y, 0) = u;
        flow(x, y, 1) = oneMinusOmega * flow(x, y, 1) + (nv - j12[i] * u - j23[i]) * j22[i];
      }
}
