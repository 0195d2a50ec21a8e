// Plain pixel-by-pixel references of the live variational solver, written
// straight from its algorithm: every float sum in its written order, the
// double steps in double, one pixel at a time in lexicographic order, on
// the arrays as a user of COpticFlow holds them. The solver's own plain
// forms (flow/VariationalLevel.h), its optimised kernels
// (flow/VariationalLevel.inc: skewed sweeps of a group of rows per vector,
// run tile by tile with several sweeps in flight, their terms formed once
// per level or outer iteration) and the sibling level that is this level
// without matches are compared with them bit for bit.
#ifndef TESTS_FLOW_VARIATIONALREFERENCE_H
#define TESTS_FLOW_VARIATIONALREFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"

namespace VariationalReference {

inline float toFloat(double value) { return static_cast<float>(value); }

// COpticFlow::diffusivity.
inline void diffusivity(const CTensor<float>& flow, const CTensor<float>& increment, CMatrix<float>& dx,
                          CMatrix<float>& dy, const CMatrix<float>* confidence, float epsilon) {
  const int w = flow.xSize(), h = flow.ySize();
  dx.fill(0.0f);
  dy.fill(0.0f);
  CDerivative<float> central(3);
  for (int c = 0; c < 2; c++) {
    CMatrix<float> u(w, h), ux(w, h), uy(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) u(x, y) = flow(x, y, c) + increment(x, y, c);
    NFilter::filter(u, uy, 1, central);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w - 1; x++) {
        const float across = u(x + 1, y) - u(x, y);
        const float along = (uy(x, y) + uy(x + 1, y)) * 0.5f;
        dx(x, y) += across * across + along * along;
      }
    NFilter::filter(u, ux, central, 1);
    for (int x = 0; x < w; x++)
      for (int y = 0; y < h - 1; y++) {
        const float along = (ux(x, y) + ux(x, y + 1)) * 0.5f;
        const float across = u(x, y + 1) - u(x, y);
        dy(x, y) += along * along + across * across;
      }
  }
  const double numerator = confidence == nullptr ? 1.0 : 2.0;
  for (int i = 0; i < dx.size(); i++) {
    if (confidence != nullptr) {
      const float c = (*confidence)[i];
      dx[i] += epsilon * (c * c);
      dy[i] += epsilon * (c * c);
    }
    dx[i] = toFloat(numerator / std::sqrt(static_cast<double>(dx[i]) + 1e-6));
    dy[i] = toFloat(numerator / std::sqrt(static_cast<double>(dy[i]) + 1e-6));
  }
}

// The normalised brightness- and gradient-constancy tensors J and K of the
// robust levels (planes 11, 22, 33, 12, 13, 23), summed over the channels,
// before the mask.
inline void tensors(const CTensor<float>& image1, const CTensor<float>& image2, std::vector<CMatrix<float>>& J,
                    std::vector<CMatrix<float>>& K) {
  const int w = image1.xSize(), h = image1.ySize();
  enum { T11, T22, T33, T12, T13, T23 };
  J.assign(6, CMatrix<float>(w, h, 0.0f));
  K.assign(6, CMatrix<float>(w, h, 0.0f));
  CDerivative<float> deriv(5);
  for (int k = 0; k < image1.zSize(); k++) {
    CMatrix<float> a(w, h), iz(w, h), ix(w, h), iy(w, h), ixx(w, h), ixy(w, h), iyy(w, h), ixz(w, h), iyz(w, h);
    image1.getMatrix(a, k);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) iz(x, y) = image2(x, y, k) - a(x, y);
    NFilter::filter(a, ix, deriv, 1);
    NFilter::filter(a, iy, 1, deriv);
    NFilter::filter(ix, ixx, deriv, 1);
    NFilter::filter(ix, ixy, 1, deriv);
    NFilter::filter(iy, iyy, 1, deriv);
    NFilter::filter(iz, ixz, deriv, 1);
    NFilter::filter(iz, iyz, 1, deriv);
    for (int i = 0; i < w * h; i++) {
      const float Ix = ix[i], Iy = iy[i], Iz = iz[i], Ixx = ixx[i], Ixy = ixy[i], Iyy = iyy[i], Ixz = ixz[i],
                  Iyz = iyz[i];
      const float nB = toFloat(1.0 / std::sqrt(static_cast<double>(Ix * Ix + Iy * Iy + 1e-6f)));
      const float nX = toFloat(1.0 / std::sqrt(static_cast<double>(Ixx * Ixx + Ixy * Ixy + 1e-6f)));
      const float nY = toFloat(1.0 / std::sqrt(static_cast<double>(Ixy * Ixy + Iyy * Iyy + 1e-6f)));
      J[T11][i] += nB * (Ix * Ix);
      J[T22][i] += nB * (Iy * Iy);
      J[T33][i] += nB * (Iz * Iz);
      J[T12][i] += nB * Ix * Iy;
      J[T13][i] += nB * Ix * Iz;
      J[T23][i] += nB * Iy * Iz;
      K[T11][i] += nX * (Ixx * Ixx) + nY * (Ixy * Ixy);
      K[T22][i] += nX * (Ixy * Ixy) + nY * (Iyy * Iyy);
      K[T33][i] += nX * (Ixz * Ixz) + nY * (Iyz * Iyz);
      K[T12][i] += (nX * Ixx + nY * Iyy) * Ixy;
      K[T13][i] += nX * Ixx * Ixz + nY * Ixy * Iyz;
      K[T23][i] += nX * Ixy * Ixz + nY * Iyy * Iyz;
    }
  }
}

