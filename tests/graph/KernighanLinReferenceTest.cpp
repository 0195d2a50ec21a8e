// The two-set and the multicut Kernighan-Lin solvers against their plain
// restatements on small random graphs: results, labels and progress tables
// bit for bit, with sets kept connected and without.
#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/multicut/kernighan-lin.hxx"
#include "tarvix/graph/twocut/kernighan-lin.hxx"
#include "tests/graph/KernighanLinReference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kernighan_lin_reference_test {

typedef tarvix::graph::Graph<> Graph;
typedef KernighanLinReference::Set Set;
typedef KernighanLinReference::EdgeList EdgeList;

// A random graph of n vertices without loops or repeated pairs, and a cost
// per edge: half of the graphs draw costs from a few round values, so that
// gains tie and the tie rules decide; the others from [-1, 1).
struct RandomGraph {
    std::size_t n;
    EdgeList edges;
    std::vector<double> costs;
};

RandomGraph randomGraph(std::mt19937& rng, std::size_t maxVertices, std::size_t edgesPerVertex) {
    RandomGraph r;
    r.n = 2 + rng() % (maxVertices - 1);
    const std::size_t m = rng() % (edgesPerVertex * r.n + 1);
    std::set<std::pair<std::size_t, std::size_t>> seen;
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t a = rng() % r.n, b = rng() % r.n;
        if (a == b) {
            continue;
        }
        if (a > b) {
            std::swap(a, b);
        }
        if (seen.insert({a, b}).second) {
            r.edges.push_back(rng() % 2 ? std::make_pair(a, b) : std::make_pair(b, a));
        }
    }
    const bool roundCosts = rng() % 2 == 0;
    const double round[] = {-2.0, -1.0, -0.5, 0.5, 1.0, 3.0};
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (std::size_t e = 0; e < r.edges.size(); ++e) {
        r.costs.push_back(roundCosts ? round[rng() % 6] : uniform(rng));
    }
    return r;
}

Graph libraryGraph(const RandomGraph& r) {
    Graph g(r.n);
    for (const auto& e : r.edges) {
        g.insertEdge(e.first, e.second);
    }
    return g;
}

// A random partition into up to `groups` groups and the edge labels that cut
// exactly the edges between groups.
std::vector<char> randomLabelling(std::mt19937& rng, const RandomGraph& r, std::size_t groups,
                                  std::vector<std::size_t>& group) {
    group.resize(r.n);
    for (std::size_t& g : group) {
        g = rng() % groups;
    }
    std::vector<char> labels;
    for (const auto& e : r.edges) {
        labels.push_back(group[e.first] != group[e.second] ? 1 : 0);
    }
    return labels;
}

