// Turns a multicut, given as one label per edge (0 = joined), into one label
// per vertex: the components of the joined edges, numbered 0, 1, ... in the
// order of their smallest vertex (the numbering of
// tarvix::graph::labelComponents on the same input).
#ifndef SEGMENTATION_EDGETOVERTEXLABELS_H
#define SEGMENTATION_EDGETOVERTEXLABELS_H

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "tarvix/graph/dfs.hxx"

// vertexLabels must already hold one entry per vertex: it is written, not
// resized.
template<class GRAPH>
void edgeToVertexLabels(const GRAPH& graph, const std::vector<char>& edgeLabels,
                        std::vector<std::size_t>& vertexLabels) {
    if (edgeLabels.size() != graph.numberOfEdges() || vertexLabels.size() != graph.numberOfVertices()) {
        throw std::runtime_error(
            "the edge and vertex label arrays must have one entry per edge and per vertex of the graph.");
    }

    struct mask {
        explicit mask(const std::vector<char>& labels) : labels(labels) {}
        bool vertex(const std::size_t) const { return true; }
        bool edge(const std::size_t e) const { return labels[e] == 0; }
        const std::vector<char>& labels;
    };

    tarvix::graph::DepthFirstSearchData<std::size_t> data(graph.numberOfVertices());
    std::size_t count = 0;
    auto label = [&vertexLabels, &count](const std::size_t v, bool&, bool&) { vertexLabels[v] = count; };
    for (std::size_t i = 0; i < graph.numberOfVertices(); ++i) {
        if (data.visited[i]) {
            continue;
        }
        tarvix::graph::depthFirstSearch(graph, mask(edgeLabels), i, label, data);
        ++count;
    }
}

#endif
