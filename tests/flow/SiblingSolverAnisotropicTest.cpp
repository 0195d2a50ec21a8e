// The robust level with image-driven anisotropic smoothness: its image
// direction, its diffusion tensor and the level solve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flow/COpticFlow.h"
#include "flow/SiblingFlow.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"

namespace sibling_solver_anisotropic_test {

using SiblingSolverTest::interiorError;
using SiblingSolverTest::texture;

TEST(SiblingAnisotropic, DominantDirectionTable) {
  struct Case {
    float t11, t12, t22;
    float dirX, dirY;
  };
  const float r = 1.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 0.0f},  // flat: the identity is left, e1 = (1, 0)
      {3.0f, 0.0f, 1.0f, 1.0f, 0.0f},
      {1.0f, 0.0f, 3.0f, 0.0f, 1.0f},
      {2.0f, 0.0f, 2.0f, 1.0f, 0.0f},  // equal magnitudes: the first one wins
      {2.0f, 1.0f, 2.0f, r, r},
      {2.0f, -1.0f, 2.0f, r, -r},
      {1.0f, 0.0f, -4.0f, 0.0f, 1.0f},  // larger magnitude, not larger value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t11 << " " << c.t12 << " " << c.t22);
    // Constant planes: the smoothing scales the three alike at every pixel.
    CMatrix<float> t11(5, 4, c.t11), t12(5, 4, c.t12), t22(5, 4, c.t22), dirX(5, 4), dirY(5, 4);
    NSiblingFlow::dominantDirections(t11, t12, t22, dirX, dirY);
    for (int i = 0; i < 20; i++) {
      EXPECT_NEAR(dirX[i], c.dirX, 1e-5f) << "pixel " << i;
      EXPECT_NEAR(dirY[i], c.dirY, 1e-5f) << "pixel " << i;
    }
  }
}

// Checks the tensor against g e1 e1ᵀ + e2 e2ᵀ, where e2 is e1 turned by a quarter: a = g dirX² +
// dirY², b = (g − 1) dirX dirY, c = g dirY² + dirX². With e1 = (1, 0) that gives (g, 0, 1), and
// with (0, 1) it gives (1, 0, g).
TEST(SiblingAnisotropic, DiffusionTensorByHand) {
  const int w = 6, h = 5;
  CMatrix<float> a(w, h), b(w, h), c(w, h);
  // Flow plus increment constant: no derivative along e1, g = 1000.
  {
    // Flow 0.75 plus increment −0.25 is 0.5 everywhere in both channels. Every derivative along e1
    // is then zero, so g reaches its bound of 1000 at every pixel, the border included.
    CTensor<float> flow(w, h, 2, 0.75f), increment(w, h, 2, -0.25f);
    const float dirs[][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    const float expected[][3] = {{1000.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1000.0f}};
    for (int k = 0; k < 2; k++) {
      CMatrix<float> dirX(w, h, dirs[k][0]), dirY(w, h, dirs[k][1]);
      COpticFlow::diffusionTensor(flow, increment, dirX, dirY, a, b, c);
      for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(a[i], expected[k][0]);
        EXPECT_EQ(b[i], expected[k][1]);
        EXPECT_EQ(c[i], expected[k][2]);
      }
    }
  }
  // u + du = x / 2 split between flow and increment, v = 0, e1 = (0.6,
  // 0.8): inside, the derivative along e1 is 0.5 * 0.6 = 0.3 and
  // g = 1 / sqrt(0.09 + 1e-6); at x = 0 the central difference sees the
  // repeated edge sample, 0.25, so g = 1 / sqrt(0.0225 + 1e-6).
  {
    CTensor<float> flow(w, h, 2, 0.0f), increment(w, h, 2, 0.0f);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        flow(x, y, 0) = 0.125f * x;
        increment(x, y, 0) = 0.375f * x;
      }
    CMatrix<float> dirX(w, h, 0.6f), dirY(w, h, 0.8f);
    COpticFlow::diffusionTensor(flow, increment, dirX, dirY, a, b, c);
    const double inner = 1.0 / std::sqrt(0.09 + 1e-6), edge = 1.0 / std::sqrt(0.0225 + 1e-6);
    for (int y = 0; y < h; y++) {
      // With e1 = (0.6, 0.8), e1 e1ᵀ has entries 0.36, 0.48 and 0.64, and e2 e2ᵀ has 0.64, −0.48
      // and 0.36. Those are the weights on g and on 1 here. Inside, g ≈ 3.333, so a ≈ 1.84.
      EXPECT_NEAR(a(2, y), inner * 0.36 + 0.64, 1e-5);
      EXPECT_NEAR(b(2, y), inner * 0.48 - 0.48, 1e-5);
      EXPECT_NEAR(c(2, y), inner * 0.64 + 0.36, 1e-5);
      // At x = 0, g ≈ 6.667, about twice the inner value, so every entry moves further from its
      // isotropic part.
      EXPECT_NEAR(a(0, y), edge * 0.36 + 0.64, 1e-4);
      EXPECT_NEAR(b(0, y), edge * 0.48 - 0.48, 1e-4);
      EXPECT_NEAR(c(0, y), edge * 0.64 + 0.36, 1e-4);
    }
  }
}

// One level's inputs for the anisotropic solve: the image pair, a data mask, match layers with
// their weights, and the two-channel flow that the solve updates in place.
struct Level {
  CTensor<float> a, b;
  CMatrix<float> mask;
  CTensor<float> matchU, matchV, matchWeight;
  CTensor<float> flow;
};

