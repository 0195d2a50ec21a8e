// The sibling solvers against plain pixel-by-pixel references written from
// their algorithms, bit for bit: the quadratic level with its gradient-
// constancy tensor, the quadratic pyramid weighted by a confidence, and the
// anisotropic level with its direction field and mixed derivative term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "flow/COpticFlow.h"
#include "numeric/CFilter.h"
#include "numeric/CVector.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"
#include "tests/HashNoise.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"
#include "tests/flow/VariationalReference.h"

namespace sibling_solver_reference_test {

using VariationalReference::toFloat;

// ---- References ---------------------------------------------------------

// Neighbour n (left, up, right, down) of (x, y), when it exists.
const int kOffsetX[4] = {-1, 0, 1, 0}, kOffsetY[4] = {0, -1, 0, 1};

// Border pixels have fewer neighbours, and both references skip the missing ones rather than
// mirroring the image, so a pixel on an edge sums three neighbours and a corner pixel two.
bool exists(int x, int y, int n, int w, int h) {
  const int nx = x + kOffsetX[n], ny = y + kOffsetY[n];
  return nx >= 0 && nx < w && ny >= 0 && ny < h;
}

// COpticFlow::linearIteration.
void linearLevel(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                 CTensor<float>& flow, float alpha, float gamma, int sorIterations, float omega) {
  // image2, mask and flow are indexed with image1's width and height, so all of them must have
  // that size.
  const int w = image1.xSize(), h = image1.ySize();
  // The five tensor entries are summed over all channels, so a three-channel image yields one 2 x
  // 2 system per pixel.
  CMatrix<float> j11(w, h, 0.0f), j22(w, h, 0.0f), j12(w, h, 0.0f), j13(w, h, 0.0f), j23(w, h, 0.0f);
  // first gives the image gradient; second is applied to that gradient and to iz to get the second
  // and mixed derivatives of the gradient-constancy term.
  CDerivative<float> first(5), second(3);
  for (int k = 0; k < image1.zSize(); k++) {
    CMatrix<float> a(w, h), iz(w, h), ix(w, h), iy(w, h), ixx(w, h, 0.0f), ixy(w, h, 0.0f), iyy(w, h, 0.0f),
        ixz(w, h, 0.0f), iyz(w, h, 0.0f);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Spatial derivatives come from the mean of the two frames, and iz is their difference.
        a(x, y) = (image1(x, y, k) + image2(x, y, k)) * 0.5f;
        iz(x, y) = image2(x, y, k) - image1(x, y, k);
      }
    // The derivative runs along x and the 1 leaves y unfiltered; the next line swaps the two
    // directions.
    NFilter::filter(a, ix, first, 1);
    NFilter::filter(a, iy, 1, first);
    // The test is false for zero, negative and NaN gamma alike, so all three take the plain branch
    // and give identical bits.
    const bool gradientTerm = gamma > 0.0f;
    // ixx to iyz stay zero-filled when there is no gradient term; they are only read inside this
    // branch.
    if (gradientTerm) {
      NFilter::filter(ix, ixx, second, 1);
      NFilter::filter(ix, ixy, 1, second);
      NFilter::filter(iy, iyy, 1, second);
      NFilter::filter(iz, ixz, second, 1);
      NFilter::filter(iz, iyz, 1, second);
    }
    for (int i = 0; i < w * h; i++) {
      if (gradientTerm) {
        // Gradient constancy adds the squared second derivatives of each gradient component to the
        // matching diagonal entry, weighted by gamma.
        j11[i] += ix[i] * ix[i] + gamma * (ixx[i] * ixx[i] + ixy[i] * ixy[i]);
        j22[i] += iy[i] * iy[i] + gamma * (iyy[i] * iyy[i] + ixy[i] * ixy[i]);
        j12[i] += ix[i] * iy[i] + gamma * (ixx[i] + iyy[i]) * ixy[i];
        j13[i] += ix[i] * iz[i] + gamma * (ixz[i] * ixx[i] + ixy[i] * iyz[i]);
        j23[i] += iy[i] * iz[i] + gamma * (iyz[i] * iyy[i] + ixz[i] * ixy[i]);
      } else {
        j11[i] += ix[i] * ix[i];
        j22[i] += iy[i] * iy[i];
        j12[i] += ix[i] * iy[i];
        j13[i] += ix[i] * iz[i];
        j23[i] += iy[i] * iz[i];
      }
    }
  }
  // The data term is divided by alpha and multiplied by the mask, so a mask of 0 leaves only the
  // smoothness term at that pixel.
  const float invAlpha = 1.0f / alpha;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float weight = mask(x, y);
      // n is the count of existing neighbours: at (0, 0) it is 4 - 1 - 1 = 2, on an edge 3 and
      // inside 4.
      const float n = static_cast<float>(4 - (x == 0 || x == w - 1 ? 1 : 0) - (y == 0 || y == h - 1 ? 1 : 0));
      // The diagonal is inverted once, together with omega, so each SOR update below needs only a
      // multiplication.
      j11(x, y) = omega / (j11(x, y) * invAlpha * weight + n);
      j22(x, y) = omega / (j22(x, y) * invAlpha * weight + n);
      j12(x, y) *= invAlpha * weight;
      j13(x, y) *= invAlpha * weight;
      j23(x, y) *= invAlpha * weight;
    }
  // Only the increment is solved for; neighbour differences of the entering flow are added so that
  // smoothness acts on entering + increment.
  const CTensor<float> entering = flow;
  CTensor<float> increment(w, h, 2, 0.0f);
  const float oneMinusOmega = 1.0f - omega;
  // A count of zero or less skips the sweeps, so the increment stays 0 and the flow is returned
  // unchanged.
  for (int s = 0; s < sorIterations; s++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Updating in place makes this Gauss-Seidel: the left and upper neighbours already hold
        // their values from this sweep.
        float nu = 0.0f, nv = 0.0f;
        for (int n = 0; n < 4; n++) {
          if (!exists(x, y, n, w, h)) continue;
          const int nx = x + kOffsetX[n], ny = y + kOffsetY[n];
          nu += increment(nx, ny, 0) + (entering(nx, ny, 0) - entering(x, y, 0));
          nv += increment(nx, ny, 1) + (entering(nx, ny, 1) - entering(x, y, 1));
        }
        float& du = increment(x, y, 0);
        float& dv = increment(x, y, 1);
        // du uses dv from before this step, and the next line then uses the du just computed, so
        // the order of the two updates matters bit for bit.
        du = oneMinusOmega * du + (nu - j12(x, y) * dv - j13(x, y)) * j11(x, y);
        dv = oneMinusOmega * dv + (nv - j12(x, y) * du - j23(x, y)) * j22(x, y);
      }
  // The flow changes only here, after all sweeps, by adding the accumulated increment.
  for (int i = 0; i < flow.size(); i++) flow[i] += increment[i];
}

