/*
 * Checks the multicut Kernighan-Lin solver from the outside. It checks the exact progress tables
 * and final labelings on small hand-traced graphs, the reordering done by compactSets, and the
 * errors thrown for inconsistent inputs. On seeded random graphs it checks that the outputs are
 * consistent multicuts of no higher energy, and that they match KernighanLinReference line for
 * line. An edge label is 1 for cut and 0 for joined, and the energy is the sum of the costs of the
 * cut edges. The solver prints its table to stdout, so each call is wrapped in gtest's stdout
 * capture.
 */
#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/multicut/kernighan-lin.hxx"
#include "tarvix/graph/twocut/kernighan-lin.hxx"
#include "tests/graph/HugeGraph.h"
#include "tests/graph/KernighanLinReference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace multicut_test {

typedef tarvix::graph::Graph<> Graph;
typedef std::vector<std::pair<std::size_t, std::size_t>> EdgeList;

// Shared defaults. Tests that need another round limit or gain copy this and change maxRounds or
// minGain on the copy.
const tarvix::graph::multicut::Settings kSettings = {160000, 100, 1e-6};
// The column header the solver prints right after its "Starting energy" line. Each expected table
// is that line, then this header, then one tab-separated row per iteration that lowered the
// energy.
const std::string kHeader = "Iter.\tTotal decrease\tPair updates\tNew sets\tNum. of sets\n";

// Pairs are inserted in order, so for distinct pairs edge e is edges[e], and costs and labels are
// indexed the same way.
Graph makeGraph(std::size_t n, const EdgeList& edges) {
    Graph g(n);
    for (const auto& e : edges) {
        g.insertEdge(e.first, e.second);
    }
    return g;
}

// Runs the solver on one array as input and output, as the segmentation
// does, and returns what it printed.
std::string solve(const Graph& g, const std::vector<double>& costs, std::vector<char>& labels,
                  bool keepSetsConnected, const tarvix::graph::multicut::Settings& settings = kSettings) {
    // Capture starts before the call so the starting energy line is caught too; GetCapturedStdout
    // ends the capture and returns the text.
    testing::internal::CaptureStdout();
    tarvix::graph::multicut::kernighanLin(settings, g, costs, labels, labels, keepSetsConnected);
    return testing::internal::GetCapturedStdout();
}

