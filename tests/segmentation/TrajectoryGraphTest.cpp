// Construction of the trajectory graph: batch sizes and order, which pairs
// are examined, the status output and the graph's invariants.
#include "segmentation/TrajectoryGraph.h"

#include "segmentation/Affinity.h"
#include "segmentation/Globals.h"
#include "tests/segmentation/NeighbourLists.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace trajectory_graph_test {

// A trajectory standing at (x, y) from frame `first` for `length` positions,
// its flow variation reaching lastVar at the end, of one colour.
CTrack standingTrack(int first, int x, int y, int length, float lastVar) {
  CTrack track;
  track.mFirstFrame = first;
  track.mStartX = x;
  track.mStartY = y;
  for (int k = 0; k < length; k++) {
    track.mPositionX.push_back(static_cast<float>(x));
    track.mPositionY.push_back(static_cast<float>(y));
    track.mVariation.push_back(lastVar * static_cast<float>(k + 1) / static_cast<float>(length));
  }
  for (int k = 0; k <= length; k++) {
    track.mColorL.push_back(400.0f);
    track.mColorA.push_back(120.0f);
    track.mColorB.push_back(140.0f);
  }
  return track;
}

class TrajectoryGraphTest : public StatusLogTest {
protected:
  void SetUp() override {
    StatusLogTest::SetUp();
    mStep = 8;
    mXSize = 256;
    mYSize = 16;
    mSequenceLength = 5;
  }

  // Builds a fresh graph with every trajectory admitted unless flags are
  // given; returns the text of a fresh status log.
  std::string build(std::vector<CTrack>& tracks, std::vector<char> flags = {}) {
    openStatusLog();
    graph = tarvix::graph::Graph<>();
    weights.clear();
    if (flags.empty()) flags.assign(tracks.size(), 1);
    CVector<char> admitted(static_cast<int>(flags.size()));
    for (size_t i = 0; i < flags.size(); i++) admitted(static_cast<int>(i)) = flags[i];
    buildGraphForIlp(tracks, admitted, graph, weights, 0.5f);
    return statusText();
  }

  std::vector<std::pair<size_t, size_t>> edges() const {
    std::vector<std::pair<size_t, size_t>> result;
    for (size_t e = 0; e < graph.numberOfEdges(); e++) result.push_back({graph.vertexOfEdge(e, 0), graph.vertexOfEdge(e, 1)});
    return result;
  }

  tarvix::graph::Graph<> graph;
  std::vector<double> weights;
};

const std::string kHead = "neirest spatial neighbors of each track computed...\nscore by length computed...\n";

TEST_F(TrajectoryGraphTest, EightTrajectoriesEnterInBatchesOfTwoOneOneOneThree) {
  // Eight standing trajectories one cell apart in a row; every pair has a
  // positive affinity. The variation (nearly equal) picks 7 and 6 first;
  // afterwards the distance to the covered cells decides: 0, then 3, then 5
  // (ties of distance go to the larger variation), then 4, 2, 1 together.
  std::vector<CTrack> tracks;
  for (int c = 0; c < 8; c++) tracks.push_back(standingTrack(0, 8 * c + 2, 2, 4, 1.0f + 0.01f * c));
  std::string log = build(tracks);
  EXPECT_EQ(log, kHead + " 2 6 12 20 56");

  std::vector<std::pair<size_t, size_t>> expected = {
      {6, 7},                                                          // batch 7, 6
      {0, 7}, {0, 6},                                                  // batch 0
      {3, 7}, {3, 6}, {0, 3},                                          // batch 3
      {5, 7}, {5, 6}, {0, 5}, {3, 5},                                  // batch 5
      {2, 4}, {1, 4}, {4, 7}, {4, 6}, {0, 4}, {3, 4}, {4, 5},          // batch 4, 2, 1: 4's pairs
      {1, 2}, {2, 7}, {2, 6}, {0, 2}, {2, 3}, {2, 5},                  // 2's
      {1, 7}, {1, 6}, {0, 1}, {1, 3}, {1, 5}};                         // 1's
  EXPECT_EQ(edges(), expected);

  // One weight per edge, in edge order: the pair's affinity.
  ASSERT_EQ(weights.size(), graph.numberOfEdges());
  for (size_t e = 0; e < weights.size(); e++) {
    size_t a = graph.vertexOfEdge(e, 0), b = graph.vertexOfEdge(e, 1);
    EXPECT_EQ(weights[e], static_cast<double>(computeDistance(tracks[a], tracks[b], 0, 0, 0.0f, 0.5f))) << "edge " << e;
    EXPECT_GT(weights[e], 0.0);
  }
  for (const CTrack& track : tracks) EXPECT_EQ(track.mLabel, 0);
  EXPECT_EQ(graph.numberOfVertices(), 8u);
}

