#include "segmentation/Segmentation.h"

#include "numeric/CVector.h"
#include "segmentation/Globals.h"
#include "segmentation/edgeToVertexLabels.h"
#include "segmentation/TrajectoryGraph.h"
#include "tarvix/graph/multicut/kernighan-lin.hxx"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <utility>

namespace {

// Dissolves every label r < regionNo for which keep(r) is false: its
// trajectories get -1 and the highest label moves into the gap (and is
// examined next), so the labels in use stay 0 ... regionNo - 1.
template <class KEEP>
void dissolveSegments(std::vector<CTrack>& tracks, int& regionNo, KEEP keep) {
  int r = 0;
  while (r < regionNo) {
    if (keep(r)) {
      r++;
      continue;
    }
    for (CTrack& track : tracks)
      if (track.mLabel == r) track.mLabel = -1;
    if (r < regionNo - 1)
      for (CTrack& track : tracks)
        if (track.mLabel == regionNo - 1) track.mLabel = r;
    regionNo--;
  }
}

// At least 3 trajectories.
bool hasEnoughTracks(const std::vector<CTrack>& tracks, int label) {
  int count = 0;
  for (const CTrack& track : tracks)
    if (track.mLabel == label && ++count >= 3) return true;
  return false;
}

// Sum of sqrt(positions) of at least 10, the sum truncated to an int after
// every addition (nine trajectories of 3 positions make 9, not 15.6). The
// early exit only avoids overflowing the sum; the decision is the same.
bool hasEnoughLength(const std::vector<CTrack>& tracks, int label) {
  int s = 0;
  for (const CTrack& track : tracks) {
    if (track.mLabel != label) continue;
    s = static_cast<int>(s + std::sqrt(static_cast<double>(track.mPositionX.size())));
    if (s >= 10) return true;
  }
  return false;
}

// The edges of a graph whose two ends both have a local index, in edge
// order, as pairs of local indices.
class SelectedEdges {
public:
  SelectedEdges(const tarvix::graph::Graph<>& graph, const std::vector<std::size_t>& local, std::size_t none)
      : mGraph(graph), mLocal(local), mNone(none) {}

  class Iterator {
  public:
    typedef std::forward_iterator_tag iterator_category;
    typedef std::pair<std::size_t, std::size_t> value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const value_type* pointer;
    typedef value_type reference;

    Iterator(const SelectedEdges& range, std::size_t e) : mRange(&range), mEdge(e) { skip(); }
    value_type operator*() const {
      return {mRange->local(mEdge, 0), mRange->local(mEdge, 1)};
    }
    Iterator& operator++() {
      mEdge++;
      skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return mEdge == other.mEdge; }
    bool operator!=(const Iterator& other) const { return mEdge != other.mEdge; }
    std::size_t edge() const { return mEdge; }  // in the graph

  private:
    void skip() {
      while (mEdge < mRange->mGraph.numberOfEdges() &&
             (mRange->local(mEdge, 0) == mRange->mNone || mRange->local(mEdge, 1) == mRange->mNone))
        mEdge++;
    }
    const SelectedEdges* mRange;
    std::size_t mEdge;
  };

  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, mGraph.numberOfEdges()); }

private:
  std::size_t local(std::size_t e, std::size_t j) const { return mLocal[mGraph.vertexOfEdge(e, j)]; }

  const tarvix::graph::Graph<>& mGraph;
  const std::vector<std::size_t>& mLocal;
  std::size_t mNone;
};

// The sub-graph of the selected trajectories when every edge of the graph
// joins two of them: the graph's own edges and adjacency sets, seen through
// the local numbering. That numbering keeps the order of the vertices, so
// the sets stay sorted, and edge e of the sub-graph is edge e of the graph:
// this is the graph that copying the edges one by one would make, without
// the copy.
class SelectedSubgraph {
public:
  typedef tarvix::graph::Adjacency<std::size_t> AdjacencyType;
  typedef tarvix::graph::Graph<>::Vertex Set;

  class Adjacencies {
  public:
    class Iterator {
    public:
      // What it-> reaches: an adjacency made on the fly.
      struct Arrow {
        AdjacencyType adjacency;
        const AdjacencyType* operator->() const { return &adjacency; }
      };

      Iterator(Set::const_iterator at, const std::size_t* local) : mAt(at), mLocal(local) {}
      AdjacencyType operator*() const { return AdjacencyType(mLocal[mAt->vertex], mAt->edge); }
      Arrow operator->() const { return Arrow{**this}; }
      Iterator& operator++() {
        ++mAt;
        return *this;
      }
      Iterator operator+(std::ptrdiff_t k) const { return Iterator(mAt + k, mLocal); }
      std::ptrdiff_t operator-(const Iterator& other) const { return mAt - other.mAt; }
      bool operator==(const Iterator& other) const { return mAt == other.mAt; }
      bool operator!=(const Iterator& other) const { return mAt != other.mAt; }
      bool operator<(const Iterator& other) const { return mAt < other.mAt; }

    private:
      Set::const_iterator mAt;
      const std::size_t* mLocal;
    };

    Adjacencies(const Set& set, const std::size_t* local) : mSet(set), mLocal(local) {}
    Iterator begin() const { return Iterator(mSet.begin(), mLocal); }
    Iterator end() const { return Iterator(mSet.end(), mLocal); }
    std::size_t size() const { return mSet.size(); }
    bool empty() const { return mSet.empty(); }
    AdjacencyType operator[](std::size_t k) const { return *(begin() + static_cast<std::ptrdiff_t>(k)); }