// The robust weights of the data terms at the current increment:
// wD = numeratorD / sqrt(max(0, rJ) + 1e-6) from the quadratic form rJ of J
// (its two groups in float, the doubling and the sum in double), wG
// likewise from K.
inline void robustWeights(const std::vector<CMatrix<float>>& J, const std::vector<CMatrix<float>>& K,
                          const CTensor<float>& increment, float numeratorD, float numeratorG, CMatrix<float>& wD,
                          CMatrix<float>& wG) {
  enum { T11, T22, T33, T12, T13, T23 };
  auto form = [](const std::vector<CMatrix<float>>& T, int i, float du, float dv) {
    const float r = toFloat(static_cast<double>(T[T11][i] * (du * du) + T[T22][i] * (dv * dv) + T[T33][i]) +
                            2.0 * static_cast<double>(T[T12][i] * du * dv + T[T13][i] * du + T[T23][i] * dv));
    return r < 0.0f ? 0.0f : r;
  };
  for (int i = 0; i < wD.size(); i++) {
    const float du = increment[i], dv = increment[i + wD.size()];
    wD[i] = toFloat(static_cast<double>(numeratorD) / std::sqrt(static_cast<double>(form(J, i, du, dv)) + 1e-6));
    wG[i] = toFloat(static_cast<double>(numeratorG) / std::sqrt(static_cast<double>(form(K, i, du, dv)) + 1e-6));
  }
}

// The matching sums of one outer iteration, layer by layer: for every pixel
// of weight mw above 0, rho = (betaInvAlpha mw) / sqrt(eu^2 + ev^2 + 1e-6)
// (the root and quotient in double); u and v without the increment.
inline void matchingSums(const CTensor<float>& flow, const CTensor<float>& increment, const CTensor<float>& matchU,
                         const CTensor<float>& matchV, const CTensor<float>& matchWeight, float betaInvAlpha,
                         CMatrix<float>& sw, CMatrix<float>& su, CMatrix<float>& sv) {
  sw.fill(0.0f);
  su.fill(0.0f);
  sv.fill(0.0f);
  for (int l = 0; l < matchWeight.zSize(); l++)
    for (int y = 0; y < flow.ySize(); y++)
      for (int x = 0; x < flow.xSize(); x++) {
        const float mw = matchWeight(x, y, l);
        if (!(mw > 0.0f)) continue;
        const float u = flow(x, y, 0), v = flow(x, y, 1);
        const float eu = u + increment(x, y, 0) - matchU(x, y, l);
        const float ev = v + increment(x, y, 1) - matchV(x, y, l);
        const float rho = toFloat(static_cast<double>(betaInvAlpha * mw) /
                                  std::sqrt(static_cast<double>(eu * eu + ev * ev) + 1e-6));
        sw(x, y) += rho;
        su(x, y) += (u - matchU(x, y, l)) * rho;
        sv(x, y) += (v - matchV(x, y, l)) * rho;
      }
}

