// Kernighan-Lin move search between two vertex sets of a partition: single
// vertices move to the other set in the order of the largest immediate
// decrease of the cut cost; the best prefix of the sequence is kept and the
// rest undone. With the second set empty, it tries to split a new set off
// the first.
#pragma once
#ifndef TARVIX_GRAPH_TWOCUT_KERNIGHAN_LIN_HXX
#define TARVIX_GRAPH_TWOCUT_KERNIGHAN_LIN_HXX

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tarvix/graph/cut-vertices.hxx"
#include "tarvix/graph/detail/assert.hxx"

namespace tarvix {
namespace graph {
namespace twocut {

namespace detail {

// Vertices are kept in 32-bit signed ints in the move records.
template<class GRAPH>
inline std::size_t checkedVertexCount(const GRAPH& graph) {
    const std::size_t n = graph.numberOfVertices();
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::runtime_error("the Kernighan-Lin solvers take graphs of fewer than 2^31 vertices.");
    }
    return n;
}

} // namespace detail

struct Settings {
    std::size_t maxMoves;  // most moves tried per call
    double minGain;        // the best prefix is kept only if its decrease is strictly greater
};

// The neighbour and the cost of every adjacency, vertex after vertex in
// adjacency order: vertex v's start at start[v]. Read in this order, a
// vertex's neighbours and costs come in one sweep of 12 bytes an adjacency,
// where the graph's adjacencies (and the costs by edge, which land far
// apart) take more.
struct AdjacencyCosts {
    template<class GRAPH>
    AdjacencyCosts(const GRAPH& graph, const std::vector<double>& edgeCosts)
        : start(detail::checkedVertexCount(graph) + 1, 0) {
        for (std::size_t v = 0; v < graph.numberOfVertices(); ++v) {
            start[v + 1] = start[v] + graph.adjacencies(v).size();
        }
        neighbours.reserve(start.back());
        costs.reserve(start.back());
        // The costs by edge are read far apart: each is asked for a few
        // adjacencies ahead.
        const std::size_t ahead = 16;
        for (std::size_t v = 0; v < graph.numberOfVertices(); ++v) {
            const auto& adjacencies = graph.adjacencies(v);
            const auto begin = adjacencies.begin();
            const std::size_t degree = adjacencies.size();
            for (std::size_t k = 0; k < degree; ++k) {
                if (k + ahead < degree) {
                    __builtin_prefetch(&edgeCosts[(begin + static_cast<std::ptrdiff_t>(k + ahead))->edge]);
                }
                const auto a = *(begin + static_cast<std::ptrdiff_t>(k));
                neighbours.push_back(static_cast<std::uint32_t>(a.vertex));
                costs.push_back(edgeCosts[a.edge]);
            }
        }
    }

    std::vector<std::size_t> start;         // per vertex, and the total at the end
    std::vector<std::uint32_t> neighbours;  // per adjacency
    std::vector<double> costs;              // per adjacency
};

// Per vertex, the sum of the costs of its edges into its own set, added in
// adjacency order as the initialisation of a set adds it, for as long as no
// vertex joins or leaves the set next to it; and per vertex a mark for the
// initialisation of a pair of sets. Only a caller whose sets change through
// these steps alone can keep the sums (the multicut does): a step that keeps
// moves invalidates the sums around the moved vertices.
struct InternalSums {
    explicit InternalSums(const std::size_t numberOfVertices)
        : sum(numberOfVertices, 0.0), valid(numberOfVertices, 0), crossing(numberOfVertices, 0) {}

    std::vector<double> sum;
    std::vector<char> valid;     // 1: sum holds for the vertex's set as it is
    std::vector<char> crossing;  // 1: has a neighbour in the first set of the pair being initialised
    std::vector<std::size_t> crossingVertices;  // those marked
};

template<class GRAPH>
struct Buffers {
    typedef GRAPH Graph;

    explicit Buffers(const GRAPH& graph)
        : boundary(),
          cutVertexScratch(nullptr),
          gain(detail::checkedVertexCount(graph), 0.0),
          cutVertexFlag(graph.numberOfVertices(), 0),
          movedFlag(graph.numberOfVertices(), 0),
          freshLabel(0),
          crossCount(graph.numberOfVertices(), 0),
          setLabel(graph.numberOfVertices(), 0),
          boundaryPosition(graph.numberOfVertices(), notInBoundary),
          boundaryGain(),
          adjacencyCosts(nullptr),
          internalSums(nullptr) {}

