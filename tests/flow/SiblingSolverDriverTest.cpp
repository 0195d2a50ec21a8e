// The coarse-to-fine sibling solvers (warpingLinear with and without
// confidence, warpingNonlinear) and the single-scale hornSchunck, run as a
// caller would: their level schedule, the starting flow, the pre-smoothing
// and what they recover from small synthetic pairs. Also the shared warping
// step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/SiblingFlow.h"
#include "numeric/Errors.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"

namespace sibling_solver_driver_test {

using SiblingSolverTest::interiorError;
using SiblingSolverTest::texture;

// A confidence that varies but stays positive, so that every pixel keeps
// some data term.
CMatrix<float> confidenceMap(int w, int h) {
  CMatrix<float> confidence(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) confidence(x, y) = 0.5f + 0.25f * ((x + 2 * y) % 3);
  return confidence;
}

// A driver as a caller sees it: images and flow in, flow out, with the
// pre-smoothing scale and the sweep count as the knobs the tests turn.
struct Driver {
  std::string name;
  bool pyramid;  // coarse-to-fine (false: hornSchunck)
  std::function<void(CTensor<float>&, CTensor<float>&, CTensor<float>&, float sigma, int sor)> run;
};

std::vector<Driver> drivers() {
  std::vector<Driver> result;
  result.push_back({"warpingLinear", true, [](CTensor<float>& a, CTensor<float>& b, CTensor<float>& flow, float sigma,
                                              int sor) {
                      COpticFlow::warpingLinear(a, b, flow, sigma, 100.0f, 5.0f, 0.95f, sor, 1.85f);
                    }});
  result.push_back({"warpingLinear with confidence", true,
                    [](CTensor<float>& a, CTensor<float>& b, CTensor<float>& flow, float sigma, int sor) {
                      CMatrix<float> confidence = confidenceMap(a.xSize(), a.ySize());
                      COpticFlow::warpingLinear(a, b, confidence, flow, sigma, 100.0f, 5.0f, 0.95f, sor, 1.85f);
                    }});
  result.push_back({"warpingNonlinear", true,
                    [](CTensor<float>& a, CTensor<float>& b, CTensor<float>& flow, float sigma, int sor) {
                      COpticFlow::warpingNonlinear(a, b, flow, nullptr, sigma, 10.0f, 5.0f, 0.0f, 0.95f, 3, sor,
                                                   1.85f);
                    }});
  result.push_back({"warpingNonlinear with confidence", true,
                    [](CTensor<float>& a, CTensor<float>& b, CTensor<float>& flow, float sigma, int sor) {
                      CMatrix<float> confidence = confidenceMap(a.xSize(), a.ySize());
                      COpticFlow::warpingNonlinear(a, b, flow, &confidence, sigma, 10.0f, 5.0f, 0.01f, 0.95f, 3, sor,
                                                   1.85f);
                    }});
  result.push_back({"hornSchunck", false,
                    [](CTensor<float>& a, CTensor<float>& b, CTensor<float>& flow, float sigma, int sor) {
                      COpticFlow::hornSchunck(a, b, flow, sigma, 20.0f, 20 * sor, 1.85f);
                    }});
  return result;
}

TEST(SiblingDrivers, IdenticalImagesGiveExactlyZeroFlow) {
  for (const Driver& d : drivers()) {
    SCOPED_TRACE(d.name);
    CTensor<float> a = texture(30, 24, 3), b = a, flow;
    d.run(a, b, flow, 0.0f, 10);
    ASSERT_EQ(flow.xSize(), 30);
    ASSERT_EQ(flow.ySize(), 24);
    ASSERT_EQ(flow.zSize(), 2);
    for (int i = 0; i < flow.size(); i++) ASSERT_EQ(flow[i], 0.0f) << "element " << i;
  }
}

TEST(SiblingDrivers, SubPixelShiftIsRecoveredInTheInterior) {
  for (const Driver& d : drivers()) {
    SCOPED_TRACE(d.name);
    CTensor<float> a = texture(40, 32, 3), b = texture(40, 32, 3, 0.4, -0.25), flow;
    d.run(a, b, flow, 0.0f, 10);
    ASSERT_EQ(flow.xSize(), 40);
    ASSERT_EQ(flow.ySize(), 32);
    ASSERT_EQ(flow.zSize(), 2);
    // Bilinear warping blurs the second image a little, which shows where
    // the texture is weak; on average the shift is met closely.
    EXPECT_LT(interiorError(flow, 0.4f, -0.25f, 6), 0.15f);
    double sumU = 0.0, sumV = 0.0;
    int count = 0;
    for (int y = 6; y < 32 - 6; y++)
      for (int x = 6; x < 40 - 6; x++, count++) {
        sumU += flow(x, y, 0);
        sumV += flow(x, y, 1);
      }
    EXPECT_NEAR(sumU / count, 0.4, 0.02);
    EXPECT_NEAR(sumV / count, -0.25, 0.02);
  }
}

TEST(SiblingDrivers, StartingFlowOfAnotherSizeIsRefusedBeforeAnythingChanges) {
  for (const Driver& d : drivers()) {
    SCOPED_TRACE(d.name);
    const CTensor<float> a0 = texture(20, 18, 1), b0 = texture(20, 18, 1, 0.3, 0.0);
    const CTensor<float> wrong[] = {CTensor<float>(19, 18, 2, 0.5f), CTensor<float>(20, 17, 2, 0.5f),
                                    CTensor<float>(20, 18, 3, 0.5f)};
    for (const CTensor<float>& w : wrong) {
      CTensor<float> a = a0, b = b0, flow = w;
      EXPECT_THROW(d.run(a, b, flow, 1.0f, 5), ETensorIncompatibleSize);
      EXPECT_TRUE(sameBits(flow, w));
      // The pre-smoothing would have replaced the images.
      EXPECT_TRUE(sameBits(a, a0));
      EXPECT_TRUE(sameBits(b, b0));
    }
  }
}

TEST(SiblingDrivers, PresmoothingReplacesTheCallersImagesOnlyWhenSigmaIsPositive) {
  for (const Driver& d : drivers()) {
    SCOPED_TRACE(d.name);
    const CTensor<float> a0 = texture(20, 18, 2), b0 = texture(20, 18, 2, 0.3, 0.0);
    for (float sigma : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
      CTensor<float> a = a0, b = b0, flow;
      d.run(a, b, flow, sigma, 2);
      EXPECT_TRUE(sameBits(a, a0));
      EXPECT_TRUE(sameBits(b, b0));
    }
    CTensor<float> a = a0, b = b0, flow;
    d.run(a, b, flow, 1.0f, 2);
    EXPECT_EQ(a.xSize(), 20);
    EXPECT_EQ(b.zSize(), 2);
    EXPECT_FALSE(sameBits(a, a0));
    EXPECT_FALSE(sameBits(b, b0));
  }
}

TEST(SiblingDrivers, StartingFlowIsKeptWhereNoLevelRunsOrNoSweepIsMade) {
  for (const Driver& d : drivers()) {
    SCOPED_TRACE(d.name);
    // Both sides at most 15 pixels: no pyramid level runs at all.
    if (d.pyramid) {
      CTensor<float> a = texture(12, 14, 1), b = texture(12, 14, 1, 0.5, 0.5);
      CTensor<float> start(12, 14, 2);
      for (int i = 0; i < start.size(); i++) start[i] = 0.01f * (i % 17) - 0.05f;
      CTensor<float> flow = start;
      d.run(a, b, flow, 0.0f, 5);
      EXPECT_TRUE(sameBits(flow, start));
      CTensor<float> empty;
      d.run(a, b, empty, 0.0f, 5);
      EXPECT_TRUE(sameBits(empty, CTensor<float>(12, 14, 2, 0.0f)));
    }
    // Without sweeps a constant flow is only carried through the levels.
    CTensor<float> a = texture(30, 24, 1), b = texture(30, 24, 1, 0.5, 0.5);
    CTensor<float> flow(30, 24, 2);
    for (int i = 0; i < 30 * 24; i++) {
      flow[i] = 1.5f;
      flow[i + 30 * 24] = -0.75f;
    }
    d.run(a, b, flow, 0.0f, 0);
    ASSERT_EQ(flow.xSize(), 30);
    ASSERT_EQ(flow.ySize(), 24);
    EXPECT_LT(interiorError(flow, 1.5f, -0.75f, 0), 1e-4f);
  }
}

TEST(SiblingDrivers, LevelScheduleIsTheLiveSolversWithoutExtraPasses) {
  struct Case {
    int w, h;
    int levels;            // levels that run
    int coarseW, coarseH;  // size of the first
    int firstLevel;        // its index
  };
  const std::vector<Case> cases = {
      {640, 480, 68, 21, 16, 67},  // levels 67 ... 0
      {41, 33, 16, 19, 16, 15},
      {16, 16, 1, 16, 16, 1},   // ceil(15.2) = 16: one level at full size, the rest repeat it
      {20, 20, 5, 16, 16, 5},   // level 1 has the size of level 2 (19 x 19) and is left out
      {19, 19, 4, 16, 16, 4},   // both sides below 20: level 0 repeats level 1
      {100, 10, 1, 100, 10, 0}, // shorter side 10: level 0 only
      {15, 15, 0, 0, 0, 0},     // nothing runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const std::vector<NVariationalPyramid::Pass> levels = NSiblingFlow::levels(c.w, c.h, 0.95f);
    ASSERT_EQ(static_cast<int>(levels.size()), c.levels);
    if (levels.empty()) continue;
    EXPECT_EQ(levels.front().level, c.firstLevel);
    EXPECT_EQ(levels.front().width, c.coarseW);
    EXPECT_EQ(levels.front().height, c.coarseH);
    for (size_t i = 1; i < levels.size(); i++) {
      EXPECT_LT(levels[i].level, levels[i - 1].level);
      // A level that runs never repeats the size of its next coarser one.
      EXPECT_TRUE(levels[i].width != levels[i].nextWidth || levels[i].height != levels[i].nextHeight);
    }
    EXPECT_EQ(levels.back().width, c.w);
    EXPECT_EQ(levels.back().height, c.h);
  }
  // 20 x 20 in full: 16, 17, 18, 19 and 20 pixels on a side.
  const std::vector<NVariationalPyramid::Pass> levels = NSiblingFlow::levels(20, 20, 0.95f);
  const int sides[] = {16, 17, 18, 19, 20};
  const int indices[] = {5, 4, 3, 2, 0};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(levels[i].width, sides[i]);
    EXPECT_EQ(levels[i].level, indices[i]);
  }
}

