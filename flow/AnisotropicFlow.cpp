// Robust flow level with image-driven anisotropic smoothness:
// nonlinearAnisotropic and its diffusion tensor. No run path calls them.
//
// The data and matching terms are those of the live level (normalised
// brightness and gradient constancy, robust penalties); only the smoothness
// differs. Results are compared bit for bit, so the float sums keep the
// order written here and only the steps named double are widened.
#include <cmath>
#include <cstddef>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/RobustDataTerm.h"
#include "flow/SiblingFlow.h"
#include "numeric/CFilter.h"
#include "numeric/CVector.h"
#include "numeric/FloatSteps.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"

using NFloatSteps::toFloat;
using NRobustDataTerm::residual;
using NRobustDataTerm::robustWeight;

namespace {

// Brightness-constancy tensor J and gradient-constancy tensor K of a level,
// summed over the channels, W x H each.
struct RobustTensors {
  RobustTensors(int w, int h)
      : j11(w, h, 0.0f), j22(w, h, 0.0f), j33(w, h, 0.0f), j12(w, h, 0.0f), j13(w, h, 0.0f), j23(w, h, 0.0f),
        k11(w, h, 0.0f), k22(w, h, 0.0f), k33(w, h, 0.0f), k12(w, h, 0.0f), k13(w, h, 0.0f), k23(w, h, 0.0f) {}
  CMatrix<float> j11, j22, j33, j12, j13, j23;
  CMatrix<float> k11, k22, k33, k12, k13, k23;
};

// The tensors of the live level (NRobustDataTerm::addChannel), channel by
// channel.
void buildTensors(const CTensor<float>& image1, const CTensor<float>& image2, RobustTensors& t) {
  const int w = image1.xSize(), h = image1.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  float* const planes[NRobustDataTerm::TENSOR_PLANES] = {t.j11.data(), t.j22.data(), t.j33.data(), t.j12.data(),
                                                         t.j13.data(), t.j23.data(), t.k11.data(), t.k22.data(),
                                                         t.k33.data(), t.k12.data(), t.k13.data(), t.k23.data()};
  CMatrix<float> plane(w, h);  // one channel of image1, for the correlations
  NRobustDataTerm::Scratch derivatives;
  for (int k = 0; k < image1.zSize(); k++) {
    image1.getMatrix(plane, k);
    NRobustDataTerm::addChannel(plane, image2.data() + n * k, planes, derivatives);
  }
}

}  // namespace

void NSiblingFlow::dominantDirections(CMatrix<float>& t11, CMatrix<float>& t12, CMatrix<float>& t22,
                                      CMatrix<float>& dirX, CMatrix<float>& dirY) {
  CMatrix<float>* planes[] = {&t11, &t12, &t22};
  for (CMatrix<float>* p : planes) {
    NFilter::recursiveSmoothX(*p, 1.0f);
    NFilter::recursiveSmoothY(*p, 1.0f);
  }
  CMatrix<float> tensor(2, 2), vectors(2, 2);
  CVector<float> values(2);
  const int n = t11.size();
  for (int i = 0; i < n; i++) {
    tensor(0, 0) = t11[i];
    tensor(1, 0) = t12[i];
    tensor(0, 1) = t12[i];
    tensor(1, 1) = t22[i];
    NMath::PATransformation(tensor, values, vectors, true);
    // Row 0 of the eigenvectors belongs to the eigenvalue of larger magnitude.
    dirX[i] = vectors(0, 0);
    dirY[i] = vectors(1, 0);
  }
}

