// The robust level without matching term (the eleven-argument
// nonlinearIteration) against a plain pixel-by-pixel reference, and its
// driver warpingNonlinear.
#include <gtest/gtest.h>

#include "flow/COpticFlow.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"
#include "tests/flow/VariationalReference.h"

namespace sibling_solver_robust_test {

using SiblingSolverTest::texture;

// The level without matching term is the live level without match layers
// and with brightness weight 1, operation for operation; its plain
// pixel-by-pixel reference is therefore that level's.
void referenceLevel(const CTensor<float>& image1, const CTensor<float>& image2, const CMatrix<float>& mask,
                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float gamma, float epsilon,
                    int outerIterations, int sorIterations, float omega) {
  // A zero-channel tensor stands for no match layers at all; it is passed as all three of the
  // match inputs.
  const CTensor<float> noMatches(image1.xSize(), image1.ySize(), 0);
  // A match weight of 0 and a final brightness weight of 1 turn the full reference level into this
  // level without a matching term.
  VariationalReference::level(image1, image2, mask, noMatches, noMatches, noMatches, flow, confidence, alpha, 0.0f,
                              gamma, epsilon, outerIterations, sorIterations, omega, 1.0f);
}

TEST(SiblingRobust, LevelMatchesThePlainReferenceBitForBit) {
  struct Case {
    int w, h;
    bool withConfidence;
  };
  // The cases run from the smallest 3 x 3 grid up to non-square sizes, with and without a
  // confidence map.
  const Case cases[] = {{3, 3, false}, {5, 4, true}, {12, 7, false}, {9, 13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    CTensor<float> a = texture(c.w, c.h, 2), b = texture(c.w, c.h, 3, 0.45, -0.3);
    CMatrix<float> mask(c.w, c.h, 1.0f);
    // Two pixels on the border get a mask of 0, so masked pixels on an edge are covered.
    mask(c.w - 1, 1) = 0.0f;
    mask(0, c.h - 1) = 0.0f;
    CMatrix<float> confidence(c.w, c.h);
    // The confidence cycles through 0, 0.2, 0.4 and 0.6.
    for (int i = 0; i < confidence.size(); i++) confidence[i] = 0.2f * (i % 4);
    CMatrix<float>* conf = c.withConfidence ? &confidence : nullptr;
    CTensor<float> start(c.w, c.h, 2);
    for (int i = 0; i < start.size(); i++) start[i] = 0.07f * ((i * 5) % 11) - 0.3f;
    CTensor<float> flow = start, expected = start;
    COpticFlow::nonlinearIteration(a, b, mask, flow, conf, 10.0f, 4.0f, 0.7f, 3, 4, 1.85f);
    referenceLevel(a, b, mask, expected, conf, 10.0f, 4.0f, 0.7f, 3, 4, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
    // The flow must also move away from the start; otherwise a level that did nothing would pass
    // the bit comparison.
    EXPECT_FALSE(sameBits(flow, start));
  }
}

TEST(SiblingRobust, NoIterationsLeaveTheFlowAsItCame) {
  CTensor<float> a = texture(7, 6, 1), b = texture(7, 6, 1, 0.4, 0.1);
  CMatrix<float> mask(7, 6, 1.0f);
  CTensor<float> start(7, 6, 2);
  for (int i = 0; i < start.size(); i++) start[i] = 0.1f * (i % 5) - 0.2f;
  // Each pair gives the outer and the sweep count; a zero or negative count in either place must
  // leave the flow untouched.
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
  // The confidence passed by pointer must come back with exactly the same values.
  for (int i = 0; i < confidence.size(); i++) ASSERT_EQ(confidence[i], kept[i]);
  a1 = a;
  b1 = b;
  // The same call without the confidence map gives the second result for the comparison below.
  COpticFlow::warpingNonlinear(a1, b1, without, nullptr, 0.0f, 10.0f, 5.0f, 0.5f, 0.95f, 2, 4, 1.85f);
  // A confidence map changes the smoothness weights.
  EXPECT_FALSE(sameBits(withConfidence, without));
}

}  // namespace sibling_solver_robust_test
