// Plain, slow restatements of the two-set and the multicut Kernighan-Lin
// steps, written from their definitions: adjacency lists of their own,
// articulation vertices found by trying the removal of each vertex, linear
// scans everywhere and the progress table into a string. The library is
// compared with them bit for bit; nothing here calls it.
#ifndef TESTS_GRAPH_KERNIGHANLINREFERENCE_H
#define TESTS_GRAPH_KERNIGHANLINREFERENCE_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace KernighanLinReference {

typedef std::vector<std::size_t> Set;
typedef std::vector<std::pair<std::size_t, std::size_t>> EdgeList;

// Vertices 0..n-1, edges in insertion order (no pair twice), and per vertex
// its (neighbour, edge) entries in ascending order of the neighbour.
struct Graph {
    Graph(std::size_t n, const EdgeList& edgeList) : n(n), edges(edgeList), adjacency(n) {
        for (std::size_t e = 0; e < edges.size(); ++e) {
            adjacency[edges[e].first].push_back({edges[e].second, e});
            if (edges[e].first != edges[e].second) {
                adjacency[edges[e].second].push_back({edges[e].first, e});
            }
        }
        for (auto& list : adjacency) {
            std::sort(list.begin(), list.end());
        }
    }
    std::size_t n;
    EdgeList edges;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> adjacency;
};

// The per-vertex state that all two-set steps of one solver run share.
struct State {
    explicit State(std::size_t n)
        : keepConnected(false), gain(n, 0.0), cutVertex(n, 0), moved(n, 0), freshLabel(0), crossCount(n, 0),
          label(n, 0) {}
    std::vector<std::size_t> boundary;
    bool keepConnected;
    std::vector<double> gain;
    std::vector<char> cutVertex;
    std::vector<char> moved;
    std::size_t freshLabel;
    std::vector<std::size_t> crossCount;
    std::vector<std::size_t> label;
};

const double kLowest = std::numeric_limits<double>::lowest();

// The vertices labelled `label` that are reachable from `start` through
// vertices labelled `label`, leaving out `removed`.
inline std::vector<char> reachable(const Graph& g, const State& s, std::size_t label, std::size_t start,
                                   std::size_t removed) {
    std::vector<char> seen(g.n, 0);
    std::vector<std::size_t> todo{start};
    seen[start] = 1;
    while (!todo.empty()) {
        const std::size_t u = todo.back();
        todo.pop_back();
        for (const auto& a : g.adjacency[u]) {
            if (a.first != removed && !seen[a.first] && s.label[a.first] == label) {
                seen[a.first] = 1;
                todo.push_back(a.first);
            }
        }
    }
    return seen;
}

// Flags of the part of the set labelled `label` that holds `start`: 1 where
// removing the vertex splits that part. Other flags are left as they are.
inline void markCutVertices(const Graph& g, State& s, std::size_t label, std::size_t start) {
    const std::vector<char> part = reachable(g, s, label, start, g.n);
    std::size_t size = 0;
    for (char p : part) {
        size += p;
    }
    for (std::size_t v = 0; v < g.n; ++v) {
        if (!part[v]) {
            continue;
        }
        s.cutVertex[v] = 0;
        std::size_t other = g.n;
        for (std::size_t u = 0; u < g.n && other == g.n; ++u) {
            if (part[u] && u != v) {
                other = u;
            }
        }
        if (other == g.n) {
            continue;
        }
        const std::vector<char> rest = reachable(g, s, label, other, v);
        std::size_t restSize = 0;
        for (char r : rest) {
            restSize += r;
        }
        s.cutVertex[v] = restSize != size - 1 ? 1 : 0;
    }
}

// From the first vertex of `set` that carries `label`, if any.
inline void markSet(const Graph& g, State& s, const Set& set, std::size_t label) {
    for (std::size_t v : set) {
        if (s.label[v] == label) {
            markCutVertices(g, s, label, v);
            return;
        }
    }
}

