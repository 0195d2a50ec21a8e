/*
 * Checks findCutVertices, which takes the connected part of admitted vertices that holds a start
 * vertex and writes 1 into flags for each vertex whose removal splits that part and 0 for the rest
 * of the part, leaving every other flag alone. Small fixed graphs, a partly admitted path, the
 * restart of the buffer stamp, a brute-force comparison on random graphs and a million-vertex path
 * each exercise it. Buffers built from the graph are reused across calls, so the tests also fix
 * how its stamp advances between searches.
 */
#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/graph.hxx"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace cut_vertices_test {

typedef tarvix::graph::Graph<> Graph;
typedef tarvix::graph::CutVerticesBuffers<Graph> Buffers;

// Admits exactly the vertices whose label equals label; it keeps a reference to labels, so that
// vector must outlive the mask.
struct LabelMask {
    LabelMask(const std::vector<int>& labels, int label) : labels(labels), label(label) {}
    bool vertex(std::size_t v) const { return labels[v] == label; }
    const std::vector<int>& labels;
    int label;
};

Graph makeGraph(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
    Graph g(n);
    for (const auto& e : edges) {
        g.insertEdge(e.first, e.second);
    }
    return g;
}

TEST(CutVertices, WorkedCases) {
    struct Case {
        std::size_t n;
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        std::size_t start;
        std::vector<char> expected;
    };
    // Flags start at all 1, so every 0 expected here was written by the search. The star's centre
    // is its only cut vertex whichever end the search starts from. Self-loops split nothing. In
    // the two triangles only the shared vertex 2 separates {0,1} from {3,4}.
    const std::vector<Case> cases = {
        {3, {{0, 1}, {1, 2}}, 0, {0, 1, 0}},                  // path
        {3, {{0, 1}, {1, 2}, {0, 2}}, 1, {0, 0, 0}},          // triangle
        {4, {{0, 1}, {0, 2}, {0, 3}}, 0, {1, 0, 0, 0}},       // star from the centre
        {4, {{0, 1}, {0, 2}, {0, 3}}, 1, {1, 0, 0, 0}},       // star from a leaf
        {1, {}, 0, {0}},                                      // single vertex
        {2, {{0, 0}, {0, 1}, {1, 1}}, 0, {0, 0}},             // self-loops
        // two triangles sharing vertex 2, entered from a triangle's corner
        {5, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {2, 4}}, 0, {0, 0, 1, 0, 0}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const Graph g = makeGraph(c.n, c.edges);
        const std::vector<int> labels(c.n, 0);
        Buffers buffers(g);
        std::vector<char> flags(c.n, 1);
        tarvix::graph::findCutVertices(g, LabelMask(labels, 0), c.start, flags, buffers);
        EXPECT_EQ(flags, c.expected);
    }
}

