// Plain, slow restatements of the trajectory affinities, the nearest-neighbour
// lists, the batch-wise construction of the trajectory graph and the
// multicut segmentation with its small-segment removal, written from their
// definitions: frame-by-frame access to the trajectories, the float and
// double steps as defined, coverage maps transformed by trying every cell,
// and the multicut by the graph library's reference. Nothing here calls the
// pipeline's own functions.
#ifndef TESTS_SEGMENTATION_AFFINITYREFERENCE_H
#define TESTS_SEGMENTATION_AFFINITYREFERENCE_H

#include "numeric/CVector.h"
#include "segmentation/CTrack.h"
#include "tests/graph/KernighanLinReference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace AffinityReference {

// Frames of a trajectory X, counted from the run's first frame: it exists
// in f .. e = f + n, n being the number of recorded positions.
inline int first(const CTrack& X) { return X.mFirstFrame; }
inline int count(const CTrack& X) { return static_cast<int>(X.mPositionX.size()); }
inline int last(const CTrack& X) { return first(X) + count(X); }

// Position at frame t: the start pixel at f, else recorded position t - f - 1.
inline float positionX(const CTrack& X, int t) {
  return t == first(X) ? static_cast<float>(X.mStartX) : X.mPositionX[t - first(X) - 1];
}
inline float positionY(const CTrack& X, int t) {
  return t == first(X) ? static_cast<float>(X.mStartY) : X.mPositionY[t - first(X) - 1];
}
// Flow variation accumulated up to frame t.
inline float variation(const CTrack& X, int t) { return t == first(X) ? 0.0f : X.mVariation[t - first(X) - 1]; }

// 1 - 1/(exp(a) + 1) in double, rounded to float.
inline float sigma(double a) { return static_cast<float>(1.0 - 1.0 / (std::exp(a) + 1.0)); }

// Truncation toward zero to a whole number; the fixtures keep positions far
// inside the int range.
inline float whole(float v) { return static_cast<float>(static_cast<int>(v)); }

// Means over the common frames s .. e of both trajectories, and their
// squared distance E.
struct Means {
  int s, e, h;
  float D, xA, yA, xB, yB, E;
};

inline void meanOf(const CTrack& X, int s, int e, float D, float& mx, float& my) {
  float sx = positionX(X, s), sy = positionY(X, s);
  if (s != first(X)) {
    sx = whole(sx);
    sy = whole(sy);
  }
  for (int t = s + 1; t <= e; t++) {
    sx += positionX(X, t);
    sy += positionY(X, t);
  }
  mx = sx * D;
  my = sy * D;
}

inline Means means(const CTrack& A, const CTrack& B) {
  Means m;
  m.s = std::max(first(A), first(B));
  m.e = std::min(last(A), last(B));
  m.h = m.e - m.s;
  m.D = m.xA = m.yA = m.xB = m.yB = m.E = 0.0f;
  if (m.h < 1) return m;
  m.D = 1.0f / static_cast<float>(m.h + 1);
  meanOf(A, m.s, m.e, m.D, m.xA, m.yA);
  meanOf(B, m.s, m.e, m.D, m.xB, m.yB);
  m.E = (m.yA - m.yB) * (m.yA - m.yB) + (m.xA - m.xB) * (m.xA - m.xB);
  return m;
}

// How the affinity came about, so that a test can see which branches its
// fixture reaches.
enum Branch { kTooFar, kMovingApart, kMovingTogether, kGapTooLong, kGapTooWide, kGapBridged };

struct Affinity {
  float value;
  Branch branch;
  int countX, countY;  // bridged gaps: the number of positions of the earlier and of the later trajectory
};

