/*
 * Checks the undirected Graph and its helpers. RandomAccessSet keeps its elements sorted and
 * unique, and Adjacency orders by neighbour and then by edge index. Graph numbers each distinct
 * vertex pair once, stores the smaller vertex first, sorts each adjacency list by neighbour and
 * returns a found flag with an index from findEdge. Bulk insertEdges is compared structurally with
 * edge-by-edge insertion, and death tests confirm that out-of-range indices stop the process.
 */
#include "tarvix/graph/graph.hxx"

#include <gtest/gtest.h>

#include <cstddef>
#include <list>
#include <random>
#include <utility>
#include <vector>

namespace graph_test {

typedef tarvix::graph::Graph<> Graph;
typedef tarvix::graph::Adjacency<std::size_t> Adjacency;

// Flattens the adjacencies of v into (neighbour, edge index) pairs in the graph's own order, so
// comparisons of these lists also check that order.
std::vector<std::pair<std::size_t, std::size_t>> adjacencyList(const Graph& g, std::size_t v) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& a : g.adjacencies(v)) {
        out.emplace_back(a.vertex, a.edge);
    }
    return out;
}

TEST(RandomAccessSet, KeepsElementsSortedAndUnique) {
    tarvix::RandomAccessSet<int> s;
    // The duplicates 1 and 5 are refused, which leaves four sorted elements that s[2] indexes like
    // an array.
    for (int x : {5, 1, 3, 1, 5, 2}) {
        s.insert(x);
    }
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(s[2], 3);
    // The second member of insert's result is true only when the element was new.
    EXPECT_FALSE(s.insert(3).second);
    EXPECT_TRUE(s.insert(4).second);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 2, 3, 4, 5}));
    // at the end: appended when greater than the last, refused when equal
    EXPECT_TRUE(s.insert(7).second);
    EXPECT_FALSE(s.insert(7).second);
    EXPECT_TRUE(s.insert(6).second);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(Adjacency, OrdersByVertexThenEdge) {
    // The vertex decides first, so (1, 9) comes before (2, 0) despite its larger edge index; equal
    // pairs are not less than each other.
    EXPECT_TRUE(Adjacency(1, 9) < Adjacency(2, 0));
    EXPECT_TRUE(Adjacency(2, 0) < Adjacency(2, 1));
    EXPECT_FALSE(Adjacency(2, 1) < Adjacency(2, 1));
}

TEST(Graph, ConstructionAndVertexInsertion) {
    Graph empty;
    EXPECT_EQ(empty.numberOfVertices(), 0u);
    EXPECT_EQ(empty.numberOfEdges(), 0u);

    Graph g(2);
    g.insertEdge(0, 1);
    // Adds three isolated vertices after the existing two; the next edge still takes index 1,
    // after the one already present.
    g.insertVertices(3);
    ASSERT_EQ(g.numberOfVertices(), 5u);
    for (std::size_t v = 2; v < 5; ++v) {
        EXPECT_TRUE(g.adjacencies(v).empty());
    }
    EXPECT_EQ(g.insertEdge(4, 2), 1u);
}

TEST(Graph, RepeatedEdgeReturnsTheFirstIndex) {
    Graph g(6);
    EXPECT_EQ(g.insertEdge(3, 5), 0u);
    // The same pair in either order finds the existing edge 0 and adds nothing, not even a second
    // adjacency entry.
    EXPECT_EQ(g.insertEdge(5, 3), 0u);
    EXPECT_EQ(g.insertEdge(3, 5), 0u);
    EXPECT_EQ(g.numberOfEdges(), 1u);
    EXPECT_EQ(g.vertexOfEdge(0, 0), 3u);
    EXPECT_EQ(g.vertexOfEdge(0, 1), 5u);
    EXPECT_EQ(adjacencyList(g, 3).size(), 1u);
    EXPECT_EQ(adjacencyList(g, 5).size(), 1u);
}

