// Progressive construction of the trajectory graph: trajectories enter in
// batches, the best-scoring quarter of those still waiting at a time, and each
// newcomer is paired with the other newcomers and with everything taken
// before; an edge carries the pair's affinity.
#ifndef SEGMENTATION_TRAJECTORYGRAPH_H
#define SEGMENTATION_TRAJECTORYGRAPH_H

#include "numeric/CVector.h"
#include "segmentation/CTrack.h"
#include "tarvix/graph/graph.hxx"

#include <vector>

// A trajectory waiting to enter the graph.
struct CTrackItem {
  int mTrack;    // index into the trajectory vector
  float mScore;  // higher enters earlier

  // Sorting with this puts higher scores first. NaN scores go last and equal
  // scores by ascending trajectory, which keeps the order strict and weak and
  // the batches the same on every platform.
  bool operator<(const CTrackItem& other) const;
};

// tracks: every mLabel -1 on entry; admitted: non-zero for the trajectories
// that may enter; graph, weights: empty; p: the prior probability.
// Afterwards vertex i is trajectory i, weights holds one affinity per edge in
// edge order, exactly the ends of edges carry mLabel 0 (all others -1), and
// the nearest-neighbour lists of the admitted trajectories are filled. Writes
// its progress to the status log, the edge counter of the last batch without
// a line end.
void buildGraphForIlp(std::vector<CTrack>& tracks, CVector<char>& admitted, tarvix::graph::Graph<>& graph,
                      std::vector<double>& weights, float p);

#endif
