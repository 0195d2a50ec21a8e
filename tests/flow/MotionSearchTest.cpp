// Motion range search (stages by width, narrowing to the accepted
// displacements, the empty range of unrelated frames) and the clustering of
// matches by displacement.
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "numeric/NFilter.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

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

TEST(FastOneFrameClustering, LabelsWholeDisplacementGroups) {
  // A wide group around (30, 0) (strong mutual affinities) and a smaller one
  // around (0, 0), far apart; rejected records stay out.
  std::vector<CMatch> matches;
  for (int i = 0; i < 12; i++) matches.push_back(moved(30 + i % 3, 0));
  for (int i = 0; i < 6; i++) matches.push_back(moved(i % 2, 0));
  matches.push_back(moved(30, 0, true));
  CMatching::fastOneFrameClustering(matches);
  std::set<int> labels;
  for (std::size_t i = 0; i < matches.size(); i++) {
    const CMatch& m = matches[i];
    if (m.rejected) {
      EXPECT_EQ(m.cluster, -1);
      continue;
    }
    labels.insert(m.cluster);
    // A label never spans both groups; the solver's sign may leave a group
    // without one.
    const bool wide = m.matchX - m.x >= 30;
    for (const CMatch& other : matches) {
      if (!other.rejected && m.cluster >= 0 && other.cluster == m.cluster) {
        EXPECT_EQ(other.matchX - other.x >= 30, wide);
      }
    }
    // The first eigenvector lies on the strongly tied wide group.
    if (m.cluster == 0) {
      EXPECT_TRUE(wide);
    }
  }
  EXPECT_LE(labels.size(), 3u);

  std::vector<CMatch> rejectedOnly = {moved(1, 1, true), moved(2, 2, true)};
  CMatching::fastOneFrameClustering(rejectedOnly);
  for (const CMatch& m : rejectedOnly) EXPECT_EQ(m.cluster, -1);
}

}  // namespace
