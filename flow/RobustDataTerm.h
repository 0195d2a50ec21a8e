// The robust data and matching terms shared by the live level solver
// (VariationalFlow.cpp) and the anisotropic sibling level
// (AnisotropicFlow.cpp), internal to flow/.
#ifndef FLOW_ROBUSTDATATERM_H
#define FLOW_ROBUSTDATATERM_H

#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/VectorLanes.h"

namespace NRobustDataTerm {

// The per-pixel float steps of the robust terms, each written once on a
// float lane value (numeric/VectorLanes.h): on a float for the plain code,
// lane by lane the same for the kernels.

// numerator / sqrt(value + 1e-6), the robust weight of a penalised sum of
// squares: the sum, the root and the quotient in double, rounded to float.
template <class V>
NLANES_INLINE V robustWeight(double numerator, const V& value) {
  return NLanes::narrow(numerator / NLanes::sqrt(NLanes::widen(value) + 1e-6));
}

// numerator / sqrt(value), value widened to double, rounded to float.
template <class V>
NLANES_INLINE V invRoot(double numerator, const V& value) {
  return NLanes::narrow(numerator / NLanes::sqrt(NLanes::widen(value)));
}

// Residual of a quadratic form, quadratic + 2 * linear, the doubling and
// the sum in double, rounded to float, then negative values set to 0 (a
// NaN or -0 is kept, as by the comparison).
template <class V>
NLANES_INLINE V residual(const V& quadratic, const V& linear) {
  const V r = NLanes::narrow(NLanes::widen(quadratic) + 2.0 * NLanes::widen(linear));
  return r < 0.0f ? V() : r;
}

// Order of the twelve tensor planes handed to addChannel.
enum Plane {
  J11, J22, J33, J12, J13, J23,  // brightness-constancy tensor
  K11, K22, K33, K12, K13, K23,  // gradient-constancy tensor
  TENSOR_PLANES
};

// Derivative rows of one channel for a band of rows; reused from band to
// band and channel to channel (and by the live solver from pass to pass),
// grown when a band needs more.
struct Scratch {
  std::vector<float> rows;
};

// Adds one channel's normalised brightness-constancy tensor J and
// gradient-constancy tensor K to planes[J11 .. K23] (W x H each, row-major).
// first is the channel of the first image (its spatial derivatives, by the
// five-tap mask, drive both tensors); second the same channel of the second
// image warped onto it, which enters only through the temporal difference.
// With `replace` the planes get +0 + the tensors, as if they had been
// filled with +0 first.
void addChannel(const CMatrix<float>& first, const float* second, float* const* planes, Scratch& scratch,
                bool replace = false);

// addChannel for rows y0 .. y1 - 1 only: planes[J11 .. K23] hold those rows,
// (y1 - y0) x W each, and get the bits addChannel gives them. first and
// second are whole W x H planes, whose rows near the band the derivatives
// read. Only the derivatives of the rows the band's need are formed, so
// that a level can take its tensors band by band while they are in cache.
// first is given as its W x H row-major plane.
void addChannelRows(const float* first, int w, int h, const float* second, int y0, int y1, float* const* planes,
                    Scratch& scratch, bool replace = false);

// Adds, over the layers and then the pixels, the matching sums of one outer
// iteration: for every pixel whose weight mw is above 0,
// rho = (betaInvAlpha mw) / sqrt(eu^2 + ev^2 + 1e-6) with eu = u + du - mu,
// ev = v + dv - mv; sw += rho, su += (u - mu) rho, sv += (v - mv) rho. All
// planes hold n floats; matchU, matchV and matchWeight one pointer per
// layer (as many as matchWeight has).
void addMatchingSums(int n, const float* u, const float* v, const float* du, const float* dv,
                     const std::vector<const float*>& matchU, const std::vector<const float*>& matchV,
                     const std::vector<const float*>& matchWeight, float betaInvAlpha, float* sw, float* su,
                     float* sv);

}  // namespace NRobustDataTerm

#endif
