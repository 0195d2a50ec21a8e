// The descriptor matching's kernels of every instruction-set path against
// their plain forms (flow/DescriptorMatchingKernels.h), on frames of odd
// sizes with values that decide the tests' edges: bins of NaN, infinity
// and squares past 2^120 (NaN norms), energies and colours at the limits,
// candidates listed twice (ties) and known distances.
#include "flow/DescriptorMatchingKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/CpuPaths.h"

namespace matching_kernels_test {

using namespace NDescriptorMatching::detail;

// Equal bits, or NaN on both sides.
bool sameValue(float a, float b) {
  return std::memcmp(&a, &b, sizeof(float)) == 0 || (std::isnan(a) && std::isnan(b));
}

// A w x h frame of random histograms (a sprinkling of special bins), the
// energy and colours close enough that some pixels are compatible and some
// not.
struct Frame {
  CTensor<float> image, hog;
  CMatrix<float> energy;

  Frame(int w, int h, unsigned seed, bool special) : image(w, h, 3), hog(w, h, kBins), energy(w, h) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bin(0.0f, 2.0f), colour(100.0f, 115.0f), level(1.0f, 1.6f);
    for (int i = 0; i < hog.size(); i++) hog[i] = bin(rng);
    if (special) {
      const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f,
                           -0.0f, 1e-40f};
      for (int k = 0; k < 10; k++) hog[static_cast<int>(rng() % hog.size())] = odd[k % 5];
    }
    for (int i = 0; i < image.size(); i++) image[i] = colour(rng);
    for (int i = 0; i < energy.size(); i++) energy[i] = level(rng);
  }
};

TEST(MatchingKernels, PixelMajorCopyMatchesPlainForm) {
  for (int w : {1, 3, 5, 17, 33})
    for (int h : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      const Frame f(w, h, w * 10 + h, true);
      const int plane = w * h;
      std::vector<float> cells(static_cast<size_t>(plane) * kStride), norms(2 * static_cast<size_t>(plane));
      pixelMajorPlain(f.hog.data(), plane, cells.data(), norms.data());
      for (NCpu::Path path : supportedCpuPaths()) {
        NCpu::ForcePath forced(path);
        std::vector<float> c(cells.size(), 7.0f), n(norms.size(), 7.0f);
        kernels().pixelMajor(f.hog.data(), plane, c.data(), n.data());
        SCOPED_TRACE(cpuPathName(path));
        for (size_t i = 0; i < c.size(); i++) ASSERT_TRUE(sameValue(c[i], cells[i])) << "cell float " << i;
        for (size_t i = 0; i < n.size(); i++) ASSERT_TRUE(sameValue(n[i], norms[i])) << "norm " << i;
      }
    }
}

TEST(MatchingKernels, CompatibleCandidatesMatchPlainForm) {
  const int w = 41, h = 6;
  const Frame fa(w, h, 1, false), fb(w, h, 2, false);
  const FrameView a(fa.image, fa.hog, fa.energy, pixelMajorPlain), b(fb.image, fb.hog, fb.energy, pixelMajorPlain);
  std::mt19937 rng(3);
  for (int round = 0; round < 100; round++) {
    SCOPED_TRACE(round);
    // Runs of every row, records with windows of every width (one column,
    // whole rows, cut by the runs' shifts) and shifts both ways.
    std::vector<RowRun> runs;
    for (int y = 0; y < h; y++) {
      const int lo = static_cast<int>(rng() % 30) - 10;
      runs.push_back({y * w, lo, lo + static_cast<int>(rng() % 40)});
    }
    std::vector<BatchRecord> records;
    const int count = 1 + static_cast<int>(rng() % kBatch);
    for (int k = 0; k < count; k++) {
      const int x0 = static_cast<int>(rng() % w), x1 = std::min(w - 1, x0 + static_cast<int>(rng() % w));
      records.push_back({static_cast<int>(rng() % (w * h)), static_cast<std::int64_t>(rng() % 21) - 10, x0, x1, 0});
    }
    const std::size_t slots = static_cast<std::size_t>(w) * h + kStride;
    std::vector<BatchRecord> expectedRecords = records;
    std::vector<int> expected(slots * count, -1);
    collectCompatiblePlain(a, b, runs.data(), h, expectedRecords.data(), count, expected.data(), slots);
    for (NCpu::Path path : supportedCpuPaths()) {
      SCOPED_TRACE(cpuPathName(path));
      NCpu::ForcePath forced(path);
      std::vector<BatchRecord> found = records;
      std::vector<int> lists(slots * count, -1);
      kernels().collectCompatible(a, b, runs.data(), h, found.data(), count, lists.data(), slots);
      for (int k = 0; k < count; k++) {
        ASSERT_EQ(found[k].count, expectedRecords[k].count) << "record " << k;
        for (int j = 0; j < found[k].count; j++) ASSERT_EQ(lists[k * slots + j], expected[k * slots + j]) << k;
      }
    }
  }
}

