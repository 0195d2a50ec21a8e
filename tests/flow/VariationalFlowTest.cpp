// Coarse-to-fine variational flow: pass schedule, smoothness weights, the
// level solver and the driver on small synthetic pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/VariationalPyramid.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"

namespace variational_flow_test {

// Parameters of the live flow road.
struct Params {
  float sigma = 0.0f, alpha = 100.0f, beta = 400.0f, gamma = 5.0f, epsilon = 0.0f, eta = 0.95f;
  int outer = 3, sor = 5;
  float omega = 1.85f, delta = 1.0f;
};

// Smooth colour texture sampled at (x - sx, y - sy); channels differ in phase.
CTensor<float> texture(int w, int h, float sx = 0.0f, float sy = 0.0f) {
  CTensor<float> image(w, h, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double px = x - sx, py = y - sy;
        image(x, y, c) = static_cast<float>(128.0 + 50.0 * std::sin(0.35 * px + 0.9 * c) * std::cos(0.28 * py) +
                                             30.0 * std::sin(0.21 * px + 0.31 * py + 0.5 * c));
      }
  return image;
}

void runDriver(const CTensor<float>& a, const CTensor<float>& b, CTensor<float>& flow, CTensor<float>& mu,
               CTensor<float>& mv, CTensor<float>& mw, const Params& p, CMatrix<float>* confidence = nullptr) {
  COpticFlow::warpingGeometric(a, b, flow, mu, mv, mw, confidence, p.sigma, p.alpha, p.beta, p.gamma, p.epsilon,
                               p.eta, p.outer, p.sor, p.omega, p.delta);
}

void runDriver(const CTensor<float>& a, const CTensor<float>& b, CTensor<float>& flow, const Params& p) {
  CTensor<float> mu(a.xSize(), a.ySize(), 1, 0.0f), mv(mu), mw(mu);
  runDriver(a, b, flow, mu, mv, mw, p);
}

TEST(VariationalPyramid, PassScheduleTable) {
  struct Case {
    int w, h;
    int maxLevel;
    int passes;             // passes that run, extra full-size passes included
    int coarseW, coarseH;   // size of the first pass that runs
    int firstPass;          // its pass index
  };
  const std::vector<Case> cases = {
      {640, 480, 67, 73, 21, 16, 67},  // 68 pyramid passes and 5 extra passes
      {320, 240, 54, 60, 21, 16, 54},
      {41, 33, 15, 21, 19, 16, 15},
      {16, 16, 1, 1, 16, 16, 1},    // ceil(15.2) = 16: the one pass is at full size, the rest repeat it
      {17, 17, 2, 2, 16, 16, 2},
      {19, 19, 4, 4, 16, 16, 4},    // both sides below 20: no pass at level 0
      {20, 20, 5, 10, 16, 16, 5},
      {19, 40, 4, 10, 16, 33, 4},   // the longer side keeps level 0 apart from level 1
      {100, 10, 0, 6, 100, 10, 0},  // shorter side 10: level 0 and the extra passes only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(NVariationalPyramid::maxLevel(c.w, c.h, 0.95f), c.maxLevel);
    const std::vector<NVariationalPyramid::Pass> passes = NVariationalPyramid::passes(c.w, c.h, 0.95f);
    ASSERT_EQ(static_cast<int>(passes.size()), c.passes);
    EXPECT_EQ(passes.front().pass, c.firstPass);
    EXPECT_EQ(passes.front().width, c.coarseW);
    EXPECT_EQ(passes.front().height, c.coarseH);
    // Pass indices fall, sizes never shrink; the last pass is at full size.
    for (size_t i = 1; i < passes.size(); i++) {
      EXPECT_LT(passes[i].pass, passes[i - 1].pass);
      EXPECT_GE(passes[i].width, passes[i - 1].width);
      EXPECT_GE(passes[i].height, passes[i - 1].height);
      EXPECT_EQ(passes[i].level, std::max(passes[i].pass, 0));
    }
    EXPECT_EQ(passes.back().width, c.w);
    EXPECT_EQ(passes.back().height, c.h);
  }
  // No pass at all: both sides at most 15 (the coarsest level is level 0,
  // which then repeats level 1), or a shorter side of at most 15 with both
  // sides below 20.
  for (int side : {1, 3, 10, 15}) {
    EXPECT_EQ(NVariationalPyramid::maxLevel(side, side, 0.95f), 0);
    EXPECT_TRUE(NVariationalPyramid::passes(side, side, 0.95f).empty()) << side;
  }
  EXPECT_TRUE(NVariationalPyramid::passes(19, 12, 0.95f).empty());
}

// The flow carried from pass to pass in one buffer of the full size (the
// live driver's) and in a tensor resized every pass (the siblings'): the
// same bits on every level, the coarsest reduction of a flow that is not 0
// included, and nothing written past the level.
TEST(VariationalPyramid, FlowToLevelInAKeptBufferGivesTheTensorFormsBits) {
  for (const auto& size : {std::pair<int, int>{41, 33}, {16, 16}, {19, 40}}) {
    const int fullW = size.first, fullH = size.second;
    SCOPED_TRACE(testing::Message() << fullW << " x " << fullH);
    const size_t fullN = static_cast<size_t>(fullW) * fullH;
    CTensor<float> tensor(fullW, fullH, 2);
    for (int i = 0; i < tensor.size(); i++) tensor[i] = static_cast<float>(std::sin(0.37 * i) * 7.0);
    std::vector<float> buffer(tensor.data(), tensor.data() + 2 * fullN);
    std::vector<float> room(2 * fullN + 1, -5.0f);
    NResample::Workspace workspace;
    int w = fullW, h = fullH;
    const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, 0.95f);
    for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(fullW, fullH, 0.95f)) {
      if (!(p.pass > 0 || (p.pass == 0 && p.level < maxLevel))) continue;
      SCOPED_TRACE(p.pass);
      const bool coarsest = p.level == maxLevel;
      NVariationalPyramid::flowToLevel(tensor, p, coarsest, fullW, fullH);
      NVariationalPyramid::flowToLevel(buffer.data(), w, h, p, coarsest, fullW, fullH, room.data(), workspace);
      ASSERT_EQ(w, p.width);
      ASSERT_EQ(h, p.height);
      EXPECT_TRUE(sameBits(buffer.data(), tensor.data(), static_cast<size_t>(tensor.size())));
      EXPECT_EQ(room.back(), -5.0f);
    }
    EXPECT_EQ(w, fullW);
  }
}

