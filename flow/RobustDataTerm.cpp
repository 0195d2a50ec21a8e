// The robust data and matching terms; see RobustDataTerm.h. Compared bit for
// bit: the float sums keep the order written here and only the steps named
// double are widened.
#include "flow/RobustDataTerm.h"

#include "flow/FlowStages.h"
#include "flow/RobustDataTermPixels.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"

// The per-pixel part once per instruction-set path.
#define NLANES_KERNELS "flow/RobustDataTermPixels.inc"
#define NLANES_UNIT NRobustDataTerm
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace NRobustDataTerm {

// The whole plane is taken as one band, rows 0 to H, so the planes must hold W x H floats each.
void addChannel(const CMatrix<float>& first, const float* second, float* const* planes, Scratch& s, bool replace) {
  addChannelRows(first.data(), first.xSize(), first.ySize(), second, 0, first.ySize(), planes, s, replace);
}

void addChannelRows(const float* first, int w, int h, const float* second, int y0, int y1, float* const* planes,
                    Scratch& s, bool replace) {
  // An empty band or a zero width writes nothing, so the planes keep their old values even with
  // replace.
  if (y0 >= y1 || w <= 0) return;
  const CDerivative<float> deriv(5);
  // ix, iy and iz on the rows the band's y derivatives read (the band's own
  // among them), the other five on the band.
  const NFilter::detail::RowRange read = NFilter::detail::rowsRead(y0, y1, h, deriv);
  // The scratch holds iz, ix and iy over every row the y derivatives read, then the five band-only
  // derivatives; it only grows. For example, a 10-row band reading 14 rows at w = 100 needs 3 *
  // 1400 + 5 * 1000 = 9200 floats.
  const size_t wide = static_cast<size_t>(read.end - read.first) * w;
  const size_t band = static_cast<size_t>(y1 - y0) * w;
  if (s.rows.size() < 3 * wide + 5 * band) s.rows.resize(3 * wide + 5 * band);
  float* iz = s.rows.data();
  float* ix = iz + wide;
  float* iy = ix + wide;
  float* ixx = iy + wide;
  float* ixy = ixx + band;
  float* iyy = ixy + band;
  float* ixz = iyy + band;
  float* iyz = ixz + band;
  // a and b start at the first read row, so iz covers the wide range; inBand is the offset of the
  // band's first row inside the wide arrays.
  const size_t readOffset = static_cast<size_t>(read.first) * w;
  const float* a = first + readOffset;
  const float* b = second + readOffset;
  pathKernels().difference(static_cast<int>(wide), a, b, iz);
  const size_t inBand = static_cast<size_t>(y0 - read.first) * w;
  {
    NFlowStages::Scope stage(NFlowStages::Correlation);
    using NFilter::detail::correlate;
    using NFilter::detail::correlateRows;
    // ix must cover the read rows because ixy correlates ix down the rows; ixx and ixz run along
    // rows and need only the band.
    correlate(a, ix, read.end - read.first, w, 1, deriv);
    correlateRows(first, 0, iy, read.first, read.end, h, w, deriv);
    correlate(ix + inBand, ixx, y1 - y0, w, 1, deriv);
    correlateRows(ix, read.first, ixy, y0, y1, h, w, deriv);
    correlateRows(iy, read.first, iyy, y0, y1, h, w, deriv);
    correlate(iz + inBand, ixz, y1 - y0, w, 1, deriv);
    correlateRows(iz, read.first, iyz, y0, y1, h, w, deriv);
  }
  // This order must match the d[] order that tensorEntries reads: ix, iy, iz, ixx, ixy, iyy, ixz,
  // iyz.
  const float* derivatives[] = {ix + inBand, iy + inBand, iz + inBand, ixx, ixy, iyy, ixz, iyz};
  pathKernels().tensorPixels(static_cast<int>(band), derivatives, planes, replace);
}

void addMatchingSums(int n, const float* u, const float* v, const float* du, const float* dv,
                     const std::vector<const float*>& matchU, const std::vector<const float*>& matchV,
                     const std::vector<const float*>& matchWeight, float betaInvAlpha, float* sw, float* su,
                     float* sv) {
  // Layers run outermost, so each pixel's sums take the layers in order and the float results keep
  // their bits.
  for (size_t l = 0; l < matchWeight.size(); l++) {
    const float* mu = matchU[l];
    const float* mv = matchV[l];
    const float* mw = matchWeight[l];
    for (int i = 0; i < n; i++) {
      // Zero, negative and NaN weights are all skipped.
      if (!(mw[i] > 0.0f)) continue;
      const float eu = u[i] + du[i] - mu[i];
      const float ev = v[i] + dv[i] - mv[i];
      // The residual includes the increment, but su and sv take only u - mu and v - mv.
      const float rho = robustWeight(betaInvAlpha * mw[i], eu * eu + ev * ev);
      sw[i] += rho;
      su[i] += (u[i] - mu[i]) * rho;
      sv[i] += (v[i] - mv[i]) * rho;
    }
  }
}

}  // namespace NRobustDataTerm
