// Trajectory affinities and nearest-neighbour lists on small hand-made
// trajectories whose values are worked out by hand.
#include "segmentation/Affinity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace affinity_test {

// The logistic 1 - 1/(exp(a) + 1) in double, rounded to float.
float logistic(double a) { return static_cast<float>(1.0 - 1.0 / (std::exp(a) + 1.0)); }

// sigma(6) = 0.99752737684... rounded to float (0x1.febbe8p-1), which prints
// as 0.9975274 with seven digits.
const float kJoined = 0x1.febbe8p-1f;

struct Point {
  float x, y;
};

// A trajectory starting at frame `first` at the integer start point and then
// at the given positions, with variation `rate` per frame and a constant
// colour.
CTrack makeTrack(int first, int startX, int startY, const std::vector<Point>& positions, float rate = 1.0f,
                 float colourL = 500.0f) {
  CTrack track;
  track.mFirstFrame = first;
  track.mStartX = startX;
  track.mStartY = startY;
  for (size_t k = 0; k < positions.size(); k++) {
    track.mPositionX.push_back(positions[k].x);
    track.mPositionY.push_back(positions[k].y);
    track.mVariation.push_back(rate * static_cast<float>(k + 1));
  }
  for (size_t k = 0; k <= positions.size(); k++) {
    track.mColorL.push_back(colourL);
    track.mColorA.push_back(128.0f);
    track.mColorB.push_back(128.0f);
  }
  return track;
}

// A trajectory that stays at (x, y) for `length` positions.
CTrack staticTrack(int first, int x, int y, int length, float rate = 1.0f) {
  return makeTrack(first, x, y, std::vector<Point>(length, Point{static_cast<float>(x), static_cast<float>(y)}), rate);
}

// x = startX + speed * (t - first), y = 0.
CTrack movingTrack(int first, int startX, int length, float speed, float rate) {
  std::vector<Point> positions;
  for (int k = 1; k <= length; k++) positions.push_back({startX + speed * k, 0.0f});
  return makeTrack(first, startX, 0, positions, rate);
}

TEST(AffinityTest, IdenticalTrajectoriesGiveTheJoiningLogistic) {
  // meanDist, colour and motion terms all 0: sigma(6 - K) from a2.
  struct Case {
    float p;
    float rate;  // 0: no flow variation, the motion terms are NaN and ignored
    float expected;
  };
  const Case cases[] = {
      {0.5f, 1.0f, kJoined},
      {0.5f, 0.0f, kJoined},
      {0.2f, 1.0f, logistic(6.0f - std::log(0.2f / (1.0f - 0.2f)))},
  };
  for (const Case& c : cases) {
    CTrack a = movingTrack(0, 10, 6, 1.5f, c.rate);
    CTrack b = a;
    EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, c.p), c.expected) << "p " << c.p << " rate " << c.rate;
  }
  EXPECT_EQ(logistic(6.0), kJoined);
  char text[16];
  std::snprintf(text, sizeof(text), "%.7g", kJoined);
  EXPECT_STREQ(text, "0.9975274");
}

TEST(AffinityTest, MeanDistanceCutOffAt100) {
  // Four common frames, so D = 1/4 and the means are exact.
  CTrack a = staticTrack(0, 0, 0, 3);
  CTrack at100 = staticTrack(0, 100, 0, 3);
  EXPECT_EQ(computeDistance(a, at100, 0, 1, 0.0f, 0.5f), logistic(4.0));
  CTrack above = makeTrack(0, 100, 0, {{100.25f, 0}, {100, 0}, {100, 0}});
  EXPECT_EQ(computeDistance(a, above, 0, 1, 0.0f, 0.5f), -1.0f);
  CTrack diagonal = staticTrack(0, 60, 80, 3);
  EXPECT_EQ(computeDistance(a, diagonal, 0, 1, 0.0f, 0.5f), logistic(4.0));
}

