// Spectral routines on a weighted undirected graph given as adjacency lists.
#ifndef CLUSTERING_CGRAPH_H
#define CLUSTERING_CGRAPH_H

#include "numeric/CMatrix.h"
#include "numeric/CVector.h"

#include <vector>

// One adjacency-list entry. An undirected edge {i, j} of weight w is stored
// twice: {j, w} in list i and {i, w} in list j.
struct CEdge {
  int node;
  float weight;
};

// Replaces `eigenvector` by the unit eigenvector (single precision, sign as
// the solver returns it) of the largest algebraic eigenvalue of the graph's
// weighted adjacency matrix. A graph of one node gives (1); an empty graph
// an empty vector. When the eigen-solver refuses or does not converge the
// failure is reported on stderr and the vector is all zeros.
void lanczos(std::vector<std::vector<CEdge>>& graph, CVector<float>& eigenvector);

// The same for the matrix restricted to the nodes whose mask flag is set and
// to positive weights.
void lanczos(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CVector<float>& eigenvector);

// Spectral embedding of the normalised cut of the subgraph of masked nodes
// (compact indices 0..m-1 in node order): `vectors` becomes m x count, column
// i holding D^(-1/2) times the eigenvector of the (i+1)-th smallest
// eigenvalue of I - D^(-1/2) W D^(-1/2) (the trivial first one is skipped);
// `values`[i] = 1/sqrt of that eigenvalue. count = max(minCount, number of
// those eigenvalues below 0.2), at most 99. Needs at least 101 masked nodes;
// with fewer, or when the eigen-solver fails, the failure is reported on
// stderr and both results are empty (m x 0).
void ncut(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CMatrix<float>& vectors,
          CVector<float>& values, int minCount);

// The same, with count = max(minCount, the position of the clearest peak
// among the ratios sqrt(lambda_(i+2) / lambda_(i+1))); prints the ratios,
// their differences and the pick on stdout.
void ncut_wellClustered(std::vector<std::vector<CEdge>>& graph, CVector<bool>& mask, CMatrix<float>& vectors,
                        CVector<float>& values, int minCount);

#endif