TEST(VariationalPyramid, LevelSideRoundsUpFromDoublePower) {
  EXPECT_EQ(NVariationalPyramid::levelSide(640, 0.95f, 0), 640);
  EXPECT_EQ(NVariationalPyramid::levelSide(640, 0.95f, 1), 608);
  EXPECT_EQ(NVariationalPyramid::levelSide(16, 0.95f, 1), 16);  // 15.2
  EXPECT_EQ(NVariationalPyramid::levelSide(16, 0.95f, 2), 15);  // 14.44
  EXPECT_EQ(NVariationalPyramid::levelSide(480, 0.95f, 67), 16);
  EXPECT_EQ(NVariationalPyramid::levelSide(640, 0.95f, 67), 21);
  // 20 * 0.95 is exactly 19 in real numbers but not from the float eta,
  // whose double value lies just below 0.95.
  EXPECT_EQ(NVariationalPyramid::levelSide(20, 0.95f, 1), 19);
}

TEST(VariationalDiffusivity, ConstantFlowGivesFixedWeights) {
  const int w = 5, h = 4;
  CTensor<float> flow(w, h, 2), increment(w, h, 2, 0.0f);
  for (int i = 0; i < w * h; i++) {
    flow[i] = 1.5f;
    flow[i + w * h] = -2.0f;
  }
  CMatrix<float> dx(w, h), dy(w, h);
  COpticFlow::diffusivity(flow, increment, dx, dy, nullptr, 0.0f);
  const float plain = static_cast<float>(1.0 / std::sqrt(1e-6));
  for (int i = 0; i < w * h; i++) {
    EXPECT_EQ(dx[i], plain);
    EXPECT_EQ(dy[i], plain);
  }
  // A confidence of 0 everywhere doubles the weights.
  CMatrix<float> confidence(w, h, 0.0f);
  COpticFlow::diffusivity(flow, increment, dx, dy, &confidence, 3.0f);
  for (int i = 0; i < w * h; i++) {
    EXPECT_EQ(dx[i], 2.0f * plain);
    EXPECT_EQ(dy[i], 2.0f * plain);
  }
}

