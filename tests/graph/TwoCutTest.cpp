#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/twocut/kernighan-lin.hxx"
#include "tests/graph/HugeGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

typedef tarvix::graph::Graph<> Graph;
typedef tarvix::graph::twocut::Buffers<Graph> Buffers;
typedef std::vector<std::size_t> Set;

const tarvix::graph::twocut::Settings kSettings = {1000, 1e-6};

struct Fixture {
    Fixture(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges,
            const std::vector<double>& edgeCosts)
        : graph(makeGraph(n, edges)), costs(edgeCosts), edgeLabels(edges.size(), 0), buffers(graph) {}

    static Graph makeGraph(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
        Graph g(n);
        for (const auto& e : edges) {
            g.insertEdge(e.first, e.second);
        }
        return g;
    }

    // Labels the vertices of each set with the set's position and points the
    // fresh label past them.
    void label(const std::vector<Set>& sets) {
        for (std::size_t s = 0; s < sets.size(); ++s) {
            for (std::size_t v : sets[s]) {
                buffers.setLabel[v] = s;
            }
        }
        buffers.freshLabel = sets.size();
    }

    double run(Set& A, Set& B, const tarvix::graph::twocut::Settings& settings = kSettings) {
        return tarvix::graph::twocut::kernighanLin(graph, costs, A, B, edgeLabels, buffers, settings);
    }

    Graph graph;
    std::vector<double> costs;
    std::vector<char> edgeLabels;
    Buffers buffers;
};

TEST(TwoCut, EmptyFirstSetChangesNothing) {
    Fixture f(2, {{0, 1}}, {-1.0});
    f.label({{0, 1}});
    Set A, B = {0, 1};
    EXPECT_EQ(f.run(A, B), 0.0);
    EXPECT_EQ(B, (Set{0, 1}));
    EXPECT_EQ(f.buffers.freshLabel, 1u);
}

TEST(TwoCut, SetsWithoutACommonEdgeStopAfterTheSmallerSet) {
    // B is the smaller set: only its vertices are initialised before the call gives up.
    Fixture f(6, {{0, 1}, {2, 4}, {3, 5}}, {-1.0, -1.0, -1.0});
    f.label({{0, 1, 3, 5}, {2, 4}});
    f.buffers.gain.assign(6, 42.0);
    Set A = {0, 1, 3, 5}, B = {2, 4};
    EXPECT_EQ(f.run(A, B), 0.0);
    EXPECT_EQ(f.buffers.gain, (std::vector<double>{42.0, 42.0, 1.0, 42.0, 1.0, 42.0}));
    EXPECT_EQ(A, (Set{0, 1, 3, 5}));
    EXPECT_EQ(B, (Set{2, 4}));

    // On equal sizes B still goes first.
    Fixture g(2, {}, {});
    g.label({{0}, {1}});
    g.buffers.gain.assign(2, 42.0);
    Set C = {0}, D = {1};
    EXPECT_EQ(g.run(C, D), 0.0);
    EXPECT_EQ(g.buffers.gain, (std::vector<double>{42.0, 0.0}));
}

TEST(TwoCut, SplitsANegativeEdgeOffANewSet) {
    Fixture f(2, {{0, 1}}, {-1.0});
    f.label({{0, 1}});
    Set A = {0, 1}, B;
    EXPECT_EQ(f.run(A, B), 1.0);
    EXPECT_EQ(A, (Set{1}));
    EXPECT_EQ(B, (Set{0}));
    EXPECT_EQ(f.edgeLabels, (std::vector<char>{1}));
    EXPECT_EQ(f.buffers.freshLabel, 2u);
    EXPECT_EQ(f.buffers.setLabel, (std::vector<std::size_t>{1, 0}));
}

TEST(TwoCut, KeepsNothingWhenNoPrefixGains) {
    struct Case {
        double cost;
        std::size_t maxMoves;
        double minGain;
    };
    // With cost +1 the best prefix moves both vertices for a decrease of
    // exactly 0, which must not pass a minGain of 0 either.
    for (const Case c : {Case{1.0, 1000, 1e-6}, Case{1.0, 1000, 0.0}, Case{-1.0, 0, 1e-6}}) {
        SCOPED_TRACE(testing::Message() << c.cost << " " << c.maxMoves << " " << c.minGain);
        Fixture f(2, {{0, 1}}, {c.cost});
        f.label({{0, 1}});
        Set A = {0, 1}, B;
        EXPECT_EQ(f.run(A, B, {c.maxMoves, c.minGain}), 0.0);
        EXPECT_EQ(A, (Set{0, 1}));
        EXPECT_TRUE(B.empty());
        EXPECT_EQ(f.edgeLabels, (std::vector<char>{0}));
        EXPECT_EQ(f.buffers.freshLabel, 1u);
        EXPECT_EQ(f.buffers.setLabel, (std::vector<std::size_t>{0, 0}));
    }
}

