// The undirected graph: vertices 0..n-1, edges 0..m-1 in insertion order, and
// for every vertex a sorted set of (neighbour, edge) adjacencies. The graph is
// filled (vertices, then edges) and then only read; nothing is ever removed.
#pragma once
#ifndef TARVIX_GRAPH_GRAPH_HXX
#define TARVIX_GRAPH_GRAPH_HXX

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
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

    // Inserts the edges of a range of vertex pairs (members first and second)
    // in the range's order, with the same result as calling insertEdge for
    // each pair in turn: a pair that an edge already joins, from before or
    // from earlier in the range, makes no new edge, and the new edges take
    // the next indices in the order of the range. Instead of one sorted
    // insertion per edge, every adjacency set is sized once and filled in
    // ascending order.
    template<class ITERATOR>
    void insertEdges(ITERATOR first, const ITERATOR last) {
        typedef typename std::iterator_traits<ITERATOR>::iterator_category Category;
        if constexpr (std::is_base_of<std::forward_iterator_tag, Category>::value) {
            edges.reserve(edges.size() + static_cast<std::size_t>(std::distance(first, last)));
        }
        const std::size_t firstEdge = edges.size();
        for (; first != last; ++first) {
            const std::size_t vertexIndex0 = static_cast<std::size_t>((*first).first);
            const std::size_t vertexIndex1 = static_cast<std::size_t>((*first).second);
            TARVIX_GRAPH_ASSERT(vertexIndex0 < numberOfVertices());
            TARVIX_GRAPH_ASSERT(vertexIndex1 < numberOfVertices());
            edges.push_back(EdgeType(vertexIndex0, vertexIndex1));
        }
        // The sorting scratch holds one index per new edge: 32 bits where they suffice.
        if (edges.size() - firstEdge <= std::numeric_limits<std::uint32_t>::max()) {
            insertAdjacencies<std::uint32_t>(firstEdge);
        } else {
            insertAdjacencies<std::size_t>(firstEdge);
        }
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
    // The adjacencies of the edges from firstEdge on, which are already in
    // the edge list in insertion order (their positions fit in INDEX): drops
    // the edges whose pair an earlier edge joins, then fills the sets.
    template<class INDEX>
    void insertAdjacencies(const std::size_t firstEdge) {
        const std::size_t n = numberOfVertices();
        const std::size_t added = edges.size() - firstEdge;
        if (added == 0) {
            return;
        }

        // Positions of the new edges ordered by smaller vertex, then larger
        // vertex, then position: two stable counting sorts, the second on the
        // smaller vertex.
        std::vector<INDEX> order(added);
        {
            std::vector<INDEX> byLarger(added);
            std::vector<std::size_t> next(n + 1);
            auto countingSort = [&](const std::size_t j, const INDEX* from, INDEX* to) {
                std::fill(next.begin(), next.end(), std::size_t(0));
                for (std::size_t k = 0; k < added; ++k) {
                    ++next[edges[firstEdge + from[k]][j] + 1];
                }
                for (std::size_t v = 0; v < n; ++v) {
                    next[v + 1] += next[v];
                }
                for (std::size_t k = 0; k < added; ++k) {
                    to[next[edges[firstEdge + from[k]][j]]++] = from[k];
                }
            };
            for (std::size_t t = 0; t < added; ++t) {
                order[t] = static_cast<INDEX>(t);
            }
            countingSort(1, order.data(), byLarger.data());
            countingSort(0, byLarger.data(), order.data());
        }

        // Equal pairs now stand together, the first-inserted first; it alone
        // makes an edge, unless the pair was joined before the range.
        std::vector<char> duplicate;  // per new edge; allocated at the first duplicate
        std::size_t duplicates = 0;
        if (!allowMultipleEdges) {
            for (std::size_t k = 0; k < added; ++k) {
                const EdgeType& edge = edges[firstEdge + order[k]];
                bool joined;
                if (k > 0 && edge[0] == edges[firstEdge + order[k - 1]][0] &&
                    edge[1] == edges[firstEdge + order[k - 1]][1]) {
                    joined = true;
                } else {
                    joined = firstEdge > 0 && findEdge(edge[0], edge[1]).first;
                }
                if (joined) {
                    if (duplicate.empty()) {
                        duplicate.assign(added, 0);
                    }
                    duplicate[order[k]] = 1;
                    ++duplicates;
                }
            }
        }

        // Without duplicates a new edge keeps its position; otherwise the
        // edges after a dropped one move up.
        std::vector<INDEX> position;
        if (duplicates > 0) {
            position.resize(added);
            std::size_t kept = 0;
            for (std::size_t t = 0; t < added; ++t) {
                position[t] = static_cast<INDEX>(kept);
                if (duplicate[t] == 0) {
                    edges[firstEdge + kept] = edges[firstEdge + t];
                    ++kept;
                }
            }
            edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(firstEdge + kept), edges.end());
        }
        auto edgeIndex = [&](const INDEX t) {
            return firstEdge + (duplicates > 0 ? static_cast<std::size_t>(position[t]) : static_cast<std::size_t>(t));
        };

        {
            std::vector<std::size_t> degree(n, 0);
            for (std::size_t k = 0; k < added; ++k) {
                if (duplicates > 0 && duplicate[order[k]] != 0) {
                    continue;
                }
                const EdgeType& edge = edges[edgeIndex(order[k])];
                ++degree[edge[0]];
                if (edge[0] != edge[1]) {
                    ++degree[edge[1]];
                }
            }
            for (std::size_t v = 0; v < n; ++v) {
                if (degree[v] > 0) {
                    vertices[v].reserve(vertices[v].size() + degree[v]);
                }
            }
        }

        // In this order every set receives its smaller neighbours (from the
        // groups of those vertices) in ascending order before its own group,
        // the larger ones in ascending order: each insertion appends, unless
        // the set held adjacencies before.
        for (std::size_t k = 0; k < added; ++k) {
            if (duplicates > 0 && duplicate[order[k]] != 0) {
                continue;
            }
            const std::size_t e = edgeIndex(order[k]);
            const std::size_t low = edges[e][0];
            const std::size_t high = edges[e][1];
            vertices[low].insert(AdjacencyType(high, e));
            if (low != high) {
                vertices[high].insert(AdjacencyType(low, e));
            }
        }
    }

    std::vector<Vertex> vertices;   // one sorted adjacency set per vertex
    std::vector<EdgeType> edges;    // in insertion order
    bool allowMultipleEdges;
    Visitor visitor;
};

} // namespace graph
} // namespace tarvix

#endif
