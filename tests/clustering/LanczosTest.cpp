/*
 * Checks that lanczos returns the unit eigenvector, up to sign, for the largest eigenvalue of a
 * graph's symmetric weight matrix. Expected vectors come from closed forms for complete, path,
 * star and two-node graphs. Further tests cover duplicate edges, which add their weights, and
 * isolated nodes, which get 0. The masked overload must drop unmasked nodes and non-positive
 * weights. Graphs of zero or one node are handled separately.
 */
#include "clustering/CGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lanczos_test {

using Graph = std::vector<std::vector<CEdge>>;

// Stores the edge in both adjacency lists. A repeated call keeps a second entry rather than
// merging it.
void addEdge(Graph& g, int i, int j, float w) {
  g[i].push_back({j, w});
  g[j].push_back({i, w});
}

// Compares up to the solver's choice of sign.
void expectVectorUpToSign(const CVector<float>& v, const std::vector<double>& expected, double tol) {
  ASSERT_EQ(v.size(), static_cast<int>(expected.size()));
  double sign = 0.0;
  // The sign comes from the first component whose expected value is clearly non-zero.
  for (int i = 0; i < v.size() && sign == 0.0; i++)
    if (std::fabs(expected[i]) > 1e-3) sign = (v(i) * expected[i] > 0) ? 1.0 : -1.0;
  for (int i = 0; i < v.size(); i++) EXPECT_NEAR(v(i), sign * expected[i], tol) << "component " << i;
}

TEST(Lanczos, ClosedForms) {
  const double pi = std::acos(-1.0);
  {
    SCOPED_TRACE("complete graph K6: constant vector");
    int n = 6;
    Graph g(n);
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) addEdge(g, i, j, 1.0f);
    CVector<float> v;
    lanczos(g, v);
    expectVectorUpToSign(v, std::vector<double>(n, 1.0 / std::sqrt(n)), 1e-5);
  }
  {
    SCOPED_TRACE("path P9: sin(k pi / (n + 1))");
    int n = 9;
    Graph g(n);
    for (int i = 0; i + 1 < n; i++) addEdge(g, i, i + 1, 1.0f);
    std::vector<double> expected(n);
    double norm = 0.0;
    for (int k = 0; k < n; k++) {
      expected[k] = std::sin((k + 1) * pi / (n + 1));
      norm += expected[k] * expected[k];
    }
    for (double& e : expected) e /= std::sqrt(norm);
    CVector<float> v;
    lanczos(g, v);
    expectVectorUpToSign(v, expected, 1e-5);
  }
  {
    SCOPED_TRACE("star with 7 leaves: centre 1/sqrt2");
    int leaves = 7;
    Graph g(leaves + 1);
    // Weight 2 scales the eigenvalue but not the eigenvector.
    for (int i = 1; i <= leaves; i++) addEdge(g, 0, i, 2.0f);
    std::vector<double> expected(leaves + 1, 1.0 / std::sqrt(2.0 * leaves));
    expected[0] = 1.0 / std::sqrt(2.0);
    CVector<float> v;
    lanczos(g, v);
    expectVectorUpToSign(v, expected, 1e-5);
  }
  {
    SCOPED_TRACE("two nodes, one edge");
    Graph g(2);
    addEdge(g, 0, 1, 0.5f);
    CVector<float> v;
    lanczos(g, v);
    expectVectorUpToSign(v, {1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)}, 1e-6);
  }
}

TEST(Lanczos, IsolatedNodeAndDuplicateEntries) {
  // Node 2 has no edges; the duplicate 0-1 entries add to weight 3 against
  // the single 1-3 edge of weight 1.
  Graph g(4);
  addEdge(g, 0, 1, 1.0f);
  addEdge(g, 0, 1, 2.0f);
  addEdge(g, 1, 3, 1.0f);
  CVector<float> v;
  lanczos(g, v);
  // Path 0 -3- 1 -1- 3: largest eigenvalue sqrt(10), vector (3, sqrt10, 1)/norm.
  double l = std::sqrt(10.0), norm = std::sqrt(9.0 + 10.0 + 1.0);
  // The isolated node 2 must get component 0.
  expectVectorUpToSign(v, {3.0 / norm, l / norm, 0.0, 1.0 / norm}, 1e-5);
}

TEST(Lanczos, MaskedOverloadIgnoresUnmaskedNodesAndNonPositiveWeights) {
  Graph g(5);
  addEdge(g, 0, 1, 1.0f);
  addEdge(g, 1, 2, 1.0f);
  addEdge(g, 2, 3, 5.0f);   // node 3 is not masked
  // Node 4 keeps only this negative edge, so after filtering it is isolated and expected at 0.
  addEdge(g, 0, 4, -2.0f);  // negative weight
  CVector<bool> mask(5);
  mask.fill(true);
  mask(3) = false;
  CVector<float> v;
  lanczos(g, mask, v);
  // What remains is the path 0 - 1 - 2: (1, sqrt2, 1) / 2.
  expectVectorUpToSign(v, {0.5, std::sqrt(0.5), 0.5, 0.0, 0.0}, 1e-5);
}

TEST(Lanczos, TinyGraphsDoNotCallTheSolver) {
  Graph empty;
  CVector<float> v(3);
  // An empty graph resizes the output to 0 even though it started at size 3. A single node gets
  // the vector (1).
  lanczos(empty, v);
  EXPECT_EQ(v.size(), 0);
  Graph one(1);
  lanczos(one, v);
  ASSERT_EQ(v.size(), 1);
  EXPECT_EQ(v(0), 1.0f);
}

}  // namespace lanczos_test
