/*
 * Tests the two-set Kernighan-Lin step. The step moves vertices between sets A and B, or splits
 * part of A off under a fresh label when B is empty, and returns the energy decrease it kept. A
 * Fixture holds the graph, costs, edge labels and the Buffers shared across steps; label() must
 * run before the first step so that setLabel and freshLabel describe the sets. Hand-traced cases
 * pin single behaviours, and ReferenceTwoCut restates the step plainly so a random test can
 * compare sets, labels and the fresh label after each of many steps. firstGreatest, the boundary
 * scan, is checked against a plain loop.
 */
#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/twocut/kernighan-lin.hxx"
#include "tests/graph/HugeGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace two_cut_test {

typedef tarvix::graph::Graph<> Graph;
typedef tarvix::graph::twocut::Buffers<Graph> Buffers;
typedef std::vector<std::size_t> Set;

// maxMoves 1000 and minGain 1e-6, the same field order as the braced Settings used below.
const tarvix::graph::twocut::Settings kSettings = {1000, 1e-6};

struct Fixture {
    // Members are built in declaration order, so graph is complete before buffers is built from
    // it. The edge labels start all joined.
    Fixture(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges,
            const std::vector<double>& edgeCosts)
        : graph(makeGraph(n, edges)), costs(edgeCosts), edgeLabels(edges.size(), 0), buffers(graph) {}

    // Static because it runs in the initialiser list, before any member exists.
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
        // freshLabel is set to the set count so that a split gets a label no set uses. For
        // example, label({{0, 1}}) gives 1, which becomes 2 after a kept split.
        buffers.freshLabel = sets.size();
    }

    // Returns the kept decrease, or 0 when nothing is kept. A, B, edgeLabels and buffers are
    // updated in place.
    double run(Set& A, Set& B, const tarvix::graph::twocut::Settings& settings = kSettings) {
        return tarvix::graph::twocut::kernighanLin(graph, costs, A, B, edgeLabels, buffers, settings);
    }

    Graph graph;
    std::vector<double> costs;
    std::vector<char> edgeLabels;
    Buffers buffers;
};

// An empty A returns at once, leaving B and freshLabel 1 untouched.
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
    // The preset gains of 42 show which vertices the step touched.
    f.buffers.gain.assign(6, 42.0);
    Set A = {0, 1, 3, 5}, B = {2, 4};
    EXPECT_EQ(f.run(A, B), 0.0);
    // Vertices 2 and 4 get gain 0 - (-1) = 1 from their internal edge. A's vertices keep 42
    // because no vertex of B has a neighbour in A.
    EXPECT_EQ(f.buffers.gain, (std::vector<double>{42.0, 42.0, 1.0, 42.0, 1.0, 42.0}));
    EXPECT_EQ(A, (Set{0, 1, 3, 5}));
    EXPECT_EQ(B, (Set{2, 4}));

    // On equal sizes B still goes first.
    Fixture g(2, {}, {});
    g.label({{0}, {1}});
    g.buffers.gain.assign(2, 42.0);
    Set C = {0}, D = {1};
    EXPECT_EQ(g.run(C, D), 0.0);
    // The isolated vertex 1 gets gain 0 while vertex 0 keeps 42, so a tie in size goes to B.
    EXPECT_EQ(g.buffers.gain, (std::vector<double>{42.0, 0.0}));
}

