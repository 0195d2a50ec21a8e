#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/CFilter.h"

namespace {

const int kBins = 15;

CTensor<float> image(int width, int height, int channels, const std::function<float(int, int, int)>& sample) {
  CTensor<float> result(width, height, channels);
  for (int k = 0; k < channels; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) result(x, y, k) = sample(x, y, k);
  return result;
}

// A deterministic texture with gradients in every direction.
float texture(int x, int y) {
  return 128.0f + 60.0f * std::sin(0.7f * x + 0.3f * y) + 40.0f * std::cos(0.45f * x * y / 8.0f - 0.9f * y);
}

// Side and centre taps of the bin smoothing.
struct BinTaps {
  float side;
  float centre;
};
BinTaps binTaps() {
  CSmooth<float> mask(0.8f, 1.0f);
  return {mask[0], mask[1]};
}

// Expected bins of one pixel whose gradients all fell into `bin` with the
// total magnitude m, after the smoothing across bins and the wrap blend.
std::vector<double> smoothedBins(int bin, double m) {
  BinTaps t = binTaps();
  double c = t.side, centre = t.centre;
  std::vector<double> b(kBins, 0.0);
  b[bin] = centre * m;
  // The line mirrors its ends: bins 0 and 14 also see themselves.
  if (bin == 0) b[0] += c * m;
  if (bin == kBins - 1) b[kBins - 1] += c * m;
  if (bin > 0) b[bin - 1] = c * m;
  if (bin < kBins - 1) b[bin + 1] = c * m;
  double b0 = b[0], b14 = b[kBins - 1];
  b[0] = c * b14 + (1 - c) * b0;
  b[kBins - 1] = c * b0 + (1 - c) * b14;
  return b;
}

void expectBins(const CTensor<float>& hog, int x, int y, const std::vector<double>& expected) {
  for (int b = 0; b < kBins; b++) {
    SCOPED_TRACE("bin " + std::to_string(b));
    if (expected[b] == 0.0)
      EXPECT_EQ(hog(x, y, b), 0.0f);
    else
      EXPECT_NEAR(hog(x, y, b), expected[b], 1e-5 * std::fabs(expected[b]));
  }
}

TEST(OrientationHistograms, ConstantImageGivesZeros) {
  CTensor<float> flat(9, 7, 3, 77.0f);
  CTensor<float> hog(2, 2, 2, 5.0f);
  CMatching::computeHOG(flat, hog);
  ASSERT_EQ(hog.xSize(), 9);
  ASSERT_EQ(hog.ySize(), 7);
  ASSERT_EQ(hog.zSize(), kBins);
  for (int i = 0; i < hog.size(); i++) ASSERT_EQ(hog[i], 0.0f) << i;
}

// Ramps of slope 2 have gradient magnitude 2 away from the border; far
// enough inside, the 7 x 7 mean sees only such pixels.
TEST(OrientationHistograms, AxisAlignedAndDiagonalGradientsFillTheirBins) {
  // Gradient of magnitude 3 at the middle of bin 14 (angles count from the
  // left-pointing direction).
  const double angle = 14.5 / 15.0 * 2.0 * M_PI - M_PI;
  const float gx = static_cast<float>(3.0 * std::cos(angle)), gy = static_cast<float>(3.0 * std::sin(angle));
  auto lastBinRamp = [=](int x, int y, int) { return 100.0f + gx * x + gy * y; };
  struct Case {
    const char* direction;
    std::function<float(int, int, int)> sample;
    int bin;
    double magnitude;
  } cases[] = {
      {"right", [](int x, int, int) { return 2.0f * x; }, 7, 2.0},
      {"left", [](int x, int, int) { return 100.0f - 2.0f * x; }, 0, 2.0},
      {"down", [](int, int y, int) { return 2.0f * y; }, 11, 2.0},
      {"up", [](int, int y, int) { return 100.0f - 2.0f * y; }, 3, 2.0},
      {"right and down", [](int x, int y, int) { return 2.0f * (x + y); }, 9, 2.0 * std::sqrt(2.0)},
      // Inside the last bin: bin 0 gets its share only through the wrap.
      {"bin 14", lastBinRamp, 14, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    CTensor<float> hog;
    CMatching::computeHOG(image(16, 14, 1, c.sample), hog);
    expectBins(hog, 8, 7, smoothedBins(c.bin, c.magnitude));
  }
}

// One bright pixel: its four neighbours carry gradients of magnitude 49
// pointing at it, into bins 7 (left of it), 0 (right), 11 (above), 3
// (below). A 7 x 7 window covers all four from the centre and none from
// four pixels to the right of the spot's right neighbour.
TEST(OrientationHistograms, SpotSpreadsOverTheBoxWindow) {
  CTensor<float> spot = image(15, 15, 1, [](int x, int y, int) { return x == 7 && y == 7 ? 98.0f : 0.0f; });
  CTensor<float> hog;
  CMatching::computeHOG(spot, hog);

  std::vector<double> centre(kBins, 0.0);
  for (int bin : {7, 0, 11, 3}) {
    std::vector<double> b = smoothedBins(bin, 49.0);
    for (int i = 0; i < kBins; i++) centre[i] += b[i] / 49.0;
  }
  expectBins(hog, 7, 7, centre);

  // Windows at x = 11 reach back to x = 8 (the right neighbour only).
  std::vector<double> rightOnly = smoothedBins(0, 49.0);
  for (double& v : rightOnly) v /= 49.0;
  expectBins(hog, 11, 7, rightOnly);
  expectBins(hog, 12, 7, std::vector<double>(kBins, 0.0));
}

// Channels add into the same bins whatever their directions.
TEST(OrientationHistograms, ChannelsAddUp) {
  CTensor<float> twoChannels = image(16, 14, 2, [](int x, int y, int k) { return k == 0 ? 2.0f * x : 2.0f * y; });
  CTensor<float> hog;
  CMatching::computeHOG(twoChannels, hog);
  std::vector<double> expected = smoothedBins(7, 2.0);
  std::vector<double> down = smoothedBins(11, 2.0);
  for (int i = 0; i < kBins; i++) expected[i] += down[i];
  expectBins(hog, 8, 7, expected);
}

// Three equal channels give three times the single-channel maps.
TEST(FeatureMaps, EqualChannelsTriple) {
  CTensor<float> grey = image(20, 17, 1, [](int x, int y, int) { return texture(x, y); });
  CTensor<float> colour = image(20, 17, 3, [](int x, int y, int) { return texture(x, y); });
  CTensor<float> hogGrey, hogColour;
  CMatching::computeHOG(grey, hogGrey);
  CMatching::computeHOG(colour, hogColour);
  ASSERT_EQ(hogColour.zSize(), kBins);
  // The box means keep running sums, so small bins carry the rounding of
  // large neighbours: the tolerance follows the largest bin.
  float hogScale = 0.0f;
  for (int i = 0; i < hogColour.size(); i++) hogScale = std::max(hogScale, hogColour[i]);
  for (int i = 0; i < hogGrey.size(); i++) ASSERT_NEAR(hogColour[i], 3.0f * hogGrey[i], 1e-5f * hogScale) << i;

  CMatrix<float> cornersGrey, cornersColour;
  CMatching::computeCorners(grey, cornersGrey, 1.0f);
  CMatching::computeCorners(colour, cornersColour, 1.0f);
  // The smaller eigenvalue is a difference of nearly equal numbers, so the
  // tolerance is relative to the larger one's scale.
  float scale = 0.0f;
  for (int i = 0; i < cornersColour.size(); i++) scale = std::max(scale, cornersColour[i]);
  for (int i = 0; i < cornersGrey.size(); i++)
    ASSERT_NEAR(cornersColour[i], 3.0f * cornersGrey[i], 1e-3f * scale) << i;
}

TEST(CornerStrength, ConstantImageGivesZeros) {
  CMatrix<float> corners(3, 3, 1.0f);
  CMatching::computeCorners(CTensor<float>(12, 10, 3, 200.0f), corners, 2.5f);
  ASSERT_EQ(corners.xSize(), 12);
  ASSERT_EQ(corners.ySize(), 10);
  for (int i = 0; i < corners.size(); i++) ASSERT_EQ(corners[i], 0.0f) << i;
}

// A bright quadrant: its corner at (16, 16) is a corner in both
// directions, its straight edge along x = 16 far below it is not.
TEST(CornerStrength, CornerBeatsEdgeAndFlat) {
  CTensor<float> quadrant =
      image(32, 32, 3, [](int x, int y, int) { return x >= 16 && y >= 16 ? 200.0f : 20.0f; });
  CMatrix<float> corners;
  CMatching::computeCorners(quadrant, corners, 1.0f);
  float corner = corners(16, 16);
  float edge = corners(16, 30);
  float flat = corners(4, 4);
  EXPECT_GT(corner, 100.0f);
  EXPECT_LT(edge, 1e-3f * corner);
  EXPECT_LT(flat, 1e-3f * corner);
  // a - sqrt(a*a) is zero only up to the float rounding of a*a.
  for (int i = 0; i < corners.size(); i++) ASSERT_GE(corners[i], -1e-6f * corner) << i;
  // A straight edge alone has no corner strength anywhere.
  CTensor<float> step = image(32, 32, 1, [](int x, int, int) { return x >= 16 ? 200.0f : 20.0f; });
  CMatching::computeCorners(step, corners, 1.0f);
  for (int i = 0; i < corners.size(); i++) ASSERT_NEAR(corners[i], 0.0f, 1e-6f * corner) << i;
}

}  // namespace
