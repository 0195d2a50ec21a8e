/*
 * Checks that two routines labelling a graph's connected components,
 * tarvix::graph::labelComponents with a filter and edgeToVertexLabels, give the same vertex
 * labels. In both, only edges labelled 0 join their ends, and components are numbered 0, 1, ... in
 * order of their smallest vertex. Worked cases and random graphs, the latter checked against
 * labels built by a union-find, drive both routines. Further tests cover the size checks of
 * edgeToVertexLabels and the visiting order, callback flags and start-vertex assertion of the
 * depth-first search.
 */
#include "segmentation/edgeToVertexLabels.h"
#include "tarvix/graph/components.hxx"
#include "tarvix/graph/dfs.hxx"
#include "tarvix/graph/graph.hxx"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace components_test {

typedef tarvix::graph::Graph<> Graph;

// Filter for labelComponents: keeps every vertex and follows edge e only when labels[e] is 0; it
// holds a reference, so the label vector must outlive it.
struct UncutEdges {
    explicit UncutEdges(const std::vector<char>& labels) : labels(labels) {}
    bool vertex(std::size_t) const { return true; }
    bool edge(std::size_t e) const { return labels[e] == 0; }
    const std::vector<char>& labels;
};

// edgeLabels has one entry per edge in the order of edges, and expected has one label per vertex.
struct Case {
    std::size_t vertices;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<char> edgeLabels;
    std::vector<std::size_t> expected;
};

Graph makeGraph(const Case& c) {
    Graph g(c.vertices);
    for (const auto& e : c.edges) {
        g.insertEdge(e.first, e.second);
    }
    return g;
}

// Component count implied by a label vector, the largest label plus one: {0, 1, 0, 2} gives 3, and
// an empty vector gives 0.
std::size_t countOf(const std::vector<std::size_t>& labels) {
    std::size_t m = 0;
    for (std::size_t l : labels) {
        m = std::max(m, l + 1);
    }
    return m;
}

// In the last case 5, 1 and 3 form an uncut cycle with a self-loop on 3 and share label 1. The
// edge 0 - 4 is cut, so 0 gets 0, 2 (only a self-loop) gets 2 and 4 gets 3.
TEST(VertexLabels, WorkedCasesAgreeForBothRoutines) {
    const std::vector<Case> cases = {
        {0, {}, {}, {}},
        {3, {}, {}, {0, 1, 2}},
        {3, {{0, 1}, {1, 2}}, {1, 1}, {0, 1, 2}},
        {4, {{0, 2}, {1, 2}}, {0, 1}, {0, 1, 0, 2}},
        {4, {{0, 1}, {2, 3}, {1, 2}}, {0, 0, 1}, {0, 0, 1, 1}},
        // cycle, self-loop and a component whose smallest vertex comes late
        {6, {{5, 1}, {1, 3}, {3, 5}, {3, 3}, {0, 4}, {2, 2}}, {0, 0, 0, 0, 1, 0}, {0, 1, 2, 1, 3, 1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const Graph g = makeGraph(c);

        // Prefilled with 99 so that a vertex the routine never writes shows up as a mismatch.
        std::vector<std::size_t> bfs(c.vertices, 99);
        const std::size_t count = tarvix::graph::labelComponents(g, UncutEdges(c.edgeLabels), bfs.begin());
        EXPECT_EQ(bfs, c.expected);
        EXPECT_EQ(count, countOf(c.expected));

        std::vector<std::size_t> dfs(c.vertices, 99);
        edgeToVertexLabels(g, c.edgeLabels, dfs);
        EXPECT_EQ(dfs, c.expected);
    }
}

// Root of v's set; each step points v at its grandparent (path halving), so later lookups are
// shorter.
std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

TEST(VertexLabels, RandomGraphsMatchUnionFindNumberedBySmallestVertex) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 200; ++trial) {
        // 1 to 60 vertices and up to 2n edges with independent ends, so self-loops and repeated
        // edges occur.
        const std::size_t n = 1 + rng() % 60;
        const std::size_t m = rng() % (2 * n + 1);
        Graph g(n);
        for (std::size_t i = 0; i < m; ++i) {
            g.insertEdge(rng() % n, rng() % n);
        }
        std::vector<char> edgeLabels(g.numberOfEdges());
        for (char& l : edgeLabels) {
            // About one edge in three is cut.
            l = rng() % 3 == 0 ? 1 : 0;
        }

        std::vector<std::size_t> parent(n);
        std::iota(parent.begin(), parent.end(), std::size_t(0));
        for (std::size_t e = 0; e < g.numberOfEdges(); ++e) {
            if (edgeLabels[e] == 0) {
                parent[findRoot(parent, g.vertexOfEdge(e, 0))] = findRoot(parent, g.vertexOfEdge(e, 1));
            }
        }
        // Roots get numbers in the order their first vertex appears while v ascends, which is
        // numbering by smallest vertex.
        std::map<std::size_t, std::size_t> numberOfRoot;
        std::vector<std::size_t> expected(n);
        for (std::size_t v = 0; v < n; ++v) {
            const std::size_t r = findRoot(parent, v);
            if (numberOfRoot.find(r) == numberOfRoot.end()) {
                const std::size_t next = numberOfRoot.size();
                numberOfRoot[r] = next;
            }
            expected[v] = numberOfRoot[r];
        }

        std::vector<std::size_t> bfs(n);
        EXPECT_EQ(tarvix::graph::labelComponents(g, UncutEdges(edgeLabels), bfs.begin()), numberOfRoot.size());
        EXPECT_EQ(bfs, expected);
        std::vector<std::size_t> dfs(n);
        edgeToVertexLabels(g, edgeLabels, dfs);
        EXPECT_EQ(dfs, expected);
    }
}

