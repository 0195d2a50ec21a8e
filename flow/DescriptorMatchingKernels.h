// The frames, constants and plain steps that the descriptor matching
// (DescriptorMatching.cpp) shares with its kernels of each instruction-set
// path (DescriptorMatchingKernels.inc), the plain form of each kernel, the
// steps whose results every path's kernel gives, with which the tests
// compare each path, and the table of those kernels. Internal to flow/.
#ifndef FLOW_DESCRIPTORMATCHINGKERNELS_H
#define FLOW_DESCRIPTORMATCHINGKERNELS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/LargeBlocks.h"

namespace NDescriptorMatching::detail {

const int kBins = 15;
const int kCells = 9;
// The energy ratio and the colour distance a candidate may have at most.
const float kRatio = 1.25f;
const float kColourLimit = 300.0f;

// Bins of one descriptor cell as stored: the 15 bins padded with a zero to
// 16, one vector of 16 or two of 8 or four of 4.
const int kStride = 16;

// The relative slack of the lower bound from the cell norms, see
// normThreshold.
const float kNormSlack = 0x1p-22f;

// How many cells of each candidate the scans fetch ahead of its distance.
const int kAheadCells = 4;

// The lower bound of normThreshold takes the norms of the two halves of a
// cell, bins 0 .. kHalf - 1 and kHalf .. 14.
const int kHalf = 8;

// The norm of bins from .. to - 1 of a cell: their squares summed in
// double, the root in double rounded to float; NaN unless the sum is below
// 2^120 (so that the lower bound neither overflows nor uses a norm of an
// infinite or NaN bin).
inline float partNorm(const float* bins, int from, int to) {
  double sum = 0.0;
  for (int b = from; b < to; b++) sum += static_cast<double>(bins[b]) * static_cast<double>(bins[b]);
  return sum < 0x1p120 ? static_cast<float>(std::sqrt(sum)) : NAN;
}

// What the scans read of one frame. The histograms are copied pixel-major
// (bin b of pixel i at 16 i + b, slot 15 zero) so that a descriptor cell is
// one aligned run of memory instead of 15 planes.
struct FrameView {
  int width = 0;
  int height = 0;
  // From the large-block pool, so that the solver after the matching takes
  // their memory again.
  NLargeBlocks::PooledArray<float> cells;  // W x H x 16, pixel-major copy of the histograms
  NLargeBlocks::PooledArray<float> norms;  // W x H x 2, partNorm of each pixel's two halves (planes)
  const float* energy = nullptr;   // W x H hogEnergy
  const float* colour[3] = {};     // R, G, B planes, 0..255

  // pixelMajor makes the copy and the norms (one path's kernel).
  FrameView(const CTensor<float>& image, const CTensor<float>& hog, const CMatrix<float>& hogEnergy,
            void (*pixelMajor)(const float* planes, int plane, float* cells, float* norms))
      : width(hog.xSize()), height(hog.ySize()) {
    const int plane = width * height;
    cells = NLargeBlocks::pooledArray<float>(static_cast<std::size_t>(plane) * kStride);
    norms = NLargeBlocks::pooledArray<float>(2 * static_cast<std::size_t>(plane));
    pixelMajor(hog.data(), plane, cells.get(), norms.get());
    energy = hogEnergy.data();
    for (int k = 0; k < 3; k++) colour[k] = image.data() + static_cast<std::size_t>(k) * plane;
  }

