// Descriptor matching: the optimised matcher against a brute-force one
// written straight from the rules, bit for bit on every instruction-set
// path, and hand-made cases for each rule (shift, ties and scan order,
// colour and energy thresholds, the backward check, the reliability,
// rejected and empty inputs).
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "numeric/CpuFeatures.h"
#include "numeric/NFilter.h"
#include "tests/CpuPaths.h"
#include "tests/flow/FlowTestSupport.h"

namespace matching_test {

const int kBins = 15;

// A frame cut at (left, top) out of an endless smoothed noise texture; the
// same texture at another offset is the same picture shifted.
CTensor<float> crop(int width, int height, int left, int top, float sigma, std::uint32_t salt, float contrast = 1.0f) {
  const int margin = 12;
  CTensor<float> big(width + 2 * margin, height + 2 * margin, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < big.ySize(); y++)
      for (int x = 0; x < big.xSize(); x++)
        big(x, y, k) = 128.0f + contrast * (hashNoise(x + left - margin, y + top - margin, k, salt) - 128.0f);
  if (sigma > 0.0f) {
    NFilter::recursiveSmoothX(big, sigma);
    NFilter::recursiveSmoothY(big, sigma);
  }
  CTensor<float> result(width, height, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) result(x, y, k) = big(x + margin, y + margin, k);
  return result;
}

// ---- Brute force, straight from the rules -------------------------------

std::vector<float> bruteDescriptor(const CTensor<float>& hog, int u, int v) {
  std::vector<float> d;
  d.reserve(9 * kBins);
  for (int oy = -4; oy <= 4; oy += 4)
    for (int ox = -4; ox <= 4; ox += 4)
      for (int b = 0; b < kBins; b++) d.push_back(hog(u + ox, v + oy, b));
  return d;
}

float bruteDistance(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); i++) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

bool bruteTests(const HogFrame& f1, int x1, int y1, const HogFrame& f2, int x2, int y2) {
  const float e1 = f1.energy(x1, y1), e2 = f2.energy(x2, y2);
  if (e2 > 1.25f * e1 || e1 > 1.25f * e2) return false;
  float colour = 0.0f;
  for (int k = 0; k < 3; k++) {
    const float d = f1.image(x1, y1, k) - f2.image(x2, y2, k);
    colour += d * d;
  }
  return colour <= 300.0f;
}

void bruteMatching(std::vector<CMatch>& matches, const HogFrame& f1, const HogFrame& f2, int dxMin, int dyMin,
                   int dxMax, int dyMax, const CMatrix<bool>& mask) {
  const int w = f1.hog.xSize(), h = f1.hog.ySize();
  for (CMatch& m : matches) {
    if (m.rejected) continue;
    if (dxMin > dxMax || dyMin > dyMax) {
      m.rejected = true;
      continue;
    }
    const std::vector<float> d1 = bruteDescriptor(f1.hog, m.x, m.y);
    const int y0 = std::max(4, m.y + dyMin), y1 = std::min(m.y + dyMax, h - 5);
    const int x0 = std::max(4, m.x + dxMin), x1 = std::min(m.x + dxMax, w - 5);
    if (y0 > y1) {
      m.rejected = true;
      continue;
    }
    float best = 1e8f, second = 1e8f;
    int bx = 0, by = 0;
    for (int yy = y0; yy <= y1; yy++)
      for (int xx = x0; xx <= x1; xx++) {
        if (!mask(xx - m.x - dxMin, yy - m.y - dyMin)) continue;
        if (!bruteTests(f1, m.x, m.y, f2, xx, yy)) continue;
        const float d = bruteDistance(d1, bruteDescriptor(f2.hog, xx, yy));
        if (d < best) {
          second = best;
          best = d;
          bx = xx;
          by = yy;
        } else {
          second = std::min(second, d);
        }
      }
    if (best >= 1e8f) {
      m.rejected = true;
      continue;
    }
    const std::vector<float> d2 = bruteDescriptor(f2.hog, bx, by);
    float back = 1e8f;
    int rx = -100, ry = -100;
    for (int yy = std::max(4, by - dyMax); yy <= std::min(by - dyMin, h - 5); yy++)
      for (int xx = std::max(4, bx - dxMax); xx <= std::min(bx - dxMin, w - 5); xx++) {
        if (!mask(bx - xx - dxMin, by - yy - dyMin)) continue;
        if (!bruteTests(f1, xx, yy, f2, bx, by)) continue;
        const float d = bruteDistance(bruteDescriptor(f1.hog, xx, yy), d2);
        if (d < back) {
          back = d;
          rx = xx;
          ry = yy;
        }
      }
    if (std::abs(rx - m.x) > 1 || std::abs(ry - m.y) > 1) {
      m.rejected = true;
      continue;
    }
    m.matchX = bx;
    m.matchY = by;
    const float s = second < 1e8f ? second : 10.0f * back;
    m.reliability = static_cast<float>(static_cast<double>(s - back) / (static_cast<double>(back) + 0.000001));
  }
}

