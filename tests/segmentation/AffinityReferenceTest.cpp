// Affinities, nearest-neighbour lists, the trajectory graph and the multicut
// segmentation against their plain restatements, on a few dozen hand-laid
// trajectories of four motions: bit for bit, with the fixture checked to
// reach the branches that matter.
#include "segmentation/Affinity.h"
#include "segmentation/Globals.h"
#include "segmentation/Segmentation.h"
#include "segmentation/TrajectoryGraph.h"
#include "tests/HashNoise.h"
#include "tests/SameBits.h"
#include "tests/segmentation/AffinityReference.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace affinity_reference_test {

using AffinityReference::Run;

// One trajectory of the fixture: start frame and pixel, number of positions,
// motion per frame, flow variation per frame, colour (CIELab L plane) and
// the size of the random offsets added to its positions; or the positions
// themselves.
struct Plan {
  int first, x, y, length;
  float vx, vy, rate, colour, jitter;
  std::vector<std::pair<float, float>> path;
};

const float kRight[] = {1.0f, 0.0f}, kDown[] = {-0.5f, 0.8f}, kUp[] = {0.3f, -1.0f};

Plan right(int first, int x, int y, int length) {
  return {first, x, y, length, kRight[0], kRight[1], 0.5f, 300, 0.3f, {}};
}
Plan down(int first, int x, int y, int length) {
  return {first, x, y, length, kDown[0], kDown[1], 0.8f, 650, 0.3f, {}};
}
Plan up(int first, int x, int y, int length) { return {first, x, y, length, kUp[0], kUp[1], 0.6f, 450, 0.3f, {}}; }
Plan still(int first, int x, int y, int length, float rate = 0.3f, float jitter = 0.3f) {
  return {first, x, y, length, 0.0f, 0.0f, rate, 300, jitter, {}};
}
Plan path(int first, int x, int y, const std::vector<std::pair<float, float>>& positions) {
  return {first, x, y, static_cast<int>(positions.size()), 0.0f, 0.0f, 0.5f, 300, 0.0f, positions};
}

// Frames 0 .. 28 of a 163 x 66 clip, grid step 8: the last column and row of
// cells are partial ones.
const Run kRun = {163, 66, 8, 28};

const std::vector<Plan> kPlans = {
    // moving right
    right(0, 10, 12, 14), right(0, 14, 16, 12), right(1, 18, 12, 9), right(2, 22, 20, 6), right(0, 12, 24, 3),
    right(3, 26, 14, 2), right(4, 16, 18, 1),
    // a trajectory ending at frame 12 and its continuation from frame 14 (both
    // longer than 10 positions); others start at frame 12, 17 and 18, and one
    // after the gap but far off
    right(0, 20, 28, 12), right(14, 34, 28, 12), right(12, 32, 30, 8), right(17, 37, 26, 6), right(18, 38, 27, 6),
    right(13, 60, 28, 5),
    // moving down and left, in another colour
    down(0, 90, 6, 13), down(0, 96, 10, 10), down(2, 86, 4, 12), down(1, 100, 8, 7), down(5, 92, 12, 3),
    down(6, 98, 6, 2), down(0, 104, 14, 16), down(3, 88, 16, 5), down(10, 86, 16, 14),
    // standing still, more than 100 pixels from the first group; two without
    // flow variation, one of them exactly still
    still(0, 140, 30, 14), still(0, 146, 34, 12), still(2, 150, 40, 10), still(4, 144, 44, 3), still(1, 152, 50, 8),
    still(0, 156, 56, 22), still(0, 142, 52, 6, 0.0f, 0.0f), still(0, 148, 58, 6, 0.0f, 0.0f),
    still(0, 135, 60, 6, 0.0f),
    // in the last cell of the maps; one reaching frame 29, whose map (the
    // last one) is marked but never transformed, and two short ones that
    // end there too, the first in its cell, the second elsewhere
    still(1, 161, 65, 9), still(7, 130, 10, 22), right(8, 40, 44, 21),
    path(26, 58, 30, {{58.0f, 30.0f}, {58.0f, 30.0f}, {60.0f, 44.0f}}),
    path(27, 100, 50, {{100.0f, 50.0f}, {100.0f, 50.0f}}),
    // moving up, in a third colour
    up(0, 56, 60, 15), up(2, 62, 58, 11), up(4, 52, 62, 8), up(0, 66, 50, 4), up(6, 58, 56, 2),
};

