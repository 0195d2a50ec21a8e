// The multicut segmentation: relabelling of the solver's components, the two
// small-segment passes, and clustering from trajectories to segments with its
// status lines.
#include "segmentation/Segmentation.h"

#include "segmentation/Globals.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace segmentation_test {

// A trajectory with `length` positions moving from (x, y) by (dx, 0) per
// frame, with flow variation `rate` per frame and one colour.
CTrack movingTrack(int x, int y, int length, float dx, float rate) {
  CTrack track;
  track.mFirstFrame = 0;
  track.mStartX = x;
  track.mStartY = y;
  for (int k = 1; k <= length; k++) {
    track.mPositionX.push_back(x + dx * k);
    track.mPositionY.push_back(static_cast<float>(y));
    track.mVariation.push_back(rate * k);
  }
  for (int k = 0; k <= length; k++) {
    track.mColorL.push_back(300.0f);
    track.mColorA.push_back(128.0f);
    track.mColorB.push_back(128.0f);
  }
  return track;
}

class SegmentationTest : public StatusLogTest {
protected:
  void SetUp() override {
    StatusLogTest::SetUp();
    mStep = 8;
    mXSize = 128;
    mYSize = 48;
    mSequenceLength = 8;
    mRegionNo = 0;
  }

  // count trajectories of `length` positions, labelled `label`, appended as
  // a clique of edges of weight w.
  void addGroup(int count, int length, int label, double w) {
    size_t first = tracks.size();
    for (int k = 0; k < count; k++) {
      tracks.push_back(movingTrack(0, 0, length, 0.0f, 1.0f));
      tracks.back().mLabel = label;
    }
    graph.insertVertices(count);
    for (size_t a = first; a < tracks.size(); a++)
      for (size_t b = a + 1; b < tracks.size(); b++) {
        graph.insertEdge(a, b);
        weights.push_back(w);
      }
  }

  std::vector<int> labels() const {
    std::vector<int> result;
    for (const CTrack& track : tracks) result.push_back(track.mLabel);
    return result;
  }

  std::vector<CTrack> tracks;
  tarvix::graph::Graph<> graph;
  std::vector<double> weights;
};

TEST_F(SegmentationTest, TooSmallSegmentsAreDissolvedAndTheLastLabelMovesDown) {
  // Components of 5, 2, 4 and 1 trajectories become labels 0 ... 3. Label 1
  // goes, label 3 takes its place and goes too, label 2 becomes 1.
  addGroup(5, 9, 0, 0.9);
  addGroup(2, 9, 0, 0.9);
  addGroup(4, 9, 0, 0.9);
  addGroup(1, 9, 0, 0.9);
  int regionNo = 1;
  splitTracksIlp(0, tracks, regionNo, 0, graph, weights);
  EXPECT_EQ(regionNo, 2);
  EXPECT_EQ(labels(), (std::vector<int>{0, 0, 0, 0, 0, -1, -1, 1, 1, 1, 1, -1}));
  EXPECT_EQ(statusText(), "no edges 17 no nodes 12\nBefore Multi-Cut.\nAfter Multi-Cut.\n4\n2\n");
}

TEST_F(SegmentationTest, SegmentsOfTooLittleLengthAreDissolved) {
  // The length sum adds sqrt(positions) and truncates after each addition.
  struct Group {
    int count, length;
  };
  struct Case {
    std::vector<Group> groups;
    int regionNo;
    std::vector<int> groupLabels;
  };
  const std::vector<Case> cases = {
      {{{9, 3}}, 0, {-1}},           // s = 9
      {{{5, 4}}, 1, {0}},            // s = 10
      {{{9, 3}, {5, 4}}, 1, {-1, 0}},
      {{{3, 12}}, 0, {-1}},          // 3, 6, 9: not 10.39
      {{{3, 16}}, 1, {0}},           // 4, 8, 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups.size() * 100 + c.groups[0].length);
    tracks.clear();
    graph = tarvix::graph::Graph<>();
    weights.clear();
    for (const Group& g : c.groups) addGroup(g.count, g.length, 0, 0.99);
    int regionNo = 1;
    openStatusLog();
    splitTracksIlp(0, tracks, regionNo, 0, graph, weights);
    EXPECT_EQ(regionNo, c.regionNo);
    size_t t = 0;
    for (size_t g = 0; g < c.groups.size(); g++)
      for (int k = 0; k < c.groups[g].count; k++, t++) EXPECT_EQ(tracks[t].mLabel, c.groupLabels[g]) << "track " << t;
    mStatus.close();
  }
}

