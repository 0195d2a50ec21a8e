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
#include "flow/VariationalPyramid.h"
#include "numeric/CFilter.h"
#include "numeric/FloatSteps.h"
#include "numeric/NFilter.h"

using NFloatSteps::toFloat;

namespace {

// Planes of the quadratic data tensor; its constant entry J33 is never
// needed by the solve and not formed.
enum { J11, J22, J12, J13, J23 };

// The five planes of a W x H x 5 data tensor.
struct TensorPlanes {
  explicit TensorPlanes(CTensor<float>& tensor) {
    const size_t n = static_cast<size_t>(tensor.xSize()) * tensor.ySize();
    j11 = tensor.data() + n * J11;
    j22 = tensor.data() + n * J22;
    j12 = tensor.data() + n * J12;
    j13 = tensor.data() + n * J13;
    j23 = tensor.data() + n * J23;
  }
  float *j11, *j22, *j12, *j13, *j23;
};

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
  const TensorPlanes t(tensor);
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
        t.j11[i] += ix[i] * ix[i];
        t.j22[i] += iy[i] * iy[i];
        t.j12[i] += ix[i] * iy[i];
        t.j13[i] += ix[i] * iz[i];
        t.j23[i] += iy[i] * iz[i];
      }
      continue;
    }
    NFilter::filter(ix, ixx, second, 1);
    NFilter::filter(ix, ixy, 1, second);
    NFilter::filter(iy, iyy, 1, second);
    NFilter::filter(iz, ixz, second, 1);
    NFilter::filter(iz, iyz, 1, second);
    for (size_t i = 0; i < n; i++) {
      t.j11[i] += ix[i] * ix[i] + gamma * (ixx[i] * ixx[i] + ixy[i] * ixy[i]);
      t.j22[i] += iy[i] * iy[i] + gamma * (iyy[i] * iyy[i] + ixy[i] * ixy[i]);
      t.j12[i] += ix[i] * iy[i] + gamma * (ixx[i] + iyy[i]) * ixy[i];
      t.j13[i] += ix[i] * iz[i] + gamma * (ixz[i] * ixx[i] + ixy[i] * iyz[i]);
      t.j23[i] += iy[i] * iz[i] + gamma * (iyz[i] * iyy[i] + ixz[i] * ixy[i]);
    }
  }
}

// Prepares the data tensor (W x H x 5) for the sweeps: with the data weight
// w (1 where weights is null: a product with 1 is exact) and the neighbour
// count c, J11 := omega / (J11 invAlpha w + c) and J22 likewise, the
// diagonal inverted once with omega folded in; J12, J13, J23 *= invAlpha w.
void invertDiagonal(CTensor<float>& tensor, const float* weights, float alpha, float omega) {
  const int w = tensor.xSize(), h = tensor.ySize();
  const TensorPlanes t(tensor);
  const float invAlpha = 1.0f / alpha;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = x + static_cast<size_t>(w) * y;
      const float weight = weights != nullptr ? weights[i] : 1.0f;
      const float count = neighbourCount(x, y, w, h);
      t.j11[i] = omega / (t.j11[i] * invAlpha * weight + count);
      t.j22[i] = omega / (t.j22[i] * invAlpha * weight + count);
      const float factor = invAlpha * weight;
      t.j12[i] *= factor;
      t.j13[i] *= factor;
      t.j23[i] *= factor;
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
    NVariationalPyramid::flowToLevel(flow, level, coarsest, fullW, fullH);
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
  invertDiagonal(tensor, mask.data(), alpha, omega);
  const TensorPlanes t(tensor);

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
        const float u = oneMinusOmega * du(x, y) + (nu - t.j12[i] * dv(x, y) - t.j13[i]) * t.j11[i];
        du(x, y) = u;
        dv(x, y) = oneMinusOmega * dv(x, y) + (nv - t.j12[i] * u - t.j23[i]) * t.j22[i];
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
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  warpingLinearLevels(image1, image2, &confidence, flow, alpha, gamma, eta, sorIterations, omega);
}

void COpticFlow::warpingLinear(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                               float alpha, float gamma, float eta, int sorIterations, float omega) {
  NSiblingFlow::startingFlow(flow, image1.xSize(), image1.ySize());
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  warpingLinearLevels(image1, image2, nullptr, flow, alpha, gamma, eta, sorIterations, omega);
}

void COpticFlow::hornSchunck(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                             float alpha, int sorIterations, float omega) {
  const int w = image1.xSize(), h = image1.ySize();
  NSiblingFlow::startingFlow(flow, w, h);
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);

  // The data term is linearised at zero displacement: no gradient
  // constancy, no mask.
  CTensor<float> tensor;  // J11 J22 J12 J13 J23, w x h x 5
  quadraticTensor(image1, image2, 0.0f, tensor);
  invertDiagonal(tensor, nullptr, alpha, omega);
  const TensorPlanes t(tensor);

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
        const float u = oneMinusOmega * flow(x, y, 0) + (nu - t.j12[i] * flow(x, y, 1) - t.j13[i]) * t.j11[i];
        flow(x, y, 0) = u;
        flow(x, y, 1) = oneMinusOmega * flow(x, y, 1) + (nv - t.j12[i] * u - t.j23[i]) * t.j22[i];
      }
}
