// Pairwise measures between two trajectories, used while the trajectory graph
// is built: the 12 nearest neighbours by mean position over the shared frames,
// and the affinity (probability of moving together) that weights an edge.
#ifndef SEGMENTATION_AFFINITY_H
#define SEGMENTATION_AFFINITY_H

#include "numeric/CVector.h"
#include "segmentation/CTrack.h"

#include <cstddef>
#include <vector>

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

// What the pairwise measures read of one trajectory, by pointer: into the
// trajectory itself, or into a CPairCache.
struct CTrackView {
  int first;             // first frame
  int n;                 // number of positions
  float startX, startY;  // the start pixel
  const float* x;        // n positions, frames first + 1 ... first + n
  const float* y;
  const float* variation;                        // n values
  const float *colourL, *colourA, *colourB;      // `colours` samples from frame first on
  int colours;                                   // 0 after a cache load
  const float* means;    // (x, y) per frame range (see CPairCache), or null
};

// The two measures for many pairs of one set of trajectories, with the same
// results as the functions above: what every pair would read again is
// gathered once per trajectory. That is its positions, flow variation and
// colours in one block, and its mean position over every frame range it
// covers (for trajectories of up to kMaxTabledLength positions), summed with
// the same float operations in the same order as for a single pair. The
// trajectories' positions, variation and colours must not change while the
// cache is in use; their neighbour lists may.
class CPairCache {
public:
  // Longer trajectories have their means recomputed for every pair: the
  // table grows with the square of the length.
  static const int kMaxTabledLength = 32;

  CPairCache(const std::vector<CTrack>& tracks, float p);
  CPairCache(const CPairCache&) = delete;
  CPairCache& operator=(const CPairCache&) = delete;

  // computeDistance(tracks[i], tracks[j], i, j, progress, p).
  float distance(int i, int j) const;

  // True only when distance(i, j) is not positive: the two share frames and
  // lie so far apart that their means over the common frames are more than
  // 100 apart. Cheap; false settles nothing.
  bool surelyApart(int i, int j) const;

  // computeNearestNeighbors(tracks[i], tracks[j], i, j) for every pair i < j
  // of admitted trajectories, in ascending i and then j.
  void nearestNeighbors(std::vector<CTrack>& tracks, const CVector<char>& admitted) const;

  // A box around every position of a trajectory, widened by a pixel for the
  // truncated first sample and by the rounding of any mean: the mean over
  // any of its frame ranges, as computed, lies inside.
  struct Box {
    double xLow, xHigh, yLow, yHigh;
  };

private:
  // A lower bound of the squared distance E between the means of i and j
  // over any common frames, as computed.
  double leastSquaredDistance(int i, int j) const;

  std::vector<float> mData;   // per trajectory: x, y, variation, L, a, b
  std::vector<float> mMeans;  // per tabled trajectory and frame range: (x, y)
  std::vector<CTrackView> mViews;  // pointing into mData and mMeans
  std::vector<Box> mBoxes;
  float mK;                   // ln(p / (1 - p)) in float
};

#endif