TEST(AffinityTest, FirstCommonSampleIsTruncatedUnlessItIsTheStartPixel) {
  // b starts a frame before a; its sample at the first common frame, 100.75,
  // counts as 100, so the mean distance is exactly 100 and the pair is kept.
  CTrack a = staticTrack(1, 0, 0, 3);
  CTrack b = makeTrack(0, 100, 0, {{100.75f, 0}, {100, 0}, {100, 0}, {100, 0}});
  EXPECT_NE(computeDistance(a, b, 0, 1, 0.0f, 0.5f), -1.0f);
  EXPECT_NE(computeDistance(b, a, 1, 0, 0.0f, 0.5f), -1.0f);
  // Not truncated later on: 100.75 at the second common frame is past 100.
  CTrack c = makeTrack(0, 100, 0, {{100, 0}, {100.75f, 0}, {100, 0}, {100, 0}});
  EXPECT_EQ(computeDistance(a, c, 0, 1, 0.0f, 0.5f), -1.0f);
}

TEST(AffinityTest, MotionTermOverWindowsOfAtMostFiveFrames) {
  // a moves 1 px per frame, b stands still; b's variation grows faster, so
  // the smaller one (a's) divides.
  {
    // h = 7: windows k = 0, 1, 2 with m = 5; each has dX = 5, v = 5: F = 1,
    // I = 0.2. Mean distance 3.5.
    CTrack a = movingTrack(0, 0, 7, 1.0f, 1.0f);
    CTrack b = staticTrack(0, 0, 0, 7, 2.0f);
    float I = 0.2f;
    float a2 = ((6.0f + (-0.02f * 3.5f)) + (-4.0f * I)) + (-0.02f * 0.0f);
    EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, 0.5f), logistic(a2));
    EXPECT_EQ(computeDistance(b, a, 1, 0, 0.0f, 0.5f), logistic(a2));
  }
  {
    // h = 1: one window, m = 1: dX = 1, v = 0.5: F = 4, I = 2.
    CTrack a = movingTrack(0, 0, 1, 1.0f, 0.5f);
    CTrack b = staticTrack(0, 0, 0, 1, 0.5f);
    float a2 = ((6.0f + (-0.02f * 0.5f)) + (-4.0f * 2.0f)) + (-0.02f * 0.0f);
    float a1 = (2.0f - 0.0f) + (-4.0f * 2.0f);
    ASSERT_GT(logistic(a2), logistic(a1));
    EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, 0.5f), logistic(a2));
  }
  {
    // The largest window decides: only the window ending at frame 7 sees the
    // jump of 2 px (h = 7, m = 5, v = 5): F = 4/25, I = 0.08.
    std::vector<Point> positions(7, Point{0, 0});
    positions[6].x = 2.0f;
    CTrack a = makeTrack(0, 0, 0, positions, 1.0f);
    CTrack b = staticTrack(0, 0, 0, 7, 1.0f);
    float meanDist = 2.0f * 0.125f;
    float I = 0.2f * std::sqrt(4.0f / 25.0f);
    float a2 = ((6.0f + (-0.02f * meanDist)) + (-4.0f * I)) + (-0.02f * 0.0f);
    EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, 0.5f), logistic(a2));
  }
}

TEST(AffinityTest, MotionWithoutFlowVariationGivesZero) {
  // v = 0 with a motion difference: the term is infinite, both logistics 0.
  CTrack a = movingTrack(0, 0, 4, 1.0f, 0.0f);
  CTrack b = staticTrack(0, 0, 0, 4, 0.0f);
  EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, 0.5f), 0.0f);
}