TEST(TwoCut, SplitsANegativeEdgeOffANewSet) {
    Fixture f(2, {{0, 1}}, {-1.0});
    f.label({{0, 1}});
    Set A = {0, 1}, B;
    // Both vertices start with gain 0 - (-1) = 1. Vertex 0 wins the tie and moves to label 1,
    // which leaves vertex 1 at 1 + 2·(-1) = -1. Moving vertex 1 as well would bring the total to
    // 0, so only the first move is kept.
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
        // With cost +1 each vertex starts at -1. Moving 0 gives a total of -1, then vertex 1 at -1
        // + 2 = 1 brings the total to 0. With maxMoves 0 no move is tried, and the best stays
        // below any minGain.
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
    // The vertex has no neighbour, so it gets gain 0 and never a crossing count. It is never
    // pushed onto the boundary, and after the first move only boundary vertices are candidates.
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
    // B is smaller and is set up first. Vertex 2 has external 4 and internal -3, giving gain 7,
    // the largest on the boundary. After it moves, vertex 1 falls to 1 + 2·(-3) = -5; moving 1 and
    // then 0 (now at 2) totals 7 - 5 + 2 = 4, which is below 7.
    EXPECT_EQ(f.run(A, B), 7.0);
    EXPECT_EQ(A, (Set{0, 1}));
    EXPECT_EQ(B, (Set{2, 3}));
    EXPECT_EQ(f.edgeLabels, (std::vector<char>{0, 1, 0}));
    EXPECT_EQ(f.buffers.setLabel, (std::vector<std::size_t>{0, 0, 1, 1}));
    // The moved flag stays set only for moves in the kept prefix; undone moves clear it.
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
    // 8 is 7 for vertex 3 plus 1 for the tied vertex moved next.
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
        // Setting cutVertexScratch makes the step keep sets connected. scratch lives in the loop
        // body, so it outlives the run that uses it.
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

// The two-set step as its steps read, with a plain scan of the boundary
// (stale entries swapped out from the back), on its own buffers. No
// articulation vertices.
struct ReferenceTwoCut {
    // Every array is indexed by vertex. label must be copied in from the fixture before the first
    // run.
    explicit ReferenceTwoCut(std::size_t n) : gain(n, 0.0), moved(n, 0), crossing(n, 0), label(n, 0) {}

    // The gain of v is the energy decrease from moving it. Edges to the other set stop being cut,
    // so their costs leave the energy; edges to its own set become cut, so their costs enter it.
    // Hence gain = external - internal. Vertices of any third set are ignored, and a vertex with
    // no edges gets 0. crossing counts neighbours in the other set, and crosses records whether
    // any vertex has one.
    void initialise(const Graph& g, const std::vector<double>& costs, const Set& set, std::size_t own,
                    std::size_t other, bool& crosses) {
        for (std::size_t v : set) {
            double internal = 0.0, external = 0.0;
            std::size_t count = 0;
            for (const auto& a : g.adjacencies(v)) {
                if (label[a.vertex] == own) {
                    internal += costs[a.edge];
                } else if (label[a.vertex] == other) {
                    external += costs[a.edge];
                    ++count;
                }
            }
            crossing[v] = count;
            gain[v] = g.adjacencies(v).empty() ? 0.0 : external - internal;
            moved[v] = 0;
            crosses = crosses || count > 0;
        }
    }

    // Returns the kept decrease and updates A, B, edgeLabels, fresh and label. When no prefix
    // gains enough, every move is undone and 0 is returned.
    double run(const Graph& g, const std::vector<double>& costs, Set& A, Set& B, std::vector<char>& edgeLabels,
               std::size_t& fresh, std::size_t maxMoves, double minGain) {
        const double lowest = std::numeric_limits<double>::lowest();
        if (A.empty()) {
            return 0.0;
        }
        const std::size_t la = label[A[0]];
        // An empty B means a split, and the moved vertices take the fresh label.
        const std::size_t lb = B.empty() ? fresh : label[B[0]];
        bool crosses = false;
        if (B.empty()) {
            initialise(g, costs, A, la, lb, crosses);
        } else {
            // The smaller set is set up first, with B first on a tie. If none of its vertices has
            // a neighbour in the other set, the step gives up before touching the larger set.
            Set& first = A.size() < B.size() ? A : B;
            Set& second = A.size() < B.size() ? B : A;
            initialise(g, costs, first, label[first[0]], label[second[0]], crosses);
            if (!crosses) {
                return 0.0;
            }
            initialise(g, costs, second, label[second[0]], label[first[0]], crosses);
        }
        // The boundary starts with A's crossing vertices, then B's, each in set order; this order
        // decides ties.
        std::vector<std::size_t> boundary;
        for (const Set* set : {&A, &B}) {
            for (std::size_t v : *set) {
                if (crossing[v] > 0) {
                    boundary.push_back(v);
                }
            }
        }
        std::vector<std::pair<std::size_t, double>> moves;  // vertex, gain
        double best = lowest, total = 0.0;
        std::size_t bestCount = 0;
        for (std::size_t k = 0; k < maxMoves; ++k) {
            long candidate = -1;
            double candidateGain = lowest;
            // On a split nothing crosses to the empty set yet, so the first move scans all of A.
            // After that, the boundary holds the vertices next to the new set.
            if (!B.empty() || k > 0) {
                std::size_t j = 0, end = boundary.size();
                // A stale entry (crossing 0) is swapped with the last live slot and end shrinks
                // without advancing j, so the swapped-in entry is checked next. The strict > keeps
                // the first greatest in the resulting order.
                while (j < end) {
                    if (crossing[boundary[j]] == 0) {
                        std::swap(boundary[j], boundary[--end]);
                    } else {
                        if (gain[boundary[j]] > candidateGain) {
                            candidate = static_cast<long>(boundary[j]);
                            candidateGain = gain[boundary[j]];
                        }
                        ++j;
                    }
                }
                boundary.resize(end);
            } else {
                for (std::size_t v : A) {
                    if (gain[v] > candidateGain) {
                        candidate = static_cast<long>(v);
                        candidateGain = gain[v];
                    }
                }
            }
            // Stops early when no live boundary vertex remains.
            if (candidate < 0) {
                break;
            }
            const std::size_t v = static_cast<std::size_t>(candidate);
            const std::size_t from = label[v], to = from == la ? lb : la;
            // Neighbours that already moved are frozen. A neighbour in the destination had an
            // external edge to v that now becomes internal, so its gain falls by 2·cost and it
            // crosses once less. A neighbour left behind gains 2·cost and enters the boundary when
            // its crossing count reaches 1.
            for (const auto& a : g.adjacencies(v)) {
                const std::size_t w = a.vertex;
                if (moved[w]) {
                    continue;
                }
                if (label[w] == to) {
                    gain[w] -= 2.0 * costs[a.edge];
                    --crossing[w];
                } else if (label[w] == from) {
                    gain[w] += 2.0 * costs[a.edge];
                    if (++crossing[w] == 1) {
                        boundary.push_back(w);
                    }
                }
            }
            label[v] = to;
            // A crossing of 0 makes the scan drop v as stale, and a gain of lowest keeps it from
            // ever winning.
            crossing[v] = 0;
            gain[v] = lowest;
            moved[v] = 1;
            moves.push_back({v, candidateGain});
            total += candidateGain;
            // The comparison is strict, so among equal totals the shortest prefix is kept.
            if (total > best) {
                best = total;
                bestCount = moves.size();
            }
        }
        auto back = [&](std::size_t v) { label[v] = label[v] == lb ? la : lb; };
        // Written as a negation so that no moves at all (best still lowest) also fails. A best
        // exactly equal to minGain fails too.
        if (!(best > minGain)) {
            for (const auto& m : moves) {
                back(m.first);
            }
            return 0.0;
        }
        // Moves after the best prefix are undone and their moved flags cleared, so isMoved below
        // selects only the kept moves.
        for (std::size_t i = bestCount; i < moves.size(); ++i) {
            moved[moves[i].first] = 0;
            back(moves[i].first);
        }
        if (B.empty()) {
            ++fresh;
        }
        auto isMoved = [&](std::size_t v) { return moved[v] != 0; };
        // Kept movers are removed from both sets and appended to their new one. Each mover's edges
        // are then relabelled from the new set labels, and both sets end sorted.
        A.erase(std::remove_if(A.begin(), A.end(), isMoved), A.end());
        B.erase(std::remove_if(B.begin(), B.end(), isMoved), B.end());
        for (std::size_t i = 0; i < bestCount; ++i) {
            const std::size_t v = moves[i].first;
            (label[v] == lb ? B : A).push_back(v);
            for (const auto& a : g.adjacencies(v)) {
                edgeLabels[a.edge] = label[v] != label[a.vertex] ? 1 : 0;
            }
        }
        std::sort(A.begin(), A.end());
        std::sort(B.begin(), B.end());
        return best;
    }

    std::vector<double> gain;
    std::vector<char> moved;
    // crossing counts neighbours in the other set of the current step; label holds each vertex's
    // set label.
    std::vector<std::size_t> crossing, label;
};

TEST(TwoCut, EqualsTheStepsOnRandomGraphsWithTiedGains) {
    // Sequences of steps between random sets and of splits, sharing one set
    // of buffers as the multicut does, with and without costs in adjacency
    // order and kept internal sums. Small integer costs make equal gains
    // common, so the order in which the boundary is searched shows.
    std::mt19937 rng(3);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::size_t n = 5 + rng() % 60;
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        std::vector<double> edgeCosts;
        for (std::size_t k = 0, m = n * (1 + rng() % 6); k < m; ++k) {
            const std::size_t a = rng() % n, b = rng() % n;
            // Pairs are stored as (min, max), so a repeat in either order is skipped and costs
            // stays aligned with edge indices. Costs are integers from -4 to 2.
            if (std::find(pairs.begin(), pairs.end(), std::make_pair(std::min(a, b), std::max(a, b))) != pairs.end()) {
                continue;
            }
            pairs.push_back({std::min(a, b), std::max(a, b)});
            edgeCosts.push_back(static_cast<double>(static_cast<int>(rng() % 7) - 4));
        }
        Fixture f(n, pairs, edgeCosts);
        // Every other round reads the costs in adjacency order, and every
        // other pair of rounds keeps the internal sums, as the multicut does.
        const tarvix::graph::twocut::AdjacencyCosts ordered(f.graph, edgeCosts);
        tarvix::graph::twocut::InternalSums sums(n);
        if (round % 2 == 1) {
            f.buffers.adjacencyCosts = &ordered;
        }
        // Over four rounds this gives neither option, adjacency costs, internal sums, and both.
        if (round % 4 >= 2) {
            f.buffers.internalSums = &sums;
        }
        ReferenceTwoCut reference(n);
        std::vector<char> referenceLabels(pairs.size(), 0);
        const std::size_t setCount = 1 + rng() % 4;
        std::vector<Set> sets(setCount), referenceSets;
        for (std::size_t v = 0; v < n; ++v) {
            sets[rng() % setCount].push_back(v);
        }
        // Empty sets are dropped before labelling, so the labels are positions among the nonempty
        // sets.
        sets.erase(std::remove_if(sets.begin(), sets.end(), [](const Set& set) { return set.empty(); }), sets.end());
        f.label(sets);
        // The reference starts from the same set labels and the same fresh label.
        reference.label = f.buffers.setLabel;
        std::size_t referenceFresh = f.buffers.freshLabel;
        for (std::size_t e = 0; e < pairs.size(); ++e) {
            // The initial edge labels mark exactly the edges between different sets.
            f.edgeLabels[e] = referenceLabels[e] = reference.label[pairs[e].first] != reference.label[pairs[e].second];
        }
        referenceSets = sets;
        // One round in four limits each step to 3 moves, so the search can stop before later
        // prefixes are tried.
        const tarvix::graph::twocut::Settings settings = {rng() % 4 == 0 ? std::size_t(3) : std::size_t(1000), 1e-6};
        for (int step = 0; step < 12; ++step) {
            const std::size_t a = rng() % sets.size();
            const bool split = rng() % 3 == 0 || sets.size() < 2;
            // Otherwise b is a+1+r for r from 0 to size-2, taken modulo size, which is any index
            // except a.
            std::size_t b = split ? sets.size() : (a + 1 + rng() % (sets.size() - 1)) % sets.size();
            if (split) {
                sets.push_back({});
                referenceSets.push_back({});
            }
            // The reference runs first, on its own copies. Every set, label and the fresh label
            // must then match after each step, and ASSERT stops the round at the first mismatch.
            const double expected = reference.run(f.graph, edgeCosts, referenceSets[a], referenceSets[b],
                                                  referenceLabels, referenceFresh, settings.maxMoves, settings.minGain);
            ASSERT_EQ(f.run(sets[a], sets[b], settings), expected) << "step " << step;
            ASSERT_EQ(sets, referenceSets) << "step " << step;
            ASSERT_EQ(f.buffers.setLabel, reference.label) << "step " << step;
            ASSERT_EQ(f.edgeLabels, referenceLabels) << "step " << step;
            ASSERT_EQ(f.buffers.freshLabel, referenceFresh) << "step " << step;
            // A split that kept nothing leaves the appended set empty, so it is dropped.
            if (sets.back().empty()) {
                sets.pop_back();
                referenceSets.pop_back();
            }
            // Sets emptied by moves are removed from both lists. The reference reads each set's
            // label from its first vertex, so the shifted positions do not matter to it.
            for (std::size_t k = 0; k < sets.size();) {
                if (sets[k].empty()) {
                    sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(k));
                    referenceSets.erase(referenceSets.begin() + static_cast<std::ptrdiff_t>(k));
                } else {
                    ++k;
                }
            }
        }
    }
}