// COpticFlow::nonlinearIteration, the sixteen-argument level.
inline void level(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                    const CTensor<float>& matchU, const CTensor<float>& matchV, const CTensor<float>& matchWeight,
                    CTensor<float>& flow, const CMatrix<float>* confidence, float alpha, float beta, float gamma,
                    float epsilon, int outerIterations, int sorIterations, float omega, float delta) {
  const int w = image1.xSize(), h = image1.ySize();
  enum { T11, T22, T33, T12, T13, T23 };
  std::vector<CMatrix<float>> J, K;
  tensors(image1, image2, J, K);
  for (int t = 0; t < 6; t++)
    for (int i = 0; i < w * h; i++) {
      J[t][i] *= mask[i];
      K[t][i] *= mask[i];
    }

  CTensor<float> increment(w, h, 2, 0.0f);
  const float invAlpha = 1.0f / alpha;
  // Neighbour differences of the entering flow: left, up, right, down.
  const int ox[4] = {-1, 0, 1, 0}, oy[4] = {0, -1, 0, 1};
  std::vector<float> diffU(4 * w * h, 0.0f), diffV(4 * w * h, 0.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int n = 0; n < 4; n++) {
        const int nx = x + ox[n], ny = y + oy[n];
        if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
        diffU[4 * (x + w * y) + n] = flow(nx, ny, 0) - flow(x, y, 0);
        diffV[4 * (x + w * y) + n] = flow(nx, ny, 1) - flow(x, y, 1);
      }

  CMatrix<float> dx(w, h), dy(w, h), wD(w, h), wG(w, h), sw(w, h), su(w, h), sv(w, h);
  const float oneMinusOmega = 1.0f - omega;
  for (int outer = 0; outer < outerIterations; outer++) {
    diffusivity(flow, increment, dx, dy, confidence, epsilon);
    robustWeights(J, K, increment, delta * invAlpha, gamma * invAlpha, wD, wG);
    matchingSums(flow, increment, matchU, matchV, matchWeight, beta * invAlpha, sw, su, sv);
    for (int s = 0; s < sorIterations; s++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int i = x + w * y;
          float nu = 0.0f, nv = 0.0f, ns = 0.0f;
          for (int n = 0; n < 4; n++) {
            const int nx = x + ox[n], ny = y + oy[n];
            if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
            const float weight = n == 0 ? dx(x - 1, y) : n == 1 ? dy(x, y - 1) : n == 2 ? dx(x, y) : dy(x, y);
            nu += weight * (increment(nx, ny, 0) + diffU[4 * i + n]);
            nv += weight * (increment(nx, ny, 1) + diffV[4 * i + n]);
            ns += weight;
          }
          float& du = increment(x, y, 0);
          float& dv = increment(x, y, 1);
          du = oneMinusOmega * du +
               (omega / (((wD[i] * J[T11][i] + ns) + wG[i] * K[T11][i]) + sw[i])) *
                   (((nu - wD[i] * (J[T12][i] * dv + J[T13][i])) - wG[i] * (K[T12][i] * dv + K[T13][i])) - su[i]);
          dv = oneMinusOmega * dv +
               (omega / (((wD[i] * J[T22][i] + ns) + wG[i] * K[T22][i]) + sw[i])) *
                   (((nv - wD[i] * (J[T12][i] * du + J[T23][i])) - wG[i] * (K[T12][i] * du + K[T23][i])) - sv[i]);
        }
  }
  for (int i = 0; i < flow.size(); i++) flow[i] += increment[i];
}

inline int levelSide(int side, float eta, int level) {
  return static_cast<int>(std::ceil(std::pow(static_cast<double>(eta), level) * static_cast<double>(side)));
}

inline void scale(CTensor<float>& t, int z, float factor) {
  for (int y = 0; y < t.ySize(); y++)
    for (int x = 0; x < t.xSize(); x++) t(x, y, z) *= factor;
}

// The backward warping of the pyramid passes: warped := i2 at the moved
// positions, bilinear; a pixel whose position leaves the image gets mask 0
// and i1's values. mask is left alone elsewhere.
inline void warp(const CTensor<float>& i1, const CTensor<float>& i2, const CTensor<float>& flow,
                 CTensor<float>& warped, CMatrix<float>& mask) {
  const int curW = i1.xSize(), curH = i1.ySize();
  warped.setSize(curW, curH, i1.zSize());
  for (int y = 0; y < curH; y++)
    for (int x = 0; x < curW; x++)
      for (int c = 0; c < i1.zSize(); c++) {
        const float fx = x + flow(x, y, 0), fy = y + flow(x, y, 1);
        // The test inputs keep every position far inside int range.
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        if (ix + 1 >= curW || ix < 0 || iy + 1 >= curH || iy < 0) {
          mask(x, y) = 0.0f;
          warped(x, y, c) = i1(x, y, c);
          continue;
        }
        const float a = fx - ix, b = fy - iy;
        const float top = toFloat(i2(ix, iy, c) * (1.0 - a) + static_cast<double>(i2(ix + 1, iy, c) * a));
        const float bottom =
            toFloat(i2(ix, iy + 1, c) * (1.0 - a) + static_cast<double>(i2(ix + 1, iy + 1, c) * a));
        warped(x, y, c) = toFloat(top * (1.0 - b) + static_cast<double>(bottom * b));
      }
}