inline Affinity overlapAffinity(const CTrack& A, const CTrack& B, const Means& m, float p) {
  const float meanDist = std::sqrt(m.E);
  if (meanDist > 100.0f) return {-1.0f, kTooFar, 0, 0};

  float colourSum = 0.0f;
  for (int t = m.s; t < m.e; t++) {
    const float dL = A.mColorL[t - first(A)] - B.mColorL[t - first(B)];
    const float da = A.mColorA[t - first(A)] - B.mColorA[t - first(B)];
    const float db = A.mColorB[t - first(A)] - B.mColorB[t - first(B)];
    const float q = (dL * dL + da * da) + db * db;
    colourSum = static_cast<float>(static_cast<double>(colourSum) + std::sqrt(static_cast<double>(q)));
  }
  const float colourMean = colourSum * m.D;

  const int w = std::min(m.h, 5);
  float F = 0.0f;
  for (int k = m.s; k <= m.e - w; k++) {
    const float dX = (positionX(A, k + w) - positionX(A, k)) - (positionX(B, k + w) - positionX(B, k));
    const float dY = (positionY(A, k + w) - positionY(A, k)) - (positionY(B, k + w) - positionY(B, k));
    const float L2 = dY * dY + dX * dX;
    const float vA = variation(A, k + w) - variation(A, k);
    const float vB = variation(B, k + w) - variation(B, k);
    const float v = vA < vB ? vA : vB;
    const float term = (1.0f / (v * v)) * L2;
    if (term > F) F = term;
  }
  const float I = (1.0f / static_cast<float>(w)) * std::sqrt(F);

  const float K = std::log(p / (1.0f - p));
  const float a1 = (2.0f - K) + (-4.0f * I);
  const float a2 = (((6.0f - K) + (-0.02f * meanDist)) + (-4.0f * I)) + (-0.02f * colourMean);
  const float s1 = sigma(a1), s2 = sigma(a2);
  return s1 > s2 ? Affinity{s1, kMovingApart, 0, 0} : Affinity{s2, kMovingTogether, 0, 0};
}

// X ends before Y starts, or in Y's start frame.
inline Affinity gapAffinity(const CTrack& X, const CTrack& Y) {
  if (first(Y) > last(X) + 5) return {-1.0f, kGapTooLong, 0, 0};
  const float g = static_cast<float>(first(Y) - last(X) + 1);
  const float lastX = positionX(X, last(X)), lastY = positionY(X, last(X));
  const float startX = static_cast<float>(Y.mStartX), startY = static_cast<float>(Y.mStartY);

  const int n = std::min(count(X), 10);
  const float wX = positionX(X, last(X) - n + 1), wY = positionY(X, last(X) - n + 1);
  const float predX = ((lastX - wX) / static_cast<float>(n)) * g + lastX;
  const float predY = ((lastY - wY) / static_cast<float>(n)) * g + lastY;
  const float u = std::sqrt((predX - startX) * (predX - startX) + (predY - startY) * (predY - startY));

  const int nb = std::min(count(Y), 10);
  const float qX = positionX(Y, first(Y) + nb), qY = positionY(Y, first(Y) + nb);
  const float backX = ((startX - qX) / static_cast<float>(nb)) * g + startX;
  const float backY = ((startY - qY) / static_cast<float>(nb)) * g + startY;
  const float dist = std::sqrt((lastX - backX) * (lastX - backX) + (lastY - backY) * (lastY - backY));

  const float d = std::max(u, dist);
  if (d > 20.0f) return {-1.0f, kGapTooWide, 0, 0};
  return {sigma(2.0 - 0.1 * static_cast<double>(d)), kGapBridged, count(X), count(Y)};
}

// The affinity of A and B for the prior p.
inline Affinity affinity(const CTrack& A, const CTrack& B, float p) {
  const Means m = means(A, B);
  if (m.h >= 1) return overlapAffinity(A, B, m, p);
  return first(A) < first(B) ? gapAffinity(A, B) : gapAffinity(B, A);
}

// Enters `index` with the offset (dx, dy) into X's list unless it is there
// already or farther than the last slot; the slots stay in ascending order
// of their squared length, a newcomer before equal ones.
inline void enter(CTrack& X, int index, float E, float dx, float dy) {
  const int length = X.mNeighbour.size();
  if (length == 0) return;
  for (int j = 0; j < length; j++)
    if (X.mNeighbour(j) == index) return;
  auto lengthOf = [&X](int j) { return X.mNeighbourDx(j) * X.mNeighbourDx(j) + X.mNeighbourDy(j) * X.mNeighbourDy(j); };
  if (!(E <= lengthOf(length - 1))) return;
  int q = length - 1;
  while (q > 0 && lengthOf(q - 1) >= E) q--;
  for (int j = length - 1; j > q; j--) {
    X.mNeighbour(j) = X.mNeighbour(j - 1);
    X.mNeighbourDx(j) = X.mNeighbourDx(j - 1);
    X.mNeighbourDy(j) = X.mNeighbourDy(j - 1);
  }
  X.mNeighbour(q) = index;
  X.mNeighbourDx(q) = dx;
  X.mNeighbourDy(q) = dy;
}