// ---- Helpers --------------------------------------------------------------

// Records on a grid of `step` over the whole admissible area; every fifth is
// already rejected, and all carry recognisable values in the fields that a
// matching call may leave alone.
std::vector<CMatch> grid(int width, int height, int step) {
  std::vector<CMatch> records;
  for (int y = 4; y <= height - 5; y += step)
    for (int x = 4; x <= width - 5; x += step) {
      const int n = static_cast<int>(records.size());
      records.push_back(CMatch{x, y, -7 - n, -9 - n, -1, n % 5 == 4, -3.5f - n});
    }
  return records;
}

std::vector<CMatch> single(int x, int y) { return {CMatch{x, y, -7, -9, -1, false, -3.5f}}; }

void run(std::vector<CMatch>& records, const HogFrame& f1, const HogFrame& f2, int dxMin, int dyMin, int dxMax,
         int dyMax, const CMatrix<bool>& mask) {
  CMatching::hogMatching(records, f1.image, f2.image, f1.hog, f2.hog, f1.energy, f2.energy, dxMin, dyMin, dxMax,
                         dyMax, mask);
}

CMatrix<bool> fullMask(int dxMin, int dyMin, int dxMax, int dyMax) {
  return CMatrix<bool>(dxMax - dxMin + 1, dyMax - dyMin + 1, true);
}

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

void expectSameRecords(const std::vector<CMatch>& actual, const std::vector<CMatch>& expected);

// The optimised matcher on every supported path against the brute-force
// records, which it returns.
std::vector<CMatch> expectBruteForceOnEveryPath(const std::vector<CMatch>& records, const HogFrame& f1,
                                                const HogFrame& f2, int dxMin, int dyMin, int dxMax, int dyMax,
                                                const CMatrix<bool>& mask) {
  std::vector<CMatch> brute = records;
  bruteMatching(brute, f1, f2, dxMin, dyMin, dxMax, dyMax, mask);
  for (NCpu::Path path : supportedCpuPaths()) {
    SCOPED_TRACE(cpuPathName(path));
    NCpu::ForcePath forced(path);
    std::vector<CMatch> optimised = records;
    run(optimised, f1, f2, dxMin, dyMin, dxMax, dyMax, mask);
    expectSameRecords(optimised, brute);
  }
  return brute;
}

void expectSameRecords(const std::vector<CMatch>& actual, const std::vector<CMatch>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); i++) {
    SCOPED_TRACE("record " + std::to_string(i) + " at " + std::to_string(expected[i].x) + ", " +
                 std::to_string(expected[i].y));
    EXPECT_EQ(actual[i].x, expected[i].x);
    EXPECT_EQ(actual[i].y, expected[i].y);
    EXPECT_EQ(actual[i].rejected, expected[i].rejected);
    EXPECT_EQ(actual[i].matchX, expected[i].matchX);
    EXPECT_EQ(actual[i].matchY, expected[i].matchY);
    EXPECT_EQ(actual[i].cluster, expected[i].cluster);
    EXPECT_EQ(bits(actual[i].reliability), bits(expected[i].reliability));
  }
}

// ---- Tests ----------------------------------------------------------------