TEST_F(TrajectoryGraphTest, CoverageMapsAreTransformedAgainOnTheirOwnValues) {
  // Standing trajectories in one row of cells; the batches take 1, 1, 1, 3.
  // Trajectory 0 (cell 0, largest variation) goes first, then 1 (cell 8,
  // farthest). The second transform runs on the distances left by the first
  // one, not on fresh 0/1e20 marks, so cell 3 holds min(p² + (3 - p)²) = 5
  // instead of 9: trajectory 3 (cell 5, 9 * 1.0) beats trajectory 2
  // (cell 3, 5 * 1.5). Recomputed from the marks alone, 2 (9 * 1.5) would win.
  const int cells[] = {0, 8, 3, 5, 1, 1};
  const float lastVars[] = {2.0f, 1.0f, 1.5f, 1.0f, 1.0f, 1.0f};
  std::vector<CTrack> tracks;
  for (int k = 0; k < 6; k++) tracks.push_back(standingTrack(0, 8 * cells[k] + 2, 2, 4, lastVars[k]));
  EXPECT_EQ(build(tracks), kHead + " 0 2 6 30");
  std::vector<std::pair<size_t, size_t>> expected = {
      {0, 1},                                  // batch 0, 1
      {0, 3}, {1, 3},                          // batch 3
      {2, 4}, {2, 5}, {0, 2}, {1, 2}, {2, 3},  // batch 2, 4, 5: 2's pairs
      {4, 5}, {0, 4}, {1, 4}, {3, 4},          // 4's
      {0, 5}, {1, 5}, {3, 5}};                 // 5's
  EXPECT_EQ(edges(), expected);
}

TEST_F(TrajectoryGraphTest, FewerThanFourTakenInOneBatchAndOnlyAdmittedOnes) {
  std::vector<CTrack> tracks;
  for (int c = 0; c < 4; c++) tracks.push_back(standingTrack(0, 8 * c, 2, 4, 1.0f + c));
  std::string log = build(tracks, {1, 1, 0, 1});
  EXPECT_EQ(log, kHead + " 6");
  EXPECT_EQ(graph.numberOfVertices(), 4u);
  EXPECT_EQ(graph.numberOfEdges(), 3u);
  EXPECT_EQ(graph.adjacencies(2).size(), 0u);
  EXPECT_EQ(tracks[2].mLabel, -1);
  for (int i : {0, 1, 3}) EXPECT_EQ(tracks[i].mLabel, 0);
  for (int j = 0; j < 12; j++) EXPECT_NE(tracks[0].mNeighbour(j), 2);  // no neighbour list entry either
}

TEST_F(TrajectoryGraphTest, NoAdmittedTrajectoryRunsOneEmptyBatch) {
  std::vector<CTrack> tracks = {standingTrack(0, 8, 2, 4, 1.0f), standingTrack(0, 16, 2, 4, 1.0f)};
  EXPECT_EQ(build(tracks, {0, 0}), kHead + " 0");
  EXPECT_EQ(graph.numberOfVertices(), 2u);
  EXPECT_EQ(graph.numberOfEdges(), 0u);
  std::vector<CTrack> none;
  tarvix::graph::Graph<> empty;
  std::vector<double> noWeights;
  CVector<char> noFlags(0);
  buildGraphForIlp(none, noFlags, empty, noWeights, 0.5f);
  EXPECT_EQ(empty.numberOfVertices(), 0u);
}