TEST(AffinityTest, ColourTermOverAllButTheLastCommonFrame) {
  // h = 3: colours of frames 0, 1, 2 differ by (3, 4, 0), colour distance 5
  // each: colourMean = 15 / 4. Frame 3's colour is not compared.
  CTrack a = staticTrack(0, 0, 0, 3);
  CTrack b = staticTrack(0, 0, 0, 3);
  for (int t = 0; t < 3; t++) {
    b.mColorL[t] += 3.0f;
    b.mColorA[t] += 4.0f;
  }
  b.mColorB[3] += 1000.0f;
  float a2 = ((6.0f + (-0.02f * 0.0f)) + (-4.0f * 0.0f)) + (-0.02f * 3.75f);
  EXPECT_EQ(computeDistance(a, b, 0, 1, 0.0f, 0.5f), logistic(a2));

  // Roots in double, the sum rounded back to float after each addition:
  // sqrt 2225, 1658, 2722 sum to 0x1.181f5ap+7 this way. Roots and sum in
  // float give 0x1.181f5cp+7 and the affinity 0x1.fd74cap-1.
  CTrack c = staticTrack(0, 0, 0, 3);
  const float dL[] = {4.0f, 17.0f, 11.0f}, da[] = {47.0f, 37.0f, 51.0f};
  for (int t = 0; t < 3; t++) {
    c.mColorL[t] += dL[t];
    c.mColorA[t] += da[t];
  }
  EXPECT_EQ(computeDistance(a, c, 0, 1, 0.0f, 0.5f), 0x1.fd74ccp-1f);

  // A trajectory from the track cache has no colours: no colour term.
  CTrack loaded = staticTrack(0, 0, 0, 3);
  loaded.mColorL.clear();
  loaded.mColorA.clear();
  loaded.mColorB.clear();
  EXPECT_EQ(computeDistance(loaded, b, 0, 1, 0.0f, 0.5f), kJoined);
}

TEST(AffinityTest, GapOfAtMostFiveFramesIsBridgedByExtrapolation) {
  // Two static trajectories at the same point: both predictions hit, d = 0.
  CTrack x = staticTrack(0, 30, 30, 4);  // ends at frame 4
  for (int start = 4; start <= 10; start++) {
    CTrack y = staticTrack(start, 30, 30, 3);
    float expected = start <= 9 ? logistic(2.0) : -1.0f;
    EXPECT_EQ(computeDistance(x, y, 0, 1, 0.0f, 0.5f), expected) << "start " << start;
    EXPECT_EQ(computeDistance(y, x, 1, 0, 0.0f, 0.5f), expected) << "start " << start;
  }
}

TEST(AffinityTest, ExtrapolatedDistance) {
  {
    // x moves 1 px per frame up to frame 3 (at 3); y starts at frame 5 at 6
    // and moves on at 1 px per frame. g = 3. Forward: velocity from the
    // first of the last 3 positions, (3 - 1) / 3, predicts 5: u = 1.
    // Backward: (6 - 8) / 2 predicts 3: dist = 0. d = 1.
    CTrack x = movingTrack(0, 0, 3, 1.0f, 1.0f);
    CTrack y = movingTrack(5, 6, 2, 1.0f, 1.0f);
    EXPECT_EQ(computeDistance(x, y, 0, 1, 0.0f, 0.5f), logistic(2.0 - 0.1 * 1.0));
  }
  // Static trajectories 20 px apart: d = 20 gives 0.5; beyond it -1.
  CTrack x = staticTrack(0, 0, 0, 3);
  CTrack at20 = staticTrack(4, 20, 0, 3);
  EXPECT_EQ(computeDistance(x, at20, 0, 1, 0.0f, 0.5f), 0.5f);
  // y drifts toward x: its backward prediction lands at 20.5.
  CTrack drifting = makeTrack(4, 20, 0, {{19.5f, 0}, {19.5f, 0}});
  EXPECT_EQ(computeDistance(x, drifting, 0, 1, 0.0f, 0.5f), -1.0f);
  CTrack at21 = staticTrack(4, 21, 0, 3);
  EXPECT_EQ(computeDistance(x, at21, 0, 1, 0.0f, 0.5f), -1.0f);
}

TEST(AffinityTest, PriorAndIndicesDoNotEnterTheGapBranch) {
  CTrack x = staticTrack(0, 0, 0, 3);
  CTrack y = staticTrack(5, 0, 0, 3);
  EXPECT_EQ(computeDistance(x, y, 7, 9, 0.3f, 0.1f), computeDistance(x, y, 0, 1, 0.0f, 0.9f));
}

// Slots of a list as (index, dx, dy).
struct Slot {
  int index;
  float dx, dy;
};

std::vector<Slot> slotsOf(const CTrack& track) {
  std::vector<Slot> slots;
  for (int j = 0; j < track.mNeighbour.size(); j++)
    slots.push_back({track.mNeighbour(j), track.mNeighbourDx(j), track.mNeighbourDy(j)});
  return slots;
}

