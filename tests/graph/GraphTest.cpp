#include "tarvix/graph/graph.hxx"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace {

typedef tarvix::graph::Graph<> Graph;
typedef tarvix::graph::Adjacency<std::size_t> Adjacency;

std::vector<std::pair<std::size_t, std::size_t>> adjacencyList(const Graph& g, std::size_t v) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& a : g.adjacencies(v)) {
        out.emplace_back(a.vertex, a.edge);
    }
    return out;
}

TEST(RandomAccessSet, KeepsElementsSortedAndUnique) {
    tarvix::RandomAccessSet<int> s;
    for (int x : {5, 1, 3, 1, 5, 2}) {
        s.insert(x);
    }
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(s[2], 3);
    EXPECT_FALSE(s.insert(3).second);
    EXPECT_TRUE(s.insert(4).second);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Adjacency, OrdersByVertexThenEdge) {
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
    EXPECT_EQ(g.findEdge(1, 2), std::make_pair(false, std::size_t(0)));
    EXPECT_EQ(g.findEdge(4, 0), std::make_pair(false, std::size_t(0)));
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
    const tarvix::graph::detail::Edge<false, std::size_t> e(4, 2);
    EXPECT_EQ(e[0], 2u);
    EXPECT_DEATH(e[2], "detail/graph\\.hxx.*Assertion `j < 2' failed");
}

} // namespace