// The two components are scaled separately because the grid can shrink by different factors in x
// and y.
void scale(CTensor<float>& flow, float u, float v) {
  for (int y = 0; y < flow.ySize(); y++)
    for (int x = 0; x < flow.xSize(); x++) {
      flow(x, y, 0) *= u;
      flow(x, y, 1) *= v;
    }
}

// COpticFlow::warpingLinear with a confidence; flow is the W x H x 2
// starting estimate.
void warpingLinear(CTensor<float>& image1, CTensor<float>& image2, const CMatrix<float>& confidence,
                   CTensor<float>& flow, float sigma, float alpha, float gamma, float eta, int sorIterations,
                   float omega) {
  // Presmoothing changes the caller's images in place, which the pyramid test checks as well.
  VariationalReference::presmooth(image1, image2, sigma);
  const int W = image1.xSize(), H = image1.ySize();
  const int maxLevel = VariationalReference::coarsestLevel(W, H, eta);
  for (int L = maxLevel; L >= 0; L--) {
    // The side lengths of this level and of the next coarser level decide both whether the level
    // runs and how the flow is rescaled.
    const int curW = VariationalReference::levelSide(W, eta, L), curH = VariationalReference::levelSide(H, eta, L);
    const int nextW = VariationalReference::levelSide(W, eta, L + 1),
              nextH = VariationalReference::levelSide(H, eta, L + 1);
    // A level as large as the coarser one adds nothing; skipping it leaves the flow on a grid of
    // that same size, ready for the next finer level.
    if (curW == nextW && curH == nextH) continue;
    // Each level is downsampled afresh from the full-resolution images, with the confidence as
    // per-pixel weights; the mask is the confidence downsampled the same way.
    CTensor<float> first(image1), second(image2);
    first.downsample(curW, curH, confidence);
    second.downsample(curW, curH, confidence);
    CMatrix<float> mask(confidence);
    mask.downsample(curW, curH, confidence);
    // Only the coarsest level takes the starting estimate. With W = 37 and curW = 19, for
    // instance, u is shrunk by 19 / 37.
    if (L == maxLevel) {
      flow.downsample(curW, curH);
      scale(flow, static_cast<float>(curW) / static_cast<float>(W), static_cast<float>(curH) / static_cast<float>(H));
    } else {
      // Finer levels enlarge the previous level's result and scale it by the ratio of the two
      // levels' sizes.
      flow.upsampleBilinear(curW, curH);
      scale(flow, static_cast<float>(curW) / static_cast<float>(nextW),
            static_cast<float>(curH) / static_cast<float>(nextH));
    }
    // The coarsest level solves on the unwarped second image; every finer level first warps it by
    // the current flow.
    CTensor<float> warped = second;
    if (L != maxLevel) VariationalReference::warp(first, second, flow, warped, mask);
    // gamma shrinks by eta^L, computed in double and then rounded: with gamma 5, eta 0.9 and L 2
    // the level uses 5 x 0.81 = 4.05.
    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), L));
    linearLevel(first, warped, mask, flow, alpha, gammaLevel, sorIterations, omega);
  }
}

