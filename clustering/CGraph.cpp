/*
 * Both lanczos overloads wrap a matrix-free adjacency product as an operator and pass it to
 * principalEigenvector. That function asks the solver for the single eigenpair of largest
 * algebraic value ("LA") and narrows it to float.
 */
#include "clustering/CGraph.h"

#include "clustering/Arpack.h"

#include <algorithm>
#include <iostream>

namespace {

// Principal eigenvector for the operator `op` over n nodes.
void principalEigenvector(int n, const NArpack::Operator& op, CVector<float>& eigenvector) {
  eigenvector.setSize(n);
  // The solver cannot run with fewer than two unknowns.
  if (n == 0) return;
  if (n == 1) {
    eigenvector(0) = 1.0f;
    return;
  }
  // ncv must exceed nev = 1 and cannot exceed n; n = 2 gives ncv 2. A tol of 0 asks ARPACK for
  // machine precision.
  NArpack::Result solve = NArpack::solveSymmetric(n, "LA", 1, 0.0, std::min(5, n), 3 * n, op);
  if (!solve.ok) {
    std::cerr << "lanczos: " << solve.error << std::endl;
    eigenvector.fill(0.0f);
    return;
  }
  // With nev 1, the first n entries are the only eigenvector.
  for (int i = 0; i < n; i++) eigenvector(i) = static_cast<float>(solve.vectors[i]);
}

}  // namespace

void lanczos(std::vector<std::vector<CEdge>>& graph, CVector<float>& eigenvector) {
  int n = static_cast<int>(graph.size());
  principalEigenvector(
      n,
      [&graph, n](const double* x, double* y) {
        for (int i = 0; i < n; i++) {
          double sum = 0.0;
          // The product is symmetric only because each edge is stored in both lists.
          for (const CEdge& e : graph[i]) sum += static_cast<double>(e.weight) * x[e.node];
          y[i] = sum;
        }
      },
      eigenvector);
}

void lanczos(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CVector<float>& eigenvector) {
  int n = static_cast<int>(graph.size());
  principalEigenvector(
      n,
      [&graph, &mask, n](const double* x, double* y) {
        for (int i = 0; i < n; i++) {
          double sum = 0.0;
          if (mask(i))
            for (const CEdge& e : graph[i])
              if (e.weight > 0 && mask(e.node)) sum += static_cast<double>(e.weight) * x[e.node];
          y[i] = sum;
        }
      },
      eigenvector);
}