TEST_F(TrajectoryGraphTest, StopsOnceTheTakenHold95PercentOfTheLength) {
  // The long trajectory alone holds 100 of 103 positions: after the first
  // batch (one of four) nothing else enters, and nobody has an edge.
  mSequenceLength = 101;
  std::vector<CTrack> tracks = {standingTrack(0, 8, 2, 1, 1.0f), standingTrack(0, 16, 2, 100, 5.0f),
                                standingTrack(0, 24, 2, 1, 1.0f), standingTrack(0, 32, 2, 1, 1.0f)};
  EXPECT_EQ(build(tracks), kHead + " 0");
  for (const CTrack& track : tracks) EXPECT_EQ(track.mLabel, -1);
}

TEST_F(TrajectoryGraphTest, ShortTrajectoriesPairOnlyThroughTheNewcomersList) {
  // Lists of one slot: i (long) lists f, f lists i, the short j lists i.
  // Whether (i, j) is examined depends on who is the newcomer: i's list
  // lacks j, j's list holds i.
  struct Case {
    float scoreI, scoreJ;
    std::string counters;
    std::vector<std::pair<size_t, size_t>> edges;
  };
  const Case cases[] = {
      {3.0f, 2.0f, " 2", {{0, 1}}},
      {2.0f, 3.0f, " 4", {{0, 2}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counters);
    std::vector<CTrack> tracks = {standingTrack(0, 26, 2, 4, c.scoreI), standingTrack(0, 25, 2, 4, 1.0f),
                                  standingTrack(0, 28, 2, 3, c.scoreJ)};
    for (CTrack& track : tracks) freshNeighbourList(track, 1);
    EXPECT_EQ(build(tracks), kHead + c.counters);
    EXPECT_EQ(tracks[0].mNeighbour(0), 1);
    EXPECT_EQ(tracks[2].mNeighbour(0), 0);
    EXPECT_EQ(edges(), c.edges);
    EXPECT_EQ(tracks[2].mLabel, c.edges.size() == 2 ? 0 : -1);
  }
}

TEST_F(TrajectoryGraphTest, PairsWithoutCommonFramesNeedFourPositionsEach) {
  // Across a gap no neighbour list holds the partner: a short trajectory is
  // never examined, a long one is (standing at the same point: affinity
  // sigma(2)). Far apart, the affinity is -1 and adds no edge.
  struct Case {
    int length, x;
    size_t edgeCount;
  };
  const Case cases[] = {{3, 40, 0}, {4, 40, 1}, {4, 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<CTrack> tracks = {standingTrack(0, 40, 2, 4, 1.0f), standingTrack(5, c.x, 2, c.length, 1.0f)};
    mSequenceLength = 10;
    build(tracks);
    EXPECT_EQ(graph.numberOfEdges(), c.edgeCount);
    EXPECT_EQ(weights.size(), c.edgeCount);
    for (const CTrack& track : tracks) EXPECT_EQ(track.mLabel, c.edgeCount ? 0 : -1);
  }
}

TEST(TrackItemTest, SortsByDescendingScoreNaNLastTiesByIndex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<CTrackItem> items = {{0, 1.0f}, {1, nan}, {2, 2.0f}, {3, 1.0f}, {4, nan}, {5, 2.0f}, {6, -1.0f}};
  std::sort(items.begin(), items.end());
  std::vector<int> order;
  for (const CTrackItem& item : items) order.push_back(item.mTrack);
  EXPECT_EQ(order, (std::vector<int>{2, 5, 0, 3, 6, 1, 4}));
}

}  // namespace trajectory_graph_test
