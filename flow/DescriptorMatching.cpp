// Histogram-of-gradient descriptor matching of grid points with a
// forward-backward check. Its plain form, straight from the rules, is
// bruteMatching in tests/flow/MatchingTest.cpp, with which it is compared
// bit for bit on every path.
#include "flow/DescriptorMatching.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "flow/CMatching.h"
#include "flow/DescriptorMatchingKernels.h"
#include "numeric/LargeBlocks.h"

// The vector parts once per instruction-set path.
#define NLANES_KERNELS "flow/DescriptorMatchingKernels.inc"
#define NLANES_UNIT NDescriptorMatching::detail
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace {

using namespace NDescriptorMatching::detail;

// Start of the best and second-best distances; a best still at this value
// means there was no candidate.
const float kNoDistance = 1e8f;

// Pixel offsets of the nine cells around a position: rows -4, 0, +4
// (outer), columns -4, 0, +4.
void cellOffsets(int width, int offsets[kCells]) {
  int c = 0;
  for (int oy = -4; oy <= 4; oy += 4)
    for (int ox = -4; ox <= 4; ox += 4) offsets[c++] = oy * width + ox;
}

// The descriptor of a position, cell c at out + 16 c (slot 15 zero).
void descriptor(const FrameView& frame, int pixel, const int offsets[kCells], float* out) {
  for (int c = 0; c < kCells; c++) {
    const float* cell = frame.cellsAt(pixel + offsets[c]);
    for (int b = 0; b < kStride; b++) out[c * kStride + b] = cell[b];
  }
}

// The norms of the half cells around a position: low halves at [c], high
// halves at [kCells + c].
void gatherNorms(const FrameView& frame, int pixel, const int offsets[kCells], float* out) {
  const std::size_t plane = static_cast<std::size_t>(frame.width) * frame.height;
  for (int c = 0; c < kCells; c++) {
    out[c] = frame.norms[pixel + offsets[c]];
    out[kCells + c] = frame.norms[plane + pixel + offsets[c]];
  }
}

// Inclusive window [lo, hi] of positions p + [minD, maxD] that keep every
// cell inside a line of n pixels. Wide arithmetic: the bounds may be any
// int (or its negation).
void window(int p, std::int64_t minD, std::int64_t maxD, int n, int& lo, int& hi) {
  const std::int64_t low = std::max<std::int64_t>(4, p + minD);
  const std::int64_t high = std::min<std::int64_t>(p + maxD, n - 5);
  if (low > high) {
    lo = 1;
    hi = 0;
    return;
  }
  lo = static_cast<int>(low);
  hi = static_cast<int>(high);
}

// The admissible cells of the mask as runs [begin, end) of columns per row,
// so that the scans skip what the mask excludes without testing it cell by
// cell. Runs of row r: runs[rowStart[r]] .. runs[rowStart[r + 1] - 1].
struct MaskRuns {
  std::vector<int> rowStart;
  std::vector<std::pair<int, int>> runs;

  explicit MaskRuns(const CMatrix<bool>& mask) : rowStart(mask.ySize() + 1, 0) {
    for (int r = 0; r < mask.ySize(); r++) {
      rowStart[r] = static_cast<int>(runs.size());
      int a = 0;
      while (a < mask.xSize()) {
        if (!mask(a, r)) {
          a++;
          continue;
        }
        int b = a;
        while (b < mask.xSize() && mask(b, r)) b++;
        runs.emplace_back(a, b);
        a = b;
      }
    }
    rowStart[mask.ySize()] = static_cast<int>(runs.size());
  }
  const std::pair<int, int>* begin(int row) const { return runs.data() + rowStart[row]; }
  const std::pair<int, int>* end(int row) const { return runs.data() + rowStart[row + 1]; }
};

// The in-order distances of two positions, as boundedDistance without a
// bound sums them: the two sums side by side, so that their additions
// overlap.
void fullDistances(const float* reference, const FrameView& frame, const int pixels[2], const int offsets[kCells],
                   float out[2]) {
  float sum0 = 0.0f, sum1 = 0.0f;
  for (int c = 0; c < kCells; c++) {
    const float* ref = reference + c * kStride;
    const float* cell0 = frame.cellsAt(pixels[0] + offsets[c]);
    const float* cell1 = frame.cellsAt(pixels[1] + offsets[c]);
    for (int b = 0; b < kBins; b++) {
      const float d0 = ref[b] - cell0[b];
      const float d1 = ref[b] - cell1[b];
      sum0 += d0 * d0;
      sum1 += d1 * d1;
    }
  }
  out[0] = sum0;
  out[1] = sum1;
}

// Start of the forward best and second best in place of 1e8. Both end as
// the two smallest distances of the candidates (the first candidate of the
// smallest as the best), started from two phantom distances of 1e8; so when
// two candidates are known to lie less than B <= 1e8 away, phantoms at B
// end the same, and the scan prunes against B from its first candidate on.
// The two are the candidates among the 3 x 3 positions around the predicted
// one (px, py) (each only if the window, mask and tests admit it) whose
// reordered sums are smallest; their in-order distances, taken here, go to
// `known` for the scan. B is the next float above the larger; without two
// such distances below 1e8 the start stays 1e8.
float primedStart(const Kernels& path, const FrameView& first, int p1, const FrameView& second, int x, int y, int px,
                  int py, int x0, int x1, int y0, int y1, int dxMin, int dyMin, const CMatrix<bool>& motionMask,
                  const float* reference, const int offsets[kCells], Known& known) {
  const int width = first.width;
  float smallest = INFINITY, next = INFINITY;
  int smallestPixel = -1, nextPixel = -1;
  for (int qy = py - 1; qy <= py + 1; qy++)
    for (int qx = px - 1; qx <= px + 1; qx++) {
      if (qx < x0 || qx > x1 || qy < y0 || qy > y1) continue;
      const std::int64_t a = static_cast<std::int64_t>(qx) - x - dxMin, b = static_cast<std::int64_t>(qy) - y - dyMin;
      if (!motionMask(static_cast<int>(a), static_cast<int>(b))) continue;
      const int q = qx + width * qy;
      if (!compatible(first, p1, second, q)) continue;
      const float d = path.reorderedDistance(reference, second, q, offsets);
      if (!(d < next)) continue;  // NaN too
      if (d < smallest) {
        next = smallest;
        nextPixel = smallestPixel;
        smallest = d;
        smallestPixel = q;
      } else {
        next = d;
        nextPixel = q;
      }
    }
  known.count = 0;
  if (nextPixel < 0) return kNoDistance;
  known = Known{{smallestPixel, nextPixel}, {}, 2};
  fullDistances(reference, second, known.pixel, offsets, known.distance);
  const float larger = std::max(known.distance[0], known.distance[1]);
  return larger < kNoDistance ? std::nextafter(larger, kNoDistance) : kNoDistance;  // NaN too
}

}  // namespace

