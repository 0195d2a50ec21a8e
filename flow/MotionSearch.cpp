// Coarse-to-fine search for the admissible displacement range of a frame
// pair, and the clustering of accepted matches by their displacements.
#include "flow/CMatching.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "flow/DescriptorMatching.h"

namespace {

// Extremes of the accepted displacements. The starting values are the
// usual sentinels; `count` says whether anything was accepted at all.
struct DisplacementExtremes {
  int minDx = 10000, maxDx = -10000, minDy = 10000, maxDy = -10000;
  int count = 0;

  void add(const CMatch& m) {
    const int dx = m.matchX - m.x;
    const int dy = m.matchY - m.y;
    minDx = std::min(minDx, dx);
    maxDx = std::max(maxDx, dx);
    minDy = std::min(minDy, dy);
    maxDy = std::max(maxDy, dy);
    count++;
  }
};

int checkedExtent(std::int64_t extent) {
  if (extent > INT_MAX) throw std::length_error("displacement range does not fit in 32 bits");
  return static_cast<int>(extent);
}

// The next range and mask from the accepted records of a stage: the
// extremes widened by `widening` on every side, and every accepted
// displacement admitting the (2 widening + 1)^2 square around it.
void narrowRange(const std::vector<CMatch>& grid, int widening, int& dxMin, int& dyMin, int& dxMax, int& dyMax,
                 CMatrix<bool>& motionMask) {
  DisplacementExtremes extremes;
  for (const CMatch& m : grid)
    if (!m.rejected) extremes.add(m);
  dxMin = extremes.minDx - widening;
  dxMax = extremes.maxDx + widening;
  dyMin = extremes.minDy - widening;
  dyMax = extremes.maxDy + widening;
  if (extremes.count == 0) {
    // The empty range: minima above maxima and no mask cell at all, never a
    // mask sized from the sentinels.
    motionMask.setSize(0, 0);
    return;
  }
  const int coreWidth = checkedExtent(static_cast<std::int64_t>(extremes.maxDx) - extremes.minDx + 1);
  const int coreHeight = checkedExtent(static_cast<std::int64_t>(extremes.maxDy) - extremes.minDy + 1);
  // Accepted displacements relative to the extremes' minima, each once.
  CMatrix<bool> accepted(coreWidth, coreHeight, false);
  for (const CMatch& m : grid)
    if (!m.rejected) accepted(m.matchX - m.x - extremes.minDx, m.matchY - m.y - extremes.minDy) = true;
  motionMask.setSize(checkedExtent(static_cast<std::int64_t>(coreWidth) + 2 * widening),
                     checkedExtent(static_cast<std::int64_t>(coreHeight) + 2 * widening));
  motionMask.fill(false);
  // A core cell (cx, cy) sits at (cx + widening, cy + widening) of the mask;
  // its square spans (cx .. cx + 2 widening) in both directions.
  for (int cy = 0; cy < coreHeight; cy++)
    for (int cx = 0; cx < coreWidth; cx++) {
      if (!accepted(cx, cy)) continue;
      for (int y = cy; y <= cy + 2 * widening; y++)
        for (int x = cx; x <= cx + 2 * widening; x++) motionMask(x, y) = true;
    }
}

}  // namespace

void CMatching::findMotions(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                            const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1,
                            const CMatrix<float>& hogEnergy2, const CMatrix<float>& cornerMap, float meanCorner,
                            int& dxMin, int& dyMin, int& dxMax, int& dyMax, CMatrix<bool>& motionMask) {
  const NDescriptorMatching::Frames frames(image1, image2, hog1, hog2, hogEnergy1, hogEnergy2);
  NDescriptorMatching::findMotions(frames, cornerMap, meanCorner, dxMin, dyMin, dxMax, dyMax, motionMask);
}

void NDescriptorMatching::findMotions(const Frames& frames, const CMatrix<float>& cornerMap, float meanCorner,
                                      int& dxMin, int& dyMin, int& dxMax, int& dyMax, CMatrix<bool>& motionMask) {
  const int width = frames.width();
  const int height = frames.height();

  // Initial spacing: the smallest power of two g with 20 g >= W (1 up to
  // W = 20).
  int spacing = 1;
  for (std::int64_t length = 20; length < width; length *= 2) spacing *= 2;

  // The vertical bound also comes from the width.
  const int r = static_cast<int>(0.3 * static_cast<double>(width));
  dxMin = dyMin = -r;
  dxMax = dyMax = r;
  motionMask.setSize(2 * r + 1, 2 * r + 1);
  motionMask.fill(true);

  const double cornerThreshold = 0.5 * static_cast<double>(meanCorner);
  std::vector<CMatch> grid;  // the strong corners of one stage
  while (spacing >= 8) {
    grid.clear();
    for (int y = 4; y < height - 4; y += spacing)
      for (int x = 4; x < width - 4; x += spacing) {
        if (cornerThreshold > static_cast<double>(cornerMap(x, y))) continue;
        grid.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
      }
    hogMatching(grid, frames, dxMin, dyMin, dxMax, dyMax, motionMask);
    const int widening = spacing / 2;
    narrowRange(grid, widening, dxMin, dyMin, dxMax, dyMax, motionMask);
    spacing = widening;
  }
}

