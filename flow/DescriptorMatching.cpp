// Histogram-of-gradient descriptor matching of grid points with a
// forward-backward check.
#include "flow/CMatching.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const int kBins = 15;
const int kCells = 9;
// Start of the best and second-best distances; a best still at this value
// means there was no candidate.
const float kNoDistance = 1e8f;

// Bins of one descriptor cell as stored: the 15 bins padded with a zero to
// four vectors of four.
const int kStride = 16;

// What the scans read of one frame. The histograms are copied pixel-major
// (bin b of pixel i at 16 i + b, slot 15 zero) so that a descriptor cell is
// one aligned run of memory instead of 15 planes.
struct FrameView {
  int width = 0;
  int height = 0;
  std::unique_ptr<float[]> cells;    // W x H x 16, pixel-major copy of the histograms
  std::vector<float> energyScaled;   // W x H, 1.25 * hogEnergy in float, as the ratio test forms it
  const float* energy = nullptr;     // W x H hogEnergy
  const float* colour[3] = {};       // R, G, B planes, 0..255

  FrameView(const CTensor<float>& image, const CTensor<float>& hog, const CMatrix<float>& hogEnergy)
      : width(hog.xSize()), height(hog.ySize()) {
    const int plane = width * height;
    cells.reset(new float[static_cast<std::size_t>(plane) * kStride]);
    const float* source = hog.data();
    for (int i = 0; i < plane; i++) {
      float* cell = cells.get() + static_cast<std::size_t>(i) * kStride;
      for (int b = 0; b < kBins; b++) cell[b] = source[static_cast<std::size_t>(b) * plane + i];
      cell[kBins] = 0.0f;
    }
    energy = hogEnergy.data();
    energyScaled.resize(plane);
    for (int i = 0; i < plane; i++) energyScaled[i] = 1.25f * energy[i];
    for (int k = 0; k < 3; k++) colour[k] = image.data() + static_cast<std::size_t>(k) * plane;
  }

  const float* cellsAt(int pixel) const { return cells.get() + static_cast<std::size_t>(pixel) * kStride; }
};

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

// True only if the distance of the candidate is certainly at least `bound`,
// judged from the same squares summed in another order (four lanes per
// cell). Any order of summing n non-negative floats stays within a factor
// 1 +- g of the exact sum, g = (n-1)u / (1 - (n-1)u) < 9e-6 for the at most
// 144 terms (zero pads included), u = 2^-24; so when the squares of the
// first cells sum to at least
// bound / (1 - 2^-15) in this order, their in-order sum reaches bound too
// (2^-15 > 2g / (1 + g)), and so does the whole in-order distance. The
// candidates this cannot settle get the in-order sum; the results are those
// of the in-order sums alone. A NaN sum proves nothing (the comparison
// fails); an infinite one means a huge in-order sum as well.
inline bool certainlyReaches(const float* reference, const FrameView& frame, int pixel, const int offsets[kCells],
                             float bound) {
#ifdef __SSE2__
  const double needed = static_cast<double>(bound);
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  for (int c = 0; c < kCells; c++) {
    const float* cell = frame.cellsAt(pixel + offsets[c]);
    const float* ref = reference + c * kStride;
    const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(ref), _mm_loadu_ps(cell));
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(ref + 4), _mm_loadu_ps(cell + 4));
    const __m128 d2 = _mm_sub_ps(_mm_loadu_ps(ref + 8), _mm_loadu_ps(cell + 8));
    const __m128 d3 = _mm_sub_ps(_mm_loadu_ps(ref + 12), _mm_loadu_ps(cell + 12));
    s0 = _mm_add_ps(s0, _mm_mul_ps(d0, d0));
    s1 = _mm_add_ps(s1, _mm_mul_ps(d1, d1));
    s2 = _mm_add_ps(s2, _mm_mul_ps(d2, d2));
    s3 = _mm_add_ps(s3, _mm_mul_ps(d3, d3));
    __m128 s = _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    if (static_cast<double>(_mm_cvtss_f32(s)) * (1.0 - 1.0 / 32768.0) >= needed) return true;
  }
  return false;