    static constexpr std::size_t notInBoundary = static_cast<std::size_t>(-1);

    // vertices of the two current sets with a neighbour in the other set;
    // may hold stale entries, which the scan drops
    std::vector<std::size_t> boundary;
    // set by the caller when sets must stay connected; not owned
    CutVerticesBuffers<GRAPH>* cutVertexScratch;
    // per vertex: decrease of the energy if the vertex alone moved to the other set
    std::vector<double> gain;
    // per vertex: 1 for an articulation vertex of its set (kept only with cutVertexScratch)
    std::vector<char> cutVertexFlag;
    // per vertex: 1 once moved in the current call
    std::vector<char> movedFlag;
    // the next unused set label
    std::size_t freshLabel;
    // per vertex: number of neighbours in the other set
    std::vector<std::size_t> crossCount;
    // per vertex: label of the set that holds it (the partition)
    std::vector<std::size_t> setLabel;
    // Without cutVertexScratch the choice of a move reads these instead of
    // scanning the boundary: per vertex its place in boundary
    // (notInBoundary between calls), per boundary entry the vertex's gain
    // (NaN for an articulation vertex, which must not move).
    std::vector<std::size_t> boundaryPosition;
    std::vector<double> boundaryGain;
    // set by the caller to have the costs read in adjacency order; not owned
    const AdjacencyCosts* adjacencyCosts;
    // set by a caller that keeps the internal sums; not owned
    InternalSums* internalSums;
};

namespace detail {

struct Move {
    std::int32_t vertex;  // -1: no candidate
    double gain;          // the vertex's gain when it moved
    std::size_t newLabel; // the set it moved to
};

// Calls f(neighbour, cost) for every adjacency of v in adjacency order:
// from the buffers' adjacency costs when they have them, else from the
// graph and the costs by edge.
template<class GRAPH, class BUFFERS, class F>
inline void forEachNeighbour(const GRAPH& graph, const std::vector<double>& costs, const BUFFERS& buffers,
                             const std::size_t v, F f) {
    if (const AdjacencyCosts* ordered = buffers.adjacencyCosts) {
        const std::size_t end = ordered->start[v + 1];
        for (std::size_t k = ordered->start[v]; k < end; ++k) {
            f(static_cast<std::size_t>(ordered->neighbours[k]), ordered->costs[k]);
        }
        return;
    }
    for (const auto& a : graph.adjacencies(v)) {
        f(static_cast<std::size_t>(a.vertex), costs[a.edge]);
    }
}

template<class BUFFERS>
struct LabelMask {
    LabelMask(const BUFFERS& buffers, const std::size_t label) : buffers(buffers), label(label) {}
    bool vertex(const std::size_t v) const { return buffers.setLabel[v] == label; }
    bool edge(const std::size_t) const { return true; }
    const BUFFERS& buffers;
    std::size_t label;
};

// How a set is initialised: against the fresh label of a new set, which no
// vertex carries; as the first set of a pair (its neighbours in the second
// set are marked); or as the second (only the marked vertices have a
// neighbour in the first).
enum class Initialising { split, first, second };

// Gains and crossing counts of the vertices of one set against the set
// labelled other; reports whether any vertex has a neighbour there. With
// kept internal sums, a vertex whose sum holds does not add its internal
// costs again, and unless it may have a neighbour in the other set it is not
// scanned at all: its external sum is 0 and it crosses nothing.
template<class GRAPH, class BUFFERS>
bool initialiseSet(const GRAPH& graph, const std::vector<double>& costs,
                   const std::vector<std::size_t>& set, const std::size_t own,
                   const std::size_t other, BUFFERS& buffers, const Initialising role) {
    InternalSums* const kept = buffers.internalSums;
    bool crosses = false;
    for (const std::size_t v : set) {
        TARVIX_GRAPH_ASSERT(v < graph.numberOfVertices());
        const auto& adjacencies = graph.adjacencies(v);
        buffers.movedFlag[v] = 0;
        if (adjacencies.empty()) {
            buffers.gain[v] = 0.0;
            buffers.crossCount[v] = 0;
            continue;
        }
        // The two sums are kept apart and subtracted at the end: the order
        // of these additions decides the last bits of the gain.
        const bool known = kept != nullptr && kept->valid[v] != 0;
        double internal = known ? kept->sum[v] : 0.0;
        double external = 0.0;
        std::size_t crossing = 0;
        const bool scanned = !known || role == Initialising::first ||
                             (role == Initialising::second && kept->crossing[v] != 0);
        if (scanned) {
            forEachNeighbour(graph, costs, buffers, v, [&](const std::size_t w, const double cost) {
                const std::size_t label = buffers.setLabel[w];
                if (label == own) {
                    if (!known) {
                        internal += cost;
                    }
                } else if (label == other) {
                    external += cost;
                    ++crossing;
                    if (role == Initialising::first && kept != nullptr && kept->crossing[w] == 0) {
                        kept->crossing[w] = 1;
                        kept->crossingVertices.push_back(w);
                    }
                }
            });
        }
        if (kept != nullptr) {
            kept->sum[v] = internal;
            kept->valid[v] = 1;
        }
        buffers.crossCount[v] = crossing;
        buffers.gain[v] = external - internal;
        if (crossing > 0) {
            crosses = true;
        }
    }
    if (role == Initialising::second && kept != nullptr) {
        for (const std::size_t w : kept->crossingVertices) {
            kept->crossing[w] = 0;
        }
        kept->crossingVertices.clear();
    }
    return crosses;
}

// The place of the first greatest value, where greatest is as the scan of
// the boundary finds it: NaN never counts, nothing at or below `lowest`
// counts, and of equal values the first wins (0 and -0 being equal). In
// plain form:
//
//     double m = lowest;
//     for (j = 0; j < count; ++j) m = values[j] > m ? values[j] : m;
//     if (!(m > lowest)) return count;
//     for (j = 0; values[j] != m; ++j) {}
//     return j;
//
// Here the maximum is found in eight interleaved runs, two to a vector, so
// that the comparisons need not wait for each other, and the first equal
// value is looked for eight at a time: the greatest value is the same in
// any order (or its other zero, which the search takes as equal).
inline std::size_t firstGreatest(const double* values, const std::size_t count, const double lowest) {
    typedef double Pair __attribute__((vector_size(16)));
    typedef long long Mask __attribute__((vector_size(16)));
    auto load = [values](const std::size_t j) {
        Pair p;
        std::memcpy(&p, values + j, sizeof p);
        return p;
    };
    const Pair low = {lowest, lowest};
    Pair m0 = low, m1 = low, m2 = low, m3 = low;
    std::size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const Pair x0 = load(j), x1 = load(j + 2), x2 = load(j + 4), x3 = load(j + 6);
        m0 = x0 > m0 ? x0 : m0;
        m1 = x1 > m1 ? x1 : m1;
        m2 = x2 > m2 ? x2 : m2;
        m3 = x3 > m3 ? x3 : m3;
    }
    double m = lowest;
    for (; j < count; ++j) {
        m = values[j] > m ? values[j] : m;
    }
    for (const Pair& p : {m0, m1, m2, m3}) {
        m = p[0] > m ? p[0] : m;
        m = p[1] > m ? p[1] : m;
    }
    if (!(m > lowest)) {
        return count;
    }
    const Pair wanted = {m, m};
    for (j = 0; j + 8 <= count; j += 8) {
        const Mask equal = (load(j) == wanted) | (load(j + 2) == wanted) | (load(j + 4) == wanted) |
                           (load(j + 6) == wanted);
        if ((equal[0] | equal[1]) != 0) {
            break;
        }
    }
    for (; values[j] != m; ++j) {
    }
    return j;
}

template<class GRAPH, class BUFFERS>
void markCutVertices(const GRAPH& graph, const std::vector<std::size_t>& set,
                     const std::size_t label, BUFFERS& buffers) {
    for (const std::size_t v : set) {
        if (buffers.setLabel[v] == label) {
            findCutVertices(graph, LabelMask<BUFFERS>(buffers, label), v, buffers.cutVertexFlag,
                            *buffers.cutVertexScratch);
            return;
        }
    }
}

// The gains and crossing counts of a call: of A against a new set labelled
// lb when B is empty, else of the pair. Reports false for a pair without a
// common edge, which no move can change.
template<class GRAPH>
bool initialiseSets(const GRAPH& graph, const std::vector<double>& costs, std::vector<std::size_t>& A,
                    std::vector<std::size_t>& B, const std::size_t la, const std::size_t lb,
                    Buffers<GRAPH>& buffers) {
    if (B.empty()) {
        initialiseSet(graph, costs, A, la, lb, buffers, Initialising::split);
        return true;
    }
    // The smaller set (B on a tie) goes first, so that a pair of sets
    // without a common edge costs only the smaller set's adjacencies.
    std::vector<std::size_t>& first = A.size() < B.size() ? A : B;
    std::vector<std::size_t>& second = A.size() < B.size() ? B : A;
    const std::size_t l1 = &first == &A ? la : lb, l2 = &first == &A ? lb : la;
    // Without a crossing the first set marked nothing.
    if (!initialiseSet(graph, costs, first, l1, l2, buffers, Initialising::first)) {
        return false;
    }
    initialiseSet(graph, costs, second, l2, l1, buffers, Initialising::second);
    return true;
}

// The moves of one call between the sets labelled la and lb: the boundary
// and, without cut-vertex scratch, the gains kept beside it.
template<class GRAPH>
class MoveSearch {
public:
    MoveSearch(const GRAPH& graph, const std::vector<double>& costs, Buffers<GRAPH>& buffers,
               const std::size_t la, const std::size_t lb)
        : graph_(graph), costs_(costs), buffers_(buffers), la_(la), lb_(lb),
          keptGains_(buffers.cutVertexScratch == nullptr) {}

