// Local search for the minimum-cost multicut: repeated two-set
// Kernighan-Lin steps between every pair of sets and between every set and
// a new empty one, with a progress table on standard output.
#pragma once
#ifndef TARVIX_GRAPH_MULTICUT_KERNIGHAN_LIN_HXX
#define TARVIX_GRAPH_MULTICUT_KERNIGHAN_LIN_HXX

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvix/graph/components.hxx"
#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/twocut/kernighan-lin.hxx"

namespace tarvix {
namespace graph {
namespace multicut {

struct Settings {
    std::size_t maxMovesPerPair;  // maxMoves of every two-set step
    std::size_t maxRounds;        // most iterations
    double minGain;               // minGain of every two-set step
};

namespace detail {

// Moves the non-empty sets to the front by exchanging the first empty set
// from the front with the last non-empty one from the back, then drops the
// empty tail. The order of the sets that results decides the pairs visited
// later, so it must not be replaced by a stable compaction.
inline void compactSets(std::vector<std::vector<std::size_t>>& sets) {
    std::size_t front = 0;
    std::size_t back = sets.size();  // one past the last candidate from the back
    for (;;) {
        while (front < back && !sets[front].empty()) {
            ++front;
        }
        if (front == back) {
            break;
        }
        while (back > front + 1 && sets[back - 1].empty()) {
            --back;
        }
        if (back == front + 1) {
            break;
        }
        std::swap(sets[front], sets[back - 1]);
        ++front;
        --back;
    }
    while (!sets.empty() && sets.back().empty()) {
        sets.pop_back();
    }
}

// Remembers the two-set steps that changed nothing. A step is settled by the
// contents of its two sets (with the graph, the costs and the settings,
// which stay as they are for a run): the labels of other vertices only ever
// differ from both, and the scratch it reads it sets up itself. So while
// neither set has changed since, the same step would change nothing again
// and can be passed over. A set is known by its label and changes only in a
// step that keeps moves, which with minGain >= 0 is exactly a step whose
// decrease is not 0. Steps on small sets are cheap and not remembered, and
// the number remembered is bounded.
class UnchangedSteps {
public:
    static constexpr std::size_t noSet = std::numeric_limits<std::uint32_t>::max();

    UnchangedSteps(const bool usable, const std::size_t numberOfVertices)
        : usable(usable), capacity(std::max<std::size_t>(1024, 4 * numberOfVertices)) {}

    // Whether the step of the sets labelled a and b (noSet: a new set)
    // holding `vertices` vertices in all changed nothing the last time
    // and neither set has changed since.
    bool known(const std::size_t a, const std::size_t b, const std::size_t vertices) const {
        if (!remembers(a, b, vertices)) {
            return false;
        }
        const auto found = unchanged.find(key(a, b));
        return found != unchanged.end() && changedAt(a) < found->second && changedAt(b) < found->second;
    }

    void record(const std::size_t a, const std::size_t b, const std::size_t vertices, const bool changed) {
        ++step;
        if (changed) {
            markChanged(a);
            markChanged(b);
        } else if (remembers(a, b, vertices) && unchanged.size() < capacity) {
            unchanged[key(a, b)] = step;
        }
    }

private:
    bool remembers(const std::size_t a, const std::size_t b, const std::size_t vertices) const {
        return usable && vertices >= 16 && a < noSet && b <= noSet;
    }
    static std::uint64_t key(const std::size_t a, const std::size_t b) {
        return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
    }
    std::size_t changedAt(const std::size_t label) const {
        return label < lastChange.size() ? lastChange[label] : 0;
    }
    void markChanged(const std::size_t label) {
        if (label == noSet) {
            return;
        }
        if (label >= lastChange.size()) {
            lastChange.resize(label + 1, 0);
        }
        lastChange[label] = step;
    }