#else
  (void)reference;
  (void)frame;
  (void)pixel;
  (void)offsets;
  (void)bound;
  return false;
#endif
}

// Energy ratio within 1.25 both ways and colour distance at most 300, all
// in float.
inline bool compatible(const FrameView& a, int pa, const FrameView& b, int pb) {
  if (b.energy[pb] > a.energyScaled[pa] || a.energy[pa] > b.energyScaled[pb]) return false;
  const float d0 = a.colour[0][pa] - b.colour[0][pb];
  const float d1 = a.colour[1][pa] - b.colour[1][pb];
  const float d2 = a.colour[2][pa] - b.colour[2][pb];
  return (d0 * d0 + d1 * d1) + d2 * d2 <= 300.0f;
}

// Appends the pixels row + x, x = from..to ascending, of frame b that are
// compatible with pixel pa of frame a. The vector form takes four pixels at
// a time with the same float operations per lane, so it decides exactly as
// `compatible` does (the "not greater" compare is true for NaN, as the
// negated scalar test is).
void collectCompatible(const FrameView& a, int pa, const FrameView& b, int row, int from, int to,
                       std::vector<int>& out, int& count) {
  int x = from;
  int n = count;
  int* dst = out.data();
#ifdef __SSE2__
  const float* energyB = b.energy + row;
  const float* energyScaledB = b.energyScaled.data() + row;
  const float* colourB0 = b.colour[0] + row;
  const float* colourB1 = b.colour[1] + row;
  const float* colourB2 = b.colour[2] + row;
  const __m128 energyA = _mm_set1_ps(a.energy[pa]);
  const __m128 energyScaledA = _mm_set1_ps(a.energyScaled[pa]);
  const __m128 colourA0 = _mm_set1_ps(a.colour[0][pa]);
  const __m128 colourA1 = _mm_set1_ps(a.colour[1][pa]);
  const __m128 colourA2 = _mm_set1_ps(a.colour[2][pa]);
  const __m128 limit = _mm_set1_ps(300.0f);
  for (; x + 3 <= to; x += 4) {
    const __m128 energy = _mm_cmpngt_ps(_mm_loadu_ps(energyB + x), energyScaledA);
    const __m128 ratio = _mm_and_ps(energy, _mm_cmpngt_ps(energyA, _mm_loadu_ps(energyScaledB + x)));
    const __m128 d0 = _mm_sub_ps(colourA0, _mm_loadu_ps(colourB0 + x));
    const __m128 d1 = _mm_sub_ps(colourA1, _mm_loadu_ps(colourB1 + x));
    const __m128 d2 = _mm_sub_ps(colourA2, _mm_loadu_ps(colourB2 + x));
    const __m128 colour = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)), _mm_mul_ps(d2, d2));
    const int pass = _mm_movemask_ps(_mm_and_ps(ratio, _mm_cmple_ps(colour, limit)));
    // Written unconditionally, kept by advancing n: no branch per lane.
    const int p = row + x;
    dst[n] = p;
    n += pass & 1;
    dst[n] = p + 1;
    n += (pass >> 1) & 1;
    dst[n] = p + 2;
    n += (pass >> 2) & 1;
    dst[n] = p + 3;
    n += (pass >> 3) & 1;
  }
#endif
  for (; x <= to; x++)
    if (compatible(a, pa, b, row + x)) dst[n++] = row + x;
  count = n;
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

// How many candidates ahead the cells are fetched.
const int kAhead = 6;