// Offsets in [-jitter, jitter] and variation steps in [0.75, 1.25] times the
// rate, from hash noise keyed by the trajectory and the frame.
float noise(int index, int k, int channel) {
  return static_cast<float>(hashNoise(index, k, channel, 0x51a7u)) / 255.0f;
}

CTrack makeTrack(const Plan& plan, int index) {
  CTrack track;
  track.mFirstFrame = plan.first;
  track.mStartX = plan.x;
  track.mStartY = plan.y;
  float v = 0.0f;
  for (int k = 1; k <= plan.length; k++) {
    if (!plan.path.empty()) {
      track.mPositionX.push_back(plan.path[k - 1].first);
      track.mPositionY.push_back(plan.path[k - 1].second);
    } else {
      track.mPositionX.push_back(plan.x + plan.vx * k + plan.jitter * (2.0f * noise(index, k, 0) - 1.0f));
      track.mPositionY.push_back(plan.y + plan.vy * k + plan.jitter * (2.0f * noise(index, k, 1) - 1.0f));
    }
    v += plan.rate * (0.75f + 0.5f * noise(index, k, 2));
    track.mVariation.push_back(v);
  }
  for (int k = 0; k <= plan.length; k++) {
    track.mColorL.push_back(plan.colour + 16.0f * noise(index, k, 3));
    track.mColorA.push_back(124.0f + 8.0f * noise(index, k, 4));
    track.mColorB.push_back(124.0f + 8.0f * noise(index, k, 5));
  }
  return track;
}

std::vector<CTrack> fixture() {
  std::vector<CTrack> tracks;
  for (std::size_t i = 0; i < kPlans.size(); i++) tracks.push_back(makeTrack(kPlans[i], static_cast<int>(i)));
  return tracks;
}

void expectSameLists(const std::vector<CTrack>& actual, const std::vector<CTrack>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); i++)
    for (int j = 0; j < 12; j++) {
      EXPECT_EQ(actual[i].mNeighbour(j), expected[i].mNeighbour(j)) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(actual[i].mNeighbourDx(j), expected[i].mNeighbourDx(j))) << "track " << i << " slot " << j;
      EXPECT_TRUE(sameBits(actual[i].mNeighbourDy(j), expected[i].mNeighbourDy(j))) << "track " << i << " slot " << j;
    }
}

std::vector<int> labelsOf(const std::vector<CTrack>& tracks) {
  std::vector<int> labels;
  for (const CTrack& track : tracks) labels.push_back(track.mLabel);
  return labels;
}