TEST(HogMatching, AgreesBitForBitWithBruteForce) {
  const int w = 48, h = 40;
  enum MaskKind { kFull, kSparse, kRagged };
  auto makeMask = [](MaskKind kind, int dxMin, int dyMin, int dxMax, int dyMax) {
    CMatrix<bool> mask = fullMask(dxMin, dyMin, dxMax, dyMax);
    for (int b = 0; b < mask.ySize(); b++)
      for (int a = 0; a < mask.xSize(); a++) {
        // Sparse: every fourth displacement column and a diagonal band
        // knocked out. Ragged: holes after runs of 0, 1, 2, ... 8 columns,
        // shifted from row to row, then runs longer than any vector.
        const int t = a - b % 5;
        const bool triangular = t >= 0 && t <= 36 && (t == 0 || t == 1 || t == 3 || t == 6 || t == 10 || t == 15 ||
                                                      t == 21 || t == 28 || t == 36);
        if (kind == kSparse) mask(a, b) = a % 4 != 1 && a != b;
        if (kind == kRagged) mask(a, b) = !triangular && (a + 3 * b) % 31 != 0;
      }
    return mask;
  };
  // Frame 2 (and a few points of frame 1) with NaN and infinite energies
  // and NaN colours: a NaN energy passes both ratio tests, which are
  // "not greater", and a NaN colour fails the colour test.
  auto withSpecialValues = [](HogFrame& f1, HogFrame& f2) {
    for (int i = 0; i < f2.energy.size(); i++) {
      if (i % 37 == 0) f2.energy[i] = NAN;
      if (i % 41 == 0) f2.energy[i] = INFINITY;
      if (i % 43 == 0) f2.image[f2.energy.size() + i] = NAN;
    }
    for (int i = 0; i < f1.energy.size(); i += 29) f1.energy[i] = NAN;
  };
  struct Case {
    const char* what;
    CTensor<float> image1, image2;
    int dxMin, dyMin, dxMax, dyMax;
    MaskKind mask;
    bool specialValues;
    bool shuffled;  // the records in no particular order instead of row by row
  };
  // Low contrast and strong smoothing let many positions pass the colour
  // test, so the best, the second best and the stopped sums all matter.
  // Window widths of 13, 12, 16, 21, 46 and 51 columns, clipped at the
  // borders to every width in between.
  Case cases[] = {
      {"shift (3, -2), full mask", crop(w, h, 0, 0, 1.5f, 11), crop(w, h, -3, 2, 1.5f, 11), -6, -6, 6, 6, kFull,
       false, false},
      {"shift (3, -2), sparse mask", crop(w, h, 0, 0, 1.5f, 11), crop(w, h, -3, 2, 1.5f, 11), -6, -6, 6, 6, kSparse,
       false, false},
      {"low contrast, asymmetric range", crop(w, h, 0, 0, 2.5f, 5, 0.3f), crop(w, h, -1, -1, 2.5f, 5, 0.3f), -2, 0,
       9, 5, kFull, false, false},
      {"low contrast, sparse mask", crop(w, h, 0, 0, 2.5f, 5, 0.3f), crop(w, h, 2, 0, 2.5f, 5, 0.3f), -8, -5, 7, 4,
       kSparse, false, false},
      {"unrelated frames of low contrast", crop(w, h, 0, 0, 3.0f, 21, 0.2f), crop(w, h, 0, 0, 3.0f, 22, 0.2f), -10,
       -10, 10, 10, kFull, false, false},
      {"range partly outside the frame", crop(w, h, 0, 0, 1.0f, 7), crop(w, h, -20, 0, 1.0f, 7), 15, -3, 60, 3,
       kFull, false, false},
      {"wide range, runs of every length", crop(w, h, 0, 0, 2.0f, 13, 0.4f), crop(w, h, 1, -2, 2.0f, 13, 0.4f), -25,
       -4, 25, 3, kRagged, false, false},
      {"NaN and infinite energies, NaN colours", crop(w, h, 0, 0, 2.0f, 17, 0.3f), crop(w, h, -2, 1, 2.0f, 17, 0.3f),
       -7, -6, 8, 5, kSparse, true, false},
      {"records in no particular order", crop(w, h, 0, 0, 1.5f, 11), crop(w, h, -3, 2, 1.5f, 11), -6, -6, 6, 6,
       kSparse, false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    HogFrame f1 = describe(c.image1), f2 = describe(c.image2);
    if (c.specialValues) withSpecialValues(f1, f2);
    const CMatrix<bool> mask = makeMask(c.mask, c.dxMin, c.dyMin, c.dxMax, c.dyMax);
    std::vector<CMatch> records = grid(w, h, 3);
    if (c.shuffled)
      for (std::size_t i = records.size() - 1; i > 0; i--)
        std::swap(records[i], records[hashNoise(static_cast<int>(i), 0, 0, 5) % (i + 1)]);
    const std::vector<CMatch> brute =
        expectBruteForceOnEveryPath(records, f1, f2, c.dxMin, c.dyMin, c.dxMax, c.dyMax, mask);
    int accepted = 0;
    for (const CMatch& m : brute) accepted += m.rejected ? 0 : 1;
    RecordProperty(c.what, accepted);
  }
}

// Histograms made by hand instead of computeHOG: bins from a tiny alphabet
// give integer distances, so equal distances and partial sums that land
// exactly on the second or backward best are everywhere. Sparse bins whose
// squares do not add exactly give distances made of the same few squares
// in different orders, equal but for their rounding: there a stop judged
// from the reordered sum without its margin picks other matches (this case
// catches that). Scaled alphabets give squares in the subnormal range or
// sums that overflow, and a few infinite or NaN bins make whole distances
// infinite or NaN. Flat frames and equal energies let every position pass
// the colour and energy tests.
TEST(HogMatching, AgreesBitForBitOnTiesAndSpecialValues) {
  const int w = 30, h = 28;
  struct Case {
    const char* what;
    int zeros;         // a bin is 0 with odds zeros : 1 : 1 against a and b
    float a, b;
    std::uint32_t salt;
    int specialEvery;  // every n-th bin of the second frame gets `special` (0: none)
    float special;
    bool sparseMask;   // also with a mask of scattered holes
    int step;          // of the grid points
    bool uniform;      // all bins of a pixel alike
    bool dark;         // black frames without energy instead of grey ones of energy 1
  } cases[] = {
      {"integer bins", 1, 1.0f, 2.0f, 31, 0, 0.0f, true, 1, false, false},
      {"sparse bins with inexact squares", 40, 0.3f, 1.7f, 5, 0, 0.0f, false, 1, false, false},
      {"subnormal squares", 1, 1e-22f, 2e-22f, 31, 0, 0.0f, false, 2, false, false},
      {"sums that overflow", 1, 1.5e19f, 3e19f, 31, 0, 0.0f, false, 2, false, false},
      {"infinite bins", 1, 1.0f, 2.0f, 31, 97, INFINITY, false, 2, false, false},
      {"NaN bins", 1, 1.0f, 2.0f, 31, 89, NAN, false, 2, false, false},
      // Distances far above 1e3, and around the start value 1e8 of the
      // best and second best.
      {"bins in the hundreds", 1, 100.0f, 200.0f, 31, 0, 0.0f, false, 2, false, false},
      {"bins in the thousands", 1, 2000.0f, 2800.0f, 31, 0, 0.0f, false, 2, false, false},
      // Half-cell norms on both sides of 2^60, beyond which the norms
      // bound nothing.
      {"bins near 2^58", 1, 2e17f, 4.5e17f, 31, 0, 0.0f, false, 2, false, false},
      // Cells that are multiples of one another, where the bound from the
      // cell norms is as tight as it gets: with distances a few parts in 1e5
      // apart, and with distances whose in-order sums fall below the exact
      // ones (there a bound from the norms without its margin passes over
      // a candidate that decides).
      {"uniform bins near 1000", 1, 1000.0f, 1000.015625f, 31, 0, 0.0f, true, 1, true, false},
      {"uniform bins with inexact squares", 1, 3.3f, 0.1f, 7, 0, 0.0f, true, 1, true, false},
      // Every position of a window passes the tests, and so would the lanes
      // beyond a run that the vector forms load as 0.
      {"black frames without energy", 1, 1.0f, 2.0f, 7, 0, 0.0f, true, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HogFrame f[2];
    for (int i = 0; i < 2; i++) {
      f[i].image = CTensor<float>(w, h, 3, c.dark ? 0.0f : 100.0f);
      f[i].energy = CMatrix<float>(w, h, c.dark ? 0.0f : 1.0f);
      f[i].hog.setSize(w, h, kBins);
      // The second frame is the first moved by (2, 1) where it overlaps, so
      // that exact matches exist beside the many ties.
      for (int b = 0; b < kBins; b++)
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int sx = i == 0 ? x : x - 2, sy = i == 0 ? y : y - 1;
            const int k = hashNoise(sx, sy, c.uniform ? 0 : b, c.salt) % (c.zeros + 2);
            f[i].hog(x, y, b) = k < c.zeros ? 0.0f : k == c.zeros ? c.a : c.b;
          }
    }
    if (c.specialEvery > 0)
      for (int i = 0; i < f[1].hog.size(); i += c.specialEvery) f[1].hog[i] = c.special;
    for (bool sparseMask : {false, true}) {
      if (sparseMask && !c.sparseMask) continue;
      SCOPED_TRACE(sparseMask ? "sparse mask" : "full mask");
      CMatrix<bool> mask = fullMask(-5, -4, 6, 5);
      if (sparseMask)
        for (int b = 0; b < mask.ySize(); b++)
          for (int a = 0; a < mask.xSize(); a++) mask(a, b) = (a + 2 * b) % 5 != 0;
      expectBruteForceOnEveryPath(grid(w, h, c.step), f[0], f[1], -5, -4, 6, 5, mask);
    }
  }
}

TEST(HogMatching, IntegerShiftGivesTheShift) {
  const int w = 64, h = 48;
  for (int dx : {-5, 0, 7})
    for (int dy : {-3, 4}) {
      SCOPED_TRACE("shift " + std::to_string(dx) + ", " + std::to_string(dy));
      // The second frame shows the texture moved by (dx, dy).
      const HogFrame f1 = describe(crop(w, h, 0, 0, 0.8f, 3));
      const HogFrame f2 = describe(crop(w, h, -dx, -dy, 0.8f, 3));
      std::vector<CMatch> records;
      // Points whose descriptor support (8 px) stays inside both frames.
      for (int y = 8; y < h - 8; y += 4)
        for (int x = 8; x < w - 8; x += 4)
          if (x + dx >= 8 && x + dx < w - 8 && y + dy >= 8 && y + dy < h - 8)
            records.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
      ASSERT_GT(records.size(), 20u);
      run(records, f1, f2, -9, -9, 9, 9, fullMask(-9, -9, 9, 9));
      for (const CMatch& m : records) {
        ASSERT_FALSE(m.rejected) << m.x << ", " << m.y;
        EXPECT_EQ(m.matchX - m.x, dx);
        EXPECT_EQ(m.matchY - m.y, dy);
        EXPECT_GE(m.reliability, 0.0f);
      }
    }
}

// In flat frames every candidate is at distance 0: the first one in scan
// order wins the forward and the backward search, so the range alone
// decides where the backward search lands.
TEST(HogMatching, TiesGoToTheFirstInScanOrderAndTheBackwardCheckAllowsOnePixel) {
  const HogFrame f1 = describe(CTensor<float>(24, 24, 3, 100.0f));
  const HogFrame f2 = describe(CTensor<float>(24, 24, 3, 100.0f));
  struct Case {
    int dxMin, dyMin, dxMax, dyMax;
    bool accepted;
  } cases[] = {
      {0, 0, 0, 0, true},     // back at the point itself
      {0, 0, 1, 0, true},     // back one pixel to the left
      {-2, -3, -1, -2, true}, // back one pixel off diagonally
      {0, 0, 2, 0, false},    // back two pixels to the left
      {-1, 0, 1, 0, false},   // forward at x - 1, back at x - 2
      {0, -1, 0, 1, false},   // the same along y
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dxMin) + ".." + std::to_string(c.dxMax) + " x " + std::to_string(c.dyMin) + ".." +
                 std::to_string(c.dyMax));
    std::vector<CMatch> records = single(12, 12);
    run(records, f1, f2, c.dxMin, c.dyMin, c.dxMax, c.dyMax, fullMask(c.dxMin, c.dyMin, c.dxMax, c.dyMax));
    ASSERT_EQ(records[0].rejected, !c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(records[0].matchX, 12 + c.dxMin);
    EXPECT_EQ(records[0].matchY, 12 + c.dyMin);
    // Distance 0 everywhere: (s - 0) / (0 + 0.000001) with s = 0.
    EXPECT_EQ(records[0].reliability, 0.0f);
  }
}