inline void nearestNeighbours(CTrack& A, CTrack& B, int iA, int iB) {
  const Means m = means(A, B);
  if (m.h < 1) return;
  enter(A, iB, m.E, m.xB - m.xA, m.yB - m.yA);
  enter(B, iA, m.E, m.xA - m.xB, m.yA - m.yB);
}

// Every cell becomes the least (value of a cell + squared distance in cells
// to it) over all cells of the map.
inline std::vector<float> distanceTransform(const std::vector<float>& map, int width, int height) {
  std::vector<float> result(map.size());
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      float best = map[x + width * y];
      for (int py = 0; py < height; py++)
        for (int px = 0; px < width; px++) {
          const float d = static_cast<float>((x - px) * (x - px) + (y - py) * (y - py)) + map[px + width * py];
          best = std::min(best, d);
        }
      result[x + width * y] = best;
    }
  return result;
}

// The run's settings that the graph construction reads.
struct Run {
  int xSize, ySize, step, sequenceLength;
};

// The graph as built: edges in insertion order (lower vertex first), their
// weights, and the status text written.
struct BuiltGraph {
  std::size_t vertices = 0;
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  std::vector<double> weights;
  std::string status;
  std::vector<double> takenShares;  // share of the total length taken after each batch
};

inline BuiltGraph buildGraph(std::vector<CTrack>& tracks, const std::vector<char>& admitted, float p, const Run& run) {
  BuiltGraph out;
  std::ostringstream status;
  const int trackCount = static_cast<int>(tracks.size());
  out.vertices = tracks.size();

  for (int i = 0; i < trackCount; i++)
    for (int j = i + 1; j < trackCount; j++)
      if (admitted[i] && admitted[j]) nearestNeighbours(tracks[i], tracks[j], i, j);
  status << "neirest spatial neighbors of each track computed...\n";

  struct Item {
    int track;
    float score;
  };
  std::vector<Item> waiting;
  int totalLength = 0;
  for (int i = 0; i < trackCount; i++)
    if (admitted[i]) {
      waiting.push_back({i, tracks[i].mVariation.back()});
      totalLength += count(tracks[i]);
    }
  status << "score by length computed...\n";

  const int width = run.xSize / run.step + 1, height = run.ySize / run.step + 1;
  std::vector<std::vector<float>> maps(run.sequenceLength + 1, std::vector<float>(width * height, 1e20f));
  const float invStep = 1.0f / static_cast<float>(run.step);
  auto cell = [&](const CTrack& X, int k) -> float& {
    const int cx = static_cast<int>(X.mPositionX[k] * invStep), cy = static_cast<int>(X.mPositionY[k] * invStep);
    return maps[first(X) + k][cx + width * cy];
  };
  std::vector<int> taken;
  int takenLength = 0, edgeCounter = 0;

  auto tryPair = [&](int i, int j) {
    bool listed = false;
    for (int s = 0; s < tracks[i].mNeighbour.size(); s++) listed = listed || tracks[i].mNeighbour(s) == j;
    if (!((count(tracks[i]) >= 4 && count(tracks[j]) >= 4) || listed)) return;
    const float d = affinity(tracks[i], tracks[j], p).value;
    if (d > 0.0f) {
      out.edges.push_back({std::min(i, j), std::max(i, j)});
      out.weights.push_back(d);
      tracks[i].mLabel = tracks[j].mLabel = 0;
      edgeCounter += 2;
    }
  };

  do {
    // Descending score; equal scores by ascending trajectory, the order that
    // CTrackItem fixes.
    std::sort(waiting.begin(), waiting.end(), [](const Item& a, const Item& b) {
      return a.score != b.score ? a.score > b.score : a.track < b.track;
    });
    const std::size_t m = waiting.size();
    const std::size_t batch = m / 4 == 0 ? m : m / 4;
    for (std::size_t a = 0; a < batch; a++) {
      for (std::size_t b = a + 1; b < batch; b++) tryPair(waiting[a].track, waiting[b].track);
      for (int j : taken) tryPair(waiting[a].track, j);
    }
    for (std::size_t a = 0; a < batch; a++) {
      const CTrack& X = tracks[waiting[a].track];
      taken.push_back(waiting[a].track);
      takenLength += count(X);
      for (int k = 0; k < count(X); k++) cell(X, k) = 0.0f;
    }
    for (int f = 0; f < run.sequenceLength; f++) maps[f] = distanceTransform(maps[f], width, height);
    // The order the waiting ones are left in does not matter: the next sort
    // decides it alone.
    waiting.erase(waiting.begin(), waiting.begin() + batch);
    for (Item& item : waiting) {
      const CTrack& X = tracks[item.track];
      float score = 0.0f;
      for (int k = 0; k < count(X); k++) score += cell(X, k) * X.mVariation.back();
      item.score = score;
    }
    status << " " << edgeCounter;
    out.takenShares.push_back(static_cast<double>(takenLength) / totalLength);
  } while (0.95 * totalLength > static_cast<double>(takenLength));

  for (const Item& item : waiting) tracks[item.track].mLabel = -1;
  out.status = status.str();
  return out;
}

