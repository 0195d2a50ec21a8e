// Depth-first search over the edges of a graph that a sub-graph filter admits.
#pragma once
#ifndef TARVIX_GRAPH_DFS_HXX
#define TARVIX_GRAPH_DFS_HXX

#include <cstddef>
#include <deque>
#include <stack>
#include <vector>

#include "tarvix/graph/detail/assert.hxx"

namespace tarvix {
namespace graph {

// Scratch of the search. The visited flags are not reset between searches,
// so one instance serves a sequence of searches that each start at a vertex
// none of the earlier ones reached.
template<class T = std::size_t>
struct DepthFirstSearchData {
    typedef T Value;

    explicit DepthFirstSearchData(const std::size_t numberOfVertices)
        : visited(numberOfVertices, 0), stack() {}

    std::vector<char> visited;
    std::stack<T> stack;
};

// The callback is called once per vertex reached as callback(v, proceed,
// addNeighbors), both flags true on entry. Clearing addNeighbors keeps the
// neighbours of v off the stack; clearing proceed ends the search (the stack
// is emptied so that the data can serve another search).
template<class GRAPH, class SUBGRAPH, class CALLBACK>
void depthFirstSearch(const GRAPH& g, const SUBGRAPH& subgraph, const std::size_t start_vertex,
                      CALLBACK&& callback, DepthFirstSearchData<std::size_t>& data) {
    TARVIX_GRAPH_ASSERT(start_vertex < g.numberOfVertices());
    TARVIX_GRAPH_ASSERT(data.visited.size() == g.numberOfVertices());

    data.stack.push(start_vertex);
    while (!data.stack.empty()) {
        const std::size_t v = data.stack.top();
        data.stack.pop();
        // A vertex may have been pushed more than once; only its first pop counts.
        if (data.visited[v]) {
            continue;
        }
        data.visited[v] = 1;

        bool proceed = true;
        bool addNeighbors = true;
        callback(v, proceed, addNeighbors);
        if (!proceed) {
            while (!data.stack.empty()) {
                data.stack.pop();
            }
            return;
        }
        if (addNeighbors) {
            for (const auto& a : g.adjacencies(v)) {
                if (!data.visited[a.vertex] && subgraph.edge(a.edge)) {
                    data.stack.push(a.vertex);
                }
            }
        }
    }
}

} // namespace graph
} // namespace tarvix

#endif