TEST(HogMatching, ColourDistanceOfThreeHundredStillPasses) {
  for (float offset : {10.0f, 10.1f}) {
    SCOPED_TRACE(offset);
    const HogFrame f1 = describe(CTensor<float>(20, 20, 3, 100.0f));
    const HogFrame f2 = describe(CTensor<float>(20, 20, 3, 100.0f + offset));
    std::vector<CMatch> records = single(10, 10);
    run(records, f1, f2, 0, 0, 0, 0, fullMask(0, 0, 0, 0));
    EXPECT_EQ(records[0].rejected, offset > 10.0f);
    // A window of eight columns, tested four at a time; the histograms are
    // the same hash in both frames, so only (10, 10) is at distance 0.
    HogFrame g1 = f1, g2 = f2;
    for (int i = 0; i < g1.hog.size(); i++) g1.hog[i] = g2.hog[i] = static_cast<float>(hashNoise(i, 0, 0, 12) % 7);
    g1.energy.fill(1.0f);
    g2.energy.fill(1.0f);
    records = single(10, 10);
    run(records, g1, g2, -3, 0, 4, 0, fullMask(-3, 0, 4, 0));
    EXPECT_EQ(records[0].rejected, offset > 10.0f);
    if (!records[0].rejected) {
      EXPECT_EQ(records[0].matchX, 10);
    }
  }
}