TEST(VariationalDiffusivity, RampWeightsByHand) {
  // u = x (split between flow and increment), v = 0: across a horizontal link
  // the difference is 1; along a vertical link the mean x-derivative is 1
  // inside and 0.5 on the first and last column (mirrored border).
  const int w = 4, h = 3;
  CTensor<float> flow(w, h, 2, 0.0f), increment(w, h, 2, 0.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      flow(x, y, 0) = 0.25f * x;
      increment(x, y, 0) = 0.75f * x;
    }
  CMatrix<float> dx(w, h), dy(w, h);
  COpticFlow::diffusivity(flow, increment, dx, dy, nullptr, 0.0f);
  const float one = static_cast<float>(1.0 / std::sqrt(1.0 + 1e-6));
  const float quarter = static_cast<float>(1.0 / std::sqrt(0.25 + 1e-6));
  const float none = static_cast<float>(1.0 / std::sqrt(1e-6));
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w - 1; x++) EXPECT_EQ(dx(x, y), one) << x << "," << y;
    EXPECT_EQ(dx(w - 1, y), none);
  }
  for (int x = 0; x < w; x++) {
    for (int y = 0; y < h - 1; y++) EXPECT_EQ(dy(x, y), (x == 0 || x == w - 1) ? quarter : one) << x << "," << y;
    EXPECT_EQ(dy(x, h - 1), none);
  }
  // With a confidence c the squared term epsilon * c^2 joins D, and the
  // numerator is 2.
  CMatrix<float> confidence(w, h, 2.0f);
  COpticFlow::diffusivity(flow, increment, dx, dy, &confidence, 0.75f);
  EXPECT_EQ(dx(1, 1), static_cast<float>(2.0 / std::sqrt(4.0 + 1e-6)));
  EXPECT_EQ(dy(0, 0), static_cast<float>(2.0 / std::sqrt(3.25 + 1e-6)));
}

struct Level {
  CTensor<float> image1, image2, matchU, matchV, matchWeight, flow;
  CMatrix<float> mask;
  Level(int w, int h)
      : image1(texture(w, h)),
        image2(texture(w, h, 0.3f, -0.2f)),
        matchU(w, h, 1, 0.0f),
        matchV(w, h, 1, 0.0f),
        matchWeight(w, h, 1, 0.0f),
        flow(w, h, 2, 0.0f),
        mask(w, h, 1.0f) {}
  void solve(const Params& p, CMatrix<float>* confidence = nullptr) {
    COpticFlow::nonlinearIteration(image1, image2, mask, matchU, matchV, matchWeight, flow, confidence, p.alpha,
                                   p.beta, p.gamma, p.epsilon, p.outer, p.sor, p.omega, p.delta);
  }
};

TEST(VariationalLevel, NoIterationsLeaveFlowAsItCame) {
  for (int outer : {0, -1, 3})
    for (int sor : {0, -2, 5}) {
      if (outer > 0 && sor > 0) continue;
      Level level(6, 5);
      for (int i = 0; i < level.flow.size(); i++) level.flow[i] = 0.1f * (i % 7) - 0.2f;
      const CTensor<float> before(level.flow);
      Params p;
      p.outer = outer;
      p.sor = sor;
      level.solve(p);
      for (int i = 0; i < before.size(); i++) ASSERT_EQ(level.flow[i], before[i]) << outer << " " << sor;
    }
}