// COpticFlow::nonlinearAnisotropic (confidence and epsilon are not read).
void anisotropicLevel(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                      const CTensor<float>& matchU, const CTensor<float>& matchV, const CTensor<float>& matchWeight,
                      CTensor<float>& flow, float alpha, float beta, float gamma, int outerIterations,
                      int sorIterations, float omega) {
  const int w = image1.xSize(), h = image1.ySize();
  // Indices of the six distinct entries of the symmetric 3 x 3 tensors J and K.
  enum { T11, T22, T33, T12, T13, T23 };
  std::vector<CMatrix<float>> J, K;
  // J holds the brightness tensor and K the gradient tensor, both filled from the two images.
  VariationalReference::tensors(image1, image2, J, K);

  // Direction field from the unmasked tensors.
  CMatrix<float> t11(w, h), t12(w, h), t22(w, h), dirX(w, h), dirY(w, h);
  // The direction field comes from J + gamma K before masking, so pixels with a mask of 0 still
  // steer the diffusion.
  for (int i = 0; i < w * h; i++) {
    t11[i] = J[T11][i] + gamma * K[T11][i];
    t12[i] = J[T12][i] + gamma * K[T12][i];
    t22[i] = J[T22][i] + gamma * K[T22][i];
  }
  // Each entry of the 2 x 2 tensor is smoothed recursively along x and then along y before the
  // eigenvectors are taken.
  for (CMatrix<float>* t : {&t11, &t12, &t22}) {
    NFilter::recursiveSmoothX(*t, 1.0f);
    NFilter::recursiveSmoothY(*t, 1.0f);
  }
  for (int i = 0; i < w * h; i++) {
    CMatrix<float> m(2, 2), vectors(2, 2);
    CVector<float> values(2);
    m(0, 0) = t11[i];
    m(1, 0) = t12[i];
    m(0, 1) = t12[i];
    m(1, 1) = t22[i];
    NMath::PATransformation(m, values, vectors, true);
    dirX[i] = vectors(0, 0);  // first row: the eigenvector of the larger magnitude
    dirY[i] = vectors(1, 0);
  }
  // The mask is applied only after the directions are fixed, so it weights the data terms alone.
  for (int t = 0; t < 6; t++)
    for (int i = 0; i < w * h; i++) {
      J[t][i] *= mask[i];
      K[t][i] *= mask[i];
    }

  // As in linearLevel, the increment starts at zero and is added to the entering flow only at the
  // end.
  const CTensor<float> entering = flow;
  CTensor<float> increment(w, h, 2, 0.0f);
  const float invAlpha = 1.0f / alpha;
  const float oneMinusOmega = 1.0f - omega;
  // a, b and c hold the diffusion tensor entries; wD and wG hold the robust data weights; sw, su
  // and sv hold the matching sums.
  CMatrix<float> a(w, h), b(w, h), c(w, h), wD(w, h), wG(w, h), sw(w, h), su(w, h), sv(w, h);
  CDerivative<float> central(3);
  // U = u + du (component 0) or v + dv (1), current values.
  auto U = [&](int comp, int x, int y) { return entering(x, y, comp) + increment(x, y, comp); };
  // Each outer iteration freezes the diffusion tensor, the robust weights and the matching sums at
  // the current flow, then runs the linear SOR sweeps with them.
  for (int outer = 0; outer < outerIterations; outer++) {
    // The diffusion tensor.
    CMatrix<float> uu(w, h), vv(w, h), ux(w, h), uy(w, h), vx(w, h), vy(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uu(x, y) = U(0, x, y);
        vv(x, y) = U(1, x, y);
      }
    NFilter::filter(uu, ux, central, 1);
    NFilter::filter(uu, uy, 1, central);
    NFilter::filter(vv, vx, central, 1);
    NFilter::filter(vv, vy, 1, central);
    // s and t are the derivatives of u and v along the direction (e, f).
    for (int i = 0; i < w * h; i++) {
      const float e = dirX[i], f = dirY[i];
      const float s = ux[i] * e + uy[i] * f, t = vx[i] * e + vy[i] * f;
      // The 1e-6 keeps g finite on a flat flow: with s = t = 0, g is 1000.
      const float g = toFloat(1.0 / std::sqrt(static_cast<double>(s * s + t * t) + 1e-6));
      // The tensor is g (e, f)(e, f)^T + (f, -e)(f, -e)^T, so g weights diffusion along the
      // direction and 1 weights it across.
      a[i] = g * (e * e) + f * f;
      b[i] = g * e * f - e * f;
      c[i] = g * (f * f) + e * e;
    }
    // The data weights are built from the current increment, with 1 / alpha for J and gamma /
    // alpha for K.
    VariationalReference::robustWeights(J, K, increment, invAlpha, invAlpha * gamma, wD, wG);
    // The matches enter with weight beta / alpha; with beta 0 this term has weight 0.
    VariationalReference::matchingSums(entering, increment, matchU, matchV, matchWeight, invAlpha * beta, sw, su,
                                       sv);
    for (int s = 0; s < sorIterations; s++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int i = x + w * y;
          float n[2] = {0.0f, 0.0f}, ns = 0.0f;
          for (int k = 0; k < 4; k++) {
            if (!exists(x, y, k, w, h)) continue;
            const int nx = x + kOffsetX[k], ny = y + kOffsetY[k];
            // Horizontal neighbours are weighted by the mean of a over the pixel pair and vertical
            // ones by the mean of c; ns collects these weights for the diagonal.
            const float weight = kOffsetX[k] != 0 ? (a(x, y) + a(nx, ny)) * 0.5f : (c(x, y) + c(nx, ny)) * 0.5f;
            for (int comp = 0; comp < 2; comp++)
              n[comp] += weight * (increment(nx, ny, comp) + (entering(nx, ny, comp) - entering(x, y, comp)));
            ns += weight;
          }
          // The mixed term reads the four diagonal neighbours, so it is evaluated only on interior
          // pixels.
          if (x > 0 && x < w - 1 && y > 0 && y < h - 1)
            for (int comp = 0; comp < 2; comp++) {
              // It reads current values through U, so diagonal neighbours already updated in this
              // sweep contribute their new values.
              const float mixed = (U(comp, x + 1, y + 1) - U(comp, x + 1, y - 1)) * b(x + 1, y) / 2.0f -
                                  (U(comp, x - 1, y + 1) - U(comp, x - 1, y - 1)) * b(x - 1, y) / 2.0f +
                                  (U(comp, x + 1, y + 1) - U(comp, x - 1, y + 1)) * b(x, y + 1) / 2.0f -
                                  (U(comp, x + 1, y - 1) - U(comp, x - 1, y - 1)) * b(x, y - 1) / 2.0f;
              // The half of the mixed term is added in double and rounded once to float; the bit
              // comparison depends on this exact order.
              n[comp] = toFloat(static_cast<double>(n[comp]) + 0.5 * static_cast<double>(mixed));
            }
          float& du = increment(x, y, 0);
          float& dv = increment(x, y, 1);
          // The diagonal sums the data weights, the neighbour weights ns and the match weight; du
          // again uses the old dv, and dv below uses the new du.
          du = oneMinusOmega * du + (omega / (wD[i] * J[T11][i] + ns + wG[i] * K[T11][i] + sw[i])) *
                                        (n[0] - wD[i] * (J[T12][i] * dv + J[T13][i]) -
                                         wG[i] * (K[T12][i] * dv + K[T13][i]) - su[i]);
          dv = oneMinusOmega * dv + (omega / (wD[i] * J[T22][i] + ns + wG[i] * K[T22][i] + sw[i])) *
                                        (n[1] - wD[i] * (J[T12][i] * du + J[T23][i]) -
                                         wG[i] * (K[T12][i] * du + K[T23][i]) - sv[i]);
        }
  }
  for (int i = 0; i < flow.size(); i++) flow[i] += increment[i];
}

