// A stand-in graph for the vertex-count limit of the Kernighan-Lin solvers.
#ifndef TESTS_GRAPH_HUGEGRAPH_H
#define TESTS_GRAPH_HUGEGRAPH_H

#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/random-access-set.hxx"

#include <cstddef>

// Reports any vertex count without storing the vertices.
struct HugeGraph {
    explicit HugeGraph(std::size_t n) : n(n) {}
    std::size_t numberOfVertices() const { return n; }
    std::size_t numberOfEdges() const { return 0; }
    std::size_t vertexOfEdge(std::size_t, std::size_t) const { return 0; }
    const tarvix::RandomAccessSet<tarvix::graph::Adjacency<std::size_t>>& adjacencies(std::size_t) const {
        return none;
    }
    std::size_t n;
    tarvix::RandomAccessSet<tarvix::graph::Adjacency<std::size_t>> none;
};

#endif
