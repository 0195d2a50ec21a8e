#include "segmentation/TrajectoryGraph.h"

#include "numeric/CMatrix.h"
#include "segmentation/Affinity.h"
#include "segmentation/DistanceTransform.h"
#include "segmentation/Globals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <utility>

bool CTrackItem::operator<(const CTrackItem& other) const {
  bool nanHere = std::isnan(mScore);
  bool nanThere = std::isnan(other.mScore);
  if (nanHere != nanThere) return nanThere;
  if (!nanHere && mScore != other.mScore) return mScore > other.mScore;
  return mTrack < other.mTrack;
}

namespace {

// Per-frame maps on a grid of mStep-pixel cells, 1e20 at the start, 0 on
// the cells that taken trajectories visit in that frame. After the first
// batch a cell holds the squared distance, in cells, to the nearest visited
// cell. Later batches transform the maps again on top of those distances
// rather than on fresh marks, so the values only shrink (cell 3 of a row
// marked at 0 holds 9, then 5): kept, the scores and so the batches depend
// on it.
class CoverageMaps {
public:
  CoverageMaps(int frames, int width, int height, float invStep)
      : mMaps(frames, CMatrix<float>(width, height, 1e20f)), mInvStep(invStep) {}

  // Map number track.mFirstFrame + k for position k, which lies one frame
  // later: the offset is kept as it is, marking and scoring use the same one.
  void mark(const CTrack& track) {
    std::size_t n = track.mPositionX.size();
    for (std::size_t k = 0; k < n; k++) {
      float* c = cell(track, k);
      if (c != nullptr) *c = 0.0f;
    }
  }

  // Sum over the positions of (cell value) * lastVar, in float in position
  // order. Positions outside the maps add nothing.
  float score(const CTrack& track) {
    std::size_t n = track.mPositionX.size();
    if (n == 0) return 0.0f;
    float lastVar = track.mVariation.back();
    float sum = 0.0f;
    for (std::size_t k = 0; k < n; k++) {
      float* c = cell(track, k);
      if (c != nullptr) sum += *c * lastVar;
    }
    return sum;
  }

  // The last map is marked and read but never transformed.
  void transform(int count) {
    for (int f = 0; f < count; f++) euclideanDistanceTransform(mMaps[f]);
  }

private:
  // Positions of valid trajectories always fall inside; anything else
  // (including NaN) gives no cell instead of an undefined conversion.
  static bool cellIndex(float position, float invStep, int size, int& index) {
    float v = position * invStep;
    if (!(v > -1.0f && v < static_cast<float>(size))) return false;
    index = static_cast<int>(v);
    return true;
  }

  float* cell(const CTrack& track, std::size_t k) {
    long frame = static_cast<long>(track.mFirstFrame) + static_cast<long>(k);
    if (frame < 0 || frame >= static_cast<long>(mMaps.size())) return nullptr;
    CMatrix<float>& map = mMaps[frame];
    int x, y;
    if (!cellIndex(track.mPositionX[k], mInvStep, map.xSize(), x)) return nullptr;
    if (!cellIndex(track.mPositionY[k], mInvStep, map.ySize(), y)) return nullptr;
    return &map(x, y);
  }

  std::vector<CMatrix<float>> mMaps;  // mSequenceLength + 1 maps, one per frame
  float mInvStep;
};

bool listsNeighbour(const CTrack& track, int index) {
  for (int j = 0; j < track.mNeighbour.size(); j++)
    if (track.mNeighbour(j) == index) return true;
  return false;
}

}  // namespace