// The drivers' pre-smoothing of both images: a Gaussian of sigma (cut at
// 3 sigma) along x, then along y; none for sigma 0.
inline void presmooth(CTensor<float>& image1, CTensor<float>& image2, float sigma) {
  if (!(sigma > 0.0f)) return;
  CSmooth<float> smooth(sigma, 3.0f);
  for (CTensor<float>* image : {&image1, &image2}) {
    CTensor<float> t(image->xSize(), image->ySize(), image->zSize());
    NFilter::filter(*image, t, smooth, 1, 1);
    *image = t;
    NFilter::filter(*image, t, 1, smooth, 1);
    *image = t;
  }
}

// The drivers' coarsest level for frames of W x H: the level at which the
// shorter side reaches about 15 pixels, 0 at the least.
inline int coarsestLevel(int W, int H, float eta) {
  const float shorter = static_cast<float>(std::min(W, H));
  return std::max(0, static_cast<int>(std::log(static_cast<double>(15.0f / shorter)) /
                                      std::log(static_cast<double>(eta))));
}

// COpticFlow::warpingGeometric.
inline void driver(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow, const CTensor<float>& matchU,
                     const CTensor<float>& matchV, const CTensor<float>& matchWeight, const CMatrix<float>* confidence,
                     float sigma, float alpha, float beta, float gamma, float epsilon, float eta, int outerIterations,
                     int sorIterations, float omega, float delta) {
  presmooth(image1, image2, sigma);
  const int W = image1.xSize(), H = image1.ySize();
  flow.setSize(W, H, 2);
  flow.fill(0.0f);
  const int maxLevel = coarsestLevel(W, H, eta);
  for (int L = maxLevel; L >= -5; L--) {
    const int lev = std::max(L, 0);
    const int curW = levelSide(W, eta, lev), curH = levelSide(H, eta, lev);
    const int nextW = levelSide(W, eta, lev + 1), nextH = levelSide(H, eta, lev + 1);
    if (curW == nextW && curH == nextH) continue;
    CTensor<float> i1(image1), i2(image2), mu(matchU), mv(matchV), mw(matchWeight);
    CMatrix<float> conf;
    if (confidence != nullptr) conf = *confidence;
    if (L > 0) {
      i1.downsample(curW, curH);
      i2.downsample(curW, curH);
      if (confidence != nullptr) conf.downsample(curW, curH);
      mu.downsample(curW, curH, matchWeight);
      mv.downsample(curW, curH, matchWeight);
      mw.downsample(curW, curH, matchWeight);
      for (int l = 0; l < mu.zSize(); l++) {
        scale(mu, l, static_cast<float>(curW) / static_cast<float>(W));
        scale(mv, l, static_cast<float>(curH) / static_cast<float>(H));
      }
    }
    if (L > 0 && lev == maxLevel) {
      flow.downsample(curW, curH);
      scale(flow, 0, static_cast<float>(curW) / static_cast<float>(W));
      scale(flow, 1, static_cast<float>(curH) / static_cast<float>(H));
    } else if (L >= 0 && lev < maxLevel) {
      flow.upsampleBilinear(curW, curH);
      scale(flow, 0, static_cast<float>(curW) / static_cast<float>(nextW));
      scale(flow, 1, static_cast<float>(curH) / static_cast<float>(nextH));
    }
    CMatrix<float> mask(curW, curH, 1.0f);
    CTensor<float> warped = i2;
    if (L != maxLevel) warp(i1, i2, flow, warped, mask);
    if (L == -1) sorIterations *= 2;
    if (L < 0) mw.fill(0.0f);
    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), lev));
    level(i1, warped, mask, mu, mv, mw, flow, confidence != nullptr ? &conf : nullptr, alpha, beta,
                   gammaLevel, epsilon, outerIterations, sorIterations, omega, delta);
  }
}

}  // namespace VariationalReference

#endif