TEST(Graph, StoresSmallerVertexFirstAndSortsByNeighbour) {
    Graph g(3);
    // Inserted as (2, 0), edge 0 is stored as (0, 2). Vertex 0 lists neighbour 1 (edge 1) before
    // neighbour 2 (edge 0), because adjacencies are sorted by neighbour and not by edge index.
    EXPECT_EQ(g.insertEdge(2, 0), 0u);
    EXPECT_EQ(g.insertEdge(0, 1), 1u);
    EXPECT_EQ(g.vertexOfEdge(0, 0), 0u);
    EXPECT_EQ(g.vertexOfEdge(0, 1), 2u);
    typedef std::vector<std::pair<std::size_t, std::size_t>> List;
    EXPECT_EQ(adjacencyList(g, 0), (List{{1, 1}, {2, 0}}));
    EXPECT_EQ(adjacencyList(g, 1), (List{{0, 1}}));
    EXPECT_EQ(adjacencyList(g, 2), (List{{0, 0}}));
}

TEST(Graph, SelfLoopIsListedOnce) {
    Graph g(5);
    // A loop on 4 has both ends equal to 4 but only one adjacency entry, and inserting it again
    // returns the same index.
    EXPECT_EQ(g.insertEdge(4, 4), 0u);
    EXPECT_EQ(g.vertexOfEdge(0, 0), 4u);
    EXPECT_EQ(g.vertexOfEdge(0, 1), 4u);
    EXPECT_EQ(adjacencyList(g, 4), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 0}}));
    EXPECT_EQ(g.findEdge(4, 4), std::make_pair(true, std::size_t(0)));
    EXPECT_EQ(g.insertEdge(4, 4), 0u);
}

TEST(Graph, FindEdgeEitherWayAndMissing) {
    Graph g(5);
    g.insertEdge(0, 1);
    g.insertEdge(0, 2);
    g.insertEdge(0, 3);
    g.insertEdge(3, 4);
    EXPECT_EQ(g.findEdge(3, 0), std::make_pair(true, std::size_t(2)));
    EXPECT_EQ(g.findEdge(0, 3), std::make_pair(true, std::size_t(2)));
    EXPECT_EQ(g.findEdge(4, 3), std::make_pair(true, std::size_t(3)));
    // A missing pair reports false with index 0.
    EXPECT_EQ(g.findEdge(1, 2), std::make_pair(false, std::size_t(0)));
    EXPECT_EQ(g.findEdge(4, 0), std::make_pair(false, std::size_t(0)));
}

// Everything the graph exposes: edges in index order, every adjacency set,
// and the result of findEdge on every pair.
void expectSameGraph(const Graph& actual, const Graph& expected) {
    ASSERT_EQ(actual.numberOfVertices(), expected.numberOfVertices());
    ASSERT_EQ(actual.numberOfEdges(), expected.numberOfEdges());
    // Edge ends are compared in index order, so the two graphs must number their edges
    // identically, not just hold the same pairs.
    for (std::size_t e = 0; e < expected.numberOfEdges(); ++e) {
        ASSERT_EQ(actual.vertexOfEdge(e, 0), expected.vertexOfEdge(e, 0)) << "edge " << e;
        ASSERT_EQ(actual.vertexOfEdge(e, 1), expected.vertexOfEdge(e, 1)) << "edge " << e;
    }
    for (std::size_t v = 0; v < expected.numberOfVertices(); ++v) {
        ASSERT_EQ(adjacencyList(actual, v), adjacencyList(expected, v)) << "vertex " << v;
        for (std::size_t w = 0; w < expected.numberOfVertices(); ++w) {
            ASSERT_EQ(actual.findEdge(v, w), expected.findEdge(v, w)) << v << ", " << w;
        }
    }
}