struct NDescriptorMatching::Frames::Views {
  FrameView first, second;
};

NDescriptorMatching::Frames::Frames(const CTensor<float>& image1, const CTensor<float>& image2,
                                    const CTensor<float>& hog1, const CTensor<float>& hog2,
                                    const CMatrix<float>& hogEnergy1, const CMatrix<float>& hogEnergy2,
                                    CTensor<float>* spent1, CTensor<float>* spent2) {
  const int width = hog1.xSize();
  const int height = hog1.ySize();
  assert(hog1.zSize() == kBins && hog2.zSize() == kBins);
  assert(hog2.xSize() == width && hog2.ySize() == height);
  assert(image1.xSize() == width && image1.ySize() == height && image1.zSize() >= 3);
  assert(image2.xSize() == width && image2.ySize() == height && image2.zSize() >= 3);
  assert(hogEnergy1.xSize() == width && hogEnergy1.ySize() == height);
  assert(hogEnergy2.xSize() == width && hogEnergy2.ySize() == height);
  assert((spent1 == nullptr || spent1 == &hog1) && (spent2 == nullptr || spent2 == &hog2));
  (void)width;
  (void)height;
  const Kernels& path = pathKernels();
  FrameView first(image1, hog1, hogEnergy1, path.pixelMajor);
  if (spent1 != nullptr) NLargeBlocks::giveBack(*spent1);
  FrameView second(image2, hog2, hogEnergy2, path.pixelMajor);
  if (spent2 != nullptr) NLargeBlocks::giveBack(*spent2);
  mViews.reset(new Views{std::move(first), std::move(second)});
}