    bool usable;
    std::size_t capacity;                     // most steps remembered
    std::size_t step = 0;                     // steps recorded so far
    std::vector<std::size_t> lastChange;      // per label: the step that last changed the set, 0: none
    std::unordered_map<std::uint64_t, std::size_t> unchanged;  // (a, b): the step that changed nothing
};

} // namespace detail

// The output labelling must hold the input labelling on entry (one array may
// serve as both): only the labels of edges at moved vertices are written.
template<class GRAPH>
void kernighanLin(const Settings& settings, const GRAPH& graph, const std::vector<double>& costs,
                  const std::vector<char>& inputLabels, std::vector<char>& outputLabels,
                  const bool keepSetsConnected) {
    if (inputLabels.size() != graph.numberOfEdges() || outputLabels.size() != inputLabels.size()) {
        throw std::runtime_error(
            "the sizes of the input and output multicut labeling arrays must equal the number of edges in the graph.");
    }
    if (costs.size() != graph.numberOfEdges()) {
        throw std::runtime_error("the size of the edge cost array must equal the number of edges in the graph.");
    }
    twocut::detail::checkedVertexCount(graph);

    struct SubgraphWithCut {
        explicit SubgraphWithCut(const std::vector<char>& labels) : labels(labels) {}
        bool vertex(const std::size_t) const { return true; }
        bool edge(const std::size_t e) const { return labels[e] == 0; }
        const std::vector<char>& labels;
    };

    const std::size_t n = graph.numberOfVertices();
    std::vector<std::size_t> vertexLabels(n);
    const std::size_t numberOfComponents =
        labelComponents(graph, SubgraphWithCut(inputLabels), vertexLabels.begin());

    double energy = 0.0;
    for (std::size_t e = 0; e < graph.numberOfEdges(); ++e) {
        const std::size_t v0 = graph.vertexOfEdge(e, 0);
        const std::size_t v1 = graph.vertexOfEdge(e, 1);
        if (inputLabels[e] != 0) {
            energy += costs[e];
        }
        if ((inputLabels[e] != 0) == (vertexLabels[v0] == vertexLabels[v1])) {
            throw std::runtime_error("the input multicut labeling is invalid.");
        }
    }

    twocut::Buffers<GRAPH> buffers(graph);
    std::vector<std::vector<std::size_t>> sets(numberOfComponents);
    for (std::size_t v = 0; v < n; ++v) {
        sets[vertexLabels[v]].push_back(v);
        buffers.setLabel[v] = vertexLabels[v];
    }
    buffers.freshLabel = numberOfComponents;
    // One more cost per adjacency for the run, so that every step reads
    // them in one sweep.
    const twocut::AdjacencyCosts adjacencyCosts(graph, costs);
    buffers.adjacencyCosts = &adjacencyCosts;
    // The sets change through the steps alone, so their internal sums can be kept.
    twocut::InternalSums internalSums(n);
    buffers.internalSums = &internalSums;
    std::unique_ptr<CutVerticesBuffers<GRAPH>> cutVertexScratch;
    if (keepSetsConnected) {
        cutVertexScratch.reset(new CutVerticesBuffers<GRAPH>(graph));
        buffers.cutVertexScratch = cutVertexScratch.get();
    }

    const twocut::Settings twocutSettings = {settings.maxMovesPerPair, settings.minGain};

    std::cout << "Starting energy: " << energy << std::endl;
    std::cout << "Iter.\tTotal decrease\tPair updates\tNew sets\tNum. of sets\n";

    // A two-set step, unless it is known to change nothing. Sets kept
    // connected are not remembered: the articulation flags of a step are
    // found from one vertex of each set, and a set in parts keeps, in its
    // other parts, the flags of earlier steps.
    detail::UnchangedSteps unchangedSteps(settings.minGain >= 0.0 && !keepSetsConnected, n);
    auto step = [&](std::vector<std::size_t>& A, std::vector<std::size_t>& B) {
        if (A.empty()) {
            return 0.0;
        }
        const std::size_t la = buffers.setLabel[A[0]];
        const std::size_t lb = B.empty() ? detail::UnchangedSteps::noSet : buffers.setLabel[B[0]];
        const std::size_t vertices = A.size() + B.size();
        if (unchangedSteps.known(la, lb, vertices)) {
            return 0.0;
        }
        const double decrease = twocut::kernighanLin(graph, costs, A, B, outputLabels, buffers, twocutSettings);
        unchangedSteps.record(la, lb, vertices, decrease != 0.0);
        return decrease;
    };

    std::size_t k = 0;
    while (k < settings.maxRounds) {
        double d = 0.0;
        for (std::size_t a = 0; a + 1 < sets.size(); ++a) {
            for (std::size_t b = a + 1; b < sets.size(); ++b) {
                if (!sets[b].empty()) {
                    d += step(sets[a], sets[b]);
                }
            }
        }
        const double p = d;

        detail::compactSets(sets);

        // Sets split off in this pass are not visited again in it.
        const std::size_t numberOfSets = sets.size();
        for (std::size_t j = 0; j < numberOfSets; ++j) {
            std::vector<std::size_t> newSet;
            d += step(sets[j], newSet);
            if (!newSet.empty()) {
                sets.push_back(std::move(newSet));
            }
        }

        // Only an exact zero stops: a decrease that is not a number goes on.
        if (d == 0.0) {
            break;
        }
        ++k;
        std::cout << k << "\t" << d << "\t" << p << "\t" << d - p << "\t" << sets.size() << std::endl;
    }

    buffers.cutVertexScratch = nullptr;
    buffers.adjacencyCosts = nullptr;
    buffers.internalSums = nullptr;
}

} // namespace multicut
} // namespace graph
} // namespace tarvix

#endif
