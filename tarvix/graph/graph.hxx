// The undirected graph: vertices 0..n-1, edges 0..m-1 in insertion order, and
// for every vertex a sorted set of (neighbour, edge) adjacencies. The graph is
// filled (vertices, then edges) and then only read; nothing is ever removed.
#pragma once
#ifndef TARVIX_GRAPH_GRAPH_HXX
#define TARVIX_GRAPH_GRAPH_HXX

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "tarvix/graph/detail/assert.hxx"
#include "tarvix/graph/detail/graph.hxx"
#include "tarvix/graph/random-access-set.hxx"

namespace tarvix {
namespace graph {

template<class T = std::size_t>
class Adjacency {
public:
    typedef T Value;

    Adjacency(const T vertex = T(), const T edge = T()) : vertex(vertex), edge(edge) {}

    bool operator<(const Adjacency& other) const {
        return vertex < other.vertex || (vertex == other.vertex && edge < other.edge);
    }
    bool operator==(const Adjacency& other) const {
        return vertex == other.vertex && edge == other.edge;
    }

    T vertex;  // the neighbour
    T edge;    // the connecting edge
};

// The graph's visitor: holds nothing, reacts to nothing.
template<class T = std::size_t>
struct IdleGraphVisitor {
    typedef T Value;
};

template<class VISITOR = IdleGraphVisitor<std::size_t>>
class Graph {
public:
    typedef VISITOR Visitor;
    typedef Adjacency<std::size_t> AdjacencyType;
    typedef RandomAccessSet<AdjacencyType> Vertex;
    typedef detail::Edge<false, std::size_t> EdgeType;

    Graph(const Visitor& visitor = Visitor())
        : vertices(), edges(), allowMultipleEdges(false), visitor(visitor) {}

    explicit Graph(const std::size_t numberOfVertices, const Visitor& visitor = Visitor())
        : vertices(numberOfVertices), edges(), allowMultipleEdges(false), visitor(visitor) {}

    std::size_t numberOfVertices() const { return vertices.size(); }
    std::size_t numberOfEdges() const { return edges.size(); }

    // The new vertices take the next indices and start without adjacencies.
    void insertVertices(const std::size_t number) {
        vertices.insert(vertices.end(), number, Vertex());
    }

    // An edge that already joins the two vertices is returned instead of a
    // second one being made.
    std::size_t insertEdge(const std::size_t vertexIndex0, const std::size_t vertexIndex1) {
        TARVIX_GRAPH_ASSERT(vertexIndex0 < numberOfVertices());
        TARVIX_GRAPH_ASSERT(vertexIndex1 < numberOfVertices());

        if (!allowMultipleEdges) {
            const std::pair<bool, std::size_t> found = findEdge(vertexIndex0, vertexIndex1);
            if (found.first) {
                return found.second;
            }
        }

        const std::size_t low = std::min(vertexIndex0, vertexIndex1);
        const std::size_t high = std::max(vertexIndex0, vertexIndex1);
        const std::size_t edgeIndex = edges.size();
        edges.push_back(EdgeType(low, high));
        vertices[low].insert(AdjacencyType(high, edgeIndex));
        if (low != high) {
            vertices[high].insert(AdjacencyType(low, edgeIndex));
        }
        return edgeIndex;
    }

    // Searches the smaller of the two adjacency sets (the first on a tie).
    std::pair<bool, std::size_t> findEdge(const std::size_t vertex0, const std::size_t vertex1) const {
        TARVIX_GRAPH_ASSERT(vertex0 < numberOfVertices());
        TARVIX_GRAPH_ASSERT(vertex1 < numberOfVertices());

        std::size_t searchedSet = vertex0;
        std::size_t sought = vertex1;
        if (vertices[vertex1].size() < vertices[vertex0].size()) {
            searchedSet = vertex1;
            sought = vertex0;
        }
        const Vertex& set = vertices[searchedSet];
        typename Vertex::const_iterator it = std::lower_bound(
            set.begin(), set.end(), sought,
            [](const AdjacencyType& a, const std::size_t v) { return a.vertex < v; });
        if (it != set.end() && it->vertex == sought) {
            return std::make_pair(true, it->edge);
        }
        return std::make_pair(false, std::size_t(0));
    }

    std::size_t vertexOfEdge(const std::size_t edge, const std::size_t j) const {
        TARVIX_GRAPH_ASSERT(edge < numberOfEdges());
        TARVIX_GRAPH_ASSERT(j < 2);
        return edges[edge][j];
    }

    const Vertex& adjacencies(const std::size_t vertex) const {
        TARVIX_GRAPH_ASSERT(vertex < numberOfVertices());
        return vertices[vertex];
    }

private:
    std::vector<Vertex> vertices;   // one sorted adjacency set per vertex
    std::vector<EdgeType> edges;    // in insertion order
    bool allowMultipleEdges;
    Visitor visitor;
};

} // namespace graph
} // namespace tarvix

#endif
