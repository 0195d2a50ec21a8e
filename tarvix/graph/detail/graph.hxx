// Building blocks of the graph: the stored edge.
#pragma once
#ifndef TARVIX_GRAPH_DETAIL_GRAPH_HXX
#define TARVIX_GRAPH_DETAIL_GRAPH_HXX

#include <algorithm>
#include <cstddef>

#include "tarvix/graph/detail/assert.hxx"

namespace tarvix {
namespace graph {
namespace detail {

template<bool DIRECTED, class T = std::size_t>
class Edge;

// An undirected edge keeps its smaller vertex first, so that (a, b) and
// (b, a) are stored alike.
template<class T>
class Edge<false, T> {
public:
    typedef T Value;

    Edge(const T v0, const T v1) {
        vertices[0] = std::min(v0, v1);
        vertices[1] = std::max(v0, v1);
    }

    T& operator[](const std::size_t j) {
        TARVIX_GRAPH_ASSERT(j < 2);
        return vertices[j];
    }
    const T& operator[](const std::size_t j) const {
        TARVIX_GRAPH_ASSERT(j < 2);
        return vertices[j];
    }

private:
    T vertices[2];
};

} // namespace detail
} // namespace graph
} // namespace tarvix

#endif