TEST(HogMatching, EnergyRatioOfOneQuarterStillPasses) {
  const float limit = 1.25f * 2.0f;
  struct Case {
    float energy1, energy2;
    bool accepted;
  } cases[] = {
      {2.0f, limit, true},
      {2.0f, std::nextafter(limit, 10.0f), false},
      {limit, 2.0f, true},
      {std::nextafter(limit, 10.0f), 2.0f, false},
      {0.0f, 0.0f, true},
      {0.0f, 1e-30f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.energy1) + " vs " + std::to_string(c.energy2));
    HogFrame f1 = describe(CTensor<float>(20, 20, 3, 90.0f));
    HogFrame f2 = f1;
    f1.energy.fill(c.energy1);
    f2.energy.fill(c.energy2);
    std::vector<CMatch> records = single(10, 10);
    run(records, f1, f2, 1, 0, 1, 0, fullMask(1, 0, 1, 0));
    EXPECT_EQ(records[0].rejected, !c.accepted);
  }
}

TEST(HogMatching, OneCandidateGivesReliabilityFromTheBackwardBest) {
  const HogFrame f1 = describe(crop(40, 40, 0, 0, 1.0f, 9, 0.2f));
  const HogFrame f2 = describe(crop(40, 40, 3, 0, 1.0f, 9, 0.2f));
  // One admissible displacement: the forward second best stays at 1e8 and
  // the backward search sees only the grid point, so bB is the forward best.
  std::vector<CMatch> records = single(20, 20);
  run(records, f1, f2, -1, 0, -1, 0, fullMask(-1, 0, -1, 0));
  ASSERT_FALSE(records[0].rejected);
  EXPECT_EQ(records[0].matchX, 19);
  EXPECT_EQ(records[0].matchY, 20);
  const float best = bruteDistance(bruteDescriptor(f1.hog, 20, 20), bruteDescriptor(f2.hog, 19, 20));
  ASSERT_GT(best, 1.0f);
  EXPECT_EQ(records[0].reliability,
            static_cast<float>(static_cast<double>(10.0f * best - best) / (static_cast<double>(best) + 0.000001)));
  EXPECT_NEAR(records[0].reliability, 9.0f, 1e-3f);
}

