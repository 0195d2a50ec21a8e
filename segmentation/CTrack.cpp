#include "segmentation/CTrack.h"

// The number of nearest-neighbour slots a trajectory keeps.
static const int kNeighbourSlots = 12;

CTrack::CTrack()
    : mStartX(0),
      mStartY(0),
      mLabel(-1),
      mStopped(false),
      mLevel(0),
      mFirstFrame(0),
      mFeature(0),
      mNeighbourDx(kNeighbourSlots),
      mNeighbourDy(kNeighbourSlots),
      mNeighbour(kNeighbourSlots) {
  mNeighbourDx.fill(1e9f);
  mNeighbourDy.fill(1e9f);
  mNeighbour.fill(-1);
}