TEST(Graph, BulkInsertionEqualsInsertingEdgeByEdge) {
    // Random pairs on graphs that already hold edges or not; repeated pairs
    // (either way round, within the range and with the edges from before)
    // and self-loops must make no edge twice and leave the indices in order.
    struct Case {
        std::size_t vertices, before, inserted;
        unsigned repeatPercent, loopPercent;
    };
    // Fields are the vertex count, the pairs inserted singly before the bulk call, the pairs in
    // the bulk call, and the percentages of repeats and self-loops. The zero-vertex case draws no
    // pairs because before + inserted is 0. One vertex at 100% loops yields only loops.
    const Case cases[] = {
        {0, 0, 0, 0, 0},     {5, 0, 0, 0, 0},      {1, 0, 3, 0, 100},   {2, 0, 6, 50, 0},
        {40, 0, 300, 0, 0},  {40, 0, 300, 30, 5},  {40, 80, 300, 30, 5}, {200, 0, 5000, 0, 0},
        {200, 500, 3000, 10, 2}, {30, 0, 2000, 0, 0},  // nearly complete: most pairs repeat
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices, " << c.before << " before, " << c.inserted);
        std::vector<std::pair<int, int>> pairs;
        for (std::size_t k = 0; k < c.before + c.inserted; ++k) {
            const int a = static_cast<int>(rng() % c.vertices);
            int b = static_cast<int>(rng() % c.vertices);
            if (rng() % 100 < c.loopPercent) {
                b = a;
            } else if (!pairs.empty() && rng() % 100 < c.repeatPercent) {
                const std::pair<int, int> earlier = pairs[rng() % pairs.size()];
                // A repeat copies an earlier pair, possibly one of the singly inserted ones, in
                // random orientation, and the fresh pair a, b is dropped.
                pairs.push_back(rng() % 2 ? earlier : std::make_pair(earlier.second, earlier.first));
                continue;
            }
            pairs.push_back({a, b});
        }

        Graph expected(c.vertices);
        for (const auto& p : pairs) {
            expected.insertEdge(static_cast<std::size_t>(p.first), static_cast<std::size_t>(p.second));
        }

        Graph fromVector(c.vertices);
        for (std::size_t k = 0; k < c.before; ++k) {
            fromVector.insertEdge(static_cast<std::size_t>(pairs[k].first), static_cast<std::size_t>(pairs[k].second));
        }
        // Bulk-inserts the remaining int pairs into a graph that already holds the first `before`
        // edges.
        fromVector.insertEdges(pairs.begin() + static_cast<std::ptrdiff_t>(c.before), pairs.end());
        expectSameGraph(fromVector, expected);

        // in two ranges, from a list of pairs of the graph's own index type
        const std::list<std::pair<std::size_t, std::size_t>> list(pairs.begin(), pairs.end());
        auto middle = list.begin();
        std::advance(middle, static_cast<std::ptrdiff_t>(list.size() / 2));
        Graph fromList(c.vertices);
        fromList.insertEdges(list.begin(), middle);
        fromList.insertEdges(middle, list.end());
        expectSameGraph(fromList, expected);
    }
}

// The checks stay active in release builds.
TEST(GraphDeathTest, IndexPreconditionsStopTheProcess) {
    Graph g(3);
    g.insertEdge(0, 1);
    EXPECT_DEATH(g.insertEdge(3, 0), "graph\\.hxx.*Assertion `vertexIndex0 < numberOfVertices\\(\\)' failed");
    EXPECT_DEATH(g.insertEdge(0, 3), "graph\\.hxx.*Assertion `vertexIndex1 < numberOfVertices\\(\\)' failed");
    EXPECT_DEATH(g.findEdge(7, 0), "Assertion `vertex0 < numberOfVertices\\(\\)' failed");
    EXPECT_DEATH(g.findEdge(0, 7), "Assertion `vertex1 < numberOfVertices\\(\\)' failed");
    EXPECT_DEATH(g.vertexOfEdge(0, 2), "Assertion `j < 2' failed");
    EXPECT_DEATH(g.vertexOfEdge(1, 0), "Assertion `edge < numberOfEdges\\(\\)' failed");
    EXPECT_DEATH(g.adjacencies(3), "Assertion `vertex < numberOfVertices\\(\\)' failed");
    // The first pair of outOfRange is valid, so the process stops on the first vertex of the
    // second pair. The test expects -1, as a second vertex, to fail the same upper-bound check.
    const std::vector<std::pair<int, int>> outOfRange = {{0, 2}, {3, 0}}, negative = {{0, -1}};
    EXPECT_DEATH(g.insertEdges(outOfRange.begin(), outOfRange.end()),
                 "graph\\.hxx.*Assertion `vertexIndex0 < numberOfVertices\\(\\)' failed");
    EXPECT_DEATH(g.insertEdges(negative.begin(), negative.end()),
                 "graph\\.hxx.*Assertion `vertexIndex1 < numberOfVertices\\(\\)' failed");
    // Built from (4, 2), the edge yields 2 at index 0, so the smaller end comes first; index 2
    // lies past the two ends and asserts.
    const tarvix::graph::detail::Edge<false, std::size_t> e(4, 2);
    EXPECT_EQ(e[0], 2u);
    EXPECT_DEATH(e[2], "detail/graph\\.hxx.*Assertion `j < 2' failed");
}

} // namespace graph_test