// The second image is the first shifted by (sx, sy). The mask is all ones. There is one match
// layer, all zero with zero weight, and the starting flow is zero.
Level level(int w, int h, double sx, double sy) {
  Level l{texture(w, h, 2), texture(w, h, 2, sx, sy), CMatrix<float>(w, h, 1.0f),
          CTensor<float>(w, h, 1, 0.0f), CTensor<float>(w, h, 1, 0.0f), CTensor<float>(w, h, 1, 0.0f),
          CTensor<float>(w, h, 2, 0.0f)};
  return l;
}

// The last solver argument is fixed at 1.85 for every test in this file.
void solve(Level& l, CMatrix<float>* confidence, float alpha, float beta, float gamma, float epsilon, int outer,
           int sor) {
  COpticFlow::nonlinearAnisotropic(l.a, l.b, l.mask, l.matchU, l.matchV, l.matchWeight, l.flow, confidence, alpha,
                                   beta, gamma, epsilon, outer, sor, 1.85f);
}

// Identical images with no match weight must give flow that is exactly zero, not merely near zero,
// at every element.
TEST(SiblingAnisotropic, IdenticalImagesGiveExactlyZeroFlow) {
  Level l = level(14, 11, 0.0, 0.0);
  solve(l, nullptr, 10.0f, 0.0f, 5.0f, 0.0f, 3, 5);
  for (int i = 0; i < l.flow.size(); i++) ASSERT_EQ(l.flow[i], 0.0f) << "element " << i;
}

// interiorError with a margin of 5 skips the border band, where the shift cannot be met.
TEST(SiblingAnisotropic, SubPixelShiftIsRecoveredInTheInterior) {
  Level l = level(30, 24, 0.3, -0.2);
  solve(l, nullptr, 10.0f, 0.0f, 5.0f, 0.0f, 5, 20);
  EXPECT_LT(interiorError(l.flow, 0.3f, -0.2f, 5), 0.05f);
}

// A zero or negative count of either outer iterations or sweeps must leave the flow bit for bit as
// it came. The start pattern runs from −0.2 to 0.2, so any write would show.
TEST(SiblingAnisotropic, NoIterationsLeaveTheFlowAsItCame) {
  const int counts[][2] = {{0, 5}, {3, 0}, {-2, 5}, {3, -1}};
  for (const auto& c : counts) {
    Level l = level(8, 7, 0.4, 0.1);
    for (int i = 0; i < l.flow.size(); i++) l.flow[i] = 0.1f * (i % 5) - 0.2f;
    const CTensor<float> start = l.flow;
    solve(l, nullptr, 10.0f, 0.0f, 5.0f, 0.0f, c[0], c[1]);
    EXPECT_TRUE(sameBits(l.flow, start)) << c[0] << " outer, " << c[1] << " sweeps";
  }
}

// An all-zero confidence and epsilon 3 still give the reference bits, so this solve reads neither
// argument.
TEST(SiblingAnisotropic, ConfidenceAndEpsilonAreNotRead) {
  Level reference = level(12, 10, 0.4, 0.1);
  solve(reference, nullptr, 10.0f, 0.0f, 5.0f, 0.0f, 2, 4);
  CMatrix<float> confidence(12, 10, 0.0f);
  Level l = level(12, 10, 0.4, 0.1);
  solve(l, &confidence, 10.0f, 0.0f, 5.0f, 3.0f, 2, 4);
  EXPECT_TRUE(sameBits(l.flow, reference.flow));
}

// Beta is 400 here, so any layer the solver did count would change the flow away from the
// reference, whose only layer has zero weight.
TEST(SiblingAnisotropic, MatchesCountOnlyWithPositiveWeight) {
  Level reference = level(12, 10, 0.4, 0.1);
  solve(reference, nullptr, 10.0f, 400.0f, 5.0f, 0.0f, 2, 4);
  // No layer at all, and layers whose weights are 0, negative or NaN.
  Level none = level(12, 10, 0.4, 0.1);
  // Only matchU loses its layers. matchV and matchWeight keep theirs, and the solve still matches
  // the reference.
  none.matchU.setSize(12, 10, 0);
  solve(none, nullptr, 10.0f, 400.0f, 5.0f, 0.0f, 2, 4);
  EXPECT_TRUE(sameBits(none.flow, reference.flow));
  Level ignored = level(12, 10, 0.4, 0.1);
  ignored.matchU.setSize(12, 10, 3);
  ignored.matchV.setSize(12, 10, 3);
  ignored.matchWeight.setSize(12, 10, 3);
  for (int i = 0; i < ignored.matchU.size(); i++) {
    ignored.matchU[i] = 2.0f;
    ignored.matchV[i] = -1.0f;
    const float weights[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    // Cycling i % 3 over all 360 elements gives every layer a mix of zero, negative and NaN
    // weights.
    ignored.matchWeight[i] = weights[i % 3];
  }
  solve(ignored, nullptr, 10.0f, 400.0f, 5.0f, 0.0f, 2, 4);
  EXPECT_TRUE(sameBits(ignored.flow, reference.flow));
}

// Gamma 0 drops the gradient term. flow[i + 120] is the v plane, since one plane holds 12 × 10 =
// 120 values.
TEST(SiblingAnisotropic, MatchesPullTheFlowTowardThem) {
  // The images agree, so only the matching term asks for motion.
  Level l = level(12, 10, 0.0, 0.0);
  l.matchU.fill(1.0f);
  l.matchV.fill(-0.5f);
  l.matchWeight.fill(1.0f);
  solve(l, nullptr, 10.0f, 400.0f, 0.0f, 0.0f, 5, 10);
  for (int i = 0; i < 12 * 10; i++) {
    EXPECT_NEAR(l.flow[i], 1.0f, 0.05f);
    EXPECT_NEAR(l.flow[i + 120], -0.5f, 0.05f);
  }
}

}  // namespace sibling_solver_anisotropic_test