TEST(AffinityReferenceTest, AffinitiesOfEveryPair) {
  std::vector<CTrack> tracks = fixture();
  std::map<AffinityReference::Branch, int> branches;
  int longGaps = 0, joinedWithoutVariation = 0, zeroWithoutVariation = 0;
  // For the priors 0.026, 0.121 and 0.158, ln(p / (1 - p)) in float differs
  // from the one in double.
  for (float p : {0.5f, 0.2f, 0.9f, 0.026f, 0.121f, 0.158f}) {
    for (std::size_t i = 0; i < tracks.size(); i++)
      for (std::size_t j = 0; j < tracks.size(); j++) {
        if (i == j) continue;
        const AffinityReference::Affinity expected = AffinityReference::affinity(tracks[i], tracks[j], p);
        const float actual = computeDistance(tracks[i], tracks[j], static_cast<int>(i), static_cast<int>(j), 0.5f, p);
        ASSERT_TRUE(sameBits(actual, expected.value))
            << "pair " << i << ", " << j << " p " << p << ": " << actual << " instead of " << expected.value;
        branches[expected.branch]++;
        longGaps += expected.branch == AffinityReference::kGapBridged && expected.countX > 10 && expected.countY > 10;
        const bool stillWithoutVariation = kPlans[i].rate == 0.0f && kPlans[j].rate == 0.0f;
        joinedWithoutVariation += stillWithoutVariation && expected.value > 0.5f;
        zeroWithoutVariation += kPlans[i].rate == 0.0f && expected.value == 0.0f;
      }
  }
  // Both sides of the logistic, the distance cut-off, both cut-offs of the
  // gap (length and width), gaps bridged from more than 10 positions on both
  // sides, and pairs without flow variation (no motion difference: ignored;
  // a motion difference: affinity 0).
  for (AffinityReference::Branch b :
       {AffinityReference::kTooFar, AffinityReference::kMovingApart, AffinityReference::kMovingTogether,
        AffinityReference::kGapTooLong, AffinityReference::kGapTooWide, AffinityReference::kGapBridged})
    EXPECT_GT(branches[b], 0) << "branch " << b;
  EXPECT_GT(longGaps, 0);
  EXPECT_GT(joinedWithoutVariation, 0);
  EXPECT_GT(zeroWithoutVariation, 0);
}

TEST(AffinityReferenceTest, GapsBridgedByExtrapolation) {
  // Many pairs across gaps of 0 to 5 frames: X moving at a velocity of its
  // own with jitter, Y starting near where X would be, both of 4 to 15
  // positions; the rounding of every step shows in some of them.
  int bridged = 0;
  for (int pair = 0; pair < 400; pair++) {
    const float vx = 3.0f * noise(pair, 0, 6) - 1.5f, vy = 3.0f * noise(pair, 1, 6) - 1.5f;
    const int lengthX = 4 + hashNoise(pair, 2, 6) % 12, lengthY = 4 + hashNoise(pair, 3, 6) % 12;
    const int gap = hashNoise(pair, 4, 6) % 6;
    Plan x = {0, 40, 40, lengthX, vx, vy, 0.5f, 300, 0.7f, {}};
    const int start = lengthX + gap;
    const int startX = static_cast<int>(40 + vx * start + 4.0f * noise(pair, 5, 6) - 2.0f);
    const int startY = static_cast<int>(40 + vy * start + 4.0f * noise(pair, 6, 6) - 2.0f);
    Plan y = {start, startX, startY, lengthY, vx, vy, 0.5f, 300, 0.7f, {}};
    const CTrack X = makeTrack(x, 2 * pair), Y = makeTrack(y, 2 * pair + 1);
    CTrack a = X, b = Y;
    const AffinityReference::Affinity expected = AffinityReference::affinity(X, Y, 0.5f);
    ASSERT_TRUE(sameBits(computeDistance(a, b, 0, 1, 0.0f, 0.5f), expected.value)) << "pair " << pair;
    ASSERT_TRUE(sameBits(computeDistance(b, a, 1, 0, 0.0f, 0.5f), expected.value)) << "pair " << pair;
    bridged += expected.branch == AffinityReference::kGapBridged;
  }
  EXPECT_GT(bridged, 300);
}

TEST(AffinityReferenceTest, NearestNeighbourLists) {
  std::vector<CTrack> tracks = fixture(), expected = fixture();
  int full = 0;
  for (std::size_t i = 0; i < tracks.size(); i++)
    for (std::size_t j = i + 1; j < tracks.size(); j++) {
      computeNearestNeighbors(tracks[i], tracks[j], static_cast<int>(i), static_cast<int>(j));
      AffinityReference::nearestNeighbours(expected[i], expected[j], static_cast<int>(i), static_cast<int>(j));
    }
  expectSameLists(tracks, expected);
  // Lists that filled up, so that entries were pushed out of them.
  for (const CTrack& track : expected) full += track.mNeighbour(11) != -1;
  EXPECT_GT(full, 10);
}

