// Nearest-neighbour lists of hand-made trajectories.
#ifndef TESTS_SEGMENTATION_NEIGHBOURLISTS_H
#define TESTS_SEGMENTATION_NEIGHBOURLISTS_H

#include "segmentation/CTrack.h"

// Gives the trajectory a list of `length` slots that nothing has entered.
inline void freshNeighbourList(CTrack& track, int length) {
  track.mNeighbour = CVector<int>(length);
  track.mNeighbourDx = CVector<float>(length);
  track.mNeighbourDy = CVector<float>(length);
  track.mNeighbour.fill(-1);
  track.mNeighbourDx.fill(1e9f);
  track.mNeighbourDy.fill(1e9f);
}

#endif