NDescriptorMatching::Frames::~Frames() = default;
int NDescriptorMatching::Frames::width() const { return mViews->first.width; }
int NDescriptorMatching::Frames::height() const { return mViews->first.height; }
void NDescriptorMatching::Frames::reverse() { std::swap(mViews->first, mViews->second); }

void CMatching::hogMatching(std::vector<CMatch>& matches, const CTensor<float>& image1, const CTensor<float>& image2,
                            const CTensor<float>& hog1, const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1,
                            const CMatrix<float>& hogEnergy2, int dxMin, int dyMin, int dxMax, int dyMax,
                            const CMatrix<bool>& motionMask) {
  // Without a range or records there is nothing to prepare.
  if (dxMin > dxMax || dyMin > dyMax || matches.empty()) {
    for (CMatch& m : matches) m.rejected = true;
    return;
  }
  const NDescriptorMatching::Frames frames(image1, image2, hog1, hog2, hogEnergy1, hogEnergy2);
  NDescriptorMatching::hogMatching(matches, frames, dxMin, dyMin, dxMax, dyMax, motionMask);
}

namespace {

// The buffers of the passes of one matching: the candidates of a batch,
// record k's in scan order from candidates[k slots] on, with room for the
// largest window and the slots the vector forms write beyond the last kept
// pixel.
struct PassBuffers {
  PassBuffers(int width, int height, int dxMin, int dyMin, int dxMax, int dyMax, const MaskRuns& runs) {
    const std::int64_t slots64 =
        std::min<std::int64_t>(static_cast<std::int64_t>(dxMax) - dxMin + 1, width - 8) *
            std::min<std::int64_t>(static_cast<std::int64_t>(dyMax) - dyMin + 1, height - 8) +
        kStride;
    slots = static_cast<std::size_t>(std::max<std::int64_t>(slots64, kStride));
    batchSize = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(kBatch, kBatchSlots / slots64)));
    candidates.assign(slots * batchSize, 0);
    rowRuns.resize(runs.runs.size());
    batch.reserve(batchSize);
    records.reserve(batchSize);
  }

  std::size_t slots;
  int batchSize;
  // From the large-block pool when large, as the frames' copies.
  std::vector<int, NLargeBlocks::BufferAllocator<int>> candidates;
  std::vector<RowRun> rowRuns;       // the mask runs of a batch's window rows, in scan order
  std::vector<std::size_t> batch;    // indices of a batch's records
  std::vector<BatchRecord> records;  // and their windows
};

