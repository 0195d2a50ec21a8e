// The robust level without matching term (the eleven-argument
// nonlinearIteration) against a plain pixel-by-pixel reference, and its
// driver warpingNonlinear.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flow/COpticFlow.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "tests/flow/SiblingSolverTest.h"

namespace {

using SiblingSolverTest::sameBits;
using SiblingSolverTest::texture;

float toFloat(double value) { return static_cast<float>(value); }

// The level written out directly, one pixel at a time: normalised
// brightness and gradient constancy tensors, lagged robust weights,
// flow-driven smoothness weights and in-place SOR sweeps, in the order and
// precision the level prescribes.
void referenceLevel(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float gamma, float epsilon,
                    int outerIterations, int sorIterations, float omega) {
  const int w = image1.xSize(), h = image1.ySize(), n = w * h;
  std::vector<float> J[6], K[6];  // 11 22 33 12 13 23
  for (int k = 0; k < 6; k++) {
    J[k].assign(n, 0.0f);
    K[k].assign(n, 0.0f);
  }
  CDerivative<float> d5(5);
  CMatrix<float> A(w, h), Iz(w, h), Ix(w, h), Iy(w, h), Ixx(w, h), Ixy(w, h), Iyy(w, h), Ixz(w, h), Iyz(w, h);
  for (int c = 0; c < image1.zSize(); c++) {
    for (int i = 0; i < n; i++) {
      A[i] = image1[i + n * c];
      Iz[i] = image2[i + n * c] - A[i];
    }
    NFilter::filter(A, Ix, d5, 1);
    NFilter::filter(A, Iy, 1, d5);
    NFilter::filter(Ix, Ixx, d5, 1);
    NFilter::filter(Ix, Ixy, 1, d5);
    NFilter::filter(Iy, Iyy, 1, d5);
    NFilter::filter(Iz, Ixz, d5, 1);
    NFilter::filter(Iz, Iyz, 1, d5);
    for (int i = 0; i < n; i++) {
      const float nB = toFloat(1.0 / std::sqrt(double(Ix[i] * Ix[i] + Iy[i] * Iy[i] + 1e-6f)));
      const float nX = toFloat(1.0 / std::sqrt(double(Ixx[i] * Ixx[i] + Ixy[i] * Ixy[i] + 1e-6f)));
      const float nY = toFloat(1.0 / std::sqrt(double(Ixy[i] * Ixy[i] + Iyy[i] * Iyy[i] + 1e-6f)));
      J[0][i] += nB * (Ix[i] * Ix[i]);
      J[1][i] += nB * (Iy[i] * Iy[i]);
      J[2][i] += nB * (Iz[i] * Iz[i]);
      J[3][i] += nB * Ix[i] * Iy[i];
      J[4][i] += nB * Ix[i] * Iz[i];
      J[5][i] += nB * Iy[i] * Iz[i];
      K[0][i] += nX * (Ixx[i] * Ixx[i]) + nY * (Ixy[i] * Ixy[i]);
      K[1][i] += nX * (Ixy[i] * Ixy[i]) + nY * (Iyy[i] * Iyy[i]);
      K[2][i] += nX * (Ixz[i] * Ixz[i]) + nY * (Iyz[i] * Iyz[i]);
      K[3][i] += (nX * Ixx[i] + nY * Iyy[i]) * Ixy[i];
      K[4][i] += nX * Ixx[i] * Ixz[i] + nY * Ixy[i] * Iyz[i];
      K[5][i] += nX * Ixy[i] * Ixz[i] + nY * Iyy[i] * Iyz[i];
    }
  }
  for (int k = 0; k < 6; k++)
    for (int i = 0; i < n; i++) {
      J[k][i] *= mask[i];
      K[k][i] *= mask[i];
    }

  CTensor<float> inc(w, h, 2, 0.0f);
  CMatrix<float> Dx(w, h), Dy(w, h);
  const float invAlpha = 1.0f / alpha;
  const float om1 = 1.0f - omega;
  auto U = [&](int x, int y) { return flow(x, y, 0); };
  auto V = [&](int x, int y) { return flow(x, y, 1); };
  for (int it = 0; it < outerIterations; it++) {
    COpticFlow::diffusivity(flow, inc, Dx, Dy, confidence, epsilon);
    std::vector<float> wD(n), wG(n);
    for (int i = 0; i < n; i++) {
      const float du = inc[i], dv = inc[i + n];
      const float rJ = toFloat(double(J[0][i] * (du * du) + J[1][i] * (dv * dv) + J[2][i]) +
                               2.0 * double(J[3][i] * du * dv + J[4][i] * du + J[5][i] * dv));
      const float rK = toFloat(double(K[0][i] * (du * du) + K[1][i] * (dv * dv) + K[2][i]) +
                               2.0 * double(K[3][i] * du * dv + K[4][i] * du + K[5][i] * dv));
      wD[i] = toFloat(double(invAlpha) / std::sqrt(double(rJ < 0.0f ? 0.0f : rJ) + 1e-6));
      wG[i] = toFloat(double(invAlpha * gamma) / std::sqrt(double(rK < 0.0f ? 0.0f : rK) + 1e-6));
    }
    for (int s = 0; s < sorIterations; s++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int i = x + w * y;
          float nu = 0.0f, nv = 0.0f, ns = 0.0f;
          auto add = [&](int xn, int yn, float weight) {
            nu += weight * (inc(xn, yn, 0) + (U(xn, yn) - U(x, y)));
            nv += weight * (inc(xn, yn, 1) + (V(xn, yn) - V(x, y)));
            ns += weight;
          };
          if (x > 0) add(x - 1, y, Dx(x - 1, y));
          if (y > 0) add(x, y - 1, Dy(x, y - 1));
          if (x < w - 1) add(x + 1, y, Dx(x, y));
          if (y < h - 1) add(x, y + 1, Dy(x, y));
          float& du = inc[i];
          float& dv = inc[i + n];
          du = om1 * du + (omega / (wD[i] * J[0][i] + ns + wG[i] * K[0][i])) *
                              (nu - wD[i] * (J[3][i] * dv + J[4][i]) - wG[i] * (K[3][i] * dv + K[4][i]));
          dv = om1 * dv + (omega / (wD[i] * J[1][i] + ns + wG[i] * K[1][i])) *
                              (nv - wD[i] * (J[3][i] * du + J[5][i]) - wG[i] * (K[3][i] * du + K[5][i]));
        }
  }
  for (int i = 0; i < 2 * n; i++) flow[i] += inc[i];
}

TEST(SiblingRobust, LevelMatchesThePlainReferenceBitForBit) {
  struct Case {
    int w, h;
    bool withConfidence;
  };
  const Case cases[] = {{3, 3, false}, {5, 4, true}, {12, 7, false}, {9, 13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    CTensor<float> a = texture(c.w, c.h, 2), b = texture(c.w, c.h, 3, 0.45, -0.3);
    CMatrix<float> mask(c.w, c.h, 1.0f);
    mask(c.w - 1, 1) = 0.0f;
    mask(0, c.h - 1) = 0.0f;
    CMatrix<float> confidence(c.w, c.h);
    for (int i = 0; i < confidence.size(); i++) confidence[i] = 0.2f * (i % 4);
    CMatrix<float>* conf = c.withConfidence ? &confidence : nullptr;
    CTensor<float> start(c.w, c.h, 2);
    for (int i = 0; i < start.size(); i++) start[i] = 0.07f * ((i * 5) % 11) - 0.3f;
    CTensor<float> flow = start, expected = start;
    COpticFlow::nonlinearIteration(a, b, mask, flow, conf, 10.0f, 4.0f, 0.7f, 3, 4, 1.85f);
    referenceLevel(a, b, mask, expected, conf, 10.0f, 4.0f, 0.7f, 3, 4, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
    EXPECT_FALSE(sameBits(flow, start));
  }
}

TEST(SiblingRobust, NoIterationsLeaveTheFlowAsItCame) {
  CTensor<float> a = texture(7, 6, 1), b = texture(7, 6, 1, 0.4, 0.1);
  CMatrix<float> mask(7, 6, 1.0f);
  CTensor<float> start(7, 6, 2);
  for (int i = 0; i < start.size(); i++) start[i] = 0.1f * (i % 5) - 0.2f;
  const int counts[][2] = {{0, 5}, {3, 0}, {-1, 5}, {3, -2}};
  for (const auto& c : counts) {
    CTensor<float> flow = start;
    COpticFlow::nonlinearIteration(a, b, mask, flow, nullptr, 10.0f, 4.0f, 0.0f, c[0], c[1], 1.85f);
    EXPECT_TRUE(sameBits(flow, start)) << c[0] << " outer, " << c[1] << " sweeps";
  }
}

TEST(SiblingRobust, DriverOnlyReadsTheConfidence) {
  CTensor<float> a = texture(24, 20, 1), b = texture(24, 20, 1, 0.4, 0.1);
  CMatrix<float> confidence(24, 20);
  for (int i = 0; i < confidence.size(); i++) confidence[i] = 0.05f * (i % 13);
  const CMatrix<float> kept = confidence;
  CTensor<float> withConfidence, without;
  CTensor<float> a1 = a, b1 = b;
  COpticFlow::warpingNonlinear(a1, b1, withConfidence, &confidence, 0.0f, 10.0f, 5.0f, 0.5f, 0.95f, 2, 4, 1.85f);
  for (int i = 0; i < confidence.size(); i++) ASSERT_EQ(confidence[i], kept[i]);
  a1 = a;
  b1 = b;
  COpticFlow::warpingNonlinear(a1, b1, without, nullptr, 0.0f, 10.0f, 5.0f, 0.5f, 0.95f, 2, 4, 1.85f);
  // A confidence map changes the smoothness weights.
  EXPECT_FALSE(sameBits(withConfidence, without));
}

}  // namespace
