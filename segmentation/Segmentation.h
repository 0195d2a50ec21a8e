// The multicut segmentation of the trajectories: build the trajectory graph,
// cut it with the Kernighan-Lin multicut, number the parts as segments and
// dissolve segments with too few trajectories or too little length.
#ifndef SEGMENTATION_SEGMENTATION_H
#define SEGMENTATION_SEGMENTATION_H

#include "segmentation/CTrack.h"
#include "tarvix/graph/graph.hxx"

#include <vector>

// Gives every trajectory its segment label (0 ... mRegionNo - 1) or -1 and
// sets mRegionNo to the number of segments; p is the prior probability.
void clustering(std::vector<CTrack>& tracks, float p);

// Splits the trajectories labelled level along the multicut of the edges among
// them; regionNo holds the number of labels in use before the call and is
// updated. The fourth argument is not used. weights holds the affinity of
// every edge of graph in edge order; it is used up (left empty).
void splitTracksIlp(int level, std::vector<CTrack>& tracks, int& regionNo, int, tarvix::graph::Graph<>& graph,
                    std::vector<double>& weights);

#endif