TEST(VariationalLevel, MaskedPixelTakesRelaxedMeanOfNeighbours) {
  // No data term (mask 0) and no match: one sweep with omega 1 sets each
  // du to the link-weighted mean of du(n) + (u(n) - u) over its neighbours,
  // left and upper ones already updated in this sweep.
  const int w = 3, h = 3;
  Level level(w, h);
  level.mask.fill(0.0f);
  level.flow(1, 1, 0) = 1.0f;
  level.flow(2, 0, 1) = -0.5f;
  CTensor<float> start(level.flow);
  CTensor<float> zero(w, h, 2, 0.0f);
  CMatrix<float> dx(w, h), dy(w, h);
  COpticFlow::diffusivity(start, zero, dx, dy, nullptr, 0.0f);
  Params p;
  p.outer = 1;
  p.sor = 1;
  p.omega = 1.0f;
  level.solve(p);
  auto du = [&](int x, int y) { return level.flow(x, y, 0) - start(x, y, 0); };
  // (0, 0): right and lower neighbours carry no difference.
  EXPECT_EQ(du(0, 0), 0.0f);
  // (1, 0): left (weight dx(0,0)), right (dx(1,0)), down (dy(1,0)) with
  // difference 1.
  const float ns10 = (dx(0, 0) + dx(1, 0)) + dy(1, 0);
  EXPECT_NEAR(du(1, 0), dy(1, 0) / ns10, 1e-6f);
  // (1, 1): every neighbour differs by -1; left and up carry this sweep's du.
  const float ns11 = ((dx(0, 1) + dy(1, 0)) + dx(1, 1)) + dy(1, 1);
  const float nu11 = ((dx(0, 1) * (du(0, 1) - 1.0f) + dy(1, 0) * (du(1, 0) - 1.0f)) + dx(1, 1) * -1.0f) +
                     dy(1, 1) * -1.0f;
  EXPECT_NEAR(du(1, 1), nu11 / ns11, 1e-6f);
  EXPECT_LT(du(1, 1), -0.5f);
  // v: only (2, 0) differs; its left neighbour (1, 0) moves toward it.
  const float dv10 = level.flow(1, 0, 1) - start(1, 0, 1);
  EXPECT_NEAR(dv10, dx(1, 0) * -0.5f / ns10, 1e-6f);
}

TEST(VariationalLevel, MatchingTermAloneDrawsFlowToMatches) {
  // delta = gamma = 0: only smoothness and matches act; a uniform match
  // field pulls a zero flow to its displacement.
  Level level(7, 6);
  level.matchU.fill(1.25f);
  level.matchV.fill(-0.5f);
  level.matchWeight.fill(1.0f);
  Params p;
  p.delta = 0.0f;
  p.gamma = 0.0f;
  p.outer = 4;
  p.sor = 10;
  level.solve(p);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++) {
      EXPECT_NEAR(level.flow(x, y, 0), 1.25f, 1e-2f);
      EXPECT_NEAR(level.flow(x, y, 1), -0.5f, 1e-2f);
    }
}

TEST(VariationalDriver, IdenticalImagesGiveExactlyZeroFlow) {
  for (const auto& size : std::vector<std::pair<int, int>>{{24, 20}, {100, 10}, {16, 16}}) {
    const CTensor<float> image = texture(size.first, size.second);
    CTensor<float> flow;
    Params p;
    runDriver(image, image, flow, p);
    ASSERT_EQ(flow.xSize(), size.first);
    for (int i = 0; i < flow.size(); i++) ASSERT_EQ(flow[i], 0.0f) << size.first << " x " << size.second;
  }
}

