// The robust data and matching terms; see RobustDataTerm.h. Compared bit for
// bit: the float sums keep the order written here and only the steps named
// double are widened.
#include "flow/RobustDataTerm.h"

#include "flow/FlowStages.h"
#include "numeric/CFilter.h"
#include "numeric/CpuFeatures.h"
#include "numeric/NFilter.h"
#include "numeric/LaneBackends.h"
#include "numeric/VectorLanes.h"

namespace NRobustDataTerm {

namespace {

void ensureSize(CMatrix<float>& matrix, int w, int h) {
  if (matrix.xSize() != w || matrix.ySize() != h) matrix.setSize(w, h);
}

using NLanes::broadcast;
using NLanes::load;
using NLanes::store;

}  // namespace

// The per-pixel part once per instruction-set path.
#define NLANES_KERNELS "flow/RobustDataTermPixels.inc"
#include "numeric/ForEachPath.inc"
#undef NLANES_KERNELS

void addChannel(const CMatrix<float>& first, const float* second, float* const* planes, Scratch& s, bool replace) {
  const int w = first.xSize(), h = first.ySize();
  const int n = w * h;
  CMatrix<float>* temporaries[] = {&s.iz, &s.ix, &s.iy, &s.ixx, &s.ixy, &s.iyy, &s.ixz, &s.iyz};
  for (CMatrix<float>* m : temporaries) ensureSize(*m, w, h);
  const float* a = first.data();
  float* iz = s.iz.data();
  NLanes::forPixels<4>(n, [&](int i, auto lanes) { store(iz + i, load(second + i, lanes) - load(a + i, lanes)); });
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
  const float* derivatives[] = {s.ix.data(), s.iy.data(), s.iz.data(),  s.ixx.data(),
                                s.ixy.data(), s.iyy.data(), s.ixz.data(), s.iyz.data()};
  NCpu::choose(baseline::tensorPixels, avx2::tensorPixels, avx512::tensorPixels)(n, derivatives, planes, replace);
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
      const float rho = robustWeight(betaInvAlpha * mw[i], eu * eu + ev * ev);
      sw[i] += rho;
      su[i] += (u[i] - mu[i]) * rho;
      sv[i] += (v[i] - mv[i]) * rho;
    }
  }
}

}  // namespace NRobustDataTerm