// The boundary scan in plain form: the first of the greatest values, NaN
// and anything at or below lowest never counting.
std::size_t plainFirstGreatest(const std::vector<double>& values, const double lowest) {
    std::size_t best = values.size();
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (values[j] > lowest && (best == values.size() || values[j] > values[best])) {
            best = j;
        }
    }
    return best;
}

TEST(TwoCut, FirstGreatestEqualsThePlainScan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double lowest = std::numeric_limits<double>::lowest();
    struct Case {
        std::vector<double> values;
        std::size_t expected;
    };
    // Each case gives the expected index, where values.size() means that no value qualifies.
    const std::vector<Case> cases = {
        {{}, 0},
        {{lowest, lowest}, 2},                                    // nothing above lowest
        {{nan, nan, nan, nan, nan, nan, nan, nan, nan}, 9},       // NaN never counts
        {{nan, 1, nan, 3, nan, 3, nan, 2, nan, 3}, 3},            // first of equal values
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 8},                         // in the tail after the vectors
        {{-0.0, 0.0, 0.0, -0.0, 0.0, 0.0, 0.0, 0.0, -0.0}, 0},    // 0 and -0 equal
        {{-1, -1, -1, -1, -1, -1, -1, -1, 0.0, -0.0}, 8},
        {{-1, -1, -1, -1, -1, -1, -1, -1, -0.0, 0.0, -0.0}, 8},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, inf}, 16},
        {{-inf, -inf, -inf}, 3},                                  // below lowest
    };
    for (const Case& c : cases) {
        // firstGreatest takes a pointer and a count, so it runs on each case's raw data, and the
        // plain scan must agree with the same expectation.
        EXPECT_EQ(tarvix::graph::twocut::detail::firstGreatest(c.values.data(), c.values.size(), lowest), c.expected)
            << c.values.size() << " values";
        EXPECT_EQ(plainFirstGreatest(c.values, lowest), c.expected);
    }
    // Random lengths around the vector widths, with ties, zeros of both
    // signs, NaN and a raised lowest.
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::vector<double> values(rng() % 40);
        for (double& v : values) {
            const unsigned kind = rng() % 10;
            // One tenth each of NaN, -0.0 and 0.0; otherwise integers from -6 to 2.
            v = kind == 0 ? nan : kind == 1 ? -0.0 : kind == 2 ? 0.0 : static_cast<double>(static_cast<int>(rng() % 9) - 6);
        }
        // Every third round raises the floor to -2, so values at -2 and below drop out.
        const double floor = round % 3 == 0 ? -2.0 : lowest;
        ASSERT_EQ(tarvix::graph::twocut::detail::firstGreatest(values.data(), values.size(), floor),
                  plainFirstGreatest(values, floor))
            << "round " << round;
    }
}

TEST(TwoCut, RefusesGraphsWhoseVerticesDoNotFitInt32) {
    const HugeGraph huge(std::size_t(std::numeric_limits<std::int32_t>::max()) + 1);
    try {
        // Constructing the Buffers alone must throw with this message, before any step runs.
        tarvix::graph::twocut::Buffers<HugeGraph> buffers(huge);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the Kernighan-Lin solvers take graphs of fewer than 2^31 vertices.");
    }
}

} // namespace two_cut_test