    // The vertices of A and B with a neighbour in the other set.
    void fillBoundary(const std::vector<std::size_t>& A, const std::vector<std::size_t>& B) {
        buffers_.boundary.clear();
        buffers_.boundaryGain.clear();
        for (const std::size_t v : A) {
            if (buffers_.crossCount[v] > 0) {
                enter(v);
            }
        }
        for (const std::size_t v : B) {
            if (buffers_.crossCount[v] > 0) {
                enter(v);
            }
        }
    }

    // With cut-vertex scratch, flags the articulation vertices of A and B,
    // which must not move; without it every vertex may.
    void markCutVertices(const std::vector<std::size_t>& A, const std::vector<std::size_t>& B) {
        if (buffers_.cutVertexScratch == nullptr) {
            return;
        }
        detail::markCutVertices(graph_, A, la_, buffers_);
        detail::markCutVertices(graph_, B, lb_, buffers_);
    }

    // The vertex of greatest gain on the boundary that may move (the first
    // of equal gains as the boundary holds them), or none (vertex -1).
    Move bestBoundaryMove() {
        return keptGains_ ? bestKeptMove() : bestScannedMove();
    }

    // Splitting off a new set: nothing crosses yet, so every vertex of A is
    // a candidate.
    Move bestSplitMove(const std::vector<std::size_t>& A) const {
        Move move = {-1, std::numeric_limits<double>::lowest(), 0};
        for (const std::size_t v : A) {
            if (buffers_.cutVertexFlag[v] == 0 && buffers_.gain[v] > move.gain) {
                move.vertex = static_cast<std::int32_t>(v);
                move.gain = buffers_.gain[v];
            }
        }
        return move;
    }