// The edge labels must match the edge count and the vertex labels the vertex count; either
// mismatch throws.
TEST(VertexLabels, RefusesLabelArraysOfTheWrongSize) {
    Graph g(3);
    g.insertEdge(0, 1);
    std::vector<std::size_t> vertexLabels(3);
    std::vector<char> noEdgeLabels;
    EXPECT_THROW(edgeToVertexLabels(g, noEdgeLabels, vertexLabels), std::runtime_error);
    std::vector<std::size_t> shortVertexLabels(2);
    EXPECT_THROW(edgeToVertexLabels(g, std::vector<char>(1, 0), shortVertexLabels), std::runtime_error);
}

struct AllEdges {
    bool vertex(std::size_t) const { return true; }
    bool edge(std::size_t) const { return true; }
};

TEST(DepthFirstSearch, VisitsInStackOrderAndHonoursTheFlags) {
    // 0 - 1, 0 - 2, 1 - 3, 2 - 3, 3 - 4
    Graph g(6);
    g.insertEdge(0, 1);
    g.insertEdge(0, 2);
    g.insertEdge(1, 3);
    g.insertEdge(2, 3);
    g.insertEdge(3, 4);

    std::vector<std::size_t> order;
    tarvix::graph::DepthFirstSearchData<std::size_t> data(g.numberOfVertices());
    auto record = [&order](std::size_t v, bool&, bool&) { order.push_back(v); };
    tarvix::graph::depthFirstSearch(g, AllEdges(), 0, record, data);
    // Neighbours are pushed in ascending order, so the largest is taken first.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 3, 4, 1}));
    // Vertex 5 has no edges, so a search from 0 never reaches it.
    EXPECT_EQ(data.visited, (std::vector<char>{1, 1, 1, 1, 1, 0}));

    order.clear();
    tarvix::graph::DepthFirstSearchData<std::size_t> pruned(g.numberOfVertices());
    // Clearing addNeighbors at 3 keeps 4, reachable only through 3, out of the search; 1 is still
    // taken from the stack.
    auto noNeighboursOf3 = [&order](std::size_t v, bool&, bool& addNeighbors) {
        order.push_back(v);
        addNeighbors = v != 3;
    };
    tarvix::graph::depthFirstSearch(g, AllEdges(), 0, noNeighboursOf3, pruned);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 3, 1}));

    order.clear();
    tarvix::graph::DepthFirstSearchData<std::size_t> stopped(g.numberOfVertices());
    // Clearing proceed at 2 ends the search at once and leaves the stack empty, though 1 was
    // pushed.
    auto stopAt2 = [&order](std::size_t v, bool& proceed, bool&) {
        order.push_back(v);
        proceed = v != 2;
    };
    tarvix::graph::depthFirstSearch(g, AllEdges(), 0, stopAt2, stopped);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(stopped.stack.empty());
}

TEST(DepthFirstSearchDeathTest, StartVertexOutOfRangeStopsTheProcess) {
    Graph g(2);
    tarvix::graph::DepthFirstSearchData<std::size_t> data(2);
    auto ignore = [](std::size_t, bool&, bool&) {};
    // A start equal to the vertex count fails the assertion in dfs.hxx, whose message the pattern
    // matches.
    EXPECT_DEATH(tarvix::graph::depthFirstSearch(g, AllEdges(), 2, ignore, data),
                 "dfs\\.hxx.*Assertion `start_vertex < g.numberOfVertices\\(\\)' failed");
}

} // namespace components_test
