// Connected components of the edges that a sub-graph filter admits, by
// breadth-first search.
#pragma once
#ifndef TARVIX_GRAPH_COMPONENTS_HXX
#define TARVIX_GRAPH_COMPONENTS_HXX

#include <cstddef>
#include <queue>
#include <vector>

namespace tarvix {
namespace graph {

// Writes one label per vertex, starting at labels, and returns the number of
// components. Components are numbered 0, 1, ... in the order of their
// smallest vertex; the output must have room for one label per vertex.
template<class GRAPH, class SUBGRAPH, class ITERATOR>
std::size_t labelComponents(const GRAPH& graph, const SUBGRAPH& subgraph, ITERATOR labels) {
    const std::size_t n = graph.numberOfVertices();
    std::vector<bool> visited(n, false);
    std::queue<std::size_t> queue;
    std::size_t count = 0;

    for (std::size_t i = 0; i < n; ++i) {
        if (visited[i]) {
            continue;
        }
        // Labels are written on enqueueing, so every vertex enters the queue once.
        labels[i] = count;
        visited[i] = true;
        queue.push(i);
        while (!queue.empty()) {
            const std::size_t v = queue.front();
            queue.pop();
            for (const auto& a : graph.adjacencies(v)) {
                if (!subgraph.edge(a.edge) || visited[a.vertex]) {
                    continue;
                }
                labels[a.vertex] = count;
                visited[a.vertex] = true;
                queue.push(a.vertex);
            }
        }
        ++count;
    }
    return count;
}

} // namespace graph
} // namespace tarvix

#endif
