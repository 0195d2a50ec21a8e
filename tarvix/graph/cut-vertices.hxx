// Articulation vertices of one connected part of a vertex-filtered graph.
#pragma once
#ifndef TARVIX_GRAPH_CUT_VERTICES_HXX
#define TARVIX_GRAPH_CUT_VERTICES_HXX

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "tarvix/graph/detail/assert.hxx"

namespace tarvix {
namespace graph {

template<class GRAPH>
struct CutVerticesBuffers {
    typedef GRAPH Graph;

    // One frame of the depth-first walk: the vertex, its parent in the search
    // tree, how far its adjacency set has been walked, and its tree children.
    struct Frame {
        std::size_t vertex;
        std::size_t parent;
        std::size_t next;
        std::size_t children;
    };

    explicit CutVerticesBuffers(const GRAPH& graph)
        : stamp(0),
          discoveryOrder(graph.numberOfVertices(), 0),
          lowestReach(graph.numberOfVertices(), 0),
          visitStamp(graph.numberOfVertices(), 0),
          frames() {}

    std::size_t stamp;                       // number of the current search
    std::vector<std::size_t> discoveryOrder; // per vertex: order of discovery in the current search
    std::vector<std::size_t> lowestReach;    // per vertex: least discovery order reachable from its subtree by one back edge
    std::vector<std::size_t> visitStamp;     // per vertex: stamp of the search that last reached it
    std::vector<Frame> frames;               // the walk's explicit stack, kept to reuse its storage
};

// Marks in isCutVertex the articulation vertices of the admitted part that
// holds startVertex (flags of all other vertices are left alone). The walk
// keeps its own stack instead of recursing, because its depth can reach the
// size of the part; it visits and marks exactly as the recursive form would.
template<class GRAPH, class SUBGRAPH>
void findCutVertices(const GRAPH& graph, const SUBGRAPH& mask, const std::size_t startVertex,
                     std::vector<char>& isCutVertex, CutVerticesBuffers<GRAPH>& buffers) {
    typedef typename CutVerticesBuffers<GRAPH>::Frame Frame;
    const std::size_t noParent = std::numeric_limits<std::size_t>::max();

    TARVIX_GRAPH_ASSERT(startVertex < graph.numberOfVertices());
    TARVIX_GRAPH_ASSERT(isCutVertex.size() == graph.numberOfVertices());
    TARVIX_GRAPH_ASSERT(buffers.visitStamp.size() == graph.numberOfVertices());

    // The stamps spare a clearing of the arrays between searches until they run out.
    if (buffers.stamp == std::numeric_limits<std::size_t>::max() - 1) {
        std::fill(buffers.visitStamp.begin(), buffers.visitStamp.end(), std::size_t(0));
        buffers.stamp = 1;
    } else {
        ++buffers.stamp;
    }
    const std::size_t stamp = buffers.stamp;
    std::vector<std::size_t>& discoveryOrder = buffers.discoveryOrder;
    std::vector<std::size_t>& lowestReach = buffers.lowestReach;
    std::vector<std::size_t>& visitStamp = buffers.visitStamp;
    std::vector<Frame>& frames = buffers.frames;

    std::size_t counter = 0;
    auto enter = [&](const std::size_t v, const std::size_t parent) {
        visitStamp[v] = stamp;
        isCutVertex[v] = 0;
        discoveryOrder[v] = counter;
        lowestReach[v] = counter;
        ++counter;
        frames.push_back(Frame{v, parent, 0, 0});
    };

    frames.clear();
    enter(startVertex, noParent);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const std::size_t v = frame.vertex;
        const auto& adjacencies = graph.adjacencies(v);
        bool descended = false;
        while (frame.next < adjacencies.size()) {
            const auto& a = adjacencies[frame.next];
            ++frame.next;
            const std::size_t w = a.vertex;
            if (!mask.vertex(w)) {
                continue;
            }
            if (visitStamp[w] != stamp) {
                ++frame.children;
                enter(w, v);  // invalidates frame
                descended = true;
                break;
            }
            if (w != frame.parent) {
                lowestReach[v] = std::min(lowestReach[v], discoveryOrder[w]);
            }
        }
        if (descended) {
            continue;
        }

        // v is finished: hand its reach back to the parent, as the return
        // from the recursive visit does.
        frames.pop_back();
        if (frames.empty()) {
            break;
        }
        Frame& parentFrame = frames.back();
        const std::size_t p = parentFrame.vertex;
        lowestReach[p] = std::min(lowestReach[p], lowestReach[v]);
        const bool isRoot = parentFrame.parent == noParent;
        if ((isRoot && parentFrame.children > 1) || (!isRoot && lowestReach[v] >= discoveryOrder[p])) {
            isCutVertex[p] = 1;
        }
    }
}

} // namespace graph
} // namespace tarvix

#endif