TEST_F(SegmentationTest, SplittingALevelAddsLabelsAfterThoseInUse) {
  // Label 0 is in use; the trajectories of level 1 form two components: the
  // first keeps 1, the second becomes regionNo + 1 - 1 = 2.
  addGroup(5, 9, 0, 0.9);
  addGroup(4, 9, 1, 0.9);
  addGroup(4, 9, 1, 0.9);
  graph.insertEdge(0, 5);  // not among the selected: ignored
  weights.push_back(0.9);
  int regionNo = 2;
  splitTracksIlp(1, tracks, regionNo, 0, graph, weights);
  EXPECT_EQ(regionNo, 3);
  EXPECT_EQ(labels(), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(statusText(), "no edges 12 no nodes 8\nBefore Multi-Cut.\nAfter Multi-Cut.\n3\n3\n");
}

TEST_F(SegmentationTest, NegativeCostsAreCut) {
  // Two cliques of four joined by edges of affinity below one half.
  addGroup(4, 9, 0, 0.95);
  addGroup(4, 9, 0, 0.95);
  for (size_t a = 0; a < 4; a++) {
    graph.insertEdge(a, a + 4);
    weights.push_back(0.02);
  }
  int regionNo = 1;
  splitTracksIlp(0, tracks, regionNo, 0, graph, weights);
  EXPECT_EQ(regionNo, 2);
  EXPECT_EQ(labels(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(SegmentationTest, ClusteringWithoutEdgesEndsWithoutSegments) {
  tracks.push_back(movingTrack(10, 10, 4, 0.0f, 1.0f));
  tracks.push_back(movingTrack(20, 10, 0, 0.0f, 1.0f));  // no positions: not admitted
  tracks[1].mLabel = 5;
  clustering(tracks, 0.5f);
  EXPECT_EQ(mRegionNo, 0);
  EXPECT_EQ(labels(), (std::vector<int>{-1, -1}));
  EXPECT_EQ(statusText(),
            "Compute Graph\n"
            "neirest spatial neighbors of each track computed...\n"
            "score by length computed...\n"
            " 0Computed Graph with 2 vertices and 0 edges\n"
            "Compute optimal Multicut\n"
            "no edges 0 no nodes 0\n"
            "Before Multi-Cut.\n"
            "After Multi-Cut.\n"
            "1\n"
            "0\n");
}

TEST_F(SegmentationTest, ClusteringSeparatesTwoMotions) {
  // Six trajectories moving right in the upper row, six moving left below;
  // little flow variation, so the opposite motions give affinities far
  // below one half and the same motion far above.
  for (int k = 0; k < 6; k++) tracks.push_back(movingTrack(20 + 12 * k, 8, 6, 1.0f, 0.2f));
  for (int k = 0; k < 6; k++) tracks.push_back(movingTrack(20 + 12 * k, 24, 6, -1.0f, 0.2f));
  clustering(tracks, 0.5f);
  EXPECT_EQ(mRegionNo, 2);
  std::vector<int> l = labels();
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(l[k], l[0]);
    EXPECT_EQ(l[6 + k], l[6]);
  }
  EXPECT_NE(l[0], l[6]);
  EXPECT_GE(l[0], 0);
  EXPECT_GE(l[6], 0);
  std::string log = statusText();
  EXPECT_EQ(log.rfind("Compute Graph\nneirest spatial neighbors of each track computed...\nscore by length computed...\n ", 0), 0u)
      << log;
  EXPECT_NE(log.find("Computed Graph with 12 vertices and 66 edges\nCompute optimal Multicut\nno edges 66 no nodes 12\n"
                     "Before Multi-Cut.\nAfter Multi-Cut.\n2\n2\n"),
            std::string::npos)
      << log;
}

}  // namespace segmentation_test
