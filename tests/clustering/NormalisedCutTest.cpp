#include "clustering/CGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Graph = std::vector<std::vector<CEdge>>;

void addEdge(Graph& g, int i, int j, float w) {
  g[i].push_back({j, w});
  g[j].push_back({i, w});
}

struct Lcg {
  unsigned state;
  float uniform() {  // in [0, 1)
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xffff) / 65536.0f;
  }
};

// Dense blocks of the given sizes (weights 0.5..1.5, so that no eigenvalue
// repeats), consecutive blocks joined by a few edges of weight `link`.
Graph blocks(const std::vector<int>& sizes, float link, unsigned seed = 1) {
  int n = 0;
  for (int s : sizes) n += s;
  Graph g(n);
  Lcg lcg{seed};
  int first = 0;
  for (std::size_t b = 0; b < sizes.size(); b++) {
    for (int i = first; i < first + sizes[b]; i++)
      for (int j = i + 1; j < first + sizes[b]; j++) addEdge(g, i, j, 0.5f + lcg.uniform());
    if (b + 1 < sizes.size())
      for (int l = 0; l < 3; l++) addEdge(g, first + l, first + sizes[b] + l, link * (1.0f + static_cast<float>(l)));
    first += sizes[b];
  }
  return g;
}

CVector<bool> allMasked(const Graph& g) {
  CVector<bool> mask(static_cast<int>(g.size()));
  mask.fill(true);
  return mask;
}

// The entries of one vector for nodes 0..nodeCount-1 (all by default) share
// a sign inside a block and the signs differ between the two blocks.
void expectSignSeparates(const CMatrix<float>& vectors, int column, int firstBlockSize, int nodeCount = -1) {
  if (nodeCount < 0) nodeCount = vectors.xSize();
  float sign = vectors(0, column) > 0 ? 1.0f : -1.0f;
  for (int c = 0; c < nodeCount; c++) {
    float expected = c < firstBlockSize ? sign : -sign;
    EXPECT_GT(vectors(c, column) * expected, 0.0f) << "node " << c;
  }
}

}  // namespace

TEST(NormalisedCut, FirstVectorSeparatesTwoWeaklyLinkedBlocks) {
  Graph g = blocks({60, 61}, 0.01f);
  CVector<bool> mask = allMasked(g);
  CMatrix<float> vectors;
  CVector<float> values;
  ncut(g, mask, vectors, values, 0);
  // Only the weak cut gives an eigenvalue below 0.2.
  ASSERT_EQ(vectors.xSize(), 121);
  ASSERT_EQ(vectors.ySize(), 1);
  ASSERT_EQ(values.size(), 1);
  expectSignSeparates(vectors, 0, 60);
  EXPECT_GT(values(0), 1.0f / std::sqrt(0.2f));
}

TEST(NormalisedCut, MinCountFixesTheCount) {
  Graph g = blocks({60, 61}, 0.01f);
  CVector<bool> mask = allMasked(g);
  struct Case {
    int minCount;
    int count;
  };
  for (Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{7, 7}, Case{99, 99}}) {
    CMatrix<float> vectors;
    CVector<float> values;
    ncut(g, mask, vectors, values, c.minCount);
    EXPECT_EQ(vectors.ySize(), c.count) << "minCount " << c.minCount;
    EXPECT_EQ(values.size(), c.count) << "minCount " << c.minCount;
    if (vectors.ySize() > 0) expectSignSeparates(vectors, 0, 60);
  }
}