TEST(TwoCut, IsolatedVertexHasNoGainAndStaysOffTheBoundary) {
    Fixture f(3, {{0, 1}}, {-1.0});
    f.label({{0, 1, 2}});
    Set A = {0, 1, 2}, B;
    EXPECT_EQ(f.run(A, B), 1.0);
    EXPECT_EQ(A, (Set{1, 2}));
    EXPECT_EQ(B, (Set{0}));
    EXPECT_EQ(f.buffers.gain[2], 0.0);
    EXPECT_EQ(std::count(f.buffers.boundary.begin(), f.buffers.boundary.end(), 2u), 0);
}

TEST(TwoCut, MovesTheBorderAndUndoesTheMovesAfterTheBestPrefix) {
    // path 0 -(+2)- 1 -(-3)- 2 -(+4)- 3 with the cut at (2, 3): moving 2
    // across gains 7; the later moves of 1 and 0 are undone.
    Fixture f(4, {{0, 1}, {1, 2}, {2, 3}}, {2.0, -3.0, 4.0});
    f.label({{0, 1, 2}, {3}});
    f.edgeLabels = {0, 0, 1};
    Set A = {0, 1, 2}, B = {3};
    EXPECT_EQ(f.run(A, B), 7.0);
    EXPECT_EQ(A, (Set{0, 1}));
    EXPECT_EQ(B, (Set{2, 3}));
    EXPECT_EQ(f.edgeLabels, (std::vector<char>{0, 1, 0}));
    EXPECT_EQ(f.buffers.setLabel, (std::vector<std::size_t>{0, 0, 1, 1}));
    EXPECT_EQ(f.buffers.movedFlag, (std::vector<char>{0, 0, 1, 0}));
    EXPECT_EQ(f.buffers.freshLabel, 2u);
}

TEST(TwoCut, BoundaryTiesGoToTheEntryMetFirstAfterStaleOnesAreSwappedOut) {
    // A = {2}, B = {0, 1, 3}. Vertex 3 (gain 7) crosses first and leaves 0
    // and 1 tied at gain 1 behind the boundary [2, 3, 0, 1]. The scan swaps
    // the stale 2 and 3 out from the back, giving [1, 0]: 1 is met first and
    // moves. Either choice decreases the energy by 8, but they leave
    // different sets, so a stable removal of stale entries or a non-strict
    // comparison changes the partition.
    Fixture f(4, {{0, 3}, {2, 3}, {1, 3}, {0, 1}}, {-3.0, 1.0, -3.0, -4.0});
    f.label({{2}, {0, 1, 3}});
    f.edgeLabels = {0, 1, 0, 0};
    Set A = {2}, B = {0, 1, 3};
    EXPECT_EQ(f.run(A, B), 8.0);
    EXPECT_EQ(A, (Set{1, 2, 3}));
    EXPECT_EQ(B, (Set{0}));
    EXPECT_EQ(f.edgeLabels, (std::vector<char>{1, 0, 0, 1}));
    EXPECT_EQ(f.buffers.setLabel, (std::vector<std::size_t>{1, 0, 0, 0}));
}

TEST(TwoCut, ArticulationVerticesStayWhenSetsMustStayConnected) {
    // path 0 - 1 - 2 with both edges of cost -3: freely, the centre leaves
    // first (gain 6); kept connected, it may not, and the end 0 goes (gain 3).
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        Fixture f(3, {{0, 1}, {1, 2}}, {-3.0, -3.0});
        f.label({{0, 1, 2}});
        tarvix::graph::CutVerticesBuffers<Graph> scratch(f.graph);
        if (connected) {
            f.buffers.cutVertexScratch = &scratch;
        }
        Set A = {0, 1, 2}, B;
        EXPECT_EQ(f.run(A, B), connected ? 3.0 : 6.0);
        EXPECT_EQ(A, connected ? (Set{1, 2}) : (Set{0, 2}));
        EXPECT_EQ(B, connected ? (Set{0}) : (Set{1}));
        EXPECT_EQ(f.edgeLabels, connected ? (std::vector<char>{1, 0}) : (std::vector<char>{1, 1}));
    }
}

TEST(TwoCut, RefusesGraphsWhoseVerticesDoNotFitInt32) {
    const HugeGraph huge(std::size_t(std::numeric_limits<std::int32_t>::max()) + 1);
    try {
        tarvix::graph::twocut::Buffers<HugeGraph> buffers(huge);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the Kernighan-Lin solvers take graphs of fewer than 2^31 vertices.");
    }
}

} // namespace