TEST(CutVertices, OnlyTheAdmittedPartOfTheStartIsMarked) {
    // path 0-1-2-3-4; vertex 2 is not admitted, so the parts are {0,1} and {3,4}
    const Graph g = makeGraph(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    const std::vector<int> labels = {0, 0, 1, 0, 0, 0};
    Buffers buffers(g);
    // Flags start at 7 so untouched entries stay visible. From 3 the part is {3,4,5} and only 4
    // splits it. From 0 the part is {0,1}, where removing either vertex leaves a single vertex, so
    // both get 0. Vertex 2 lies in neither part and keeps 7.
    std::vector<char> flags(6, 7);
    tarvix::graph::findCutVertices(g, LabelMask(labels, 0), 3, flags, buffers);
    EXPECT_EQ(flags, (std::vector<char>{7, 7, 7, 0, 1, 0}));
    tarvix::graph::findCutVertices(g, LabelMask(labels, 0), 0, flags, buffers);
    EXPECT_EQ(flags, (std::vector<char>{0, 0, 7, 0, 1, 0}));
    // A fresh Buffers starts its stamp at 0, and each call advances it by one.
    EXPECT_EQ(buffers.stamp, 2u);
}

TEST(CutVertices, StampsRestartAfterTheLastOne) {
    const Graph g = makeGraph(3, {{0, 1}});
    const std::vector<int> labels(3, 0);
    Buffers buffers(g);
    std::vector<char> flags(3, 0);
    // The first call uses max - 1 and stamps only the reached vertices 0 and 1, so vertex 2 keeps
    // 5. From max - 1 the next call does not step to the maximum: every visitStamp is cleared to 0
    // and the stamp restarts at 1, which is why vertex 2 ends at 0.
    buffers.stamp = std::numeric_limits<std::size_t>::max() - 2;
    buffers.visitStamp[2] = 5;
    tarvix::graph::findCutVertices(g, LabelMask(labels, 0), 0, flags, buffers);
    EXPECT_EQ(buffers.stamp, std::numeric_limits<std::size_t>::max() - 1);
    EXPECT_EQ(buffers.visitStamp[0], std::numeric_limits<std::size_t>::max() - 1);
    EXPECT_EQ(buffers.visitStamp[2], 5u);
    tarvix::graph::findCutVertices(g, LabelMask(labels, 0), 1, flags, buffers);
    EXPECT_EQ(buffers.stamp, 1u);
    EXPECT_EQ(buffers.visitStamp, (std::vector<std::size_t>{1, 1, 0}));
}

// Whether removing v splits the admitted part that holds start.
bool splitsPart(const Graph& g, const LabelMask& mask, std::size_t start, std::size_t v) {
    const std::size_t n = g.numberOfVertices();
    // Counts the admitted vertices reachable from `from` without entering `removed`; `from` itself
    // is counted without asking the mask. Passing n as removed removes nothing.
    auto reach = [&](std::size_t from, std::size_t removed) {
        std::vector<char> seen(n, 0);
        std::vector<std::size_t> todo{from};
        seen[from] = 1;
        std::size_t count = 1;
        while (!todo.empty()) {
            const std::size_t u = todo.back();
            todo.pop_back();
            for (const auto& a : g.adjacencies(u)) {
                if (a.vertex != removed && !seen[a.vertex] && mask.vertex(a.vertex)) {
                    seen[a.vertex] = 1;
                    ++count;
                    todo.push_back(a.vertex);
                }
            }
        }
        return std::make_pair(seen, count);
    };
    // v splits the part when the vertices left after removing it are not all reachable from one of
    // them. Example: path 0-1-2 from start 0 with v = 1 gives a part of size 3 and other = 0,
    // which reaches 1 vertex instead of 2, so the result is true.
    const auto part = reach(start, n);
    std::size_t other = n;
    for (std::size_t u = 0; u < n; ++u) {
        if (part.first[u] && u != v) {
            other = u;
            break;
        }
    }
    // The part is v alone, and removing it leaves nothing to split.
    if (other == n) {
        return false;
    }
    return reach(other, v).second != part.second - 1;
}

TEST(CutVertices, RandomGraphsMatchBruteForceRemoval) {
    std::mt19937 rng(777);
    // Each trial has up to 40 vertices and up to 2n + 1 random pairs, self-loops and repeats
    // included; about a quarter of the vertices get label 1.
    for (int trial = 0; trial < 150; ++trial) {
        const std::size_t n = 1 + rng() % 40;
        const std::size_t m = rng() % (2 * n + 2);
        Graph g(n);
        for (std::size_t i = 0; i < m; ++i) {
            g.insertEdge(rng() % n, rng() % n);
        }
        std::vector<int> labels(n);
        for (int& l : labels) {
            l = rng() % 4 == 0 ? 1 : 0;
        }
        Buffers buffers(g);
        // Flags start at 9 and carry over between searches, so vertices outside the current part
        // must keep what an earlier search or the start gave them.
        std::vector<char> flags(n, 9);
        // several searches through one set of buffers
        for (int search = 0; search < 3; ++search) {
            const std::size_t start = rng() % n;
            const int label = labels[start];
            const LabelMask mask(labels, label);
            const std::vector<char> before = flags;
            tarvix::graph::findCutVertices(g, mask, start, flags, buffers);
            std::vector<char> part(n, 0);
            {
                std::vector<std::size_t> todo{start};
                part[start] = 1;
                while (!todo.empty()) {
                    const std::size_t u = todo.back();
                    todo.pop_back();
                    for (const auto& a : g.adjacencies(u)) {
                        if (!part[a.vertex] && mask.vertex(a.vertex)) {
                            part[a.vertex] = 1;
                            todo.push_back(a.vertex);
                        }
                    }
                }
            }
            for (std::size_t v = 0; v < n; ++v) {
                if (part[v]) {
                    EXPECT_EQ(flags[v], splitsPart(g, mask, start, v) ? 1 : 0) << "trial " << trial << " vertex " << v;
                } else {
                    EXPECT_EQ(flags[v], before[v]) << "trial " << trial << " vertex " << v;
                }
            }
        }
    }
}

TEST(CutVertices, PathOfAMillionVerticesNeedsNoDeepRecursion) {
    const std::size_t n = 1000000;
    Graph g(n);
    for (std::size_t v = 0; v + 1 < n; ++v) {
        g.insertEdge(v, v + 1);
    }
    const std::vector<int> labels(n, 0);
    Buffers buffers(g);
    std::vector<char> flags(n, 0);
    // A search that recursed once per vertex would nest a million calls here. Every interior
    // vertex is a cut vertex and the two ends are not, so n - 2 flags are set.
    tarvix::graph::findCutVertices(g, LabelMask(labels, 0), 0, flags, buffers);
    std::size_t marked = 0;
    for (char f : flags) {
        marked += f;
    }
    EXPECT_EQ(marked, n - 2);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[n - 1], 0);
    EXPECT_EQ(flags[n / 2], 1);
}

} // namespace cut_vertices_test
