// Normalised-cut embeddings of a masked subgraph: eigenvectors of the
// smallest eigenvalues of the normalised Laplacian, through ARPACK.
#include "clustering/Arpack.h"
#include "clustering/CGraph.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

// The solve asks for this many eigenpairs; the first is the trivial one, so
// at most kEigenCount - 1 vectors can be returned.
const int kEigenCount = 100;
const int kMaxVectors = kEigenCount - 1;

// The masked subgraph with the degree normalisation of its nodes.
struct CMaskedGraph {
  std::vector<int> compact;  // per node: its compact index, or -1 when not masked
  std::vector<int> nodes;    // per compact index: the node
  std::vector<float> dinv;   // per compact index: 1/sqrt(degree + 0.001)
};

CMaskedGraph maskedGraph(const std::vector<std::vector<CEdge>>& graph, const CVector<bool>& mask) {
  CMaskedGraph g;
  int n = static_cast<int>(graph.size());
  g.compact.assign(n, -1);
  for (int i = 0; i < n; i++)
    if (mask(i)) {
      g.compact[i] = static_cast<int>(g.nodes.size());
      g.nodes.push_back(i);
    }
  g.dinv.resize(g.nodes.size());
  for (std::size_t c = 0; c < g.nodes.size(); c++) {
    // Each addition is done in double and stored back to float.
    float deg = 0.0f;
    for (const CEdge& e : graph[g.nodes[c]])
      if (mask(e.node)) deg = static_cast<float>(static_cast<double>(deg) + std::fabs(static_cast<double>(e.weight)));
    float regularised = deg + 0.001f;  // in float on purpose; only the root and the division are double
    g.dinv[c] = static_cast<float>(1.0 / std::sqrt(static_cast<double>(regularised)));
  }
  return g;
}

// Eigenpairs 0..kEigenCount-1 of I - D^(-1/2) W D^(-1/2) over the masked
// nodes, ascending. False (after a message on stderr) when there are too few
// masked nodes or the solver fails.
bool solveNormalisedLaplacian(const char* caller, const std::vector<std::vector<CEdge>>& graph,
                              const CVector<bool>& mask, const CMaskedGraph& g, NArpack::Result& solve) {
  int m = static_cast<int>(g.nodes.size());
  // ARPACK needs more Lanczos vectors than requested eigenpairs, and the
  // basis cannot be larger than the problem.
  if (m <= kEigenCount) {
    std::cerr << caller << ": needs at least " << kEigenCount + 1 << " masked nodes, got " << m << std::endl;
    return false;
  }
  solve = NArpack::solveSymmetric(
      m, "SA", kEigenCount, 0.01, std::min(200, m), 4 * m, [&graph, &mask, &g, m](const double* x, double* y) {
        for (int c = 0; c < m; c++) {
          double sum = 0.0;
          float dinvC = g.dinv[c];
          for (const CEdge& e : graph[g.nodes[c]]) {
            if (!mask(e.node)) continue;
            // Signed weight here, although the degree took its magnitude.
            float coefficient = e.weight * dinvC * g.dinv[g.compact[e.node]];
            sum += static_cast<double>(coefficient) * x[g.compact[e.node]];
          }
          y[c] = x[c] - sum;
        }
      });
  if (!solve.ok) {
    std::cerr << caller << ": " << solve.error << std::endl;
    return false;
  }
  return true;
}

// More vectors than the solve provides cannot be returned: the count is cut
// to what exists, with a warning.
int limitCount(const char* caller, int count) {
  if (count > kMaxVectors) {
    std::cerr << caller << ": only " << kMaxVectors << " eigenvectors are available, " << count
              << " were asked for" << std::endl;
    return kMaxVectors;
  }
  return count;
}

void fillResults(const CMaskedGraph& g, const NArpack::Result& solve, int count, CMatrix<float>& vectors,
                 CVector<float>& values) {
  int m = static_cast<int>(g.nodes.size());
  values.setSize(count);
  vectors.setSize(m, count);
  for (int i = 0; i < count; i++) {
    values(i) = static_cast<float>(1.0 / std::sqrt(solve.eigenvalues[i + 1]));
    const double* z = solve.vectors.data() + static_cast<std::size_t>(m) * (i + 1);
    for (int c = 0; c < m; c++) vectors(c, i) = static_cast<float>(static_cast<double>(g.dinv[c]) * z[c]);
  }
}

void clearResults(int m, CMatrix<float>& vectors, CVector<float>& values) {
  values.setSize(0);
  vectors.setSize(m, 0);
}

}  // namespace

void ncut(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CMatrix<float>& vectors,
          CVector<float>& values, int minCount) {
  CMaskedGraph g = maskedGraph(graph, mask);
  NArpack::Result solve;
  if (!solveNormalisedLaplacian("ncut", graph, mask, g, solve)) {
    clearResults(static_cast<int>(g.nodes.size()), vectors, values);
    return;
  }
  const double threshold = 0.2f;  // the float constant, widened
  int below = 0;
  for (int k = 1; k < kEigenCount; k++)
    if (solve.eigenvalues[k] < threshold) below++;
  int count = limitCount("ncut", std::max(minCount, below));
  fillResults(g, solve, count, vectors, values);
}

void ncut_wellClustered(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CMatrix<float>& vectors,
                        CVector<float>& values, int minCount) {
  CMaskedGraph g = maskedGraph(graph, mask);
  NArpack::Result solve;
  if (!solveNormalisedLaplacian("ncut_wellClustered", graph, mask, g, solve)) {
    clearResults(static_cast<int>(g.nodes.size()), vectors, values);
    return;
  }
  const std::vector<double>& lambda = solve.eigenvalues;
  // ratio[i] = sqrt(lambda_(i+2) / lambda_(i+1)): the relative gap after
  // the (i+1)-th non-trivial eigenvalue.
  const int ratioCount = kEigenCount - 2;
  std::vector<double> ratio(ratioCount);
  for (int i = 0; i < ratioCount; i++) {
    ratio[i] = std::sqrt(lambda[i + 2] / lambda[i + 1]);
    std::cout << ' ' << ratio[i] << std::flush;
  }
  for (int i = 0; i + 1 < ratioCount; i++) std::cout << ' ' << ratio[i] - ratio[i + 1] << std::flush;

  // Positions 1..96 stand for ratio[0..95]; ratio[96] is only the right
  // neighbour of the last. A candidate is a strict local peak that does not
  // raise the running maximum. The running maximum starts at +infinity, so
  // that no ratio raises it and the pick is the largest peak, i.e. the
  // clearest eigengap (any finite start would rule out the largest gap
  // whenever it is the largest ratio so far, which is the usual case). The
  // first ratio has no left neighbour and needs only to beat its right one.
  // Without any peak the pick is 0, leaving the count to minCount.
  const double infinity = std::numeric_limits<double>::infinity();
  double runningMax = infinity;
  double peakValue = -infinity;
  int pick = 0;
  for (int p = 1; p <= ratioCount - 2; p++) {
    double r = ratio[p - 1];
    double left = p > 1 ? ratio[p - 2] : -infinity;
    double right = ratio[p];
    bool raises = r > runningMax;
    if (!raises && r > left && r > right && r > peakValue) {
      peakValue = r;
      pick = p;
    }
    if (raises) runningMax = r;
  }
  // Separated from the last difference, which it would otherwise run into.
  std::cout << ' ' << pick << std::endl;

  int count = limitCount("ncut_wellClustered", std::max(pick, minCount));
  fillResults(g, solve, count, vectors, values);
}