void expectSlots(const CTrack& track, const std::vector<Slot>& expected) {
  std::vector<Slot> slots = slotsOf(track);
  ASSERT_EQ(slots.size(), expected.size());
  for (size_t j = 0; j < slots.size(); j++) {
    EXPECT_EQ(slots[j].index, expected[j].index) << "slot " << j;
    EXPECT_EQ(slots[j].dx, expected[j].dx) << "slot " << j;
    EXPECT_EQ(slots[j].dy, expected[j].dy) << "slot " << j;
  }
}

TEST(NearestNeighborsTest, ListsStayInAscendingOrder) {
  std::vector<CTrack> tracks = {staticTrack(0, 50, 50, 3), staticTrack(0, 53, 54, 3), staticTrack(0, 50, 48, 3),
                                staticTrack(0, 40, 50, 3)};
  for (int j = 1; j < 4; j++) computeNearestNeighbors(tracks[0], tracks[j], 0, j);
  std::vector<Slot> expected = {{2, 0, -2}, {1, 3, 4}, {3, -10, 0}};
  for (int j = 3; j < 12; j++) expected.push_back({-1, 1e9f, 1e9f});
  expectSlots(tracks[0], expected);
  expected = {{0, -3, -4}};
  for (int j = 1; j < 12; j++) expected.push_back({-1, 1e9f, 1e9f});
  expectSlots(tracks[1], expected);

  // A pair already listed, or without two common frames, changes nothing.
  std::vector<Slot> before = slotsOf(tracks[0]);
  computeNearestNeighbors(tracks[0], tracks[1], 0, 1);
  CTrack later = staticTrack(3, 50, 50, 3);  // shares only frame 3
  computeNearestNeighbors(tracks[0], later, 0, 9);
  std::vector<Slot> after = slotsOf(tracks[0]);
  ASSERT_EQ(after.size(), before.size());
  for (size_t j = 0; j < after.size(); j++) EXPECT_EQ(after[j].index, before[j].index);
  for (int j = 0; j < later.mNeighbour.size(); j++) EXPECT_EQ(later.mNeighbour(j), -1);
}

TEST(NearestNeighborsTest, NewcomerGoesBeforeEqualLengthsAndTheLastDropsOut) {
  CTrack a = staticTrack(0, 50, 50, 3);
  std::vector<CTrack> others;
  for (int k = 0; k < 12; k++) others.push_back(staticTrack(0, 55, 50, 3));
  for (int k = 0; k < 12; k++) computeNearestNeighbors(a, others[k], 0, k + 1);
  // All twelve at distance 5: each newcomer went in front.
  for (int j = 0; j < 12; j++) EXPECT_EQ(a.mNeighbour(j), 12 - j);

  // Equal to the last slot's length: still enters, at the front.
  CTrack equal = staticTrack(0, 50, 45, 3);
  computeNearestNeighbors(a, equal, 0, 20);
  EXPECT_EQ(a.mNeighbour(0), 20);
  EXPECT_EQ(a.mNeighbourDy(0), -5.0f);
  EXPECT_EQ(a.mNeighbour(11), 2);  // index 1 dropped out

  // Farther than the last slot: stays out of a's list, but a enters its.
  CTrack far = staticTrack(0, 50, 56, 3);
  computeNearestNeighbors(a, far, 0, 30);
  for (int j = 0; j < 12; j++) EXPECT_NE(a.mNeighbour(j), 30);
  EXPECT_EQ(far.mNeighbour(0), 0);
  EXPECT_EQ(far.mNeighbourDy(0), -6.0f);
}

TEST(NearestNeighborsTest, ListOfLengthZeroIsLeftAlone) {
  CTrack a = staticTrack(0, 50, 50, 3);
  CTrack b = staticTrack(0, 51, 50, 3);
  a.mNeighbour = CVector<int>(0);
  a.mNeighbourDx = CVector<float>(0);
  a.mNeighbourDy = CVector<float>(0);
  computeNearestNeighbors(a, b, 0, 1);
  EXPECT_EQ(a.mNeighbour.size(), 0);
  EXPECT_EQ(b.mNeighbour(0), 0);
}

}  // namespace affinity_test