// ---- Fixtures -------------------------------------------------------------

// The smooth texture with a few grey levels of hash noise.
CTensor<float> frame(int w, int h, int channels, double sx, double sy, std::uint32_t salt) {
  // The noise is centred by subtracting 128 and scaled by 0.03, so each salt gives a different,
  // repeatable frame.
  CTensor<float> image = SiblingSolverTest::texture(w, h, channels, sx, sy);
  for (int c = 0; c < channels; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) image(x, y, c) += 0.03f * static_cast<float>(hashNoise(x, y, c, salt) - 128);
  return image;
}

CTensor<float> startingFlow(int w, int h, float scale) {
  CTensor<float> flow(w, h, 2);
  // The starting flow depends only on the element index, so it is the same on every run.
  for (int i = 0; i < flow.size(); i++) flow[i] = scale * static_cast<float>(hashNoise(i, 9, 0, 4) - 128);
  return flow;
}

// ---- Tests ----------------------------------------------------------------

TEST(SiblingReference, QuadraticLevelWithItsGradientTerm) {
  struct Case {
    int w, h;
    float gamma;
    bool holes;  // a mask with zeros
  } cases[] = {{13, 11, 5.0f, true}, {20, 16, 5.0f, false}, {13, 11, 0.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", gamma " + std::to_string(c.gamma));
    CTensor<float> a = frame(c.w, c.h, 3, 0.0, 0.0, 1), b = frame(c.w, c.h, 3, 0.7, -0.4, 2);
    CMatrix<float> mask(c.w, c.h, 1.0f);
    if (c.holes)
      for (int i = 0; i < mask.size(); i += 5) mask[i] = i % 2 == 0 ? 0.0f : 0.5f;
    CTensor<float> flow = startingFlow(c.w, c.h, 0.004f), expected = flow;
    COpticFlow::linearIteration(a, b, mask, flow, 20.0f, c.gamma, 7, 1.9f);
    linearLevel(a, b, mask, expected, 20.0f, c.gamma, 7, 1.9f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
}

TEST(SiblingReference, QuadraticPyramidWeightedByTheConfidence) {
  const int w = 37, h = 29;
  CMatrix<float> confidence(w, h);
  // Zeros among the weights: such pixels hold 0 on the finest level.
  for (int i = 0; i < confidence.size(); i++)
    confidence[i] = i % 11 == 3 ? 0.0f : static_cast<float>(hashNoise(i, 7, 0, 3)) / 255.0f;
  for (float sigma : {0.0f, 0.8f}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    CTensor<float> a = frame(w, h, 3, 0.0, 0.0, 1), b = frame(w, h, 3, 2.6, -1.7, 2);
    CTensor<float> ra = a, rb = b;
    CTensor<float> flow = startingFlow(w, h, 0.004f), expected = flow;
    COpticFlow::warpingLinear(a, b, confidence, flow, sigma, 20.0f, 5.0f, 0.9f, 20, 1.9f);
    warpingLinear(ra, rb, confidence, expected, sigma, 20.0f, 5.0f, 0.9f, 20, 1.9f);
    EXPECT_TRUE(sameBits(flow, expected));
    // Presmoothing writes into the images, so the reference must alter them in exactly the same
    // way.
    EXPECT_TRUE(sameBits(a, ra));
    EXPECT_TRUE(sameBits(b, rb));
  }
}

TEST(SiblingReference, AnisotropicLevelWithItsMixedTerm) {
  struct Case {
    int w, h;
    float gamma, beta;
    int outer, sor;
  } cases[] = {{19, 14, 5.0f, 400.0f, 3, 5}, {12, 17, 0.0f, 150.0f, 2, 4}, {19, 14, 5.0f, 0.0f, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", gamma " + std::to_string(c.gamma));
    CTensor<float> a = frame(c.w, c.h, 3, 0.0, 0.0, 1), b = frame(c.w, c.h, 3, 1.3, -0.8, 2);
    CMatrix<float> mask(c.w, c.h, 1.0f);
    for (int i = 0; i < mask.size(); i += 7) mask[i] = 0.0f;
    // Two layers of matches on a sparse grid, some of weight 0.
    CTensor<float> mu(c.w, c.h, 2, 0.0f), mv(c.w, c.h, 2, 0.0f), mw(c.w, c.h, 2, 0.0f);
    for (int l = 0; l < 2; l++)
      for (int y = 1 + l; y < c.h; y += 4)
        for (int x = 2; x < c.w; x += 5) {
          mu(x, y, l) = 1.3f + 0.5f * l;
          mv(x, y, l) = -0.8f;
          // Weights follow (x + y) mod 4, so pixels such as (2, 2) in layer 1 get weight 0.
          mw(x, y, l) = 0.25f * ((x + y) % 4);
        }
    CTensor<float> flow = startingFlow(c.w, c.h, 0.01f), expected = flow;
    // The confidence is nullptr and epsilon is 0; the reference takes neither of them.
    COpticFlow::nonlinearAnisotropic(a, b, mask, mu, mv, mw, flow, nullptr, 30.0f, c.beta, c.gamma, 0.0f, c.outer,
                                     c.sor, 1.85f);
    anisotropicLevel(a, b, mask, mu, mv, mw, expected, 30.0f, c.beta, c.gamma, c.outer, c.sor, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
}

}  // namespace sibling_solver_reference_test
