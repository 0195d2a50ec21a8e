// The robust data and matching terms; see RobustDataTerm.h. Compared bit for
// bit: the float sums keep the order written here and only the steps named
// double are widened.
#include "flow/RobustDataTerm.h"

#include "flow/FlowLanes.h"
#include "flow/FlowStages.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

namespace NRobustDataTerm {

namespace {

void ensureSize(CMatrix<float>& matrix, int w, int h) {
  if (matrix.xSize() != w || matrix.ySize() != h) matrix.setSize(w, h);
}

}  // namespace

void addChannel(const CMatrix<float>& first, const float* second, float* const* planes, Scratch& s) {
  using NFlowLanes::broadcast;
  using NFlowLanes::invRoot;
  using NFlowLanes::load;
  using NFlowLanes::store;
  const int w = first.xSize(), h = first.ySize();
  const int n = w * h;
  CMatrix<float>* temporaries[] = {&s.iz, &s.ix, &s.iy, &s.ixx, &s.ixy, &s.iyy, &s.ixz, &s.iyz};
  for (CMatrix<float>* m : temporaries) ensureSize(*m, w, h);
  const float* a = first.data();
  float* iz = s.iz.data();
  NFlowLanes::forPixels(n, [&](int i, auto lanes) { store(iz + i, load(second + i, lanes) - load(a + i, lanes)); });
  {
    NFlowStages::Scope stage(NFlowStages::Correlation);
    CDerivative<float> deriv(5);
    NFilter::filter(first, s.ix, deriv, 1);
    NFilter::filter(first, s.iy, 1, deriv);
    NFilter::filter(s.ix, s.ixx, deriv, 1);
    NFilter::filter(s.ix, s.ixy, 1, deriv);
    NFilter::filter(s.iy, s.iyy, 1, deriv);
    NFilter::filter(s.iz, s.ixz, deriv, 1);
    NFilter::filter(s.iz, s.iyz, 1, deriv);
  }
  const float *ix = s.ix.data(), *iy = s.iy.data(), *ixx = s.ixx.data(), *ixy = s.ixy.data(), *iyy = s.iyy.data(),
              *ixz = s.ixz.data(), *iyz = s.iyz.data();
  float *j11 = planes[J11], *j22 = planes[J22], *j33 = planes[J33], *j12 = planes[J12], *j13 = planes[J13],
        *j23 = planes[J23];
  float *k11 = planes[K11], *k22 = planes[K22], *k33 = planes[K33], *k12 = planes[K12], *k13 = planes[K13],
        *k23 = planes[K23];
  NFlowLanes::forPixels(n, [&](int i, auto lanes) {
    const auto gx = load(ix + i, lanes), gy = load(iy + i, lanes), gz = load(iz + i, lanes);
    const auto gxx = load(ixx + i, lanes), gxy = load(ixy + i, lanes), gyy = load(iyy + i, lanes);
    const auto gxz = load(ixz + i, lanes), gyz = load(iyz + i, lanes);
    // Each outer product is normalised by its own gradient; the sums under
    // the roots stay float, with a float 1e-6.
    const auto tiny = broadcast(1e-6f, lanes);
    const auto nb = invRoot(1.0, gx * gx + gy * gy + tiny);
    const auto nx = invRoot(1.0, gxx * gxx + gxy * gxy + tiny);
    const auto ny = invRoot(1.0, gxy * gxy + gyy * gyy + tiny);
    auto add = [&](float* p, decltype(gx) term) { store(p + i, load(p + i, lanes) + term); };
    add(j11, nb * (gx * gx));
    add(j22, nb * (gy * gy));
    add(j33, nb * (gz * gz));
    add(j12, nb * gx * gy);
    add(j13, nb * gx * gz);
    add(j23, nb * gy * gz);
    add(k11, nx * (gxx * gxx) + ny * (gxy * gxy));
    add(k22, nx * (gxy * gxy) + ny * (gyy * gyy));
    add(k33, nx * (gxz * gxz) + ny * (gyz * gyz));
    add(k12, (nx * gxx + ny * gyy) * gxy);
    add(k13, nx * gxx * gxz + ny * gxy * gyz);
    add(k23, nx * gxy * gxz + ny * gyy * gyz);
  });
}

void addMatchingSums(int n, const float* u, const float* v, const float* du, const float* dv,
                     const std::vector<const float*>& matchU, const std::vector<const float*>& matchV,
                     const std::vector<const float*>& matchWeight, float betaInvAlpha, float* sw, float* su,
                     float* sv) {
  for (size_t l = 0; l < matchWeight.size(); l++) {
    const float* mu = matchU[l];
    const float* mv = matchV[l];
    const float* mw = matchWeight[l];
    for (int i = 0; i < n; i++) {
      if (!(mw[i] > 0.0f)) continue;
      const float eu = u[i] + du[i] - mu[i];
      const float ev = v[i] + dv[i] - mv[i];
      const float rho = NFlowLanes::robustWeight(betaInvAlpha * mw[i], eu * eu + ev * ev);
      sw[i] += rho;
      su[i] += (u[i] - mu[i]) * rho;
      sv[i] += (v[i] - mv[i]) * rho;
    }
  }
}

}  // namespace NRobustDataTerm