// One pass of the matching over the records not rejected, from frame a into
// frame b: forward (sign +1) from each grid point into the second frame,
// backward (sign -1) from each forward best back into the first. Record
// `index` is looked for from pixel at(index) of frame a, at the positions
// p + (dx, dy) of frame b with (sign dx, sign dy) in the range whose mask
// element (sign dx - dxMin, sign dy - dyMin) is set, every cell inside the
// frame; a record whose window has no row is rejected. Up to batchSize
// records whose pixels share a row form a batch and collect their
// compatible candidates together; then settle(index, record, candidates,
// y0, y1) decides each of them in order, y0 .. y1 being the window's rows.
template <class At, class Settle>
void matchPass(std::vector<CMatch>& matches, const Kernels& path, const FrameView& a, const FrameView& b, int sign,
               int dxMin, int dyMin, int dxMax, int dyMax, const MaskRuns& runs, PassBuffers& buffers, At at,
               Settle settle) {
  const int width = a.width;
  const int height = a.height;
  // The displacements the window spans, x and y.
  const std::int64_t fromX = sign > 0 ? dxMin : -static_cast<std::int64_t>(dxMax);
  const std::int64_t toX = sign > 0 ? dxMax : -static_cast<std::int64_t>(dxMin);
  const std::int64_t fromY = sign > 0 ? dyMin : -static_cast<std::int64_t>(dyMax);
  const std::int64_t toY = sign > 0 ? dyMax : -static_cast<std::int64_t>(dyMin);
  std::vector<std::size_t>& batch = buffers.batch;
  std::vector<BatchRecord>& records = buffers.records;
  for (std::size_t index = 0; index < matches.size();) {
    batch.clear();
    records.clear();
    int row = 0, y0 = 1, y1 = 0;
    for (; index < matches.size() && static_cast<int>(batch.size()) < buffers.batchSize; index++) {
      CMatch& m = matches[index];
      if (m.rejected) continue;
      const int pixel = at(index);
      if (!batch.empty() && pixel / width != row) break;
      row = pixel / width;
      window(row, fromY, toY, height, y0, y1);
      if (y0 > y1) {
        m.rejected = true;
        continue;
      }
      // The column of mask column 0: forward x + dxMin, backward (the mask
      // mirrored) x - dxMin.
      const int x = pixel % width;
      BatchRecord r{pixel, static_cast<std::int64_t>(x) + static_cast<std::int64_t>(sign) * dxMin, 0, 0, 0};
      window(x, fromX, toX, width, r.x0, r.x1);
      batch.push_back(index);
      records.push_back(r);
    }
    if (batch.empty()) continue;

    // The window lies inside the range, so every mask index is inside the
    // mask. Backward a mask row is walked from its end, as the columns of
    // frame b grow.
    int runCount = 0;
    for (int yy = y0; yy <= y1; yy++) {
      const int maskRow = static_cast<int>(static_cast<std::int64_t>(sign) * (yy - row) - dyMin);
      if (sign > 0) {
        for (const std::pair<int, int>* run = runs.begin(maskRow); run != runs.end(maskRow); run++)
          buffers.rowRuns[runCount++] = RowRun{width * yy, run->first, run->second - 1};
      } else {
        for (const std::pair<int, int>* run = runs.end(maskRow); run != runs.begin(maskRow);) {
          run--;
          buffers.rowRuns[runCount++] = RowRun{width * yy, -(run->second - 1), -run->first};
        }
      }
    }
    path.collectCompatible(a, b, buffers.rowRuns.data(), runCount, records.data(), static_cast<int>(records.size()),
                           buffers.candidates.data(), buffers.slots);
    for (std::size_t k = 0; k < batch.size(); k++)
      settle(batch[k], records[k], buffers.candidates.data() + k * buffers.slots, y0, y1);
  }
}

}  // namespace

