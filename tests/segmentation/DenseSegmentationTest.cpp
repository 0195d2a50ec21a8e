// The graph building and the segmentation of a moderately dense synthetic set
// of trajectories, guarded bit for bit: hashes of everything they produce,
// taken from the straightforward implementation (one sorted insertion per
// edge, the mean positions recomputed for every pair). A change of any
// neighbour slot, edge, weight, label, log line or multicut table line
// changes a hash.
#include "segmentation/Segmentation.h"
#include "segmentation/TrajectoryGraph.h"

#include "segmentation/Globals.h"
#include "tests/segmentation/DenseTracks.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dense_segmentation_test {

// FNV-1a over the bytes of the values fed to it.
class Hash {
public:
  template <class T>
  void add(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes) mValue = (mValue ^ b) * 0x100000001b3ull;
  }
  void add(const std::string& text) {
    add(text.size());
    for (char c : text) add(c);
  }
  std::uint64_t value() const { return mValue; }

private:
  std::uint64_t mValue = 0xcbf29ce484222325ull;
};

class DenseSegmentationTest : public StatusLogTest {
protected:
  void SetUp() override {
    StatusLogTest::SetUp();
    mXSize = 192;
    mYSize = 144;
    mStep = 6;
    mSequenceLength = 10;
    mRegionNo = 0;
    mTracks = DenseTracks::makeTracks(mXSize, mYSize, mSequenceLength, mStep);
  }
  void TearDown() override {
    mTracks.clear();
    StatusLogTest::TearDown();
  }
};

TEST_F(DenseSegmentationTest, GraphIsUnchanged) {
  std::vector<CTrack>& tracks = mTracks;
  ASSERT_EQ(tracks.size(), 924u);
  CVector<char> admitted(static_cast<int>(tracks.size()));
  admitted.fill(1);
  tarvix::graph::Graph<> graph;
  std::vector<double> weights;
  buildGraphForIlp(tracks, admitted, graph, weights, 0.5f);
  const std::string log = statusText();

  // The adjacency agrees with the edge list: every edge once at each end
  // (once at a self-loop), each set ascending by neighbour, then edge.
  std::vector<std::vector<std::pair<size_t, size_t>>> expected(graph.numberOfVertices());
  for (size_t e = 0; e < graph.numberOfEdges(); e++) {
    size_t a = graph.vertexOfEdge(e, 0), b = graph.vertexOfEdge(e, 1);
    ASSERT_LT(a, b);
    expected[a].push_back({b, e});
    expected[b].push_back({a, e});
  }
  for (size_t v = 0; v < graph.numberOfVertices(); v++) {
    std::sort(expected[v].begin(), expected[v].end());
    std::vector<std::pair<size_t, size_t>> actual;
    for (const auto& a : graph.adjacencies(v)) actual.push_back({a.vertex, a.edge});
    ASSERT_EQ(actual, expected[v]) << "vertex " << v;
  }

  Hash hash;
  hash.add(log);
  hash.add(graph.numberOfVertices());
  hash.add(graph.numberOfEdges());
  for (size_t e = 0; e < graph.numberOfEdges(); e++) {
    hash.add(graph.vertexOfEdge(e, 0));
    hash.add(graph.vertexOfEdge(e, 1));
  }
  ASSERT_EQ(weights.size(), graph.numberOfEdges());
  for (double w : weights) hash.add(w);
  for (const CTrack& track : tracks) {
    hash.add(track.mLabel);
    for (int j = 0; j < track.mNeighbour.size(); j++) {
      hash.add(track.mNeighbour(j));
      hash.add(track.mNeighbourDx(j));
      hash.add(track.mNeighbourDy(j));
    }
  }
  EXPECT_EQ(graph.numberOfEdges(), 219937u);
  EXPECT_EQ(hash.value(), 0x23e2874d24be94faull) << std::hex << hash.value();
}

TEST_F(DenseSegmentationTest, SegmentationIsUnchanged) {
  std::ostringstream table;
  std::streambuf* const console = std::cout.rdbuf(table.rdbuf());
  clustering(mTracks, 0.5f);
  std::cout.rdbuf(console);
  const std::string log = statusText();

  Hash hash;
  hash.add(log);
  hash.add(table.str());
  hash.add(mRegionNo);
  for (const CTrack& track : mTracks) hash.add(track.mLabel);
  EXPECT_EQ(mRegionNo, 5);
  EXPECT_EQ(hash.value(), 0xddc895b4abc647a1ull) << std::hex << hash.value() << "\n" << log << "\n" << table.str();
}

}  // namespace dense_segmentation_test