    // Moves v to the other set, updating its neighbours' gains, crossing
    // counts and boundary entries; returns the set it went to.
    std::size_t makeMove(const std::size_t v) {
        std::vector<double>& gain = buffers_.gain;
        std::vector<std::size_t>& crossCount = buffers_.crossCount;
        std::vector<std::size_t>& setLabel = buffers_.setLabel;
        const std::size_t oldLabel = setLabel[v];
        const std::size_t newLabel = oldLabel == la_ ? lb_ : la_;
        forEachNeighbour(graph_, costs_, buffers_, v, [&](const std::size_t w, const double cost) {
            if (buffers_.movedFlag[w] != 0) {
                return;
            }
            if (setLabel[w] == newLabel) {
                gain[w] -= 2.0 * cost;
                --crossCount[w];
                gainChanged(w);
                if (crossCount[w] == 0) {
                    leave(w);
                }
            } else if (setLabel[w] == oldLabel) {
                gain[w] += 2.0 * cost;
                ++crossCount[w];
                if (crossCount[w] == 1) {
                    enter(w);
                } else {
                    gainChanged(w);
                }
            }
        });
        setLabel[v] = newLabel;
        crossCount[v] = 0;
        gain[v] = std::numeric_limits<double>::lowest();
        buffers_.movedFlag[v] = 1;
        gainChanged(v);
        leave(v);
        return newLabel;
    }

    // Leaves the boundary positions as a call expects to find them.
    void finish() {
        if (keptGains_) {
            for (const std::size_t w : buffers_.boundary) {
                buffers_.boundaryPosition[w] = Buffers<GRAPH>::notInBoundary;
            }
        }
    }

private:
    void enter(const std::size_t w) {
        if (keptGains_) {
            buffers_.boundaryPosition[w] = buffers_.boundary.size();
            buffers_.boundaryGain.push_back(gainEntry(w));
        }
        buffers_.boundary.push_back(w);
    }