void NDescriptorMatching::hogMatching(std::vector<CMatch>& matches, const Frames& frames, int dxMin, int dyMin,
                                      int dxMax, int dyMax, const CMatrix<bool>& motionMask) {
  // An empty range admits nothing; its mask is never read.
  if (dxMin > dxMax || dyMin > dyMax) {
    for (CMatch& m : matches) m.rejected = true;
    return;
  }
  assert(static_cast<std::int64_t>(dxMax) - dxMin + 1 == motionMask.xSize());
  assert(static_cast<std::int64_t>(dyMax) - dyMin + 1 == motionMask.ySize());
  if (matches.empty()) return;

  const Kernels& path = pathKernels();
  const FrameView& first = frames.views().first;
  const FrameView& second = frames.views().second;
  const int width = first.width;
  const int height = first.height;
  const MaskRuns runs(motionMask);
  int offsets[kCells];
  cellOffsets(width, offsets);
  std::vector<float> d1(kCells * kStride);  // descriptor of the grid point in hog1, padded cells
  std::vector<float> d2(kCells * kStride);  // descriptor of its forward best in hog2, padded cells
  float referenceNorms[2 * kCells];          // norms of the half cells of d1 or d2, as FrameView::norms
  PassBuffers buffers(width, height, dxMin, dyMin, dxMax, dyMax, runs);

  // All forward scans first, then all backward ones: each kind reads one
  // frame around neighbouring positions record after record, and its
  // cells stay in cache, where the two kinds interleaved would evict each
  // other's. Every record is matched on its own, so the results are the
  // same.
  std::vector<int> forwardBest(matches.size(), -1);       // pixel of the forward best, hog2
  std::vector<float> forwardSecond(matches.size(), 0.0f);  // the forward second-best distance
  std::vector<float> forwardDistance(matches.size(), 0.0f);  // the forward best distance
  // The displacement of the last forward best, where the next record's best
  // is looked for first.
  int predictedDx = 0, predictedDy = 0;
  matchPass(
      matches, path, first, second, 1, dxMin, dyMin, dxMax, dyMax, runs, buffers,
      [&](std::size_t index) {
        const CMatch& m = matches[index];
        assert(m.x >= 4 && m.x <= width - 5 && m.y >= 4 && m.y <= height - 5);
        return m.x + width * m.y;
      },
      [&](std::size_t index, const BatchRecord& r, const int* list, int y0, int y1) {
        CMatch& m = matches[index];
        const int p1 = r.pixel;
        descriptor(first, p1, offsets, d1.data());
        Known known{{}, {}, 0};
        const float start = r.count > 0 ? primedStart(path, first, p1, second, m.x, m.y, m.x + predictedDx,
                                                       m.y + predictedDy, r.x0, r.x1, y0, y1, dxMin, dyMin,
                                                       motionMask, d1.data(), offsets, known)
                                        : kNoDistance;
        float best = start;
        float secondBest = start;
        int bestPixel = 0;
        gatherNorms(first, p1, offsets, referenceNorms);
        path.scanForward(list, r.count, d1.data(), referenceNorms, second, offsets, known, best, secondBest,
                         bestPixel);
        if (!(best < kNoDistance)) {
          m.rejected = true;
          return;
        }
        forwardBest[index] = bestPixel;
        forwardSecond[index] = secondBest;
        forwardDistance[index] = best;
        predictedDx = bestPixel % width - m.x;
        predictedDy = bestPixel / width - m.y;
      });

  // Backward: from the best position back into the first frame. The window
  // holds the grid point itself, so it is never empty.
  matchPass(
      matches, path, second, first, -1, dxMin, dyMin, dxMax, dyMax, runs, buffers,
      [&](std::size_t index) { return forwardBest[index]; },
      [&](std::size_t index, const BatchRecord& r, const int* list, int, int) {
        CMatch& m = matches[index];
        const int bestPixel = r.pixel;
        const float secondBest = forwardSecond[index];
        descriptor(second, bestPixel, offsets, d2.data());
        // The grid point itself is a candidate at exactly the forward best
        // distance (the same tests and squares with the roles swapped), so
        // the backward best is at most that distance and only candidates
        // below the next float can decide it; starting there instead of at
        // 1e8 changes nothing but prunes from the first candidate on, and
        // the grid point's distance is known.
        const float forward = forwardDistance[index];
        const Known known{{m.x + width * m.y, -1}, {forward, 0.0f}, 1};
        float backBest = std::nextafter(forward, kNoDistance);
        int backPixel = -1;
        gatherNorms(second, bestPixel, offsets, referenceNorms);
        path.scanBackward(list, r.count, d2.data(), referenceNorms, first, offsets, known, backBest, backPixel);
        assert(backPixel >= 0);
        if (backPixel < 0 || std::abs(backPixel % width - m.x) > 1 || std::abs(backPixel / width - m.y) > 1) {
          m.rejected = true;
          return;
        }

        m.matchX = bestPixel % width;
        m.matchY = bestPixel / width;
        // The denominator is the backward best, not the forward one.
        const float s = secondBest < kNoDistance ? secondBest : 10.0f * backBest;
        m.reliability =
            static_cast<float>(static_cast<double>(s - backBest) / (static_cast<double>(backBest) + 0.000001));
      });
}