// The multicut cost of an affinity w.
inline double cost(double w) { return std::log(std::max(w, 0.001) / std::max(1.0 - w, 0.001)); }

// Splits the trajectories labelled `level` along the multicut of the edges
// among them and dissolves the segments that are too small; appends the
// status lines to `status` and the solver's table to `table`.
inline void split(int level, std::vector<CTrack>& tracks, int& regionNo,
                  const std::vector<std::pair<std::size_t, std::size_t>>& edges, const std::vector<double>& weights,
                  std::string& status, std::string& table) {
  std::ostringstream log;
  std::vector<int> local(tracks.size(), -1);
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < tracks.size(); i++)
    if (tracks[i].mLabel == level) {
      local[i] = static_cast<int>(selected.size());
      selected.push_back(i);
    }
  KernighanLinReference::EdgeList subEdges;
  std::vector<double> costs;
  for (std::size_t e = 0; e < edges.size(); e++)
    if (local[edges[e].first] >= 0 && local[edges[e].second] >= 0) {
      subEdges.push_back({static_cast<std::size_t>(local[edges[e].first]),
                          static_cast<std::size_t>(local[edges[e].second])});
      costs.push_back(cost(weights[e]));
    }
  const KernighanLinReference::Graph sub(selected.size(), subEdges);
  log << "no edges " << subEdges.size() << " no nodes " << selected.size() << "\n";
  log << "Before Multi-Cut.\n";
  std::vector<char> labels(subEdges.size(), 0);
  table += KernighanLinReference::multicut(sub, costs, labels, false, 160000, 100, 1e-6);
  log << "After Multi-Cut.\n";

  std::vector<std::size_t> component;
  const std::size_t numLabels = std::max<std::size_t>(KernighanLinReference::components(sub, labels, component), 1);
  for (std::size_t v = 0; v < selected.size(); v++)
    tracks[selected[v]].mLabel = component[v] == 0 ? level : regionNo + static_cast<int>(component[v]) - 1;
  regionNo += static_cast<int>(numLabels) - 1;
  log << regionNo << "\n";

  auto dissolve = [&](bool (*keep)(const std::vector<CTrack>&, int)) {
    int r = 0;
    while (r < regionNo) {
      if (keep(tracks, r)) {
        r++;
        continue;
      }
      for (CTrack& X : tracks)
        if (X.mLabel == r) X.mLabel = -1;
      if (r < regionNo - 1)
        for (CTrack& X : tracks)
          if (X.mLabel == regionNo - 1) X.mLabel = r;
      regionNo--;
    }
  };
  dissolve([](const std::vector<CTrack>& all, int r) {
    int members = 0;
    for (const CTrack& X : all) members += X.mLabel == r;
    return members >= 3;
  });
  log << regionNo << "\n";
  dissolve([](const std::vector<CTrack>& all, int r) {
    int s = 0;
    for (const CTrack& X : all)
      if (X.mLabel == r) s = static_cast<int>(s + std::sqrt(static_cast<double>(count(X))));
    return s >= 10;
  });
  status += log.str();
}

// The whole segmentation: admission, graph, multicut and removal. Returns
// the number of segments.
inline int segment(std::vector<CTrack>& tracks, float p, const Run& run, std::string& status, std::string& table) {
  std::vector<char> admitted(tracks.size(), 1);
  for (std::size_t i = 0; i < tracks.size(); i++) {
    tracks[i].mLabel = -1;
    if (tracks[i].mPositionX.empty()) admitted[i] = 0;
  }
  status += "Compute Graph\n";
  const BuiltGraph graph = buildGraph(tracks, admitted, p, run);
  std::ostringstream line;
  line << graph.status << "Computed Graph with " << graph.vertices << " vertices and " << graph.edges.size()
       << " edges\nCompute optimal Multicut\n";
  status += line.str();
  int regionNo = 1;
  split(0, tracks, regionNo, graph.edges, graph.weights, status, table);
  return regionNo;
}

}  // namespace AffinityReference

#endif