  const float* cellsAt(int pixel) const { return cells.get() + static_cast<std::size_t>(pixel) * kStride; }
};

// The distance: the sum of squared differences in descriptor order, in
// float. The partial sums never decrease, so once one reaches `bound` the
// candidate cannot lower a distance that `bound` stands for: the partial sum
// is returned instead of the full one, and the callers' updates treat both
// alike (no replacement, min(second, d) = second).
inline float boundedDistance(const float* reference, const FrameView& frame, int pixel, const int offsets[kCells],
                             float bound) {
  float sum = 0.0f;
  for (int c = 0; c < kCells; c++) {
    const float* cell = frame.cellsAt(pixel + offsets[c]);
    const float* ref = reference + c * kStride;
    for (int b = 0; b < kBins; b++) {
      const float d = ref[b] - cell[b];
      sum += d * d;
    }
    if (sum >= bound) return sum;
  }
  return sum;
}

// The bound of a candidate's distance from the norms of the half cells.
// For each half cell, the sum of squared differences is at least
// (|a| - |b|)^2, |a| and |b| the exact norms of the two halves (triangle
// inequality); the stored norms R and C are within a factor 1 +- 2^-23.9 of
// them, so |a| - |b| is at least |R - C| - kNormSlack (R + C), with room for
// the float steps. The lower bound sums, in float, over the 18 half cells
// the square of that difference where it is positive (a NaN difference
// counts 0). With the roundings of
// the in-order sum (a factor 1 - 2^-15 as in certainlyReaches, the squares
// included) and the underflows of terms below 2^-126 (at most 2^-80 in
// all), the in-order distance is at least 0.99997 lower - 2^-80; so a
// candidate whose lower bound reaches this threshold has a distance above
// `bound` and cannot change anything.
inline float normThreshold(float bound) {
  return static_cast<float>(std::max(static_cast<double>(bound), 0x1p-60) * (1.0 + 1.0 / 4096.0));
}

// Energy ratio within 1.25 both ways and colour distance at most 300, all
// in float.
inline bool compatible(const FrameView& a, int pa, const FrameView& b, int pb) {
  if (b.energy[pb] > kRatio * a.energy[pa] || a.energy[pa] > kRatio * b.energy[pb]) return false;
  const float d0 = a.colour[0][pa] - b.colour[0][pb];
  const float d1 = a.colour[1][pa] - b.colour[1][pb];
  const float d2 = a.colour[2][pa] - b.colour[2][pb];
  return (d0 * d0 + d1 * d1) + d2 * d2 <= kColourLimit;
}

// Up to kBatch records whose windows share their rows (the same row of the
// grid forward, of the forward best backward) collect their candidates
// together, window row by window row, so that a row's pixels are read once
// for all of them; their candidate lists take at most kBatchSlots ints.
const int kBatch = 16;
const std::int64_t kBatchSlots = std::int64_t{1} << 22;

// A mask run of one window row: columns lo + shift .. hi + shift of the row
// that starts at pixel rowStart, shift being a record's column of mask
// column 0 (forward) or minus that (backward, the run mirrored).
struct RowRun {
  int rowStart;
  int lo, hi;
};

// One record of a batch: its pixel in frame a, its shift, its window
// columns x0 .. x1, and the number of candidates collected so far.
struct BatchRecord {
  int pixel;
  std::int64_t shift;
  int x0, x1;
  int count;
};

// Candidates whose in-order distances are already known: the scans hand
// these to their updates instead of summing them again.
struct Known {
  int pixel[2];
  float distance[2];
  int count;
};

// ---------------------------------------------------------------------------
// The plain forms.

// Pixel i of the pixel-major copy (FrameView::cells, slot 15 +0) and the
// norms of its half cells (FrameView::norms).
inline void pixelMajorPixel(const float* planes, int plane, int i, float* cells, float* norms) {
  float* cell = cells + static_cast<std::size_t>(i) * kStride;
  for (int b = 0; b < kBins; b++) cell[b] = planes[static_cast<std::size_t>(b) * plane + i];
  cell[kBins] = 0.0f;
  norms[i] = partNorm(cell, 0, kHalf);
  norms[plane + i] = partNorm(cell, kHalf, kBins);
}

// The plain form of Kernels::pixelMajor: every pixel by itself.
inline void pixelMajorPlain(const float* planes, int plane, float* cells, float* norms) {
  for (int i = 0; i < plane; i++) pixelMajorPixel(planes, plane, i, cells, norms);
}

// The window columns of a record on a run: x0 .. x1 cut to the run's
// columns, lo + shift .. hi + shift.
inline int runFrom(const RowRun& run, const BatchRecord& record) {
  return static_cast<int>(std::max<std::int64_t>(run.lo + record.shift, record.x0));
}
inline int runTo(const RowRun& run, const BatchRecord& record) {
  return static_cast<int>(std::min<std::int64_t>(run.hi + record.shift, record.x1));
}

// The plain form of Kernels::collectCompatible: appends to the candidates
// of each record of a batch (those of record k from out + k slots on) the
// pixels of its window on the runs, in order, that are `compatible` with
// the record's pixel of frame a.
inline void collectCompatiblePlain(const FrameView& a, const FrameView& b, const RowRun* runs, int runCount,
                                   BatchRecord* records, int recordCount, int* out, std::size_t slots) {
  for (int r = 0; r < runCount; r++)
    for (int k = 0; k < recordCount; k++) {
      BatchRecord& record = records[k];
      int* list = out + k * slots;
      for (int x = runFrom(runs[r], record); x <= runTo(runs[r], record); x++)
        if (compatible(a, record.pixel, b, runs[r].rowStart + x)) list[record.count++] = runs[r].rowStart + x;
    }
}

// How a scan takes a candidate of distance d: the forward scan keeps the
// best and second best and the pixel of the best, the backward scan the
// best and its pixel. A distance of bound or more changes nothing.
inline void forwardUpdate(int p, float d, float& best, float& secondBest, int& bestPixel) {
  if (d < best) {
    secondBest = best;
    best = d;
    bestPixel = p;
  } else {
    secondBest = std::min(secondBest, d);
  }
}
inline void backwardUpdate(int p, float d, float& best, int& bestPixel) {
  if (d < best) {
    best = d;
    bestPixel = p;
  }
}

// The distance a scan takes for candidate p: the known one, else the
// in-order sum, bounded (boundedDistance).
inline float scanDistance(const float* reference, const FrameView& frame, int p, const int offsets[kCells],
                          const Known& known, float bound) {
  for (int j = 0; j < known.count; j++)
    if (p == known.pixel[j]) return known.distance[j];
  return boundedDistance(reference, frame, p, offsets, bound);
}

// The plain forms of Kernels::scanForward and Kernels::scanBackward: every
// candidate's distance, in scan order, bounded by the second best (forward)
// or the best (backward).
inline void scanForwardPlain(const int* candidates, int n, const float* reference, const FrameView& frame,
                             const int offsets[kCells], const Known& known, float& best, float& secondBest,
                             int& bestPixel) {
  for (int i = 0; i < n; i++) {
    const int p = candidates[i];
    forwardUpdate(p, scanDistance(reference, frame, p, offsets, known, secondBest), best, secondBest, bestPixel);
  }
}
inline void scanBackwardPlain(const int* candidates, int n, const float* reference, const FrameView& frame,
                              const int offsets[kCells], const Known& known, float& best, int& bestPixel) {
  for (int i = 0; i < n; i++) {
    const int p = candidates[i];
    backwardUpdate(p, scanDistance(reference, frame, p, offsets, known, best), best, bestPixel);
  }
}

// ---------------------------------------------------------------------------
// The table.

// One path's kernels, gathered at the end of DescriptorMatchingKernels.inc.
// Kernels::reorderedDistance has no plain form: its sum's order is the
// path's own, and only its bounds (see certainlyReaches there) are used.
struct Kernels {
  void (*pixelMajor)(const float* planes, int plane, float* cells, float* norms);
  void (*collectCompatible)(const FrameView& a, const FrameView& b, const RowRun* runs, int runCount,
                            BatchRecord* records, int recordCount, int* out, std::size_t slots);
  void (*scanForward)(const int* candidates, int n, const float* reference, const float* referenceNorms,
                      const FrameView& frame, const int offsets[kCells], const Known& known, float& best,
                      float& secondBest, int& bestPixel);
  void (*scanBackward)(const int* candidates, int n, const float* reference, const float* referenceNorms,
                       const FrameView& frame, const int offsets[kCells], const Known& known, float& best,
                       int& bestPixel);
  float (*reorderedDistance)(const float* reference, const FrameView& frame, int pixel, const int offsets[kCells]);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

}  // namespace NDescriptorMatching::detail

#endif