void COpticFlow::diffusionTensor(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dirX,
                                 CMatrix<float>& dirY, CMatrix<float>& a, CMatrix<float>& b, CMatrix<float>& c) {
  const int w = flow.xSize(), h = flow.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  CMatrix<float> u(w, h), v(w, h);  // flow plus increment
  for (size_t i = 0; i < n; i++) {
    u[i] = flow[i] + increment[i];
    v[i] = flow[i + n] + increment[i + n];
  }
  CDerivative<float> central(3);
  CMatrix<float> ux(w, h), uy(w, h), vx(w, h), vy(w, h);
  NFilter::filter(u, ux, central, 1);
  NFilter::filter(u, uy, 1, central);
  NFilter::filter(v, vx, central, 1);
  NFilter::filter(v, vy, 1, central);
  for (size_t i = 0; i < n; i++) {
    const float e = dirX[i], f = dirY[i];
    // Derivatives of u and v along e1: the flow is smoothed robustly along
    // the image direction and quadratically across it.
    const float s = ux[i] * e + uy[i] * f;
    const float t = vx[i] * e + vy[i] * f;
    const float g = robustWeight(1.0f, s * s + t * t);
    a[i] = g * (e * e) + f * f;
    b[i] = g * e * f - e * f;
    c[i] = g * (f * f) + e * e;
  }
}

