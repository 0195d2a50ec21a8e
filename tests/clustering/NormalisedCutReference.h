// A plain restatement of the normalised cut's operator, written from its
// definition, with all its eigenvalues and eigenvectors by the cyclic
// Jacobi method in double: slow, dense and independent of the eigen-solver
// that the library drives.
#ifndef TESTS_CLUSTERING_NORMALISEDCUTREFERENCE_H
#define TESTS_CLUSTERING_NORMALISEDCUTREFERENCE_H

#include "clustering/CGraph.h"
#include "numeric/CVector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace NormalisedCutReference {

// The masked nodes in node order, their compact indices and their degree
// normalisation 1/sqrt(degree + 0.001), the degree summing |w| over masked
// neighbours in double and stored in float after each addition.
struct Subgraph {
  std::vector<int> nodes;
  std::vector<int> compact;
  std::vector<float> dinv;
};

inline Subgraph subgraph(const std::vector<std::vector<CEdge>>& graph, const CVector<bool>& mask) {
  Subgraph g;
  for (std::size_t i = 0; i < graph.size(); i++) {
    g.compact.push_back(mask(static_cast<int>(i)) ? static_cast<int>(g.nodes.size()) : -1);
    if (mask(static_cast<int>(i))) g.nodes.push_back(static_cast<int>(i));
  }
  for (int node : g.nodes) {
    float degree = 0.0f;
    for (const CEdge& e : graph[node])
      if (mask(e.node)) degree = static_cast<float>(degree + std::fabs(static_cast<double>(e.weight)));
    g.dinv.push_back(static_cast<float>(1.0 / std::sqrt(static_cast<double>(degree + 0.001f))));
  }
  return g;
}

// I - D^(-1/2) W D^(-1/2) with the signed weights, each entry's product
// w * dinv_c * dinv_j in float; m x m, row by row.
inline std::vector<double> operatorMatrix(const std::vector<std::vector<CEdge>>& graph, const CVector<bool>& mask,
                                          const Subgraph& g) {
  const std::size_t m = g.nodes.size();
  std::vector<double> a(m * m, 0.0);
  for (std::size_t c = 0; c < m; c++) {
    a[c * m + c] = 1.0;
    for (const CEdge& e : graph[g.nodes[c]])
      if (mask(e.node)) {
        const std::size_t j = static_cast<std::size_t>(g.compact[e.node]);
        a[c * m + j] -= static_cast<double>(e.weight * g.dinv[c] * g.dinv[j]);
      }
  }
  return a;
}

// All eigenpairs of a symmetric m x m matrix, ascending: values, and the
// unit eigenvectors as columns of `vectors` (element (c, k) at c * m + k).
inline void eigen(std::vector<double> a, std::size_t m, std::vector<double>& values, std::vector<double>& vectors) {
  vectors.assign(m * m, 0.0);
  for (std::size_t i = 0; i < m; i++) vectors[i * m + i] = 1.0;
  for (int sweep = 0; sweep < 100; sweep++) {
    double off = 0.0;
    for (std::size_t p = 0; p < m; p++)
      for (std::size_t q = p + 1; q < m; q++) off += a[p * m + q] * a[p * m + q];
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < m; p++)
      for (std::size_t q = p + 1; q < m; q++) {
        if (a[p * m + q] == 0.0) continue;
        const double theta = (a[q * m + q] - a[p * m + p]) / (2.0 * a[p * m + q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t k = 0; k < m; k++) {
          const double akp = a[k * m + p], akq = a[k * m + q];
          a[k * m + p] = c * akp - s * akq;
          a[k * m + q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < m; k++) {
          const double apk = a[p * m + k], aqk = a[q * m + k];
          a[p * m + k] = c * apk - s * aqk;
          a[q * m + k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < m; k++) {
          const double vkp = vectors[k * m + p], vkq = vectors[k * m + q];
          vectors[k * m + p] = c * vkp - s * vkq;
          vectors[k * m + q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&a, m](std::size_t x, std::size_t y) { return a[x * m + x] < a[y * m + y]; });
  std::vector<double> sorted(m * m);
  values.clear();
  for (std::size_t k = 0; k < m; k++) {
    values.push_back(a[order[k] * m + order[k]]);
    for (std::size_t c = 0; c < m; c++) sorted[c * m + k] = vectors[c * m + order[k]];
  }
  vectors = sorted;
}

// The number of vectors the normalised cut returns: the eigenvalues 1 .. 99
// below 0.2 (the float constant widened), at least minCount.
inline int count(const std::vector<double>& values, int minCount) {
  int below = 0;
  for (std::size_t k = 1; k < 100; k++) below += values[k] < static_cast<double>(0.2f);
  return std::max(below, minCount);
}

}  // namespace NormalisedCutReference

#endif
