// The optimised variational solver (skewed four-row sweeps, pipelined
// sweeps, SSE2 lanes, hoisted factors) against a plain pixel-by-pixel
// reference written straight from the algorithm, compared bit for bit: the
// reference keeps every float sum in its written order, does the double
// steps in double and sweeps one pixel at a time in lexicographic order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flow/COpticFlow.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "tests/HashNoise.h"
#include "tests/flow/SiblingSolverTest.h"

namespace {

using SiblingSolverTest::sameBits;

float toFloat(double value) { return static_cast<float>(value); }

// Reference smoothness weights.
void referenceDiffusivity(const CTensor<float>& flow, const CTensor<float>& increment, CMatrix<float>& dx,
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

// Reference level solver.
void referenceLevel(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                    const CTensor<float>& matchU, const CTensor<float>& matchV, const CTensor<float>& matchWeight,
                    CTensor<float>& flow, const CMatrix<float>* confidence, float alpha, float beta, float gamma,
                    float epsilon, int outerIterations, int sorIterations, float omega, float delta) {
  const int w = image1.xSize(), h = image1.ySize();
  enum { T11, T22, T33, T12, T13, T23 };
  std::vector<CMatrix<float>> J(6, CMatrix<float>(w, h, 0.0f)), K(6, CMatrix<float>(w, h, 0.0f));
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
    referenceDiffusivity(flow, increment, dx, dy, confidence, epsilon);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = x + w * y;
        const float du = increment(x, y, 0), dv = increment(x, y, 1);
        float rJ = toFloat(static_cast<double>(J[T11][i] * (du * du) + J[T22][i] * (dv * dv) + J[T33][i]) +
                           2.0 * static_cast<double>(J[T12][i] * du * dv + J[T13][i] * du + J[T23][i] * dv));
        if (rJ < 0.0f) rJ = 0.0f;
        wD[i] = toFloat(static_cast<double>(delta * invAlpha) / std::sqrt(static_cast<double>(rJ) + 1e-6));
        float rK = toFloat(static_cast<double>(K[T11][i] * (du * du) + K[T22][i] * (dv * dv) + K[T33][i]) +
                           2.0 * static_cast<double>(K[T12][i] * du * dv + K[T13][i] * du + K[T23][i] * dv));
        if (rK < 0.0f) rK = 0.0f;
        wG[i] = toFloat(static_cast<double>(gamma * invAlpha) / std::sqrt(static_cast<double>(rK) + 1e-6));
      }
    sw.fill(0.0f);
    su.fill(0.0f);
    sv.fill(0.0f);
    for (int l = 0; l < matchWeight.zSize(); l++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const float mw = matchWeight(x, y, l);
          if (!(mw > 0.0f)) continue;
          const float u = flow(x, y, 0), v = flow(x, y, 1);
          const float eu = u + increment(x, y, 0) - matchU(x, y, l);
          const float ev = v + increment(x, y, 1) - matchV(x, y, l);
          const float rho =
              toFloat(static_cast<double>(beta * invAlpha * mw) / std::sqrt(static_cast<double>(eu * eu + ev * ev) + 1e-6));
          sw(x, y) += rho;
          su(x, y) += (u - matchU(x, y, l)) * rho;
          sv(x, y) += (v - matchV(x, y, l)) * rho;
        }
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

int levelSide(int side, float eta, int level) {
  return static_cast<int>(std::ceil(std::pow(static_cast<double>(eta), level) * static_cast<double>(side)));
}

void scale(CTensor<float>& t, int z, float factor) {
  for (int y = 0; y < t.ySize(); y++)
    for (int x = 0; x < t.xSize(); x++) t(x, y, z) *= factor;
}

// Reference coarse-to-fine driver.
void referenceDriver(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow, const CTensor<float>& matchU,
                     const CTensor<float>& matchV, const CTensor<float>& matchWeight, const CMatrix<float>* confidence,
                     float sigma, float alpha, float beta, float gamma, float epsilon, float eta, int outerIterations,
                     int sorIterations, float omega, float delta) {
  if (sigma > 0.0f) {
    CSmooth<float> smooth(sigma, 3.0f);
    for (CTensor<float>* image : {&image1, &image2}) {
      CTensor<float> t(image->xSize(), image->ySize(), image->zSize());
      NFilter::filter(*image, t, smooth, 1, 1);
      *image = t;
      NFilter::filter(*image, t, 1, smooth, 1);
      *image = t;
    }
  }
  const int W = image1.xSize(), H = image1.ySize();
  flow.setSize(W, H, 2);
  flow.fill(0.0f);
  const float shorter = static_cast<float>(std::min(W, H));
  const int maxLevel = std::max(0, static_cast<int>(std::log(static_cast<double>(15.0f / shorter)) /
                                                    std::log(static_cast<double>(eta))));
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
    CTensor<float> warped(curW, curH, i1.zSize());
    for (int y = 0; y < curH; y++)
      for (int x = 0; x < curW; x++)
        for (int c = 0; c < i1.zSize(); c++) {
          if (L == maxLevel) {
            warped(x, y, c) = i2(x, y, c);
            continue;
          }
          const float fx = x + flow(x, y, 0), fy = y + flow(x, y, 1);
          // The test inputs keep every position far inside int range.
          const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
          if (ix + 1 >= curW || ix < 0 || iy + 1 >= curH || iy < 0) {
            mask(x, y) = 0.0f;
            warped(x, y, c) = i1(x, y, c);
            continue;
          }
          const float a = fx - ix, b = fy - iy;
          const float top =
              toFloat(i2(ix, iy, c) * (1.0 - a) + static_cast<double>(i2(ix + 1, iy, c) * a));
          const float bottom =
              toFloat(i2(ix, iy + 1, c) * (1.0 - a) + static_cast<double>(i2(ix + 1, iy + 1, c) * a));
          warped(x, y, c) = toFloat(top * (1.0 - b) + static_cast<double>(bottom * b));
        }
    if (L == -1) sorIterations *= 2;
    if (L < 0) mw.fill(0.0f);
    const float gammaLevel = toFloat(static_cast<double>(gamma) * std::pow(static_cast<double>(eta), lev));
    referenceLevel(i1, warped, mask, mu, mv, mw, flow, confidence != nullptr ? &conf : nullptr, alpha, beta,
                   gammaLevel, epsilon, outerIterations, sorIterations, omega, delta);
  }
}

// Deterministic values in [lo, hi) from a seed and an index.
float noise(uint32_t seed, int i, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(hashNoise(i, 0, 0, seed) + 256 * hashNoise(i, 1, 0, seed)) / 65536.0f;
}

// The smooth texture of the sibling tests plus a few grey levels of noise,
// so that no derivative is the same at every pixel.
CTensor<float> textured(int w, int h, int channels, float sx, float sy, uint32_t seed) {
  CTensor<float> image = SiblingSolverTest::texture(w, h, channels, sx, sy);
  for (int i = 0; i < image.size(); i++) image[i] += noise(seed, i, -4.0f, 4.0f);
  return image;
}

// Matches on a sparse pattern per layer, with some weights 0 or negative
// (which must not count).
void matches(int w, int h, int layers, uint32_t seed, CTensor<float>& mu, CTensor<float>& mv, CTensor<float>& mw) {
  mu.setSize(w, h, layers);
  mv.setSize(w, h, layers);
  mw.setSize(w, h, layers);
  for (int i = 0; i < mu.size(); i++) {
    mu[i] = noise(seed, 3 * i, -2.0f, 3.0f);
    mv[i] = noise(seed, 3 * i + 1, -3.0f, 2.0f);
    const float r = noise(seed, 3 * i + 2, 0.0f, 1.0f);
    mw[i] = r < 0.15f ? r * 6.0f : (r < 0.2f ? -0.5f : 0.0f);
  }
}

TEST(VariationalReference, LevelSolverMatchesPlainSweeps) {
  struct Case {
    int w, h, channels, layers;
    bool confidence;
    int outer, sor;
    float omega;
  };
  // Widths and heights around the four-row groups and the pipeline lag,
  // single and several sweeps, several match layers.
  const Case cases[] = {
      {3, 3, 1, 1, false, 2, 3, 1.85f},  {3, 11, 2, 2, true, 2, 5, 1.85f}, {11, 3, 3, 1, false, 3, 1, 1.0f},
      {4, 4, 1, 3, true, 1, 9, 1.5f},    {5, 7, 3, 1, false, 3, 10, 1.85f}, {9, 8, 2, 1, true, 2, 2, 0.7f},
      {13, 5, 1, 2, false, 2, 7, 1.85f}, {17, 14, 3, 1, true, 3, 5, 1.85f}, {30, 9, 2, 1, false, 1, 20, 1.9f},
      {1, 9, 2, 1, false, 2, 5, 1.85f},  {9, 1, 1, 1, true, 2, 5, 1.85f},   {2, 6, 1, 2, false, 3, 4, 1.85f},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    seed++;
    CTensor<float> a = textured(c.w, c.h, c.channels, 0.0f, 0.0f, seed);
    // One channel more in the second image: only the first image's count.
    CTensor<float> b = textured(c.w, c.h, c.channels + 1, 0.6f, -0.4f, seed + 100);
    CTensor<float> mu, mv, mw;
    matches(c.w, c.h, c.layers, seed, mu, mv, mw);
    CMatrix<float> mask(c.w, c.h);
    for (int i = 0; i < mask.size(); i++) mask[i] = noise(seed, i, 0.0f, 1.0f) < 0.2f ? 0.0f : 1.0f;
    CMatrix<float> confidence(c.w, c.h);
    for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(seed + 7, i, 0.0f, 1.0f);
    CTensor<float> flow(c.w, c.h, 2);
    for (int i = 0; i < flow.size(); i++) flow[i] = noise(seed + 3, i, -1.0f, 1.0f);
    CTensor<float> expected(flow);
    CMatrix<float>* conf = c.confidence ? &confidence : nullptr;
    referenceLevel(a, b, mask, mu, mv, mw, expected, conf, 100.0f, 400.0f, 4.0f, 0.5f, c.outer, c.sor, c.omega, 1.0f);
    COpticFlow::nonlinearIteration(a, b, mask, mu, mv, mw, flow, conf, 100.0f, 400.0f, 4.0f, 0.5f, c.outer, c.sor,
                                   c.omega, 1.0f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
}

TEST(VariationalReference, SmoothnessWeightsMatchPlainLoops) {
  for (int side : {3, 5, 8}) {
    const int w = side + 2, h = side;
    CTensor<float> flow(w, h, 2), increment(w, h, 2);
    for (int i = 0; i < flow.size(); i++) {
      flow[i] = noise(5, i, -2.0f, 2.0f);
      increment[i] = noise(6, i, -0.5f, 0.5f);
    }
    CMatrix<float> confidence(w, h);
    for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(7, i, 0.0f, 1.0f);
    for (CMatrix<float>* conf : {static_cast<CMatrix<float>*>(nullptr), &confidence}) {
      CMatrix<float> dx(w, h), dy(w, h), rx(w, h), ry(w, h);
      COpticFlow::diffusivity(flow, increment, dx, dy, conf, 0.3f);
      referenceDiffusivity(flow, increment, rx, ry, conf, 0.3f);
      EXPECT_EQ(std::memcmp(dx.data(), rx.data(), sizeof(float) * dx.size()), 0) << side;
      EXPECT_EQ(std::memcmp(dy.data(), ry.data(), sizeof(float) * dy.size()), 0) << side;
    }
  }
}

TEST(VariationalReference, DriverMatchesPlainPyramid) {
  struct Case {
    int w, h, channels, layers;
    float sigma, shiftX, shiftY;
    bool confidence;
    float pullU, pullV;  // nonzero: a match of this displacement at every pixel
  };
  // 16 x 16: one pass at full size; 100 x 10: level 0 and the warped extra
  // passes; 17 x 23 and 41 x 33: whole pyramids with skipped levels; a
  // shift of several pixels leaves the image along the borders. Frames one
  // or two pixels wide or high, with matches pulling the moved positions
  // into (-1, 0): such a position truncates to 0, and on a side of one
  // pixel the sample after it does not exist.
  const Case cases[] = {
      {16, 16, 1, 1, 0.0f, 0.5f, -0.3f, false, 0.0f, 0.0f}, {100, 10, 2, 1, 0.0f, 1.5f, 0.4f, true, 0.0f, 0.0f},
      {17, 23, 3, 2, 0.8f, -0.7f, 0.9f, true, 0.0f, 0.0f},  {41, 33, 3, 1, 0.0f, 3.5f, -2.5f, false, 0.0f, 0.0f},
      {26, 21, 1, 1, 1.2f, 0.3f, 0.2f, false, 0.0f, 0.0f},  {1, 40, 2, 1, 0.0f, 0.0f, 0.3f, false, -0.5f, 0.0f},
      {40, 1, 1, 1, 0.0f, 0.3f, 0.0f, true, 0.0f, -0.5f},   {2, 30, 1, 1, 0.0f, 0.0f, 0.2f, false, -0.5f, -0.25f},
      {30, 2, 3, 1, 0.0f, 0.2f, 0.0f, false, -0.25f, -0.5f},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    seed++;
    const CTensor<float> a = textured(c.w, c.h, c.channels, 0.0f, 0.0f, seed);
    const CTensor<float> b = textured(c.w, c.h, c.channels, c.shiftX, c.shiftY, seed + 100);
    CTensor<float> mu, mv, mw;
    matches(c.w, c.h, c.layers, seed, mu, mv, mw);
    if (c.pullU != 0.0f || c.pullV != 0.0f) {
      mu.fill(c.pullU);
      mv.fill(c.pullV);
      mw.fill(1.0f);
    }
    CMatrix<float> confidence(c.w, c.h);
    for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(seed + 7, i, 0.0f, 1.0f);
    CMatrix<float>* conf = c.confidence ? &confidence : nullptr;
    CTensor<float> expected, flow(2, 2, 1, 5.0f);
    referenceDriver(a, b, expected, mu, mv, mw, conf, c.sigma, 100.0f, 400.0f, 5.0f, 0.4f, 0.95f, 3, 5, 1.85f, 1.0f);
    COpticFlow::warpingGeometric(a, b, flow, mu, mv, mw, conf, c.sigma, 100.0f, 400.0f, 5.0f, 0.4f, 0.95f, 3, 5,
                                 1.85f, 1.0f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
}

}  // namespace