TEST(Multicut, ProgressTableAndResultOfSmallGraphs) {
    struct Case {
        const char* name;
        std::size_t n;
        EdgeList edges;
        std::vector<double> costs;
        std::vector<char> start;
        bool keepSetsConnected;
        std::size_t maxRounds;
        std::string table;
        std::vector<char> result;
    };
    // The negative-edge row "1\t5\t0\t5\t2" reads as follows: iteration 1 lowered the energy by 5,
    // all of it from a new set splitting off and none from pair updates, leaving 2 sets. The
    // starting energy is 0 because the edge begins joined. A positive edge, or maxRounds 0, leaves
    // only the two header lines. A cut edge of cost 2.5 is joined by a pair update, leaving 1 set.
    const std::vector<Case> cases = {
        {"no edges", 3, {}, {}, {}, false, 100, "Starting energy: 0\n" + kHeader, {}},
        {"negative edge", 2, {{0, 1}}, {-5.0}, {0}, false, 100,
         "Starting energy: 0\n" + kHeader + "1\t5\t0\t5\t2\n", {1}},
        {"positive edge", 2, {{0, 1}}, {5.0}, {0}, false, 100, "Starting energy: 0\n" + kHeader, {0}},
        {"no rounds", 2, {{0, 1}}, {-5.0}, {0}, false, 0, "Starting energy: 0\n" + kHeader, {0}},
        {"cut positive edge joined", 2, {{0, 1}}, {2.5}, {1}, false, 100,
         "Starting energy: 2.5\n" + kHeader + "1\t2.5\t2.5\t0\t1\n", {0}},
        // The centre of the path leaves in one step; kept connected, the ends
        // leave one by one.
        {"path", 3, {{0, 1}, {1, 2}}, {-3.0, -3.0}, {0, 0}, false, 100,
         "Starting energy: 0\n" + kHeader + "1\t6\t0\t6\t2\n", {1, 1}},
        {"path kept connected", 3, {{0, 1}, {1, 2}}, {-3.0, -3.0}, {0, 0}, true, 100,
         "Starting energy: 0\n" + kHeader + "1\t3\t0\t3\t2\n2\t3\t0\t3\t3\n", {1, 1}},
        // {0, 1} splits off {2, 3} in the first iteration; that it can split
        // again (edge (0, 1) of cost -1) is found only in the second, since
        // sets appended while new sets are sought are not visited again.
        {"new sets wait for the next iteration", 4, {{0, 1}, {0, 2}, {1, 2}, {2, 3}},
         {-1.0, -10.0, -10.0, 100.0}, {0, 0, 0, 0}, false, 100,
         "Starting energy: 0\n" + kHeader + "1\t20\t0\t20\t2\n2\t1\t0\t1\t3\n", {1, 1, 1, 0}},
        // Sets {0, 4}, {1, 2}, {3}: the pair of the first and the last merges
        // 3 into the first set, so the pair of {1, 2} and the emptied set is
        // skipped; {1, 2} splits only among the new sets.
        {"emptied set skipped among the pairs", 5, {{0, 3}, {0, 4}, {1, 2}}, {5.0, 1.0, -2.0}, {1, 0, 0},
         false, 100, "Starting energy: 5\n" + kHeader + "1\t7\t5\t2\t3\n", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Graph g = makeGraph(c.n, c.edges);
        std::vector<char> labels = c.start;
        tarvix::graph::multicut::Settings settings = kSettings;
        // Only the round limit varies per case; everything else stays at kSettings.
        settings.maxRounds = c.maxRounds;
        EXPECT_EQ(solve(g, c.costs, labels, c.keepSetsConnected, settings), c.table);
        EXPECT_EQ(labels, c.result);
    }
}

// Empty slots are filled from the back. In {{1}, {}, {2}, {}, {3}} the empty slot 1 takes the last
// nonempty set {3}, and the trailing empties are dropped. So set contents survive but their
// positions do not keep their order.
TEST(Multicut, CompactionExchangesFromBothEnds) {
    typedef std::vector<std::vector<std::size_t>> Sets;
    const std::vector<std::pair<Sets, Sets>> cases = {
        {{}, {}},
        {{{}, {}}, {}},
        {{{1}, {}, {2}, {}, {3}}, {{1}, {3}, {2}}},
        {{{}, {1}, {2}, {3}}, {{3}, {1}, {2}}},
        {{{}, {}, {1}, {2}}, {{2}, {1}}},
        {{{1}, {2}, {}, {}}, {{1}, {2}}},
    };
    for (const auto& c : cases) {
        Sets sets = c.first;
        tarvix::graph::multicut::detail::compactSets(sets);
        EXPECT_EQ(sets, c.second);
    }
}

TEST(Multicut, RefusesInconsistentInputs) {
    // On a triangle, a single cut edge whose other two edges are joined is inconsistent, because
    // its ends stay linked through the third vertex.
    const Graph g = makeGraph(3, {{0, 1}, {1, 2}, {0, 2}});
    const std::vector<double> costs = {1.0, 1.0, 1.0};
    const std::string sizeMessage =
        "the sizes of the input and output multicut labeling arrays must equal the number of edges in the graph.";
    struct Case {
        std::vector<double> costs;
        std::vector<char> input;
        std::vector<char> output;
        std::string message;
    };
    const std::vector<Case> cases = {
        {costs, {0, 0}, {0, 0}, sizeMessage},
        {costs, {0, 0, 0}, {0, 0}, sizeMessage},
        {costs, {0, 0, 0}, {0, 0, 0, 0}, sizeMessage},
        {{1.0}, {0, 0, 0}, {0, 0, 0}, "the size of the edge cost array must equal the number of edges in the graph."},
        // a cut edge inside a triangle whose other edges join it
        {costs, {0, 1, 0}, {0, 1, 0}, "the input multicut labeling is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Copied because the case is const and the solver writes its output here.
        std::vector<char> output = c.output;
        testing::internal::CaptureStdout();
        try {
            tarvix::graph::multicut::kernighanLin(kSettings, g, c.costs, c.input, output, false);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Each refusal must come before anything is printed, so validation happens before the
        // starting energy line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }

    // A vertex count one past the int32 maximum must be refused even with no edges and empty
    // arrays.
    const HugeGraph huge(std::size_t(std::numeric_limits<std::int32_t>::max()) + 1);
    std::vector<char> none;
    EXPECT_THROW(tarvix::graph::multicut::kernighanLin(kSettings, huge, {}, none, none, false),
                 std::runtime_error);
}

// Union-find lookup with path halving: each visited vertex is repointed to its grandparent, which
// shortens later lookups.
std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

// A labeling is a consistent multicut when an edge is cut exactly if its ends lie in different
// components of the graph of joined edges. Example: on a triangle, labels {0, 1, 0} join all three
// vertices through edges 0 and 2, so edge 1 is cut without its ends being apart, and the check
// returns false.
bool isConsistentMulticut(const Graph& g, const std::vector<char>& labels) {
    std::vector<std::size_t> parent(g.numberOfVertices());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    for (std::size_t e = 0; e < g.numberOfEdges(); ++e) {
        if (labels[e] == 0) {
            // Links the roots of the two ends; no rank is kept, which affects only speed.
            parent[findRoot(parent, g.vertexOfEdge(e, 0))] = findRoot(parent, g.vertexOfEdge(e, 1));
        }
    }
    for (std::size_t e = 0; e < g.numberOfEdges(); ++e) {
        const bool apart = findRoot(parent, g.vertexOfEdge(e, 0)) != findRoot(parent, g.vertexOfEdge(e, 1));
        if ((labels[e] != 0) != apart) {
            return false;
        }
    }
    return true;
}

// The same energy the solver prints as its starting energy. labels must be at least as long as
// costs.
double energyOf(const std::vector<double>& costs, const std::vector<char>& labels) {
    double energy = 0.0;
    for (std::size_t e = 0; e < costs.size(); ++e) {
        if (labels[e] != 0) {
            energy += costs[e];
        }
    }
    return energy;
}

TEST(Multicut, RandomGraphsGiveConsistentMulticutsOfNoHigherEnergy) {
    // Fixed seed, so every run sees the same graphs and a failure repeats.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> cost(-1.0, 1.0);
    for (int trial = 0; trial < 120; ++trial) {
        const std::size_t n = 1 + rng() % 40;
        const std::size_t m = rng() % (4 * n);
        Graph g(n);
        for (std::size_t i = 0; i < m; ++i) {
            // costs is sized from numberOfEdges afterwards, so pairs that add no new edge do not
            // shift the indices.
            g.insertEdge(rng() % n, rng() % n);
        }
        std::vector<double> costs(g.numberOfEdges());
        for (double& c : costs) {
            c = cost(rng);
        }
        // a valid start: cut exactly the edges between groups of a random partition
        std::vector<std::size_t> group(n);
        const std::size_t groups = 1 + rng() % 4;
        for (std::size_t& p : group) {
            p = rng() % groups;
        }
        std::vector<char> input(g.numberOfEdges());
        for (std::size_t e = 0; e < g.numberOfEdges(); ++e) {
            input[e] = group[g.vertexOfEdge(e, 0)] != group[g.vertexOfEdge(e, 1)] ? 1 : 0;
        }
        const double startEnergy = energyOf(costs, input);

        // The same input is used for both modes. Here input and output are separate arrays, unlike
        // in solve.
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " connected " << connected);
            std::vector<char> output = input;
            testing::internal::CaptureStdout();
            tarvix::graph::multicut::kernighanLin(kSettings, g, costs, input, output, connected);
            const std::string table = testing::internal::GetCapturedStdout();
            EXPECT_EQ(table.find("Starting energy: "), 0u);
            EXPECT_TRUE(isConsistentMulticut(g, output));
            // A small tolerance, since this sum runs in a different order from the solver's.
            EXPECT_LE(energyOf(costs, output), startEnergy + 1e-9);
        }
    }
}

TEST(Multicut, EqualsEveryStepRunOnGraphsOfManyRounds) {
    // Groups of 10 to 40 vertices, joined inside, with a few cut pairs and
    // noise: many rounds in which most steps change nothing, between sets
    // that did not change either, which the solver passes over. Small
    // integer costs give tied gains. Also with a negative minGain, where a
    // step may keep moves for a decrease of 0.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        const std::size_t groups = 2 + rng() % 6;
        std::vector<std::size_t> group;
        for (std::size_t q = 0; q < groups; ++q) {
            group.insert(group.end(), 10 + rng() % 31, q);
        }
        const std::size_t n = group.size();
        Graph g(n);
        std::vector<double> costs;
        for (std::size_t k = 0, m = n * (3 + rng() % 6); k < m; ++k) {
            const std::size_t a = rng() % n, b = rng() % n;
            const std::size_t before = g.numberOfEdges();
            // Skips self-loops and pairs already present (insertEdge then returns an index below
            // the previous count), so costs stays aligned with the edge indices.
            if (a == b || g.insertEdge(a, b) < before) {
                continue;
            }
            const int noise = static_cast<int>(rng() % 5) - 2;
            // Noise from -2 to 2 gives in-group costs from 0 to 4 and between-group costs from -2
            // to 0 in steps of 0.5.
            costs.push_back(group[a] == group[b] ? 2.0 + noise : -1.0 + 0.5 * noise);
        }
        tarvix::graph::multicut::Settings settings = kSettings;
        // Trials 5, 11, 17 and 23 lower minGain below 0.
        if (trial % 6 == 5) {
            settings.minGain = -0.5;
        }
        // The plain restatement runs every step.
        KernighanLinReference::EdgeList edges;
        for (std::size_t e = 0; e < g.numberOfEdges(); ++e) {
            edges.emplace_back(g.vertexOfEdge(e, 0), g.vertexOfEdge(e, 1));
        }
        // Both labelings start with every edge joined, so both solvers begin from a single set.
        std::vector<char> expected(g.numberOfEdges(), 0), actual(g.numberOfEdges(), 0);
        const std::string table =
            KernighanLinReference::multicut(KernighanLinReference::Graph(n, edges), costs, expected, false,
                                            settings.maxMovesPerPair, settings.maxRounds, settings.minGain);
        // The table text and the labels must both equal the reference exactly, so any change in
        // tie order or printing shows up here.
        EXPECT_EQ(solve(g, costs, actual, false, settings), table);
        EXPECT_EQ(actual, expected);
    }
}

} // namespace multicut_test
