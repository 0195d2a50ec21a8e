// Motion range search (stages by width, narrowing to the accepted
// displacements, the empty range of unrelated frames) and the clustering of
// matches by displacement.
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "numeric/NFilter.h"
#include "tests/flow/FlowTestSupport.h"

namespace motion_search_test {

// A frame of smoothed noise; `shiftOf` gives, per row, how far the content
// of that row has moved to the right. `low`, `high` set the grey range.
CTensor<float> frame(int width, int height, std::uint32_t salt, const std::function<int(int)>& shiftOf,
                     float low = 0.0f, float high = 255.0f) {
  CTensor<float> image(width, height, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        image(x, y, k) = low + (high - low) / 255.0f * hashNoise(x - shiftOf(y), y, k, salt);
  NFilter::recursiveSmoothX(image, 0.8f);
  NFilter::recursiveSmoothY(image, 0.8f);
  return image;
}

int still(int) { return 0; }

struct Pair {
  CTensor<float> image1, image2, hog1, hog2;
  CMatrix<float> energy1, energy2;
};

Pair pair(const CTensor<float>& image1, const CTensor<float>& image2) {
  Pair p{image1, image2, {}, {}, {}, {}};
  CMatching::computeHOG(p.image1, p.hog1);
  CMatching::computeHOG(p.image2, p.hog2);
  p.energy1 = energyOf(p.hog1);
  p.energy2 = energyOf(p.hog2);
  return p;
}

struct Range {
  int dxMin, dyMin, dxMax, dyMax;
  CMatrix<bool> mask;
};

// Corner strengths chosen by the test: 1 where `strong` holds, 0 elsewhere,
// with mean 1, so exactly the chosen points take part.
Range search(const Pair& p, const std::function<bool(int, int)>& strong) {
  CMatrix<float> corners(p.image1.xSize(), p.image1.ySize());
  for (int y = 0; y < corners.ySize(); y++)
    for (int x = 0; x < corners.xSize(); x++) corners(x, y) = strong(x, y) ? 1.0f : 0.0f;
  Range r;
  CMatching::findMotions(p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, corners, 1.0f, r.dxMin, r.dyMin,
                         r.dxMax, r.dyMax, r.mask);
  return r;
}

void expectFull(const Range& r, int dxMin, int dyMin, int dxMax, int dyMax) {
  EXPECT_EQ(r.dxMin, dxMin);
  EXPECT_EQ(r.dyMin, dyMin);
  EXPECT_EQ(r.dxMax, dxMax);
  EXPECT_EQ(r.dyMax, dyMax);
  ASSERT_EQ(r.mask.xSize(), dxMax - dxMin + 1);
  ASSERT_EQ(r.mask.ySize(), dyMax - dyMin + 1);
  for (int i = 0; i < r.mask.size(); i++) ASSERT_TRUE(r.mask[i]) << i;
}

void expectEmpty(const Range& r) {
  EXPECT_GT(r.dxMin, r.dxMax);
  EXPECT_GT(r.dyMin, r.dyMax);
  EXPECT_EQ(r.mask.size(), 0);
}

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The first stage's spacing g0 shows in which grid points are searched: with
// strong corners only on the points of spacing s that no coarser grid holds
// (x - 4 an odd multiple of s), the first stage finds something exactly when
// g0 <= s. Up to a width of 80 no stage runs at all.
TEST(FindMotions, StagesByWidth) {
  const int height = 24;
  struct Case {
    int width;
    int firstSpacing;
  } cases[] = {{20, 1}, {21, 2}, {40, 2}, {41, 4}, {80, 4}, {81, 8},
               {100, 8}, {160, 8}, {161, 16}, {320, 16}, {321, 32}, {640, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    const Pair identical = pair(frame(c.width, height, 1, still), frame(c.width, height, 1, still));
    if (c.firstSpacing < 8) {
      // No stage: the initial range from the width, every displacement
      // admissible, even for frames that have nothing in common.
      const int r = static_cast<int>(0.3 * c.width);
      expectFull(search(identical, [](int, int) { return true; }), -r, -r, r, r);
      const Pair unrelated = pair(frame(c.width, height, 1, still, 0, 60), frame(c.width, height, 2, still, 190, 255));
      expectFull(search(unrelated, [](int, int) { return true; }), -r, -r, r, r);
      continue;
    }
    for (int s = 8; s <= 32; s *= 2) {
      SCOPED_TRACE("corners on spacing " + std::to_string(s));
      auto onlyAt = [s](int x, int y) { return y == 4 && (x - 4) % s == 0 && ((x - 4) / s) % 2 == 1; };
      if (4 + s >= c.width - 4) continue;  // no such point in the frame
      const Range r = search(identical, onlyAt);
      if (c.firstSpacing <= s)
        expectFull(r, -4, -4, 4, 4);  // the last stage always has spacing 8
      else
        expectEmpty(r);
    }
  }
}

TEST(FindMotions, NarrowsToTheShiftWidenedByFour) {
  const int w = 100, h = 48;
  for (int dx : {-9, 0, 13})
    for (int dy : {-5, 6}) {
      SCOPED_TRACE(std::to_string(dx) + ", " + std::to_string(dy));
      const CTensor<float> image1 = frame(w, h, 3, still);
      // The texture moved by (dx, dy): sample row y - dy of the first frame's
      // texture, moved by dx.
      CTensor<float> image2(w, h, 3);
      {
        CTensor<float> big(w, h + 20, 3);
        for (int k = 0; k < 3; k++)
          for (int y = 0; y < h + 20; y++)
            for (int x = 0; x < w; x++) big(x, y, k) = hashNoise(x - dx, y - 10 - dy, k, 3);
        NFilter::recursiveSmoothX(big, 0.8f);
        NFilter::recursiveSmoothY(big, 0.8f);
        for (int k = 0; k < 3; k++)
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) image2(x, y, k) = big(x, y + 10, k);
      }
      const Pair p = pair(image1, image2);
      // Grid points whose match lies well inside the second frame.
      auto inside = [&](int x, int y) {
        return x >= 12 && x < w - 12 && y >= 12 && y < h - 12 && x + dx >= 12 && x + dx < w - 12 && y + dy >= 12 &&
               y + dy < h - 12;
      };
      expectFull(search(p, inside), dx - 4, dy - 4, dx + 4, dy + 4);
    }
}

TEST(FindMotions, TwoDisplacementsAdmitTwoSquares) {
  const int w = 100, h = 48;
  // Rows from 24 down moved 20 to the right; the rows above stay.
  auto shift = [](int y) { return y >= 24 ? 20 : 0; };
  const Pair p = pair(frame(w, h, 8, still), frame(w, h, 8, shift));
  // Grid rows 4 and 12 see only still rows, row 36 only moved ones.
  auto chosen = [](int x, int y) { return ((y == 4 || y == 12) && x >= 12 && x < 88) || (y == 36 && x >= 12 && x < 60); };
  const Range r = search(p, chosen);
  EXPECT_EQ(r.dxMin, -4);
  EXPECT_EQ(r.dxMax, 24);
  EXPECT_EQ(r.dyMin, -4);
  EXPECT_EQ(r.dyMax, 4);
  ASSERT_EQ(r.mask.xSize(), 29);
  ASSERT_EQ(r.mask.ySize(), 9);
  for (int b = 0; b < 9; b++)
    for (int a = 0; a < 29; a++) {
      const int dx = a - 4;
      EXPECT_EQ(r.mask(a, b), dx <= 4 || dx >= 16) << "dx " << dx;
    }
}

TEST(FindMotions, UnrelatedFramesGiveAnEmptyRangeThatRejectsEverything) {
  const int w = 96, h = 72;
  // Dark and bright frames: the colour test fails everywhere.
  const Pair p = pair(frame(w, h, 4, still, 0, 60), frame(w, h, 5, still, 190, 255));
  const long before = peakResidentKilobytes();
  const Range r = search(p, [](int, int) { return true; });
  expectEmpty(r);

  std::vector<CMatch> dense;
  for (int y = 8; y < h - 8; y += 4)
    for (int x = 8; x < w - 8; x += 4) dense.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
  CMatching::hogMatching(dense, p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, r.dxMin, r.dyMin, r.dxMax,
                         r.dyMax, r.mask);
  for (const CMatch& m : dense) EXPECT_TRUE(m.rejected);
  // The reflected range of the backward direction is empty as well.
  CMatching::hogMatching(dense, p.image2, p.image1, p.hog2, p.hog1, p.energy2, p.energy1, -r.dxMax, -r.dyMax, -r.dxMin,
                         -r.dyMin, r.mask);
  // A mask sized from the extremes' start values would take hundreds of
  // megabytes.
  EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024);
}

// ---- Plain reference of the search ---------------------------------------

// findMotions written from its steps, with hogMatching (checked on its own
// against a brute-force matcher) as the building block of every stage. An
// empty range leaves its mask unspecified; the reference then leaves it
// empty.
Range referenceSearch(const Pair& p, const CMatrix<float>& corners, float meanCorner) {
  const int w = p.hog1.xSize(), h = p.hog1.ySize();
  int g = 1;
  for (int length = 20; length < w; length *= 2) g *= 2;
  const int r0 = static_cast<int>(0.3 * static_cast<double>(w));
  Range r{-r0, -r0, r0, r0, CMatrix<bool>(2 * r0 + 1, 2 * r0 + 1, true)};
  while (g >= 8) {
    std::vector<CMatch> grid;
    for (int y = 4; y < h - 4; y += g)
      for (int x = 4; x < w - 4; x += g)
        if (!(0.5 * static_cast<double>(meanCorner) > static_cast<double>(corners(x, y))))
          grid.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
    CMatching::hogMatching(grid, p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, r.dxMin, r.dyMin, r.dxMax,
                           r.dyMax, r.mask);
    int minDx = 10000, minDy = 10000, maxDx = -10000, maxDy = -10000;
    for (const CMatch& m : grid) {
      if (m.rejected) continue;
      minDx = std::min(minDx, m.matchX - m.x);
      maxDx = std::max(maxDx, m.matchX - m.x);
      minDy = std::min(minDy, m.matchY - m.y);
      maxDy = std::max(maxDy, m.matchY - m.y);
    }
    const int f = g / 2;
    r.dxMin = minDx - f;
    r.dxMax = maxDx + f;
    r.dyMin = minDy - f;
    r.dyMax = maxDy + f;
    if (r.dxMin > r.dxMax) {
      r.mask = CMatrix<bool>(0, 0);
    } else {
      CMatrix<bool> hit(r.dxMax - r.dxMin + 1, r.dyMax - r.dyMin + 1, false);
      for (const CMatch& m : grid)
        if (!m.rejected) hit(m.matchX - m.x - r.dxMin, m.matchY - m.y - r.dyMin) = true;
      // Every cell within f columns and f rows of an accepted displacement.
      r.mask = CMatrix<bool>(hit.xSize(), hit.ySize(), false);
      for (int b = 0; b < hit.ySize(); b++)
        for (int a = 0; a < hit.xSize(); a++)
          for (int j = std::max(0, b - f); j <= std::min(hit.ySize() - 1, b + f) && !r.mask(a, b); j++)
            for (int i = std::max(0, a - f); i <= std::min(hit.xSize() - 1, a + f); i++)
              if (hit(i, j)) {
                r.mask(a, b) = true;
                break;
              }
    }
    g = f;
  }
  return r;
}

// Frames of vertical bands 24 px wide, each moving by its own
// displacement, so that which grid points of a band take part decides
// whether its displacement enters the range and the mask.
Pair bands(int w, int h, std::uint32_t salt) {
  const int shift[][2] = {{0, 0}, {5, -3}, {-7, 2}, {4, 4}, {3, -6}, {-10, -1}, {2, 0}, {-2, 5}};
  CTensor<float> image1(w, h, 3), image2(w, h, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        image1(x, y, k) = hashNoise(x, y, k, salt);
        const int* s = shift[(x / 24) % 8];
        image2(x, y, k) = hashNoise(x - s[0], y - s[1], k, salt);
      }
  for (CTensor<float>* image : {&image1, &image2}) {
    NFilter::recursiveSmoothX(*image, 0.8f);
    NFilter::recursiveSmoothY(*image, 0.8f);
  }
  return pair(image1, image2);
}

// Corner strengths by band around the stage threshold, half the mean 2:
// exactly 1 (kept), the float just below 1 and 0.8 (dropped), 1.1 and 3
// (kept). The first band is strong only on the last grid row (y >= h - 5),
// the last band only on the last grid column (x >= w - 12), so that the
// grid's extent shows too.
CMatrix<float> cornersAroundTheThreshold(int w, int h) {
  const float byBand[] = {0.0f, 1.0f, std::nextafter(1.0f, 0.0f), 0.8f, 1.1f, 3.0f};
  CMatrix<float> corners(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int band = x / 24;
      float value = byBand[band % 6];
      if (band % 6 == 0) value = y >= h - 5 ? 3.0f : 0.0f;
      if (band == (w - 1) / 24) value = x >= w - 12 ? 3.0f : 0.0f;
      corners(x, y) = value;
    }
  return corners;
}

TEST(FindMotions, AgreesWithThePlainSearch) {
  struct Case {
    const char* what;
    int w, h;
    bool unrelated;
  } cases[] = {
      {"no stage", 80, 41, false},
      {"one stage", 96, 41, false},
      {"two stages", 168, 41, false},
      {"two stages, nothing accepted", 168, 41, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pair p = c.unrelated ? pair(frame(c.w, c.h, 4, still, 0, 60), frame(c.w, c.h, 5, still, 190, 255))
                               : bands(c.w, c.h, 9);
    const CMatrix<float> corners = cornersAroundTheThreshold(c.w, c.h);
    Range actual;
    CMatching::findMotions(p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, corners, 2.0f, actual.dxMin,
                           actual.dyMin, actual.dxMax, actual.dyMax, actual.mask);
    const Range expected = referenceSearch(p, corners, 2.0f);
    EXPECT_EQ(actual.dxMin, expected.dxMin);
    EXPECT_EQ(actual.dyMin, expected.dyMin);
    EXPECT_EQ(actual.dxMax, expected.dxMax);
    EXPECT_EQ(actual.dyMax, expected.dyMax);
    if (c.unrelated) {
      // The extremes' start values widened by the last spacing's half.
      EXPECT_EQ(actual.dxMin, 10000 - 4);
      EXPECT_EQ(actual.dxMax, -10000 + 4);
      continue;
    }
    ASSERT_EQ(actual.mask.xSize(), expected.mask.xSize());
    ASSERT_EQ(actual.mask.ySize(), expected.mask.ySize());
    int admitted = 0;
    for (int i = 0; i < expected.mask.size(); i++) {
      EXPECT_EQ(actual.mask[i], expected.mask[i]) << "cell " << i;
      admitted += expected.mask[i] ? 1 : 0;
    }
    // A mask with holes: the dilation shows.
    if (c.w > 80) {
      EXPECT_LT(admitted, expected.mask.size());
    }
  }
}

// ---- Match clustering ---------------------------------------------------

CMatch moved(int dx, int dy, bool rejected = false) { return CMatch{50, 50, 50 + dx, 50 + dy, -1, rejected, 1.0f}; }

TEST(BuildGraph, CellsNodesAndAffinities) {
  std::vector<CMatch> matches = {moved(3, 7), moved(4, 7), moved(3, 7), moved(7, 7), moved(3, 8)};
  std::vector<int> indices = {0, 1, 2, 3, 4};
  CMatrix<std::vector<unsigned int>> bins;
  std::vector<int> nodes;
  std::vector<std::vector<CEdge>> graph;
  ASSERT_TRUE(buildGraph(matches, indices, bins, nodes, graph));
  // Displacements 3..7 x 7..8 relative to (3, 7).
  ASSERT_EQ(bins.xSize(), 5);
  ASSERT_EQ(bins.ySize(), 2);
  EXPECT_EQ(bins(0, 0), (std::vector<unsigned int>{0, 2}));
  EXPECT_EQ(bins(1, 0), (std::vector<unsigned int>{1}));
  EXPECT_EQ(bins(4, 0), (std::vector<unsigned int>{3}));
  EXPECT_EQ(bins(0, 1), (std::vector<unsigned int>{4}));
  EXPECT_EQ(nodes, (std::vector<int>{0, 1, 4, 5}));
  ASSERT_EQ(graph.size(), 4u);
  auto weight = [&](int j, int k) {
    for (const CEdge& e : graph[j])
      if (e.node == k) return e.weight;
    return -1.0f;
  };
  // (0,0)-(1,0): exp(-1/4) times 2 x 1 records; (0,0)-(4,0): exp(-16/4) x 2;
  // (1,0)-(4,0): exp(-9/5); (0,0)-(0,1): exp(-1/4) x 2; (4,0)-(0,1):
  // exp(-17/5) = 0.033.
  EXPECT_EQ(weight(0, 1), static_cast<float>(std::exp(-0.25)) * 2.0f);
  EXPECT_EQ(weight(1, 0), weight(0, 1));
  EXPECT_EQ(weight(0, 2), static_cast<float>(std::exp(-4.0)) * 2.0f);
  EXPECT_EQ(weight(1, 2), static_cast<float>(std::exp(static_cast<double>(-9.0f / 5.0f))));
  EXPECT_EQ(weight(0, 3), static_cast<float>(std::exp(-0.25)) * 2.0f);
  EXPECT_EQ(weight(2, 3), static_cast<float>(std::exp(static_cast<double>(-17.0f / 5.0f))));
  for (int j = 0; j < 4; j++) EXPECT_EQ(graph[j].size(), 3u);
}

// The affinity threshold 0.001, bracketed by two edges of the cell (3, 0),
// normaliser 3^2 + 0^2 + 4 = 13: to (11, 5) the exponent is -89/13 and the
// affinity 0.001064, just kept; to (12, 3) it is -90/13 and 0.000985, just
// dropped, although that pair's weight, 2 x 4 records times the affinity,
// would be above 0.001. The cell (0, 0) puts the minimum column at 0.
// Displacements are the cells moved by (-5, 2).
TEST(BuildGraph, AffinityThresholdBetweenTwoNeighbours) {
  struct Cell {
    int cx, cy, records;
  } cells[] = {{11, 5, 3}, {0, 0, 1}, {12, 3, 4}, {3, 0, 2}};
  std::vector<CMatch> matches;
  std::vector<int> indices;
  for (const Cell& c : cells)
    for (int r = 0; r < c.records; r++) {
      indices.push_back(static_cast<int>(matches.size()));
      matches.push_back(moved(c.cx - 5, c.cy + 2));
    }
  CMatrix<std::vector<unsigned int>> bins;
  std::vector<int> nodes;
  std::vector<std::vector<CEdge>> graph;
  ASSERT_TRUE(buildGraph(matches, indices, bins, nodes, graph));
  ASSERT_EQ(bins.xSize(), 13);
  ASSERT_EQ(bins.ySize(), 6);
  // (0, 0), (3, 0), (12, 3), (11, 5) in raster order.
  ASSERT_EQ(nodes, (std::vector<int>{0, 3, 12 + 3 * 13, 11 + 5 * 13}));
  auto affinity = [](float exponent) { return static_cast<float>(std::exp(static_cast<double>(exponent))); };
  // (0, 0)-(3, 0): exp(-9/4) = 0.105, 1 x 2 records; (3, 0)-(11, 5): 2 x 3
  // records; (12, 3)-(11, 5): exp(-5/150) = 0.967, 4 x 3 records. The cell
  // (0, 0) is too far from the last two: exp(-153/4) and exp(-146/4).
  const float nearAbove = affinity(-89.0f / 13.0f);
  const float nearBelow = affinity(-90.0f / 13.0f);
  ASSERT_GT(nearAbove, 0.001f);
  ASSERT_LT(nearBelow, 0.001f);
  ASSERT_GT(2.0f * 4.0f * nearBelow, 0.001f);
  const float w01 = affinity(-9.0f / 4.0f) * 2.0f;
  const float w13 = nearAbove * 6.0f;
  const float w23 = affinity(-5.0f / 150.0f) * 12.0f;
  const std::vector<std::vector<std::pair<int, float>>> expected = {
      {{1, w01}}, {{0, w01}, {3, w13}}, {{3, w23}}, {{1, w13}, {2, w23}}};
  ASSERT_EQ(graph.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); j++) {
    SCOPED_TRACE("node " + std::to_string(j));
    ASSERT_EQ(graph[j].size(), expected[j].size());
    for (std::size_t e = 0; e < expected[j].size(); e++) {
      EXPECT_EQ(graph[j][e].node, expected[j][e].first);
      EXPECT_EQ(graph[j][e].weight, expected[j][e].second);
    }
  }
}

TEST(BuildGraph, NothingOrOneDisplacement) {
  std::vector<CMatch> matches = {moved(-2, 5), moved(-2, 5)};
  CMatrix<std::vector<unsigned int>> bins;
  std::vector<int> nodes = {9};
  std::vector<std::vector<CEdge>> graph;
  std::vector<int> none;
  EXPECT_FALSE(buildGraph(matches, none, bins, nodes, graph));
  EXPECT_TRUE(graph.empty());
  std::vector<int> both = {0, 1};
  ASSERT_TRUE(buildGraph(matches, both, bins, nodes, graph));
  EXPECT_EQ(nodes, std::vector<int>{0});
  ASSERT_EQ(graph.size(), 1u);
  EXPECT_TRUE(graph[0].empty());
}

// Groups of displacements among 80 records, 44 of them rejected (they
// count in N, so 0.025 N = 2):
// - A: (0, 0) x 4, (1, 0) x 3, (0, 1) x 3, strongly tied: the first
//   principal vector lies on it;
// - E: (0, 6) x 20, tied to A only by an affinity of exp(-5) = 0.0067
//   (above 0.001) to (0, 1): its component in the first vector, about
//   0.015, is above 0.01, so it joins A;
// - B: (5, 0) and (6, 0), one record each, weakly tied to A and E: their
//   components, about 0.007 and 0.004, stay below 0.01;
// - C: (20, 10) x 2 and (21, 10), without edges to the others and a
//   smaller eigenvalue than A's;
// - D: (90, 90), one record without any edge.
// Pass 1 labels A and E 0, pass 2 labels C (3 records, more than 2) 1,
// pass 3 labels B 2; its 2 records are not more than 0.025 N, so the loop
// ends there and B goes back to -1. D is never labelled.
//
// The solver starts from a random vector, so each pass's vector comes out
// with either sign; a negated one selects no cell, and the clustering then
// ends with the clusters found so far (a negated pass 3 leaves B at -1 as
// well). Every run must give one of those outcomes; of 64 runs some must
// have had positive vectors throughout (each does with odds of about 1 in
// 8).
TEST(FastOneFrameClustering, LabelsTheGroupsPassByPass) {
  enum Group { A, E, B, C, D, REJECTED };
  struct Record {
    int dx, dy;
    Group group;
  };
  std::vector<Record> records = {{0, 0, A},   {20, 10, C}, {1, 0, A}, {0, 0, REJECTED}, {5, 0, B},  {0, 1, A},
                                 {0, 0, A},   {1, 0, A},   {21, 10, C}, {0, 1, A},     {6, 0, B},  {0, 0, A},
                                 {90, 90, D}, {20, 10, C}, {1, 0, A},   {0, 1, A},     {0, 0, A}};
  for (int i = 0; i < 20; i++) {
    records.push_back({0, 6, E});
    records.push_back({0, 6, REJECTED});
  }
  while (records.size() < 80) records.push_back({3, 0, REJECTED});
  std::vector<CMatch> matches;
  for (const Record& r : records) matches.push_back(moved(r.dx, r.dy, r.group == REJECTED));
  const std::size_t firstA = 0, firstC = 1;

  // Cluster of each group when the clustering stops after `passes` passes
  // with positive vectors.
  auto outcome = [](int passes) {
    std::vector<int> label(REJECTED + 1, -1);
    if (passes >= 1) label[A] = label[E] = 0;
    if (passes >= 2) label[C] = 1;
    return label;
  };
  int complete = 0;
  for (int run = 0; run < 64; run++) {
    std::vector<CMatch> result = matches;
    CMatching::fastOneFrameClustering(result);
    int passes = result[firstA].cluster == -1 ? 0 : result[firstC].cluster == -1 ? 1 : 2;
    const std::vector<int> expected = outcome(passes);
    for (std::size_t i = 0; i < records.size(); i++)
      ASSERT_EQ(result[i].cluster, expected[records[i].group]) << "record " << i << ", run " << run;
    complete += passes == 2 ? 1 : 0;
  }
  EXPECT_GT(complete, 0) << "no run found both clusters";

  std::vector<CMatch> rejectedOnly = {moved(1, 1, true), moved(2, 2, true)};
  CMatching::fastOneFrameClustering(rejectedOnly);
  for (const CMatch& m : rejectedOnly) EXPECT_EQ(m.cluster, -1);
}

}  // namespace motion_search_test
