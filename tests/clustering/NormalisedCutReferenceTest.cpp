// The normalised cut against its operator built plainly and solved densely:
// the number of vectors on a graph with eigenvalues just below and just
// above the 0.2 threshold, the values, the embedding, and the ratios that
// the well-clustered variant prints.
#include "clustering/CGraph.h"
#include "tests/HashNoise.h"
#include "tests/clustering/NormalisedCutReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Graph = std::vector<std::vector<CEdge>>;

void link(Graph& g, int i, int j, float w) {
  g[i].push_back({j, w});
  g[j].push_back({i, w});
}

// Two weakly weighted paths of 31 nodes, whose weights place one eigenvalue
// at 0.19995 and one at 0.20005 (the 0.001 added to each degree matters at
// these weights); a random graph of 60 nodes with one negative edge; two
// unmasked nodes strongly tied to masked ones.
struct Fixture {
  Fixture() : graph(124), mask(124) {
    for (int i = 0; i < 30; i++) link(graph, i, i + 1, 0.04758f);
    for (int i = 31; i < 61; i++) link(graph, i, i + 1, 0.04705f);
    for (int i = 0; i < 60; i++)
      for (int j = i + 1; j < 60; j++)
        if (hashNoise(i, j, 0, 5) < 40) link(graph, 62 + i, 62 + j, 0.5f + hashNoise(i, j, 1, 5) / 255.0f);
    link(graph, 62, 63, -0.7f);
    link(graph, 122, 5, 3.0f);
    link(graph, 123, 70, 2.0f);
    link(graph, 122, 123, 1.0f);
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

TEST(NormalisedCutReference, CountAroundTheThreshold) {
  Fixture f;
  ASSERT_EQ(f.m, 122u);
  // The fixture: eigenvalues 13 and 14 lie within 1e-4 of 0.2, either side.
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
  Fixture f;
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
  Fixture f;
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

}  // namespace
