#include "clustering/CGraph.h"
#include "tests/HashNoise.h"
#include "tests/clustering/NormalisedCutReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace normalised_cut_test {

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

// Two weakly weighted paths of 31 nodes, whose weights place one eigenvalue
// at 0.19995 and one at 0.20005 (the 0.001 added to each degree matters at
// these weights); a random graph of 60 nodes with one negative edge; two
// unmasked nodes strongly tied to masked ones. With the operator built
// plainly and all its eigenpairs from the dense reference.
struct NearThreshold {
  NearThreshold() : graph(124), mask(124) {
    for (int i = 0; i < 30; i++) addEdge(graph, i, i + 1, 0.04758f);
    for (int i = 31; i < 61; i++) addEdge(graph, i, i + 1, 0.04705f);
    for (int i = 0; i < 60; i++)
      for (int j = i + 1; j < 60; j++)
        if (hashNoise(i, j, 0, 5) < 40) addEdge(graph, 62 + i, 62 + j, 0.5f + hashNoise(i, j, 1, 5) / 255.0f);
    addEdge(graph, 62, 63, -0.7f);
    addEdge(graph, 122, 5, 3.0f);
    addEdge(graph, 123, 70, 2.0f);
    addEdge(graph, 122, 123, 1.0f);
    mask.fill(true);
    mask(122) = mask(123) = false;
    subgraph = NormalisedCutReference::subgraph(graph, mask);
    m = subgraph.nodes.size();
    op = NormalisedCutReference::operatorMatrix(graph, mask, subgraph);
    NormalisedCutReference::eigen(op, m, values, vectors);
  }
  Graph graph;
  CVector<bool> mask;
  NormalisedCutReference::Subgraph subgraph;
  std::size_t m;
  std::vector<double> op, values, vectors;
};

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

TEST(NormalisedCutReference, CountAroundTheThreshold) {
  NearThreshold f;
  ASSERT_EQ(f.m, 122u);
  // Eigenvalues 13 and 14 lie within 1e-4 of 0.2, either side.
  EXPECT_GT(f.values[13], 0.1999);
  EXPECT_LT(f.values[13], 0.2);
  EXPECT_GT(f.values[14], 0.2);
  EXPECT_LT(f.values[14], 0.2001);
  for (int minCount : {0, 12, 13, 14, 20}) {
    CMatrix<float> vectors;
    CVector<float> values;
    ncut(f.graph, f.mask, vectors, values, minCount);
    const int count = NormalisedCutReference::count(f.values, minCount);
    EXPECT_EQ(count, std::max(13, minCount));
    EXPECT_EQ(values.size(), count) << "minCount " << minCount;
    EXPECT_EQ(vectors.xSize(), 122);
    EXPECT_EQ(vectors.ySize(), count) << "minCount " << minCount;
  }
}

TEST(NormalisedCutReference, ValuesAndEmbedding) {
  NearThreshold f;
  CMatrix<float> vectors;
  CVector<float> values;
  ncut(f.graph, f.mask, vectors, values, 99);
  ASSERT_EQ(values.size(), 99);
  ASSERT_EQ(vectors.ySize(), 99);
  for (int i = 0; i < 99; i++) {
    // values[i] = 1/sqrt(lambda_(i+1)): the first eigenpair is skipped.
    const double lambda = f.values[i + 1];
    EXPECT_NEAR(values(i), 1.0 / std::sqrt(lambda), 1e-6 * values(i)) << "value " << i;
    // The column is D^(-1/2) times a unit eigenvector of lambda_(i+1).
    std::vector<double> z(f.m);
    double norm = 0.0;
    for (std::size_t c = 0; c < f.m; c++) {
      z[c] = vectors(static_cast<int>(c), i) / f.subgraph.dinv[c];
      norm += z[c] * z[c];
    }
    EXPECT_NEAR(norm, 1.0, 1e-5) << "vector " << i;
    double residual = 0.0;
    for (std::size_t c = 0; c < f.m; c++) {
      double y = -lambda * z[c];
      for (std::size_t j = 0; j < f.m; j++) y += f.op[c * f.m + j] * z[j];
      residual = std::max(residual, std::fabs(y));
    }
    EXPECT_LT(residual, 1e-6) << "vector " << i;
  }
}

TEST(NormalisedCutReference, WellClusteredRatios) {
  NearThreshold f;
  CMatrix<float> vectors;
  CVector<float> values;
  testing::internal::CaptureStdout();
  ncut_wellClustered(f.graph, f.mask, vectors, values, 0);
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::vector<double> printed;
  double x;
  while (out >> x) printed.push_back(x);
  ASSERT_EQ(printed.size(), 98u + 97u + 1u);
  for (int i = 0; i < 98; i++) {
    const double ratio = std::sqrt(f.values[i + 2] / f.values[i + 1]);
    EXPECT_NEAR(printed[i], ratio, 1e-5 * ratio) << "ratio " << i;
    if (i < 97) {
      EXPECT_NEAR(printed[98 + i], printed[i] - printed[i + 1], 1e-4 * ratio) << "difference " << i;
    }
  }
  const int pick = static_cast<int>(printed.back());
  EXPECT_EQ(values.size(), pick);
  EXPECT_EQ(vectors.ySize(), pick);
  for (int i = 0; i < pick; i++) EXPECT_NEAR(values(i), 1.0 / std::sqrt(f.values[i + 1]), 1e-6 * values(i));
}

}  // namespace normalised_cut_test
