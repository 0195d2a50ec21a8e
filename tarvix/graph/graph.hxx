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
        // The sorting scratch holds a vertex and a position per new edge: 32
        // bits each where they suffice.
        const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
        if (edges.size() - firstEdge <= limit && numberOfVertices() <= limit) {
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
    // the edge list in insertion order: drops the edges whose pair an earlier
    // edge joins, then fills the sets. INDEX holds every vertex index and
    // every position among the new edges. Takes time in proportion to the
    // vertex count as well as to the new edges.
    template<class INDEX>
    void insertAdjacencies(const std::size_t firstEdge) {
        const std::size_t n = numberOfVertices();
        const std::size_t added = edges.size() - firstEdge;
        if (added == 0) {
            return;
        }

        struct Entry {
            INDEX vertex;    // the edge's other vertex
            INDEX position;  // among the new edges
        };

        // The new edges by smaller vertex, then larger vertex, then position:
        // two stable counting sorts, by the larger vertex and then by the
        // smaller. The edges whose smaller vertex is v end up in
        // byLow[lowStart[v]] ... byLow[lowStart[v + 1] - 1], holding the
        // larger vertex.
        std::vector<std::size_t> lowStart(n + 1, 0), highStart(n + 1, 0);
        for (std::size_t t = 0; t < added; ++t) {
            ++lowStart[edges[firstEdge + t][0] + 1];
            ++highStart[edges[firstEdge + t][1] + 1];
        }
        for (std::size_t v = 0; v < n; ++v) {
            lowStart[v + 1] += lowStart[v];
            highStart[v + 1] += highStart[v];
        }
        std::vector<Entry> byLow(added);
        {
            std::vector<Entry> byHigh(added);  // holding the smaller vertex
            std::vector<std::size_t> next(highStart.begin(), highStart.end() - 1);
            for (std::size_t t = 0; t < added; ++t) {
                const EdgeType& edge = edges[firstEdge + t];
                byHigh[next[edge[1]]++] = Entry{static_cast<INDEX>(edge[0]), static_cast<INDEX>(t)};
            }
            next.assign(lowStart.begin(), lowStart.end() - 1);
            for (std::size_t high = 0; high < n; ++high) {
                for (std::size_t k = highStart[high]; k < highStart[high + 1]; ++k) {
                    byLow[next[byHigh[k].vertex]++] = Entry{static_cast<INDEX>(high), byHigh[k].position};
                }
            }
        }

        // Equal pairs now stand together, the first-inserted first; it alone
        // makes an edge, unless the pair was joined before the range.
        std::vector<char> duplicate;  // per new edge; allocated at the first duplicate
        std::size_t duplicates = 0;
        if (!allowMultipleEdges) {
            for (std::size_t low = 0; low < n; ++low) {
                for (std::size_t k = lowStart[low]; k < lowStart[low + 1]; ++k) {
                    const std::size_t high = byLow[k].vertex;
                    const bool repeated = k > lowStart[low] && high == byLow[k - 1].vertex;
                    const bool joined = repeated || (firstEdge > 0 && findEdge(low, high).first);
                    if (joined) {
                        if (duplicate.empty()) {
                            duplicate.assign(added, 0);
                        }
                        duplicate[byLow[k].position] = 1;
                        ++duplicates;
                    }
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

        // Room for every new adjacency (a self-loop or a repeated pair
        // reserves one or two places too many).
        for (std::size_t v = 0; v < n; ++v) {
            const std::size_t degree = lowStart[v + 1] - lowStart[v] + highStart[v + 1] - highStart[v];
            if (degree > 0) {
                vertices[v].reserve(vertices[v].size() + degree);
            }
        }

        // In this order every set receives its smaller neighbours (from the
        // groups of those vertices) in ascending order before its own group,
        // the larger ones in ascending order: each insertion appends, unless
        // the set held adjacencies before.
        for (std::size_t low = 0; low < n; ++low) {
            for (std::size_t k = lowStart[low]; k < lowStart[low + 1]; ++k) {
                const std::size_t t = byLow[k].position;
                if (duplicates > 0 && duplicate[t] != 0) {
                    continue;
                }
                const std::size_t e = firstEdge + (duplicates > 0 ? static_cast<std::size_t>(position[t]) : t);
                const std::size_t high = byLow[k].vertex;
                vertices[low].insert(AdjacencyType(high, e));
                if (low != high) {
                    vertices[high].insert(AdjacencyType(low, e));
                }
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