TEST(NormalisedCut, EmbeddingSolvesTheNormalisedEigenproblem) {
  // Two blocks, one edge of negative weight inside the first, an extra node
  // whose only neighbours are unmasked (degree 0 in the subgraph), and three
  // unmasked nodes joined strongly to masked ones.
  Graph g = blocks({60, 60}, 0.05f, 7);
  for (CEdge& e : g[3])
    if (e.node == 8) e.weight = -1.5f;
  for (CEdge& e : g[8])
    if (e.node == 3) e.weight = -1.5f;
  int isolated = static_cast<int>(g.size());
  g.resize(g.size() + 4);
  for (int u = isolated + 1; u < isolated + 4; u++) {
    addEdge(g, u, isolated, 5.0f);
    addEdge(g, u, u - isolated, 4.0f);
  }
  CVector<bool> mask = allMasked(g);
  for (int u = isolated + 1; u < isolated + 4; u++) mask(u) = false;
  int m = isolated + 1;

  // dinv from |w| over masked neighbours, as the routine defines it.
  std::vector<double> dinv(m);
  for (int c = 0; c < m; c++) {
    float deg = 0.0f;
    for (const CEdge& e : g[c])
      if (mask(e.node)) deg = static_cast<float>(deg + std::fabs(static_cast<double>(e.weight)));
    dinv[c] = static_cast<float>(1.0 / std::sqrt(static_cast<double>(deg + 0.001f)));
  }
  EXPECT_NEAR(dinv[isolated], 31.6227766, 1e-4);

  CMatrix<float> vectors;
  CVector<float> values;
  ncut(g, mask, vectors, values, 99);
  ASSERT_EQ(vectors.xSize(), m);
  ASSERT_EQ(vectors.ySize(), 99);
  ASSERT_EQ(values.size(), 99);

  int isolatedColumn = -1;
  double previous = 0.0;
  for (int i = 0; i < 99; i++) {
    double lambda = 1.0 / (static_cast<double>(values(i)) * values(i));
    EXPECT_GE(lambda, previous - 1e-5) << "eigenvalues ascend";
    previous = lambda;
    // z = D^(1/2) * column; (I - D^(-1/2) W D^(-1/2)) z = lambda z with the
    // signed weights.
    std::vector<double> z(m);
    double norm = 0.0;
    for (int c = 0; c < m; c++) {
      z[c] = vectors(c, i) / dinv[c];
      norm += z[c] * z[c];
    }
    EXPECT_NEAR(norm, 1.0, 1e-4) << "vector " << i;
    double residual = 0.0;
    for (int c = 0; c < m; c++) {
      double y = z[c];
      for (const CEdge& e : g[c])
        if (mask(e.node)) y -= e.weight * dinv[c] * dinv[e.node] * z[e.node];
      residual = std::max(residual, std::fabs(y - lambda * z[c]));
    }
    EXPECT_LT(residual, 1e-4) << "vector " << i << ", eigenvalue " << lambda;
    if (std::fabs(vectors(isolated, i)) > 1.0f) isolatedColumn = i;
  }
  // The degree-0 node alone has eigenvalue 1; its column is its unit
  // vector scaled by dinv = 1/sqrt(0.001).
  ASSERT_GE(isolatedColumn, 0);
  EXPECT_NEAR(std::fabs(vectors(isolated, isolatedColumn)), 31.6227766, 1e-3);
  EXPECT_NEAR(1.0 / (static_cast<double>(values(isolatedColumn)) * values(isolatedColumn)), 1.0, 1e-5);
  // The trivial first eigenvector (all one sign) is skipped; the degree-0
  // node's entry in the cut vector is zero up to rounding.
  expectSignSeparates(vectors, 0, 60, isolated);
  EXPECT_NEAR(vectors(isolated, 0), 0.0f, 1e-4);
}

TEST(NormalisedCut, RefusesWhatTheSolverCannotDo) {
  Graph g = blocks({60, 61}, 0.01f);
  {
    SCOPED_TRACE("100 masked nodes");
    CVector<bool> mask = allMasked(g);
    for (int i = 100; i < 121; i++) mask(i) = false;
    for (int wellClustered = 0; wellClustered < 2; wellClustered++) {
      CMatrix<float> vectors(3, 3, 1.0f);
      CVector<float> values(4);
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      if (wellClustered)
        ncut_wellClustered(g, mask, vectors, values, 2);
      else
        ncut(g, mask, vectors, values, 2);
      std::string out = testing::internal::GetCapturedStdout();
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("at least 101 masked nodes, got 100"), std::string::npos) << err;
      EXPECT_EQ(out, "");
      EXPECT_EQ(vectors.xSize(), 100);
      EXPECT_EQ(vectors.ySize(), 0);
      EXPECT_EQ(values.size(), 0);
    }
  }
  {
    SCOPED_TRACE("more vectors than eigenpairs");
    CVector<bool> mask = allMasked(g);
    CMatrix<float> vectors;
    CVector<float> values;
    testing::internal::CaptureStderr();
    ncut(g, mask, vectors, values, 150);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("only 99 eigenvectors"), std::string::npos) << err;
    EXPECT_EQ(vectors.ySize(), 99);
    EXPECT_EQ(values.size(), 99);
  }
}

TEST(NormalisedCut, WellClusteredPicksTheClearestGap) {
  struct Case {
    std::vector<int> sizes;
    int pick;
  };
  const Case cases[] = {{{60, 61}, 1}, {{40, 40, 41}, 2}, {{30, 30, 30, 31}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    Graph g = blocks(c.sizes, 0.01f);
    CVector<bool> mask = allMasked(g);
    for (int minCount : {0, 99}) {
      CMatrix<float> vectors;
      CVector<float> values;
      testing::internal::CaptureStdout();
      ncut_wellClustered(g, mask, vectors, values, minCount);
      std::string out = testing::internal::GetCapturedStdout();

      // 98 ratios, 97 differences and the pick, each after one space, then
      // a line end.
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      std::istringstream in(out);
      std::vector<double> numbers;
      double x;
      while (in >> x) numbers.push_back(x);
      ASSERT_EQ(numbers.size(), 98u + 97u + 1u) << out;
      EXPECT_EQ(numbers.back(), c.pick);
      int count = std::max(c.pick, minCount);
      ASSERT_EQ(vectors.ySize(), count);
      ASSERT_EQ(values.size(), count);
      if (minCount == 99) {
        // ratio i = sqrt(lambda_(i+2) / lambda_(i+1)) = values[i] / values[i+1].
        for (int i = 0; i < 98; i++) {
          double ratio = static_cast<double>(values(i)) / values(i + 1);
          EXPECT_NEAR(numbers[i], ratio, 1e-5 * ratio) << "ratio " << i;
          if (i < 97) {
            EXPECT_NEAR(numbers[98 + i], numbers[i] - numbers[i + 1], 1e-4 * ratio) << "difference " << i;
          }
        }
      }
    }
  }
}