    // w has no crossing left: its boundary entry is stale, for the kept
    // gains' next search to drop.
    void leave(const std::size_t w) {
        if (keptGains_) {
            gone_.push_back(w);
        }
    }

    void gainChanged(const std::size_t w) {
        if (keptGains_ && buffers_.boundaryPosition[w] != Buffers<GRAPH>::notInBoundary) {
            buffers_.boundaryGain[buffers_.boundaryPosition[w]] = gainEntry(w);
        }
    }

    // A boundary entry's kept gain: NaN for an articulation vertex, which
    // must not move.
    double gainEntry(const std::size_t w) const {
        return buffers_.cutVertexFlag[w] == 0 ? buffers_.gain[w] : std::numeric_limits<double>::quiet_NaN();
    }

    // The scan of bestScannedMove, done on the stale entries alone: in
    // ascending order of place, each is swapped with the last entry and cut
    // off, and the entry swapped in is examined again. The live entries
    // between them would only be passed over.
    Move bestKeptMove() {
        std::vector<std::size_t>& boundary = buffers_.boundary;
        std::vector<double>& boundaryGain = buffers_.boundaryGain;
        std::vector<std::size_t>& position = buffers_.boundaryPosition;
        std::vector<std::size_t>& places = gone_;
        for (std::size_t& w : places) {
            w = position[w];
        }
        places.erase(std::remove(places.begin(), places.end(), Buffers<GRAPH>::notInBoundary), places.end());
        std::sort(places.begin(), places.end());
        std::size_t end = boundary.size();
        for (const std::size_t j : places) {
            while (j < end && buffers_.crossCount[boundary[j]] == 0) {
                --end;
                position[boundary[j]] = Buffers<GRAPH>::notInBoundary;
                if (j < end) {
                    boundary[j] = boundary[end];
                    boundaryGain[j] = boundaryGain[end];
                    position[boundary[j]] = j;
                }
            }
        }
        places.clear();
        boundary.resize(end);
        boundaryGain.resize(end);
        Move move = {-1, std::numeric_limits<double>::lowest(), 0};
        const std::size_t j = firstGreatest(boundaryGain.data(), end, std::numeric_limits<double>::lowest());
        if (j < end) {
            move.vertex = static_cast<std::int32_t>(boundary[j]);
            move.gain = buffers_.gain[boundary[j]];
        }
        return move;
    }

    // Stale entries are swapped to the end and cut off; the entry swapped
    // into position j is examined next. This order decides which of equal
    // gains wins.
    Move bestScannedMove() {
        std::vector<std::size_t>& boundary = buffers_.boundary;
        Move move = {-1, std::numeric_limits<double>::lowest(), 0};
        std::size_t j = 0;
        std::size_t end = boundary.size();
        while (j < end) {
            const std::size_t v = boundary[j];
            if (buffers_.crossCount[v] == 0) {
                --end;
                std::swap(boundary[j], boundary[end]);
            } else {
                if (buffers_.cutVertexFlag[v] == 0 && buffers_.gain[v] > move.gain) {
                    move.vertex = static_cast<std::int32_t>(v);
                    move.gain = buffers_.gain[v];
                }
                ++j;
            }
        }
        boundary.resize(end);
        return move;
    }