  private:
    const Set& mSet;
    const std::size_t* mLocal;
  };

  SelectedSubgraph(const tarvix::graph::Graph<>& graph, const std::vector<std::size_t>& local,
                   const std::vector<std::size_t>& selected)
      : mGraph(graph), mLocal(local), mSelected(selected) {}
  std::size_t numberOfVertices() const { return mSelected.size(); }
  std::size_t numberOfEdges() const { return mGraph.numberOfEdges(); }
  std::size_t vertexOfEdge(std::size_t e, std::size_t j) const { return mLocal[mGraph.vertexOfEdge(e, j)]; }
  Adjacencies adjacencies(std::size_t v) const { return Adjacencies(mGraph.adjacencies(mSelected[v]), mLocal.data()); }

private:
  const tarvix::graph::Graph<>& mGraph;
  const std::vector<std::size_t>& mLocal;
  const std::vector<std::size_t>& mSelected;
};

// The multicut of a sub-graph, all joined at the start, as one label per
// vertex (its part); writes the step's status lines.
template <class GRAPH>
std::vector<std::size_t> cutSubgraph(const GRAPH& sub, const std::vector<double>& costs) {
  mStatus << "no edges " << sub.numberOfEdges() << " no nodes " << sub.numberOfVertices() << std::endl;
  mStatus << "Before Multi-Cut." << std::endl;
  // The solver improves this one array in place.
  std::vector<char> labels(sub.numberOfEdges(), 0);
  tarvix::graph::multicut::Settings settings{160000, 100, 1e-6};
  tarvix::graph::multicut::kernighanLin(settings, sub, costs, labels, labels, false);
  mStatus << "After Multi-Cut." << std::endl;

  std::vector<std::size_t> vertexLabels(sub.numberOfVertices(), 0);
  edgeToVertexLabels(sub, labels, vertexLabels);
  return vertexLabels;
}

}  // namespace

void splitTracksIlp(int level, std::vector<CTrack>& tracks, int& regionNo, int, tarvix::graph::Graph<>& graph,
                    std::vector<double>& weights) {
  const std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> local(tracks.size(), none);  // sub-graph vertex of each selected trajectory
  std::vector<std::size_t> selected;                     // trajectory of each sub-graph vertex
  for (std::size_t i = 0; i < tracks.size(); i++) {
    if (tracks[i].mLabel != level) continue;
    local[i] = selected.size();
    selected.push_back(i);
  }

  SelectedEdges among(graph, local, none);
  std::vector<double> costs;  // one per sub-graph edge, in its edge order
  std::size_t kept = 0;
  for (SelectedEdges::Iterator it = among.begin(); it != among.end(); ++it) kept++;
  auto cost = [](double w) { return std::log(std::max(w, 0.001) / std::max(1.0 - w, 0.001)); };
  std::vector<std::size_t> vertexLabels;
  if (kept == graph.numberOfEdges()) {
    // Every weight becomes its edge's cost: in place, without a second
    // array beside the graph during the cut.
    for (double& w : weights) w = cost(w);
    costs.swap(weights);
    vertexLabels = cutSubgraph(SelectedSubgraph(graph, local, selected), costs);
  } else {
    costs.reserve(kept);
    for (SelectedEdges::Iterator it = among.begin(); it != among.end(); ++it) costs.push_back(cost(weights[it.edge()]));
    std::vector<double>().swap(weights);
    // The edges among the selected enter the sub-graph together, which
    // gives the graph that inserting them one by one in edge order would.
    tarvix::graph::Graph<> sub(selected.size());
    sub.insertEdges(among.begin(), among.end());
    vertexLabels = cutSubgraph(sub, costs);
  }
  std::size_t numLabels = 1;
  if (!vertexLabels.empty()) numLabels = *std::max_element(vertexLabels.begin(), vertexLabels.end()) + 1;

  for (std::size_t v = 0; v < selected.size(); v++) {
    std::size_t c = vertexLabels[v];
    tracks[selected[v]].mLabel = c == 0 ? level : regionNo + static_cast<int>(c) - 1;
  }
  regionNo += static_cast<int>(numLabels) - 1;
  mStatus << regionNo << std::endl;

  dissolveSegments(tracks, regionNo, [&](int r) { return hasEnoughTracks(tracks, r); });
  mStatus << regionNo << std::endl;
  dissolveSegments(tracks, regionNo, [&](int r) { return hasEnoughLength(tracks, r); });
}

void clustering(std::vector<CTrack>& tracks, float p) {
  CVector<char> admitted(static_cast<int>(tracks.size()));  // 1: may enter the graph
  admitted.fill(1);
  for (std::size_t i = 0; i < tracks.size(); i++) {
    tracks[i].mLabel = -1;
    if (tracks[i].mPositionX.empty()) admitted(static_cast<int>(i)) = 0;
  }

  mStatus << "Compute Graph" << std::endl;
  tarvix::graph::Graph<> graph;
  std::vector<double> weights;  // affinity of every edge, in edge order
  buildGraphForIlp(tracks, admitted, graph, weights, p);
  // Continues the line of edge counters that the graph building leaves open.
  mStatus << "Computed Graph with " << graph.numberOfVertices() << " vertices and " << graph.numberOfEdges()
          << " edges" << std::endl;

  mRegionNo = 1;
  mStatus << "Compute optimal Multicut" << std::endl;
  splitTracksIlp(0, tracks, mRegionNo, 0, graph, weights);
}