class TrajectoryGraphReferenceTest : public StatusLogTest {
protected:
  void SetUp() override {
    StatusLogTest::SetUp();
    mXSize = kRun.xSize;
    mYSize = kRun.ySize;
    mStep = kRun.step;
    mSequenceLength = kRun.sequenceLength;
  }
};

TEST_F(TrajectoryGraphReferenceTest, GraphOfTheFixture) {
  // A few trajectories are not admitted.
  std::vector<char> admitted(kPlans.size(), 1);
  admitted[3] = admitted[17] = admitted[29] = 0;
  for (float p : {0.5f, 0.05f}) {
    SCOPED_TRACE(p);
    std::vector<CTrack> tracks = fixture(), expectedTracks = fixture();
    openStatusLog();
    tarvix::graph::Graph<> graph;
    std::vector<double> weights;
    CVector<char> flags(static_cast<int>(admitted.size()));
    for (std::size_t i = 0; i < admitted.size(); i++) flags(static_cast<int>(i)) = admitted[i];
    buildGraphForIlp(tracks, flags, graph, weights, p);
    const std::string status = statusText();

    const AffinityReference::BuiltGraph expected = AffinityReference::buildGraph(expectedTracks, admitted, p, kRun);
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(graph.numberOfVertices(), expected.vertices);
    ASSERT_EQ(graph.numberOfEdges(), expected.edges.size());
    for (std::size_t e = 0; e < expected.edges.size(); e++) {
      EXPECT_EQ(std::make_pair(graph.vertexOfEdge(e, 0), graph.vertexOfEdge(e, 1)), expected.edges[e]) << "edge " << e;
      EXPECT_EQ(weights[e], expected.weights[e]) << "edge " << e;
    }
    EXPECT_EQ(labelsOf(tracks), labelsOf(expectedTracks));
    expectSameLists(tracks, expectedTracks);

    // The batches end on the 95 % share with trajectories still waiting.
    ASSERT_GE(expected.takenShares.size(), 2u);
    EXPECT_LT(expected.takenShares.back(), 1.0);
    EXPECT_GT(expected.takenShares.back(), 0.95);
  }
}