    const GRAPH& graph_;
    const std::vector<double>& costs_;
    Buffers<GRAPH>& buffers_;
    const std::size_t la_, lb_;
    // Without cut-vertex scratch the articulation flags stay as they are
    // for the whole call, and each boundary entry's gain can be kept beside
    // it.
    const bool keptGains_;
    std::vector<std::size_t> gone_;  // with kept gains: vertices whose crossing count fell to 0 in the last move
};

// Keeps the first `count` moves, whose decrease `best` is greater than
// settings.minGain, and undoes the rest; otherwise undoes them all and
// returns 0. Kept moves rewrite A and B (sorted), the edge labels at the
// moved vertices and the internal sums around them.
template<class GRAPH>
double keepBestMoves(const GRAPH& graph, std::vector<std::size_t>& A, std::vector<std::size_t>& B,
                     std::vector<char>& edgeLabels, Buffers<GRAPH>& buffers, const std::vector<Move>& moves,
                     const std::size_t count, const double best, const Settings& settings,
                     const std::size_t la, const std::size_t lb) {
    std::vector<std::size_t>& setLabel = buffers.setLabel;
    std::vector<char>& movedFlag = buffers.movedFlag;
    if (!(best > settings.minGain)) {
        for (const Move& m : moves) {
            setLabel[static_cast<std::size_t>(m.vertex)] = m.newLabel == lb ? la : lb;
        }
        return 0.0;
    }

    for (std::size_t i = count; i < moves.size(); ++i) {
        const std::size_t v = static_cast<std::size_t>(moves[i].vertex);
        movedFlag[v] = 0;
        setLabel[v] = moves[i].newLabel == lb ? la : lb;
    }
    if (B.empty()) {
        ++buffers.freshLabel;
    }
    auto isMoved = [&movedFlag](const std::size_t v) { return movedFlag[v] != 0; };
    A.erase(std::remove_if(A.begin(), A.end(), isMoved), A.end());
    B.erase(std::remove_if(B.begin(), B.end(), isMoved), B.end());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t v = static_cast<std::size_t>(moves[i].vertex);
        if (moves[i].newLabel == lb) {
            B.push_back(v);
        } else {
            A.push_back(v);
        }
        // v left one set for the other: its internal sum and those of its
        // neighbours there no longer hold.
        if (buffers.internalSums != nullptr) {
            buffers.internalSums->valid[v] = 0;
        }
        for (const auto& a : graph.adjacencies(v)) {
            edgeLabels[a.edge] = setLabel[v] != setLabel[a.vertex] ? 1 : 0;
            if (buffers.internalSums != nullptr) {
                buffers.internalSums->valid[a.vertex] = 0;
            }
        }
    }
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    return best;
}

} // namespace detail

// Returns the decrease of the energy (greater than settings.minGain) or 0
// when nothing changed. On a decrease, A and B list the new sets (sorted),
// the moved vertices carry their new labels and the edge labels at them are
// rewritten. B may be empty; then a kept move uses buffers.freshLabel for
// the new set and advances it.
template<class GRAPH>
double kernighanLin(const GRAPH& graph, const std::vector<double>& costs,
                    std::vector<std::size_t>& A, std::vector<std::size_t>& B,
                    std::vector<char>& edgeLabels, Buffers<GRAPH>& buffers,
                    const Settings& settings) {
    typedef detail::Move Move;
    const double lowest = std::numeric_limits<double>::lowest();

    detail::checkedVertexCount(graph);
    TARVIX_GRAPH_ASSERT(costs.size() == graph.numberOfEdges());
    TARVIX_GRAPH_ASSERT(edgeLabels.size() == graph.numberOfEdges());
    TARVIX_GRAPH_ASSERT(buffers.setLabel.size() == graph.numberOfVertices());

    if (A.empty()) {
        return 0.0;
    }

    TARVIX_GRAPH_ASSERT(A[0] < graph.numberOfVertices());
    TARVIX_GRAPH_ASSERT(B.empty() || B[0] < graph.numberOfVertices());
    const std::size_t la = buffers.setLabel[A[0]];
    const std::size_t lb = B.empty() ? buffers.freshLabel : buffers.setLabel[B[0]];
    if (!detail::initialiseSets(graph, costs, A, B, la, lb, buffers)) {
        return 0.0;
    }

    detail::MoveSearch<GRAPH> search(graph, costs, buffers, la, lb);
    search.fillBoundary(A, B);
    search.markCutVertices(A, B);

    // Moves in the order of the greatest gain; the best prefix of the
    // sequence is the one kept.
    std::vector<Move> moves;
    double best = lowest;
    double total = 0.0;
    std::size_t bestCount = 0;
    for (std::size_t k = 0; k < settings.maxMoves; ++k) {
        Move move = !B.empty() || k > 0 ? search.bestBoundaryMove() : search.bestSplitMove(A);
        if (move.vertex == -1) {
            break;
        }
        move.newLabel = search.makeMove(static_cast<std::size_t>(move.vertex));
        search.markCutVertices(A, B);
        moves.push_back(move);
        total += move.gain;
        if (total > best) {
            best = total;
            bestCount = moves.size();
        }
    }
    search.finish();

    return detail::keepBestMoves(graph, A, B, edgeLabels, buffers, moves, bestCount, best, settings, la, lb);
}

} // namespace twocut
} // namespace graph
} // namespace tarvix

#endif