// Gains and crossing counts of the vertices of `set` (own label `own`)
// against the label `other`; whether any vertex has a neighbour there.
inline bool initialise(const Graph& g, const std::vector<double>& costs, const Set& set, std::size_t own,
                       std::size_t other, State& s) {
    bool crosses = false;
    for (std::size_t v : set) {
        if (g.adjacency[v].empty()) {
            s.gain[v] = 0.0;
            s.crossCount[v] = 0;
        } else {
            double internal = 0.0, external = 0.0;
            std::size_t count = 0;
            for (const auto& a : g.adjacency[v]) {
                if (s.label[a.first] == own) {
                    internal += costs[a.second];
                } else if (s.label[a.first] == other) {
                    external += costs[a.second];
                    ++count;
                }
            }
            s.crossCount[v] = count;
            s.gain[v] = external - internal;
        }
        s.moved[v] = 0;
        crosses = crosses || s.crossCount[v] > 0;
    }
    return crosses;
}

struct Move {
    std::size_t vertex;
    double gain;
    std::size_t newLabel;
};

// The two-set step: the decrease it keeps, or 0.
inline double twoCut(const Graph& g, const std::vector<double>& costs, Set& A, Set& B,
                     std::vector<char>& edgeLabels, State& s, std::size_t maxMoves, double minGain) {
    if (A.empty()) {
        return 0.0;
    }
    const std::size_t la = s.label[A[0]];
    const bool bEmpty = B.empty();
    std::size_t lb;
    if (bEmpty) {
        lb = s.freshLabel;
        initialise(g, costs, A, la, lb, s);
    } else {
        lb = s.label[B[0]];
        const bool bFirst = B.size() <= A.size();
        if (!initialise(g, costs, bFirst ? B : A, bFirst ? lb : la, bFirst ? la : lb, s)) {
            return 0.0;
        }
        initialise(g, costs, bFirst ? A : B, bFirst ? la : lb, bFirst ? lb : la, s);
    }

    s.boundary.clear();
    for (const Set* set : {&A, &B}) {
        for (std::size_t v : *set) {
            if (s.crossCount[v] > 0) {
                s.boundary.push_back(v);
            }
        }
    }
    if (s.keepConnected) {
        markCutVertices(g, s, la, A[0]);
        if (!bEmpty) {
            markCutVertices(g, s, lb, B[0]);
        }
    }

    std::vector<Move> moves;
    double best = kLowest, total = 0.0;
    std::size_t bestCount = 0;
    for (std::size_t k = 0; k < maxMoves; ++k) {
        bool found = false;
        std::size_t v = 0;
        double candidateGain = kLowest;
        auto consider = [&](std::size_t u) {
            if (s.cutVertex[u] == 0 && s.gain[u] > candidateGain) {
                found = true;
                v = u;
                candidateGain = s.gain[u];
            }
        };
        if (!bEmpty || k > 0) {
            std::size_t j = 0, end = s.boundary.size();
            while (j < end) {
                if (s.crossCount[s.boundary[j]] == 0) {
                    --end;
                    std::swap(s.boundary[j], s.boundary[end]);
                } else {
                    consider(s.boundary[j]);
                    ++j;
                }
            }
            s.boundary.resize(end);
        } else {
            for (std::size_t u : A) {
                consider(u);
            }
        }
        if (!found) {
            break;
        }

        const std::size_t oldLabel = s.label[v];
        const std::size_t newLabel = oldLabel == la ? lb : la;
        for (const auto& a : g.adjacency[v]) {
            const std::size_t w = a.first;
            if (s.moved[w]) {
                continue;
            }
            if (s.label[w] == newLabel) {
                s.gain[w] -= 2.0 * costs[a.second];
                s.crossCount[w] -= 1;
            } else if (s.label[w] == oldLabel) {
                s.gain[w] += 2.0 * costs[a.second];
                s.crossCount[w] += 1;
                if (s.crossCount[w] == 1) {
                    s.boundary.push_back(w);
                }
            }
        }
        s.label[v] = newLabel;
        s.crossCount[v] = 0;
        s.gain[v] = kLowest;
        s.moved[v] = 1;
        if (s.keepConnected) {
            markSet(g, s, A, la);
            markSet(g, s, B, lb);
        }

        moves.push_back({v, candidateGain, newLabel});
        total += candidateGain;
        if (total > best) {
            best = total;
            bestCount = moves.size();
        }
    }

    auto undo = [&](const Move& m) { s.label[m.vertex] = m.newLabel == lb ? la : lb; };
    if (!(best > minGain)) {
        for (const Move& m : moves) {
            undo(m);
        }
        return 0.0;
    }
    for (std::size_t i = bestCount; i < moves.size(); ++i) {
        s.moved[moves[i].vertex] = 0;
        undo(moves[i]);
    }
    if (bEmpty) {
        ++s.freshLabel;
    }
    auto dropMoved = [&s](Set& set) {
        Set kept;
        for (std::size_t v : set) {
            if (!s.moved[v]) {
                kept.push_back(v);
            }
        }
        set = kept;
    };
    dropMoved(A);
    dropMoved(B);
    for (std::size_t i = 0; i < bestCount; ++i) {
        const std::size_t v = moves[i].vertex;
        (moves[i].newLabel == lb ? B : A).push_back(v);
        for (const auto& a : g.adjacency[v]) {
            edgeLabels[a.second] = s.label[v] != s.label[a.first] ? 1 : 0;
        }
    }
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    return best;
}