// On 16 x 16 (eta 0.95) the one level that runs is level 1 at full size and
// unwarped, so each driver is exactly one level solve with its level's
// gradient weight: gamma eta for the quadratic solver, gamma sqrt(eta) for
// the robust one.
TEST(SiblingDrivers, SingleLevelRunIsOneLevelSolveWithTheLevelsGradientWeight) {
  const CTensor<float> a0 = texture(16, 16, 2), b0 = texture(16, 16, 2, 0.3, -0.2);
  const float gamma = 5.0f, eta = 0.95f;
  CTensor<float> start(16, 16, 2);
  for (int i = 0; i < start.size(); i++) start[i] = 0.02f * (i % 7) - 0.06f;
  {
    CTensor<float> a = a0, b = b0, flow = start;
    COpticFlow::warpingLinear(a, b, flow, 0.0f, 20.0f, gamma, eta, 7, 1.85f);
    CTensor<float> a1 = a0, b1 = b0, expected = start;
    CMatrix<float> mask(16, 16, 1.0f);
    COpticFlow::linearIteration(a1, b1, mask, expected, 20.0f, static_cast<float>(gamma * std::pow(double(eta), 1)),
                                7, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
  {
    // With a confidence the images and the data weight are reduced weighted
    // by it even at the same size.
    CMatrix<float> confidence = confidenceMap(16, 16);
    confidence(3, 4) = 0.0f;
    CTensor<float> a = a0, b = b0, flow = start;
    COpticFlow::warpingLinear(a, b, confidence, flow, 0.0f, 20.0f, gamma, eta, 7, 1.85f);
    CTensor<float> a1 = a0, b1 = b0, expected = start;
    a1.downsample(16, 16, confidence);
    b1.downsample(16, 16, confidence);
    CMatrix<float> mask = confidence;
    mask.downsample(16, 16, confidence);
    EXPECT_EQ(a1(3, 4, 1), 0.0f);
    EXPECT_EQ(mask(3, 4), 0.0f);
    COpticFlow::linearIteration(a1, b1, mask, expected, 20.0f, static_cast<float>(gamma * std::pow(double(eta), 1)),
                                7, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
  {
    CTensor<float> a = a0, b = b0, flow = start;
    COpticFlow::warpingNonlinear(a, b, flow, nullptr, 0.0f, 10.0f, gamma, 0.0f, eta, 2, 4, 1.85f);
    CTensor<float> a1 = a0, b1 = b0, expected = start;
    CMatrix<float> mask(16, 16, 1.0f);
    COpticFlow::nonlinearIteration(a1, b1, mask, expected, nullptr, 10.0f,
                                   static_cast<float>(gamma * std::pow(double(eta), 0.5)), 0.0f, 2, 4, 1.85f);
    EXPECT_TRUE(sameBits(flow, expected));
  }
}

// Two levels (17 x 17: level 2 at 16 x 16, level 1 at full size): the flow
// is carried up bilinearly in the new pixel units and the second image is
// warped by it before the finer level is solved.
TEST(SiblingDrivers, FinerLevelWarpsByTheFlowCarriedUp) {
  const CTensor<float> a0 = texture(17, 17, 1), b0 = texture(17, 17, 1, 0.6, 0.3);
  CTensor<float> a = a0, b = b0, flow;
  COpticFlow::warpingNonlinear(a, b, flow, nullptr, 0.0f, 10.0f, 4.0f, 0.0f, 0.95f, 2, 5, 1.85f);

  CTensor<float> expected(17, 17, 2, 0.0f);
  {
    CTensor<float> a1 = a0, b1 = b0;
    a1.downsample(16, 16);
    b1.downsample(16, 16);
    expected.downsample(16, 16);
    for (int i = 0; i < 16 * 16; i++) {
      expected[i] *= 16.0f / 17.0f;
      expected[i + 16 * 16] *= 16.0f / 17.0f;
    }
    CMatrix<float> mask(16, 16, 1.0f);
    COpticFlow::nonlinearIteration(a1, b1, mask, expected, nullptr, 10.0f,
                                   static_cast<float>(4.0 * std::pow(double(0.95f), 1.0)), 0.0f, 2, 5, 1.85f);
  }
  {
    CTensor<float> a1 = a0, b1 = b0, warped;
    expected.upsampleBilinear(17, 17);
    for (int i = 0; i < 17 * 17; i++) {
      expected[i] *= 17.0f / 16.0f;
      expected[i + 17 * 17] *= 17.0f / 16.0f;
    }
    CMatrix<float> mask(17, 17, 1.0f);
    NSiblingFlow::warpBackward(a1, b1, expected, warped, mask);
    COpticFlow::nonlinearIteration(a1, warped, mask, expected, nullptr, 10.0f,
                                   static_cast<float>(4.0 * std::pow(double(0.95f), 0.5)), 0.0f, 2, 5, 1.85f);
  }
  EXPECT_TRUE(sameBits(flow, expected));
}

TEST(SiblingWarp, BackwardWarpByHand) {
  // first: 10 + x + 4y; second: 100 + 2x + 8y + 16 (x y), so that a
  // bilinear blend is exact in float.
  CTensor<float> first(4, 3, 2), second(4, 3, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++) {
        if (c < 2) first(x, y, c) = 10.0f + x + 4 * y + 50 * c;
        second(x, y, c) = 100.0f + 2 * x + 8 * y + 16 * x * y + 200 * c;
      }
  CTensor<float> flow(4, 3, 2, 0.0f);
  flow(1, 1, 0) = 0.25f;
  flow(1, 1, 1) = 0.5f;  // (1.25, 1.5): 100 + 2.5 + 12 + 30
  flow(0, 0, 0) = -0.5f; // (-0.5, 0): inside, extrapolated: 100 - 1
  flow(1, 0, 1) = -1.0f; // (1, -1): outside
  flow(2, 0, 0) = std::numeric_limits<float>::quiet_NaN();
  CMatrix<float> mask(4, 3, 0.75f);
  CTensor<float> warped;
  NSiblingFlow::warpBackward(first, second, flow, warped, mask);
  ASSERT_EQ(warped.xSize(), 4);
  ASSERT_EQ(warped.ySize(), 3);
  ASSERT_EQ(warped.zSize(), 2);  // the first image's channels
  EXPECT_EQ(warped(1, 1, 0), 144.5f);
  EXPECT_EQ(warped(1, 1, 1), 344.5f);
  EXPECT_EQ(mask(1, 1), 0.75f);  // left as it was inside
  EXPECT_EQ(warped(0, 0, 0), 99.0f);
  EXPECT_EQ(mask(0, 0), 0.75f);
  EXPECT_EQ(warped(0, 1, 0), second(0, 1, 0));  // zero flow, inside: exact
  for (int c = 0; c < 2; c++) {
    // Outside: the first image's value and no data weight. With zero flow
    // the last column and the last row are outside too.
    EXPECT_EQ(warped(1, 0, c), first(1, 0, c));
    EXPECT_EQ(warped(2, 0, c), first(2, 0, c));
    EXPECT_EQ(warped(3, 1, c), first(3, 1, c));
    EXPECT_EQ(warped(1, 2, c), first(1, 2, c));
  }
  EXPECT_EQ(mask(1, 0), 0.0f);
  EXPECT_EQ(mask(2, 0), 0.0f);
  EXPECT_EQ(mask(3, 1), 0.0f);
  EXPECT_EQ(mask(1, 2), 0.0f);
}

}  // namespace sibling_solver_driver_test