TEST(VariationalDriver, ResultHasFrameExtentsWhateverItHeld) {
  struct Case {
    int w, h;
  };
  for (const Case& c : std::vector<Case>{{5, 4}, {15, 15}, {16, 16}, {19, 12}, {22, 17}}) {
    CTensor<float> flow(3, 2, 5, 7.0f);
    Params p;
    p.sigma = 0.8f;
    runDriver(texture(c.w, c.h), texture(c.w, c.h, 0.5f, 0.25f), flow, p);
    EXPECT_EQ(flow.xSize(), c.w);
    EXPECT_EQ(flow.ySize(), c.h);
    EXPECT_EQ(flow.zSize(), 2);
    bool finite = true;
    for (int i = 0; i < flow.size(); i++) finite = finite && std::isfinite(flow[i]);
    EXPECT_TRUE(finite);
    // With no pass at all the flow stays zero.
    if (NVariationalPyramid::passes(c.w, c.h, 0.95f).empty()) {
      for (int i = 0; i < flow.size(); i++) ASSERT_EQ(flow[i], 0.0f);
    }
  }
}

TEST(VariationalDriver, ExtraChannelsOfTheSecondImageAreIgnored) {
  // Only the first image's channels enter the solve; a fourth channel of
  // the second image changes nothing.
  const int w = 26, h = 21;
  const CTensor<float> a = texture(w, h);
  const CTensor<float> b = texture(w, h, 0.4f, 0.3f);
  CTensor<float> wider(w, h, 4);
  for (int i = 0; i < b.size(); i++) wider[i] = b[i];
  for (int i = b.size(); i < wider.size(); i++) wider[i] = 1000.0f + i;
  CTensor<float> flow, flowWider;
  Params p;
  runDriver(a, b, flow, p);
  runDriver(a, wider, flowWider, p);
  ASSERT_EQ(flow.size(), flowWider.size());
  for (int i = 0; i < flow.size(); i++) ASSERT_EQ(flow[i], flowWider[i]) << i;
}

TEST(VariationalDriver, SubPixelShiftIsRecoveredInTheInterior) {
  const int w = 48, h = 40;
  struct Case {
    float sx, sy;
  };
  for (const Case& c : std::vector<Case>{{0.4f, -0.3f}, {-0.25f, 0.6f}}) {
    CTensor<float> flow;
    Params p;
    runDriver(texture(w, h), texture(w, h, c.sx, c.sy), flow, p);
    float worst = 0.0f;
    for (int y = 6; y < h - 6; y++)
      for (int x = 6; x < w - 6; x++) {
        worst = std::max(worst, std::fabs(flow(x, y, 0) - c.sx));
        worst = std::max(worst, std::fabs(flow(x, y, 1) - c.sy));
      }
    EXPECT_LT(worst, 0.03f) << c.sx << ", " << c.sy;
  }
}

TEST(VariationalDriver, MatchesPullTheFlowTowardThem) {
  // Identical images: without matches the flow is 0; a field of matches
  // displaced by (3, -2) draws the flow toward that displacement.
  const int w = 32, h = 24;
  const CTensor<float> image = texture(w, h);
  CTensor<float> mu(w, h, 1, 0.0f), mv(mu), mw(mu);
  for (int y = 2; y < h; y += 4)
    for (int x = 2; x < w; x += 4) {
      mu(x, y, 0) = 3.0f;
      mv(x, y, 0) = -2.0f;
      mw(x, y, 0) = 1.0f;
    }
  CTensor<float> flow;
  Params p;
  runDriver(image, image, flow, mu, mv, mw, p);
  double meanU = 0.0, meanV = 0.0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      meanU += flow(x, y, 0);
      meanV += flow(x, y, 1);
    }
  meanU /= w * h;
  meanV /= w * h;
  EXPECT_GT(meanU, 1.0);
  EXPECT_LT(meanU, 3.0 + 1e-3);
  EXPECT_LT(meanV, -0.66);
  EXPECT_GT(meanV, -2.0 - 1e-3);
}