TEST(HogMatching, RejectedEmptyAndOutsideInputs) {
  const HogFrame f = describe(crop(32, 32, 0, 0, 1.0f, 4));
  const CMatch untouched{10, 10, 3, 4, 7, true, 2.5f};

  std::vector<CMatch> none;
  run(none, f, f, -2, -2, 2, 2, fullMask(-2, -2, 2, 2));
  EXPECT_TRUE(none.empty());

  // An already rejected record keeps every field, though it would match.
  std::vector<CMatch> records{untouched};
  run(records, f, f, -2, -2, 2, 2, fullMask(-2, -2, 2, 2));
  expectSameRecords(records, {untouched});

  // Windows wholly outside the frame, in x and in y.
  for (auto range : {std::vector<int>{40, 0, 50, 0}, std::vector<int>{0, -30, 0, -20}}) {
    records = single(10, 10);
    run(records, f, f, range[0], range[1], range[2], range[3], fullMask(range[0], range[1], range[2], range[3]));
    EXPECT_TRUE(records[0].rejected);
    EXPECT_EQ(records[0].matchX, -7);
    EXPECT_EQ(bits(records[0].reliability), bits(-3.5f));
  }

  // The empty range of a motion search without matches: minima above maxima
  // and a mask without cells, which must not be read.
  records = grid(32, 32, 5);
  run(records, f, f, 9996, 9996, -9996, -9996, CMatrix<bool>(0, 0));
  for (const CMatch& m : records) EXPECT_TRUE(m.rejected);
}

}  // namespace matching_test