// Components of the edges labelled 0, numbered in the order of their
// smallest vertex; returns their number.
inline std::size_t components(const Graph& g, const std::vector<char>& labels, std::vector<std::size_t>& component) {
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    component.assign(g.n, none);
    std::size_t count = 0;
    for (std::size_t v = 0; v < g.n; ++v) {
        if (component[v] != none) {
            continue;
        }
        std::vector<std::size_t> todo{v};
        component[v] = count;
        while (!todo.empty()) {
            const std::size_t u = todo.back();
            todo.pop_back();
            for (const auto& a : g.adjacency[u]) {
                if (labels[a.second] == 0 && component[a.first] == none) {
                    component[a.first] = count;
                    todo.push_back(a.first);
                }
            }
        }
        ++count;
    }
    return count;
}

// Non-empty sets to the front: the first empty set from the front is
// exchanged with the last non-empty one from the back until the two
// searches meet; the empty tail is dropped.
inline void compact(std::vector<Set>& sets) {
    std::size_t front = 0, back = sets.size();
    for (;;) {
        while (front < back && !sets[front].empty()) {
            ++front;
        }
        while (back > front && sets[back - 1].empty()) {
            --back;
        }
        if (back <= front + 1) {
            break;
        }
        std::swap(sets[front], sets[back - 1]);
    }
    sets.resize(front);
}

// The multicut solver on a consistent labelling, improved in place; returns
// what the solver prints.
inline std::string multicut(const Graph& g, const std::vector<double>& costs, std::vector<char>& labels,
                            bool keepConnected, std::size_t maxMoves, std::size_t maxRounds, double minGain) {
    std::vector<std::size_t> component;
    const std::size_t count = components(g, labels, component);
    double energy = 0.0;
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        if (labels[e] != 0) {
            energy += costs[e];
        }
    }
    State s(g.n);
    s.keepConnected = keepConnected;
    std::vector<Set> sets(count);
    for (std::size_t v = 0; v < g.n; ++v) {
        sets[component[v]].push_back(v);
        s.label[v] = component[v];
    }
    s.freshLabel = count;

    std::ostringstream out;
    out << "Starting energy: " << energy << "\n";
    out << "Iter.\tTotal decrease\tPair updates\tNew sets\tNum. of sets\n";
    for (std::size_t k = 0; k < maxRounds;) {
        double d = 0.0;
        for (std::size_t a = 0; a + 1 < sets.size(); ++a) {
            for (std::size_t b = a + 1; b < sets.size(); ++b) {
                if (!sets[b].empty()) {
                    d += twoCut(g, costs, sets[a], sets[b], labels, s, maxMoves, minGain);
                }
            }
        }
        const double p = d;
        compact(sets);
        const std::size_t before = sets.size();
        for (std::size_t j = 0; j < before; ++j) {
            Set fresh;
            d += twoCut(g, costs, sets[j], fresh, labels, s, maxMoves, minGain);
            if (!fresh.empty()) {
                sets.push_back(fresh);
            }
        }
        if (d == 0.0) {
            break;
        }
        ++k;
        out << k << "\t" << d << "\t" << p << "\t" << d - p << "\t" << sets.size() << "\n";
    }
    return out.str();
}

}  // namespace KernighanLinReference

#endif