TEST_F(TrajectoryGraphReferenceTest, BatchesEndOnceTheTakenHold95PercentOfTheLength) {
  // One standing trajectory of `length` positions with the most variation,
  // three of one position beside it. The first batch takes the long one
  // alone; a second one (the other three) follows only while 0.95 of the
  // total length exceeds the taken length: 56 of 59 is 0.949, 57 of 60
  // exactly 0.95.
  struct Case {
    int length;
    std::string counters;
  };
  const Case cases[] = {{56, " 0 12"}, {57, " 0"}, {58, " 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    mSequenceLength = 60;
    std::vector<CTrack> tracks = {makeTrack(still(0, 20, 20, c.length), 0), makeTrack(still(0, 24, 20, 1), 1),
                                  makeTrack(still(0, 20, 24, 1), 2), makeTrack(still(0, 24, 24, 1), 3)};
    tracks[0].mVariation.back() = 100.0f;
    openStatusLog();
    tarvix::graph::Graph<> graph;
    std::vector<double> weights;
    CVector<char> flags(4);
    flags.fill(1);
    buildGraphForIlp(tracks, flags, graph, weights, 0.5f);
    EXPECT_EQ(statusText(),
              "neirest spatial neighbors of each track computed...\nscore by length computed...\n" + c.counters);
    for (int i = 1; i < 4; i++) EXPECT_EQ(tracks[i].mLabel, c.counters == " 0" ? -1 : 0);
  }
}

TEST_F(TrajectoryGraphReferenceTest, SegmentationOfTheFixture) {
  for (float p : {0.5f, 0.05f, 0.9f}) {
    SCOPED_TRACE(p);
    std::vector<CTrack> tracks = fixture(), expectedTracks = fixture();
    tracks.push_back(CTrack());  // without positions: not admitted
    expectedTracks.push_back(CTrack());
    mRegionNo = -7;
    openStatusLog();
    testing::internal::CaptureStdout();
    clustering(tracks, p);
    const std::string table = testing::internal::GetCapturedStdout();
    const std::string status = statusText();

    std::string expectedStatus, expectedTable;
    const int regions = AffinityReference::segment(expectedTracks, p, kRun, expectedStatus, expectedTable);
    EXPECT_EQ(mRegionNo, regions);
    EXPECT_EQ(labelsOf(tracks), labelsOf(expectedTracks));
    EXPECT_EQ(status, expectedStatus);
    EXPECT_EQ(table, expectedTable);
  }
}

TEST_F(TrajectoryGraphReferenceTest, MulticutCostOfAnAffinity) {
  // Trajectory 1 is joined to 2 and 3 by affinity 0 (cost -ln 1000 each) and
  // to 0 by the affinity w under test; 0, 2 and 3 hold together. Cutting 1
  // off is the only improvement, and the solver's table shows its decrease,
  // 2 ln 1000 - cost(w). Two trajectories joined by an affinity a hair below
  // one half are cut only when the decrease exceeds the solver's 1e-6.
  struct Case {
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<double> weights;
    std::string line;  // of the table, worked by hand; empty: none
  };
  auto triangle = [](double w) {
    return std::vector<double>{w, 0.0, 0.0, 0.99, 0.99, 0.99};
  };
  const std::vector<std::pair<std::size_t, std::size_t>> star = {{0, 1}, {1, 2}, {1, 3}, {0, 2}, {0, 3}, {2, 3}};
  const std::vector<Case> cases = {
      {star, triangle(1.0), "1\t6.90776\t0\t6.90776\t2\n"},      // ln 1000
      {star, triangle(0.5), "1\t13.8155\t0\t13.8155\t2\n"},      // 0
      {star, triangle(0.0), "1\t20.7233\t0\t20.7233\t2\n"},      // -ln 1000
      {star, triangle(0.9995), "1\t6.90826\t0\t6.90826\t2\n"},   // ln(0.9995 / 0.001)
      {star, triangle(0.0005), "1\t20.7228\t0\t20.7228\t2\n"},   // ln(0.001 / 0.9995)
      {star, triangle(0.999), "1\t6.90876\t0\t6.90876\t2\n"},    // ln 999
      {star, triangle(0.3), "1\t14.6628\t0\t14.6628\t2\n"},
      {{{0, 1}}, {0.49999}, "1\t4e-05\t0\t4e-05\t4\n"},
      {{{0, 1}}, {0.4999998}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weights[0]);
    std::vector<CTrack> tracks(4), expectedTracks(4);
    for (CTrack& track : tracks) track.mLabel = 0;
    for (CTrack& track : expectedTracks) track.mLabel = 0;
    tarvix::graph::Graph<> graph(4);
    for (const auto& e : c.edges) graph.insertEdge(e.first, e.second);
    std::vector<double> weights = c.weights;
    int regionNo = 1;
    openStatusLog();
    testing::internal::CaptureStdout();
    splitTracksIlp(0, tracks, regionNo, 0, graph, weights);
    const std::string table = testing::internal::GetCapturedStdout();
    const std::string status = statusText();

    std::string expectedStatus, expectedTable;
    int expectedRegionNo = 1;
    AffinityReference::split(0, expectedTracks, expectedRegionNo, c.edges, c.weights, expectedStatus, expectedTable);
    EXPECT_EQ(table, expectedTable);
    EXPECT_EQ(status, expectedStatus);
    EXPECT_EQ(regionNo, expectedRegionNo);
    EXPECT_EQ(labelsOf(tracks), labelsOf(expectedTracks));
    const std::string header = "Iter.\tTotal decrease\tPair updates\tNew sets\tNum. of sets\n";
    EXPECT_EQ(table, "Starting energy: 0\n" + header + c.line);
  }
}

}  // namespace affinity_reference_test
