#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"
#include "tests/HashNoise.h"
#include "tests/SameBits.h"
#include "tests/flow/CornerReference.h"

namespace histogram_test {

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

// ---- Plain references, bit for bit -----------------------------------------

// The histograms written from their steps (the corner strength's reference
// is CornerReference); the correlations, recursive Gaussian and box means are
// the filter library's (checked on their own), the per-pixel steps are
// spelled out with the precision of each.
void gradientsOf(const CTensor<float>& image, CTensor<float>& dx, CTensor<float>& dy) {
  CDerivative<float> derivative(3);
  dx.setSize(image.xSize(), image.ySize(), image.zSize());
  dy.setSize(image.xSize(), image.ySize(), image.zSize());
  NFilter::filter(image, dx, derivative, 1, 1);
  NFilter::filter(image, dy, 1, derivative, 1);
}

CTensor<float> referenceHOG(const CTensor<float>& image) {
  const int w = image.xSize(), h = image.ySize();
  CTensor<float> dx, dy;
  gradientsOf(image, dx, dy);
  CTensor<float> hog(w, h, kBins, 0.0f);
  const float f = static_cast<float>(15.0 / (2.0 * static_cast<double>(NMath::Pi)));
  for (int k = 0; k < image.zSize(); k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const float gx = dx(x, y, k), gy = dy(x, y, k);
        if (gx == 0.0f && gy == 0.0f) continue;
        const float m = std::sqrt(gx * gx + gy * gy);
        const double t = std::atan2(static_cast<double>(gy), static_cast<double>(gx)) + static_cast<double>(NMath::Pi);
        int bin = static_cast<int>(static_cast<float>(t) * f);
        if (bin == kBins) bin = 0;
        hog(x, y, bin) += m;
      }
  CSmooth<float> mask(0.8f, 1.0f);
  CTensor<float> smoothed(w, h, kBins);
  NFilter::filter(hog, smoothed, 1, 1, mask);
  const float c = mask[0];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float b0 = smoothed(x, y, 0), b14 = smoothed(x, y, kBins - 1);
      smoothed(x, y, 0) = static_cast<float>(static_cast<double>(c * b14) + (1.0 - c) * static_cast<double>(b0));
      smoothed(x, y, kBins - 1) =
          static_cast<float>(static_cast<double>(c * b0) + (1.0 - c) * static_cast<double>(b14));
    }
  NFilter::boxFilterX(smoothed, hog, 7);
  smoothed = hog;
  NFilter::boxFilterY(smoothed, hog, 7);
  return hog;
}

// Smoothed hash noise, three channels.
CTensor<float> noise(int w, int h, std::uint32_t salt) {
  CTensor<float> result = image(w, h, 3, [salt](int x, int y, int k) { return static_cast<float>(hashNoise(x, y, k, salt)); });
  NFilter::recursiveSmoothX(result, 0.8f);
  NFilter::recursiveSmoothY(result, 0.8f);
  return result;
}

// One channel that is 0 except around chosen pixels, each getting exactly
// the gradient (gx, gy): 2 gx to its right and 2 gy below it.
CTensor<float> chosenGradients(const std::vector<std::pair<float, float>>& gradients) {
  const int w = 40, h = 24;
  CTensor<float> result(w, h, 1, 0.0f);
  int slot = 0;
  for (const auto& g : gradients) {
    const int x = 4 + 6 * (slot % 6), y = 4 + 6 * (slot / 6);
    result(x + 1, y, 0) = 2.0f * g.first;
    result(x, y + 1, 0) = 2.0f * g.second;
    slot++;
  }
  return result;
}

TEST(OrientationHistograms, AgreeBitForBitWithThePlainSteps) {
  // Gradients whose bin depends on the angle being taken in double and
  // rounded to float before the float product: atan2 in float puts the
  // first three one bin off (0 for 1, 13 for 12, 1 for 2), a product with
  // the angle still in double the fourth (9 for 8); a gradient pointing
  // left reaches the top of the range (bin 15, counted as 0) only from the
  // float angle.
  const std::vector<std::pair<float, float>> edges = {{-2976.0f, -1325.0f}, {-2676.0f, 2972.0f},
                                                      {-2450.0f, -2721.0f}, {3485.0f, 2532.0f},
                                                      {-3000.0f, 0.0f},     {-7.0f, 0.0f}};
  struct Case {
    const char* what;
    CTensor<float> image;
  } cases[] = {
      {"noise 48 x 32", noise(48, 32, 4)},
      {"noise 17 x 9", noise(17, 9, 5)},
      {"gradients on bin edges", chosenGradients(edges)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTensor<float> hog;
    CMatching::computeHOG(c.image, hog);
    const CTensor<float> expected = referenceHOG(c.image);
    ASSERT_EQ(hog.xSize(), expected.xSize());
    ASSERT_EQ(hog.ySize(), expected.ySize());
    ASSERT_EQ(hog.zSize(), kBins);
    EXPECT_TRUE(sameBits(hog.data(), expected.data(), expected.size()));
  }
}

TEST(CornerStrength, AgreesBitForBitWithThePlainSteps) {
  // Two channels, one varying along x and the other the same along y, in
  // a square frame: the tensor is nearly isotropic everywhere, so d lands
  // on both sides of 0 by rounding.
  CTensor<float> isotropic = image(24, 24, 2, [](int x, int y, int k) {
    const int t = k == 0 ? x : y;
    return static_cast<float>(hashNoise(t, 0, 0, 8));
  });
  struct Case {
    const char* what;
    CTensor<float> image;
    float rho;
    bool negativeD;
  } cases[] = {
      {"noise, rho 1", noise(48, 32, 6), 1.0f, false},
      {"noise, rho 2.5", noise(40, 24, 7), 2.5f, false},
      {"nearly isotropic", isotropic, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMatrix<float> corners;
    CMatching::computeCorners(c.image, corners, c.rho);
    int negativeD = 0;
    const CMatrix<float> expected = CornerReference::cornerStrength(c.image, c.rho, &negativeD);
    ASSERT_EQ(corners.xSize(), expected.xSize());
    ASSERT_EQ(corners.ySize(), expected.ySize());
    EXPECT_TRUE(sameBits(corners.data(), expected.data(), expected.size()));
    if (c.negativeD) {
      EXPECT_GT(negativeD, 0);
    }
  }
}

}  // namespace histogram_test
