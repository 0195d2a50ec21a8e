// Spectral routines on a weighted undirected graph given as adjacency lists.
#ifndef CLUSTERING_CGRAPH_H
#define CLUSTERING_CGRAPH_H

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

#endif