TEST(KernighanLinReference, TwoSetStepsMatchTheReference) {
    // Runs of several steps on one set of buffers, between random sets of a
    // random partition and between a set and an empty one.
    std::mt19937 rng(1403);
    const tarvix::graph::twocut::Settings settings = {1000, 1e-6};
    for (int trial = 0; trial < 300; ++trial) {
        const bool connected = trial % 2 == 1;
        const RandomGraph r = randomGraph(rng, connected ? 16 : 28, 3);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << r.n << " vertices");
        const Graph g = libraryGraph(r);
        const KernighanLinReference::Graph rg(r.n, r.edges);

        const std::size_t groups = 1 + rng() % 4;
        std::vector<std::size_t> group;
        std::vector<char> labels = randomLabelling(rng, r, groups, group);
        std::vector<char> referenceLabels = labels;
        std::vector<Set> sets(groups);
        for (std::size_t v = 0; v < r.n; ++v) {
            sets[group[v]].push_back(v);
        }
        std::vector<Set> referenceSets = sets;

        tarvix::graph::twocut::Buffers<Graph> buffers(g);
        tarvix::graph::CutVerticesBuffers<Graph> scratch(g);
        KernighanLinReference::State state(r.n);
        for (std::size_t v = 0; v < r.n; ++v) {
            buffers.setLabel[v] = state.label[v] = group[v];
        }
        buffers.freshLabel = state.freshLabel = groups;
        if (connected) {
            buffers.cutVertexScratch = &scratch;
            state.keepConnected = true;
        }

        for (int step = 0; step < 6; ++step) {
            const std::size_t a = rng() % sets.size();
            const bool toEmpty = rng() % 3 == 0 || sets.size() == 1;
            std::size_t b = toEmpty ? a : rng() % sets.size();
            if (b == a && !toEmpty) {
                b = (a + 1) % sets.size();
            }
            Set emptyA, emptyB;
            Set& A = sets[a];
            Set& B = toEmpty ? emptyA : sets[b];
            Set& refA = referenceSets[a];
            Set& refB = toEmpty ? emptyB : referenceSets[b];
            if (A.empty() || (!toEmpty && B.empty())) {
                continue;
            }
            const double gain = tarvix::graph::twocut::kernighanLin(g, r.costs, A, B, labels, buffers, settings);
            const double expected = KernighanLinReference::twoCut(rg, r.costs, refA, refB, referenceLabels, state,
                                                                  settings.maxMoves, settings.minGain);
            ASSERT_EQ(gain, expected) << "step " << step;
            ASSERT_EQ(A, refA) << "step " << step;
            ASSERT_EQ(B, refB) << "step " << step;
            ASSERT_EQ(labels, referenceLabels) << "step " << step;
            ASSERT_EQ(buffers.setLabel, state.label) << "step " << step;
            ASSERT_EQ(buffers.freshLabel, state.freshLabel) << "step " << step;
            if (toEmpty && !emptyA.empty()) {
                sets.push_back(emptyA);
                referenceSets.push_back(emptyB);
            }
        }
        buffers.cutVertexScratch = nullptr;
    }
}

TEST(KernighanLinReference, MulticutMatchesTheReference) {
    // Starts from everything joined (as the segmentation does) and from
    // random consistent labellings; few moves per pair and few rounds in
    // some runs, so that the limits decide too.
    std::mt19937 rng(2027);
    for (int trial = 0; trial < 240; ++trial) {
        const bool connected = trial % 3 == 2;
        const RandomGraph r = randomGraph(rng, connected ? 16 : 30, 3);
        const Graph g = libraryGraph(r);
        const KernighanLinReference::Graph rg(r.n, r.edges);
        std::vector<std::size_t> group;
        std::vector<char> start = trial % 2 == 0 ? std::vector<char>(r.edges.size(), 0)
                                                 : randomLabelling(rng, r, 1 + rng() % 4, group);
        // A cut edge inside a component of the uncut ones is inconsistent:
        // join such edges.
        {
            std::vector<std::size_t> component;
            KernighanLinReference::components(rg, start, component);
            for (std::size_t e = 0; e < start.size(); ++e) {
                if (component[r.edges[e].first] == component[r.edges[e].second]) {
                    start[e] = 0;
                }
            }
        }
        tarvix::graph::multicut::Settings settings = {160000, 100, 1e-6};
        if (trial % 5 == 3) {
            settings.maxMovesPerPair = 1 + rng() % 3;
        }
        if (trial % 7 == 4) {
            settings.maxRounds = 1;
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << r.n << " vertices, connected " << connected
                                        << ", moves " << settings.maxMovesPerPair << ", rounds "
                                        << settings.maxRounds);

        std::vector<char> labels = start;
        testing::internal::CaptureStdout();
        tarvix::graph::multicut::kernighanLin(settings, g, r.costs, labels, labels, connected);
        const std::string table = testing::internal::GetCapturedStdout();

        std::vector<char> referenceLabels = start;
        const std::string referenceTable =
            KernighanLinReference::multicut(rg, r.costs, referenceLabels, connected, settings.maxMovesPerPair,
                                            settings.maxRounds, settings.minGain);
        ASSERT_EQ(table, referenceTable);
        ASSERT_EQ(labels, referenceLabels);
    }
}

}  // namespace kernighan_lin_reference_test