bool buildGraph(std::vector<CMatch>& matches, std::vector<int>& indices, CMatrix<std::vector<unsigned int>>& bins,
                std::vector<int>& nodes, std::vector<std::vector<CEdge>>& graph) {
  if (indices.empty()) return false;
  DisplacementExtremes extremes;
  for (int i : indices) extremes.add(matches[i]);
  if (extremes.maxDx < extremes.minDx || extremes.maxDy < extremes.minDy) return false;

  const int binWidth = checkedExtent(static_cast<std::int64_t>(extremes.maxDx) - extremes.minDx + 1);
  const int binHeight = checkedExtent(static_cast<std::int64_t>(extremes.maxDy) - extremes.minDy + 1);
  bins.setSize(binWidth, binHeight);
  for (int i : indices) {
    const CMatch& m = matches[i];
    bins(m.matchX - m.x - extremes.minDx, m.matchY - m.y - extremes.minDy).push_back(static_cast<unsigned int>(i));
  }

  // Lists of this graph start after whatever the caller's graph held.
  const int base = static_cast<int>(graph.size());
  nodes.clear();
  for (int cell = 0; cell < bins.size(); cell++) {
    if (bins[cell].empty()) continue;
    nodes.push_back(cell);
    graph.emplace_back();
  }

  // Cell coordinates relative to the smallest displacement, and the
  // normaliser cx^2 + cy^2 + 4 of each node, all in float.
  const int count = static_cast<int>(nodes.size());
  std::vector<float> cx(count), cy(count), norm(count);
  for (int j = 0; j < count; j++) {
    cx[j] = static_cast<float>(nodes[j] % binWidth);
    cy[j] = static_cast<float>(nodes[j] / binWidth);
    norm[j] = cx[j] * cx[j] + cy[j] * cy[j] + 4.0f;
  }
  for (int j = 0; j < count; j++)
    for (int k = j + 1; k < count; k++) {
      const float ex = cx[j] - cx[k];
      const float ey = cy[j] - cy[k];
      const float exponent = -(ex * ex + ey * ey) / std::min(norm[j], norm[k]);
      const float affinity = static_cast<float>(std::exp(static_cast<double>(exponent)));
      if (!(static_cast<double>(affinity) > 0.001)) continue;
      const std::size_t records = bins[nodes[j]].size() * bins[nodes[k]].size();
      const float weight = affinity * static_cast<float>(records);
      graph[base + j].push_back(CEdge{base + k, weight});
      graph[base + k].push_back(CEdge{base + j, weight});
    }
  return true;
}

void CMatching::fastOneFrameClustering(std::vector<CMatch>& matches) {
  std::vector<int> remaining;  // indices of the records without a cluster yet
  for (int i = 0; i < static_cast<int>(matches.size()); i++)
    if (!matches[i].rejected) remaining.push_back(i);
  const double minimumRemoved = 0.025 * static_cast<double>(matches.size());
  int label = 0;
  int removed = 0;
  do {
    CMatrix<std::vector<unsigned int>> bins;  // record indices per displacement cell
    std::vector<int> nodes;                   // raster indices of the non-empty cells
    std::vector<std::vector<CEdge>> graph;    // affinities between the non-empty cells
    if (buildGraph(matches, remaining, bins, nodes, graph)) {
      CVector<float> v;
      lanczos(graph, v);
      for (int j = 0; j < static_cast<int>(nodes.size()); j++)
        if (static_cast<double>(v[j]) > 0.01)
          for (unsigned int i : bins[nodes[j]]) matches[i].cluster = label;
      const std::size_t before = remaining.size();
      remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                     [&matches](int i) { return matches[i].cluster >= 0; }),
                      remaining.end());
      removed = static_cast<int>(before - remaining.size());
      label++;
    }
  } while (!remaining.empty() && static_cast<double>(removed) > minimumRemoved);
  // A last cluster too small to count is undone.
  if (!(static_cast<double>(removed) > minimumRemoved))
    for (CMatch& m : matches)
      if (m.cluster == label - 1) m.cluster = -1;
}
