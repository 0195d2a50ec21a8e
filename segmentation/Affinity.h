// Pairwise measures between two trajectories, used while the trajectory graph
// is built: the 12 nearest neighbours by mean position over the shared frames,
// and the affinity (probability of moving together) that weights an edge.
#ifndef SEGMENTATION_AFFINITY_H
#define SEGMENTATION_AFFINITY_H

#include "segmentation/CTrack.h"

// Enters each trajectory into the other's nearest-neighbour list when their
// mean positions over the shared frames are close enough; iA and iB are their
// indices in the trajectory vector. Pairs sharing fewer than two frames are
// left alone.
void computeNearestNeighbors(CTrack& A, CTrack& B, int iA, int iB);

// Affinity of A and B in [0, 1], or -1 when the pair gets no edge. p is the
// prior probability of the command line; progress and the indices do not
// affect the result. Pairs without common frames are judged by extrapolating
// one trajectory into the other's time across a gap of at most five frames.
float computeDistance(CTrack& A, CTrack& B, int iA, int iB, float progress, float p);

#endif