TEST(MatchingKernels, ScansMatchPlainForms) {
  const int w = 23, h = 14;
  const Frame f(w, h, 4, true);
  const FrameView frame(f.image, f.hog, f.energy, pixelMajorPlain);
  int offsets[kCells];
  for (int c = 0, oy = -4; oy <= 4; oy += 4)
    for (int ox = -4; ox <= 4; ox += 4) offsets[c++] = oy * w + ox;
  // The pixels whose nine cells lie in the frame.
  std::vector<int> inside;
  for (int y = 4; y < h - 4; y++)
    for (int x = 4; x < w - 4; x++) inside.push_back(x + w * y);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    // The reference: one pixel's descriptor, now and then slightly changed
    // so that no candidate equals it, and its half-cell norms.
    const int at = inside[rng() % inside.size()];
    std::vector<float> reference(kCells * kStride);
    float referenceNorms[2 * kCells];
    for (int c = 0; c < kCells; c++) {
      float* cell = reference.data() + c * kStride;
      std::memcpy(cell, frame.cellsAt(at + offsets[c]), sizeof(float) * kStride);
      if (round % 2 == 1) cell[rng() % kBins] += 0.25f;
      referenceNorms[c] = partNorm(cell, 0, kHalf);
      referenceNorms[kCells + c] = partNorm(cell, kHalf, kBins);
    }
    // Candidates, some twice, with room for the lanes read past the last.
    const int n = static_cast<int>(rng() % 40);
    std::vector<int> candidates(n + kStride, 0);
    for (int i = 0; i < n; i++)
      candidates[i] = i > 0 && rng() % 6 == 0 ? candidates[i - 1] : inside[rng() % inside.size()];
    // Known distances are the candidates' in-order distances, as the
    // matcher hands them.
    Known known{{0, 0}, {0.0f, 0.0f}, n > 0 ? static_cast<int>(rng() % 3) : 0};
    for (int j = 0; j < known.count; j++) {
      known.pixel[j] = candidates[rng() % n];
      known.distance[j] =
          boundedDistance(reference.data(), frame, known.pixel[j], offsets, std::numeric_limits<float>::infinity());
    }
    // No candidate yet (the phantom distance), or bounds some candidates
    // reach.
    const float start = round % 3 == 0 ? 1e8f : static_cast<float>(rng() % 60);
    float best = start, second = round % 3 == 0 ? 1e8f : start + 5.0f;
    int pixel = -1;
    scanForwardPlain(candidates.data(), n, reference.data(), frame, offsets, known, best, second, pixel);
    float backBest = start;
    int backPixel = -1;
    scanBackwardPlain(candidates.data(), n, reference.data(), frame, offsets, known, backBest, backPixel);
    for (NCpu::Path path : supportedCpuPaths()) {
      SCOPED_TRACE(cpuPathName(path));
      NCpu::ForcePath forced(path);
      float b = start, s = round % 3 == 0 ? 1e8f : start + 5.0f;
      int p = -1;
      kernels().scanForward(candidates.data(), n, reference.data(), referenceNorms, frame, offsets, known, b, s, p);
      EXPECT_TRUE(sameValue(b, best) && sameValue(s, second) && p == pixel) << "forward";
      float bb = start;
      int bp = -1;
      kernels().scanBackward(candidates.data(), n, reference.data(), referenceNorms, frame, offsets, known, bb, bp);
      EXPECT_TRUE(sameValue(bb, backBest) && bp == backPixel) << "backward";
    }
  }
}

}  // namespace matching_kernels_test