// Distances of the candidates in scan order, handed to `update` one by one
// in that order; `bound` gives the bound at which a distance no longer
// changes anything (it only falls as update runs). Candidates that certainly
// reach it are passed over.
template <class Bound, class Update>
void scanCandidates(const std::vector<int>& candidates, int n, const float* reference, const FrameView& frame,
                    const int offsets[kCells], Bound bound, Update update) {
  for (int i = 0; i < n; i++) {
    const int p = candidates[i];
#ifdef __SSE2__
    // The cells of the candidates a few steps ahead, whose first cells most
    // candidates end with.
    if (i + kAhead < n) {
      const int q = candidates[i + kAhead];
      for (int c = 0; c < 4; c++)
        _mm_prefetch(reinterpret_cast<const char*>(frame.cellsAt(q + offsets[c])), _MM_HINT_T0);
    }
#endif
    const float limit = bound();
    if (certainlyReaches(reference, frame, p, offsets, limit)) continue;
    update(p, boundedDistance(reference, frame, p, offsets, limit));
  }
}

}  // namespace

void CMatching::hogMatching(std::vector<CMatch>& matches, const CTensor<float>& image1, const CTensor<float>& image2,
                            const CTensor<float>& hog1, const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1,
                            const CMatrix<float>& hogEnergy2, int dxMin, int dyMin, int dxMax, int dyMax,
                            const CMatrix<bool>& motionMask) {
  const int width = hog1.xSize();
  const int height = hog1.ySize();
  assert(hog1.zSize() == kBins && hog2.zSize() == kBins);
  assert(hog2.xSize() == width && hog2.ySize() == height);
  assert(image1.xSize() == width && image1.ySize() == height && image1.zSize() >= 3);
  assert(image2.xSize() == width && image2.ySize() == height && image2.zSize() >= 3);
  assert(hogEnergy1.xSize() == width && hogEnergy1.ySize() == height);
  assert(hogEnergy2.xSize() == width && hogEnergy2.ySize() == height);

  // An empty range admits nothing; its mask is never read.
  if (dxMin > dxMax || dyMin > dyMax) {
    for (CMatch& m : matches) m.rejected = true;
    return;
  }
  assert(static_cast<std::int64_t>(dxMax) - dxMin + 1 == motionMask.xSize());
  assert(static_cast<std::int64_t>(dyMax) - dyMin + 1 == motionMask.ySize());
  if (matches.empty()) return;

  const FrameView first(image1, hog1, hogEnergy1);
  const FrameView second(image2, hog2, hogEnergy2);
  const MaskRuns runs(motionMask);
  int offsets[kCells];
  cellOffsets(width, offsets);
  std::vector<float> d1(kCells * kStride);  // descriptor of the grid point in hog1, padded cells
  std::vector<float> d2(kCells * kStride);  // descriptor of its forward best in hog2, padded cells
  // Pixels passing the mask, energy and colour tests, in scan order: the
  // first candidateCount entries; sized for the largest window so far, plus
  // the slots the vector form writes beyond the last kept pixel.
  std::vector<int> candidates;
  int candidateCount = 0;
  auto reserveWindow = [&candidates](int x0, int x1, int y0, int y1) {
    const std::int64_t area = static_cast<std::int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) + 4;
    if (area > static_cast<std::int64_t>(candidates.size())) candidates.resize(static_cast<std::size_t>(area));
  };

  // All forward scans first, then all backward ones: each kind reads one
  // frame around neighbouring positions record after record, and its
  // cells stay in cache, where the two kinds interleaved would evict each
  // other's. Every record is matched on its own, so the results are the
  // same.
  std::vector<int> forwardBest(matches.size(), -1);       // pixel of the forward best, hog2
  std::vector<float> forwardSecond(matches.size(), 0.0f);  // the forward second-best distance
  for (std::size_t index = 0; index < matches.size(); index++) {
    CMatch& m = matches[index];
    if (m.rejected) continue;
    assert(m.x >= 4 && m.x <= width - 5 && m.y >= 4 && m.y <= height - 5);
    const int p1 = m.x + width * m.y;
    int x0, x1, y0, y1;
    window(m.y, dyMin, dyMax, height, y0, y1);
    if (y0 > y1) {
      m.rejected = true;
      continue;
    }
    window(m.x, dxMin, dxMax, width, x0, x1);

    // Forward candidates: mask element (x' - x - dxMin, y' - y - dyMin). The
    // window lies inside the range, so every index is inside the mask.
    candidateCount = 0;
    if (x0 <= x1) {
      reserveWindow(x0, x1, y0, y1);
      const std::int64_t shift = static_cast<std::int64_t>(m.x) + dxMin;  // x' of mask column 0
      for (int yy = y0; yy <= y1; yy++) {
        const int row = static_cast<int>(static_cast<std::int64_t>(yy) - m.y - dyMin);
        for (const std::pair<int, int>* run = runs.begin(row); run != runs.end(row); run++) {
          const int a = static_cast<int>(std::max<std::int64_t>(run->first + shift, x0));
          const int b = static_cast<int>(std::min<std::int64_t>(run->second - 1 + shift, x1));
          collectCompatible(first, p1, second, width * yy, a, b, candidates, candidateCount);
        }
      }
    }
    descriptor(first, p1, offsets, d1.data());
    float best = kNoDistance;
    float secondBest = kNoDistance;
    int bestPixel = 0;
    scanCandidates(
        candidates, candidateCount, d1.data(), second, offsets, [&secondBest] { return secondBest; },
        [&](int p2, float d) {
          if (d < best) {
            secondBest = best;
            best = d;
            bestPixel = p2;
          } else {
            secondBest = std::min(secondBest, d);
          }
        });
    if (!(best < kNoDistance)) {
      m.rejected = true;
      continue;
    }
    forwardBest[index] = bestPixel;
    forwardSecond[index] = secondBest;
  }

  for (std::size_t index = 0; index < matches.size(); index++) {
    CMatch& m = matches[index];
    if (m.rejected) continue;
    const int bestPixel = forwardBest[index];
    const float secondBest = forwardSecond[index];
    int x0, x1, y0, y1;
    // Backward: from the best position back into the first frame; mask
    // element (x* - x'' - dxMin, y* - y'' - dyMin), so a mask row is walked
    // from its end as x'' grows.
    const int bestX = bestPixel % width;
    const int bestY = bestPixel / width;
    window(bestX, -static_cast<std::int64_t>(dxMax), -static_cast<std::int64_t>(dxMin), width, x0, x1);
    window(bestY, -static_cast<std::int64_t>(dyMax), -static_cast<std::int64_t>(dyMin), height, y0, y1);
    // The window holds the grid point itself, so it is never empty.
    candidateCount = 0;
    reserveWindow(x0, x1, y0, y1);
    const std::int64_t shift = static_cast<std::int64_t>(bestX) - dxMin;  // x'' of mask column 0
    for (int yy = y0; yy <= y1; yy++) {
      const int row = static_cast<int>(static_cast<std::int64_t>(bestY) - yy - dyMin);
      for (const std::pair<int, int>* run = runs.end(row); run != runs.begin(row);) {
        run--;
        const int a = static_cast<int>(std::max<std::int64_t>(shift - (run->second - 1), x0));
        const int b = static_cast<int>(std::min<std::int64_t>(shift - run->first, x1));
        collectCompatible(second, bestPixel, first, width * yy, a, b, candidates, candidateCount);
      }
    }
    descriptor(second, bestPixel, offsets, d2.data());
    float backBest = kNoDistance;
    int backPixel = -1;
    scanCandidates(
        candidates, candidateCount, d2.data(), first, offsets, [&backBest] { return backBest; },
        [&](int pBack, float d) {
          if (d < backBest) {
            backBest = d;
            backPixel = pBack;
          }
        });
    if (backPixel < 0 || std::abs(backPixel % width - m.x) > 1 || std::abs(backPixel / width - m.y) > 1) {
      m.rejected = true;
      continue;
    }

    m.matchX = bestX;
    m.matchY = bestY;
    // The denominator is the backward best, not the forward one.
    const float s = secondBest < kNoDistance ? secondBest : 10.0f * backBest;
    m.reliability = static_cast<float>(static_cast<double>(s - backBest) / (static_cast<double>(backBest) + 0.000001));
  }
}