void buildGraphForIlp(std::vector<CTrack>& tracks, CVector<char>& admitted, tarvix::graph::Graph<>& graph,
                      std::vector<double>& weights, float p) {
  int trackCount = static_cast<int>(tracks.size());
  graph.insertVertices(tracks.size());

  // computeNearestNeighbors and computeDistance for all the pairs below.
  const CPairCache pairs(tracks, p);
  pairs.nearestNeighbors(tracks, admitted);
  mStatus << "neirest spatial neighbors of each track computed..." << std::endl;

  std::vector<CTrackItem> waiting;  // trajectories not yet taken
  int totalLength = 0;
  for (int i = 0; i < trackCount; i++) {
    if (!admitted(i)) continue;
    float lastVar = tracks[i].mVariation.empty() ? 0.0f : tracks[i].mVariation.back();
    waiting.push_back(CTrackItem{i, lastVar});
    totalLength += static_cast<int>(tracks[i].mPositionX.size());
  }
  mStatus << "score by length computed..." << std::endl;

  float invStep = 1.0f / static_cast<float>(mStep);
  CoverageMaps coverage(mSequenceLength + 1, mXSize / mStep + 1, mYSize / mStep + 1, invStep);
  std::vector<int> taken;  // trajectory indices in the order they were taken
  CPairCache::PlaceColumns takenPlaces;  // their places, in the same order
  int takenLength = 0;
  int edgeCounter = 0;  // two per edge
  // The edges in insertion order; they enter the graph together at the end,
  // which gives the graph that inserting them one by one would.
  std::vector<std::pair<int, int>> edges;
  std::vector<char> isLong(tracks.size());  // four positions or more
  for (std::size_t i = 0; i < tracks.size(); i++) isLong[i] = tracks[i].mPositionX.size() >= 4;

  // Long trajectories are paired freely; a pair with a short member only when
  // the partner is among the nearest neighbours of the newcomer i (i's list
  // alone is consulted). The affinity takes no progress: computeDistance
  // ignores it.
  auto tryPair = [&](int i, int j) {
    bool examined = (isLong[i] && isLong[j]) || listsNeighbour(tracks[i], j);
    if (!examined) return;
    float d = pairs.distance(i, j);
    if (d > 0.0f) {
      edges.push_back({i, j});
      weights.push_back(static_cast<double>(d));
      tracks[i].mLabel = 0;
      tracks[j].mLabel = 0;
      edgeCounter += 2;
    }
  };

  do {
    std::sort(waiting.begin(), waiting.end());
    std::size_t m = waiting.size();
    std::size_t count = m / 4;
    if (count == 0) count = m;

    CPairCache::PlaceColumns batchPlaces;  // of waiting[0 ... count - 1]
    for (std::size_t a = 0; a < count; a++) batchPlaces.push_back(pairs.place(waiting[a].mTrack));
    // Pairs whose affinity is surely not positive add no edge and are passed
    // over; the others are tried in order.
    std::vector<std::size_t> near;  // positions of the partners to try
    // The partners' records and samples lie far apart: each is asked for
    // some pairs ahead (the record twice as far as the samples it points to).
    const std::size_t ahead = 8;
    auto tryAll = [&](int i, auto partner) {
      for (std::size_t k = 0; k < near.size(); k++) {
        if (k + 2 * ahead < near.size()) pairs.prefetchRecord(partner(near[k + 2 * ahead]));
        if (k + ahead < near.size()) pairs.prefetchSamples(i, partner(near[k + ahead]));
        tryPair(i, partner(near[k]));
      }
    };
    for (std::size_t a = 0; a < count; a++) {
      int i = waiting[a].mTrack;
      const CPairCache::Place place = batchPlaces[a];
      CPairCache::notSurelyApart(place, batchPlaces, a + 1, count - a - 1, near);
      tryAll(i, [&](std::size_t k) { return waiting[a + 1 + k].mTrack; });
      CPairCache::notSurelyApart(place, takenPlaces, 0, takenPlaces.size(), near);
      tryAll(i, [&](std::size_t k) { return taken[k]; });
    }

    for (std::size_t a = 0; a < count; a++) {
      int i = waiting[a].mTrack;
      taken.push_back(i);
      takenPlaces.push_back(batchPlaces[a]);
      takenLength += static_cast<int>(tracks[i].mPositionX.size());
      coverage.mark(tracks[i]);
    }
    if (mSequenceLength > 0) coverage.transform(mSequenceLength);

    if (count == m) {
      waiting.clear();
    } else {
      for (std::size_t k = 0; k < count; k++) {
        waiting[k] = waiting.back();
        waiting.pop_back();
      }
    }

    for (CTrackItem& item : waiting) item.mScore = coverage.score(tracks[item.mTrack]);

    mStatus << " " << edgeCounter << std::flush;
  } while (!waiting.empty() && 0.95 * static_cast<double>(totalLength) > static_cast<double>(takenLength));

  for (const CTrackItem& item : waiting) tracks[item.mTrack].mLabel = -1;
  graph.insertEdges(edges.begin(), edges.end());
  edges = {};
  // The weights stay alive beside the graph through the segmentation: drop
  // the room their growth left.
  weights.shrink_to_fit();
}
