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

  // Asks the processor for what distance(i, j) reads of j, to be had a few
  // pairs later: j's record, and j's samples over the frames it shares
  // with i. Changes nothing.
  void prefetchRecord(int j) const { __builtin_prefetch(&mViews[static_cast<std::size_t>(j)]); }
  void prefetchSamples(int i, int j) const;

  // Where a trajectory is: its frames first ... end and a box around all its
  // positions, widened by a pixel for the truncated first sample and by the
  // rounding of any mean, and rounded outward to float, so that its mean over
  // any of its frame ranges, as computed, lies inside.
  struct Place {
    int first, end;
    float xLow, xHigh, yLow, yHigh;
  };
  const Place& place(int i) const { return mPlaces[static_cast<std::size_t>(i)]; }

  // True only when the distance of the two trajectories is not positive:
  // they share frames and lie so far apart that their means over the common
  // frames are more than 100 apart (E above 10001). Cheap; false settles
  // nothing.
  static bool surelyApart(const Place& a, const Place& b) {
    return overlap(a, b) && leastSquaredDistance(a, b) > kApart;
  }
  bool surelyApart(int i, int j) const { return surelyApart(place(i), place(j)); }

  // Places kept field by field, so that many are tested at once.
  struct PlaceColumns {
    std::vector<int> first, end;
    std::vector<float> xLow, xHigh, yLow, yHigh;
    std::size_t size() const { return first.size(); }
    void push_back(const Place& p);
    Place operator[](std::size_t k) const { return Place{first[k], end[k], xLow[k], xHigh[k], yLow[k], yHigh[k]}; }
  };

  // The positions k, ascending, of the places[from + k] (count of them)
  // that surelyApart does not settle against p: the pairs to examine. Those
  // of the plain form (NAffinity::notSurelyApartPlain, AffinityKernels.h),
  // several places at a time in the lanes of the instruction-set path
  // NCpu::current() names, with the same float operations on each.
  static void notSurelyApart(const Place& p, const PlaceColumns& places, std::size_t from, std::size_t count,
                             std::vector<std::size_t>& positions);

  // The bound E exceeds when two trajectories are surely apart, and the
  // factor that shrinks the squared distance of their boxes into a lower
  // bound of E (see leastSquaredDistance).
  static constexpr float kApart = 10001.0f;
  static constexpr float kShrink = 1.0f - 0x1p-18f;

  // computeNearestNeighbors(tracks[i], tracks[j], i, j) for every pair i < j
  // of admitted trajectories, in ascending i and then j.
  void nearestNeighbors(std::vector<CTrack>& tracks, const CVector<char>& admitted) const;

private:
  static Place placeOf(const CTrackView& track);

  // nearestNeighbors when every admitted list is fresh; false (and nothing
  // done) otherwise.
  bool freshNearestNeighbors(std::vector<CTrack>& tracks, const CVector<char>& admitted) const;

  // At least two common frames.
  static bool overlap(const Place& a, const Place& b) {
    return (a.end < b.end ? a.end : b.end) - (a.first > b.first ? a.first : b.first) >= 1;
  }

  // A lower bound of the squared distance E between the means of two
  // trajectories over any common frames, as computed, from their boxes: the
  // squared distance of the boxes in float, shrunk by 2^-18 to cover its own
  // roundings and those of E's float differences, squares and sum. NaN
  // (a box without positions) gives 0.
  static float leastSquaredDistance(const Place& a, const Place& b) {
    return shrunkSquaredDistance(gap(a.xLow, a.xHigh, b.xLow, b.xHigh), gap(a.yLow, a.yHigh, b.yLow, b.yHigh));
  }

  // The squared distance of two boxes from their gaps in x and y, shrunk
  // as leastSquaredDistance says.
  static float shrunkSquaredDistance(float gx, float gy) { return (gx * gx + gy * gy) * kShrink; }

  // Distance between two intervals, 0 when they meet (or NaN).
  static float gap(float low0, float high0, float low1, float high1) {
    const float a = low1 - high0, b = low0 - high1;
    const float d = a > b ? a : b;
    return d > 0.0f ? d : 0.0f;
  }

  std::vector<float> mData;   // per trajectory: x, y, variation, L, a, b
  std::vector<float> mMeans;  // per tabled trajectory and frame range: (x, y)
  std::vector<CTrackView> mViews;  // pointing into mData and mMeans
  std::vector<Place> mPlaces;
  float mK;                   // ln(p / (1 - p)) in float
};

#endif