void COpticFlow::nonlinearAnisotropic(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                      CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                      CTensor<float>& flow, CMatrix<float>* /*confidence*/, float alpha, float beta,
                                      float gamma, float /*epsilon*/, int outerIterations, int sorIterations,
                                      float omega) {
  // confidence and epsilon belong to the isotropic smoothness weights and
  // are not read here.
  const int w = image1.xSize(), h = image1.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  RobustTensors t(w, h);
  buildTensors(image1, image2, t);

  // Image direction from the unmasked tensors, once per call.
  CMatrix<float> dirX(w, h), dirY(w, h);  // unit e1 per pixel
  {
    CMatrix<float> t11(w, h), t12(w, h), t22(w, h);
    for (size_t i = 0; i < n; i++) {
      t11[i] = t.j11[i] + gamma * t.k11[i];
      t12[i] = t.j12[i] + gamma * t.k12[i];
      t22[i] = t.j22[i] + gamma * t.k22[i];
    }
    NSiblingFlow::dominantDirections(t11, t12, t22, dirX, dirY);
  }

  CMatrix<float>* planes[] = {&t.j11, &t.j22, &t.j33, &t.j12, &t.j13, &t.j23,
                              &t.k11, &t.k22, &t.k33, &t.k12, &t.k13, &t.k23};
  for (CMatrix<float>* p : planes)
    for (size_t i = 0; i < n; i++) (*p)[i] *= mask[i];

  CTensor<float> increment(w, h, 2, 0.0f);  // du, dv of the level
  float* du = increment.data();
  float* dv = increment.data() + n;
  const float* u = flow.data();
  const float* v = flow.data() + n;
  const float invAlpha = 1.0f / alpha;
  const NSiblingFlow::NeighbourDifferences d(flow);
  CMatrix<float> a(w, h), b(w, h), c(w, h);            // diffusion tensor entries, renewed per outer iteration
  CMatrix<float> wD(w, h), wG(w, h);                   // robust data weights
  CMatrix<float> sw(w, h), su(w, h), sv(w, h);         // matching sums
  // The layers are those of matchU.
  std::vector<const float*> layerU, layerV, layerWeight;
  for (int l = 0; l < matchU.zSize(); l++) {
    layerU.push_back(matchU.data() + n * l);
    layerV.push_back(matchV.data() + n * l);
    layerWeight.push_back(matchWeight.data() + n * l);
  }
  const float oneMinusOmega = 1.0f - omega;
  const float gammaInvAlpha = invAlpha * gamma;
  const float betaInvAlpha = invAlpha * beta;

  for (int outer = 0; outer < outerIterations; outer++) {
    diffusionTensor(flow, increment, dirX, dirY, a, b, c);

    // The live level forms the same weights fused into its skewed sweep
    // cells (VariationalFlow.cpp), so the plain loop stays here.
    for (size_t i = 0; i < n; i++) {
      const float x = du[i], y = dv[i];
      wD[i] = robustWeight(invAlpha, residual(t.j11[i] * (x * x) + t.j22[i] * (y * y) + t.j33[i],
                                              t.j12[i] * x * y + t.j13[i] * x + t.j23[i] * y));
      wG[i] = robustWeight(gammaInvAlpha, residual(t.k11[i] * (x * x) + t.k22[i] * (y * y) + t.k33[i],
                                                   t.k12[i] * x * y + t.k13[i] * x + t.k23[i] * y));
    }

    sw.fill(0.0f);
    su.fill(0.0f);
    sv.fill(0.0f);
    NRobustDataTerm::addMatchingSums(static_cast<int>(n), u, v, du, dv, layerU, layerV, layerWeight, betaInvAlpha,
                                     sw.data(), su.data(), sv.data());

    // In place: the upper and left neighbours, the diagonal ones above
    // included, already carry this sweep's values.
    for (int sweep = 0; sweep < sorIterations; sweep++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const size_t i = x + static_cast<size_t>(w) * y;
          float nu = 0.0f, nv = 0.0f, ns = 0.0f;
          if (x > 0) {
            const float weight = (a[i] + a[i - 1]) * 0.5f;
            nu += weight * (du[i - 1] + d.uLeft[i]);
            nv += weight * (dv[i - 1] + d.vLeft[i]);
            ns += weight;
          }
          if (y > 0) {
            const float weight = (c[i] + c[i - w]) * 0.5f;
            nu += weight * (du[i - w] + d.uUp[i]);
            nv += weight * (dv[i - w] + d.vUp[i]);
            ns += weight;
          }
          if (x < w - 1) {
            const float weight = (a[i] + a[i + 1]) * 0.5f;
            nu += weight * (du[i + 1] + d.uRight[i]);
            nv += weight * (dv[i + 1] + d.vRight[i]);
            ns += weight;
          }
          if (y < h - 1) {
            const float weight = (c[i] + c[i + w]) * 0.5f;
            nu += weight * (du[i + w] + d.uDown[i]);
            nv += weight * (dv[i + w] + d.vDown[i]);
            ns += weight;
          }
          if (x > 0 && x < w - 1 && y > 0 && y < h - 1) {
            // Mixed derivative from the current values of the diagonal
            // neighbours, taken explicitly.
            const size_t iNE = i - w + 1, iNW = i - w - 1, iSE = i + w + 1, iSW = i + w - 1;
            const float uNE = u[iNE] + du[iNE], uNW = u[iNW] + du[iNW], uSE = u[iSE] + du[iSE], uSW = u[iSW] + du[iSW];
            const float vNE = v[iNE] + dv[iNE], vNW = v[iNW] + dv[iNW], vSE = v[iSE] + dv[iSE], vSW = v[iSW] + dv[iSW];
            const float xu = (uSE - uNE) * b[i + 1] / 2.0f - (uSW - uNW) * b[i - 1] / 2.0f +
                             (uSE - uSW) * b[i + w] / 2.0f - (uNE - uNW) * b[i - w] / 2.0f;
            const float xv = (vSE - vNE) * b[i + 1] / 2.0f - (vSW - vNW) * b[i - 1] / 2.0f +
                             (vSE - vSW) * b[i + w] / 2.0f - (vNE - vNW) * b[i - w] / 2.0f;
            nu = toFloat(static_cast<double>(nu) + 0.5 * static_cast<double>(xu));
            nv = toFloat(static_cast<double>(nv) + 0.5 * static_cast<double>(xv));
          }
          const float newU = oneMinusOmega * du[i] +
                             (omega / (wD[i] * t.j11[i] + ns + wG[i] * t.k11[i] + sw[i])) *
                                 (nu - wD[i] * (t.j12[i] * dv[i] + t.j13[i]) - wG[i] * (t.k12[i] * dv[i] + t.k13[i]) -
                                  su[i]);
          du[i] = newU;
          dv[i] = oneMinusOmega * dv[i] +
                  (omega / (wD[i] * t.j22[i] + ns + wG[i] * t.k22[i] + sw[i])) *
                      (nv - wD[i] * (t.j12[i] * newU + t.j23[i]) - wG[i] * (t.k12[i] * newU + t.k23[i]) - sv[i]);
        }
  }

  float* f = flow.data();
  for (size_t i = 0; i < n; i++) {
    f[i] += du[i];
    f[i + n] += dv[i];
  }
}