TEST(VariationalDriver, BothDirectionsGiveTheBitsOfTwoSeparateSolves) {
  // The two directions solved in turn, with the images reduced once per
  // level for both, against one warpingGeometric call per direction: other
  // matches (another layer count), confidence on one side or both, with
  // and without pre-smoothing, sizes with and without reduced levels.
  struct Case {
    int w, h;
    float sigma;
    int forwardLayers, backwardLayers;
    bool forwardConfidence, backwardConfidence;
  };
  const std::vector<Case> cases = {
      {26, 21, 0.0f, 1, 1, false, false}, {26, 21, 0.8f, 2, 1, true, false}, {31, 17, 0.0f, 1, 2, false, true},
      {24, 24, 0.5f, 1, 1, true, true},   {100, 10, 0.0f, 1, 1, true, false}, {5, 4, 0.0f, 1, 1, false, false},
  };
  // Matches on a grid, each layer and direction with its own displacement.
  auto matches = [](int w, int h, int layers, float du, CTensor<float>& mu, CTensor<float>& mv, CTensor<float>& mw) {
    mu = CTensor<float>(w, h, layers, 0.0f);
    mv = mu;
    mw = mu;
    for (int l = 0; l < layers; l++)
      for (int y = 1 + l; y < h; y += 4)
        for (int x = 2; x < w; x += 5) {
          mu(x, y, l) = du + l;
          mv(x, y, l) = -0.5f * du;
          mw(x, y, l) = 0.25f + 0.125f * ((x + y) % 5);
        }
  };
  auto confidence = [](int w, int h, float phase) {
    CMatrix<float> c(w, h);
    for (int i = 0; i < c.size(); i++) c[i] = 0.5f + 0.5f * static_cast<float>(std::sin(0.7 * i + phase));
    return c;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", sigma " << c.sigma);
    const CTensor<float> a = texture(c.w, c.h), b = texture(c.w, c.h, 0.6f, -0.4f);
    CTensor<float> fu, fv, fw, bu, bv, bw;
    matches(c.w, c.h, c.forwardLayers, 1.5f, fu, fv, fw);
    matches(c.w, c.h, c.backwardLayers, -1.0f, bu, bv, bw);
    CMatrix<float> fc = confidence(c.w, c.h, 0.0f), bc = confidence(c.w, c.h, 1.0f);
    CMatrix<float>* forwardConfidence = c.forwardConfidence ? &fc : nullptr;
    CMatrix<float>* backwardConfidence = c.backwardConfidence ? &bc : nullptr;
    Params p;
    p.sigma = c.sigma;
    CTensor<float> expectedForward, expectedBackward;
    runDriver(a, b, expectedForward, fu, fv, fw, p, forwardConfidence);
    runDriver(b, a, expectedBackward, bu, bv, bw, p, backwardConfidence);
    CTensor<float> forward(1, 1, 1, 9.0f), backward;
    auto direction = [](const CTensor<float>& mu, const CTensor<float>& mv, const CTensor<float>& mw,
                        CMatrix<float>* confidence, CTensor<float>& flow) {
      COpticFlow::Direction d;
      for (int l = 0; l < mw.zSize(); l++) {
        d.matchU.emplace_back(mu.xSize(), mu.ySize());
        d.matchV.emplace_back(mu.xSize(), mu.ySize());
        d.matchWeight.emplace_back(mu.xSize(), mu.ySize());
        mu.getMatrix(d.matchU.back(), l);
        mv.getMatrix(d.matchV.back(), l);
        mw.getMatrix(d.matchWeight.back(), l);
      }
      d.confidence = confidence;
      d.flow = &flow;
      return d;
    };
    COpticFlow::warpingGeometricBoth(a, b, direction(fu, fv, fw, forwardConfidence, forward),
                                     direction(bu, bv, bw, backwardConfidence, backward), p.sigma, p.alpha, p.beta,
                                     p.gamma, p.epsilon, p.eta, p.outer, p.sor, p.omega, p.delta);
    EXPECT_TRUE(sameBits(forward, expectedForward));
    EXPECT_TRUE(sameBits(backward, expectedBackward));
    // The directions differ, so that a mix-up of their inputs shows.
    if (!NVariationalPyramid::passes(c.w, c.h, p.eta).empty()) {
      EXPECT_FALSE(sameBits(forward, backward));
    }
  }
}

}  // namespace variational_flow_test
