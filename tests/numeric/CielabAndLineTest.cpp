#include "numeric/CTensor.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <stdexcept>
#include <utility>

namespace cielab_and_line_test {

struct LabCase {
  float r, g, b;
  // Worked stage by stage: each stage in double from float inputs, rounded
  // to float before the next, the two colour differences in float. A
  // conversion carried through in double gives other floats for each of
  // these pixels, so exact equality checks the roundings.
  float l, a, bb;
  // The rounded values known from the CIELab formulas.
  float lApprox, aApprox, bApprox;
};

const LabCase kLabCases[] = {
    {0, 0, 0, -5.96046448e-07f, 128.0f, 128.0f, 0.0f, 128.0f, 128.0f},
    {255, 255, 255, 1000.00012f, 128.006683f, 127.986748f, 1000.0f, 128.01f, 127.99f},
    {255, 0, 0, 532.328918f, 230.139359f, 213.705597f, 532.33f, 230.14f, 213.71f},
    {0, 0, 255, 323.025879f, 228.975739f, -9.52620316f, 323.03f, 228.98f, -9.53f},
    // Grey levels on the linear segment of the sRGB curve, and the first
    // one on its power branch.
    {10, 10, 10, 27.4173603f, 128.000473f, 127.999062f, 27.42f, 128.0f, 128.0f},
    {1, 1, 1, 2.74173212f, 128.000046f, 127.999908f, 2.74f, 128.0f, 128.0f},
    {11, 11, 11, 30.2289944f, 128.000519f, 127.998962f, 30.23f, 128.0f, 128.0f},
    {0, 255, 0, 877.370422f, 18.1145706f, 234.056f, 877.37f, 18.11f, 234.06f},
    {255, 0, 255, 603.199463f, 253.274109f, 50.4252014f, 603.2f, 253.27f, 50.43f},
    {255, 255, 0, 971.382568f, 100.51619f, 248.465179f, 971.38f, 100.52f, 248.47f},
    {37, 201, 90, 714.903076f, 47.2721519f, 183.786469f, 714.9f, 47.27f, 183.79f},
};

TEST(Cielab, HandWorkedPixels) {
  int n = sizeof(kLabCases) / sizeof(kLabCases[0]);
  // One pixel per case, spread over a 4 x 3 image, plus a fourth plane.
  CTensor<float> image(4, 3, 4, 0.0f);
  for (int i = 0; i < n; i++) {
    image(i % 4, i / 4, 0) = kLabCases[i].r;
    image(i % 4, i / 4, 1) = kLabCases[i].g;
    image(i % 4, i / 4, 2) = kLabCases[i].b;
  }
  for (int i = 0; i < 12; i++) image(i % 4, i / 4, 3) = 100.0f + i;
  image.rgbToCielab();
  for (int i = 0; i < n; i++) {
    const LabCase& c = kLabCases[i];
    SCOPED_TRACE(::testing::Message() << c.r << " " << c.g << " " << c.b);
    EXPECT_EQ(image(i % 4, i / 4, 0), c.l);
    EXPECT_EQ(image(i % 4, i / 4, 1), c.a);
    EXPECT_EQ(image(i % 4, i / 4, 2), c.bb);
    EXPECT_NEAR(image(i % 4, i / 4, 0), c.lApprox, 0.01f);
    EXPECT_NEAR(image(i % 4, i / 4, 1), c.aApprox, 0.01f);
    EXPECT_NEAR(image(i % 4, i / 4, 2), c.bApprox, 0.01f);
  }
  for (int i = 0; i < 12; i++) EXPECT_EQ(image(i % 4, i / 4, 3), 100.0f + i);
}

TEST(Cielab, NeedsThreePlanes) {
  CTensor<float> image(2, 2, 2, 50.0f);
  EXPECT_THROW(image.rgbToCielab(), std::invalid_argument);
  EXPECT_EQ(image(1, 1, 1), 50.0f);
}

using Pixels = std::set<std::pair<int, int>>;

// The pixels whose plane 0 was set by drawing on a blank image; also checks
// that planes 1 and 2 got the same pixels.
Pixels drawn(int xSize, int ySize, int x1, int y1, int x2, int y2) {
  CTensor<float> image(xSize, ySize, 3, 0.0f);
  image.drawLine(x1, y1, x2, y2, 1.0f, 2.0f, 3.0f);
  Pixels result;
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      if (image(x, y, 0) == 1.0f) result.insert({x, y});
      EXPECT_EQ(image(x, y, 1), image(x, y, 0) * 2.0f);
      EXPECT_EQ(image(x, y, 2), image(x, y, 0) * 3.0f);
    }
  return result;
}

TEST(DrawLine, HandWorkedLines) {
  const struct {
    const char* what;
    int x1, y1, x2, y2;
    Pixels expected;
  } cases[] = {
      {"single point", 2, 2, 2, 2, {{2, 2}}},
      {"horizontal, right to left", 5, 1, 1, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {"vertical, bottom to top", 3, 4, 3, 1, {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},
      {"steep, slope 2.5, steps along y", 0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      // Slope 0.5: y = (x - 0) 0.5 + 0.5 truncated.
      {"shallow, steps along x", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      // Slope -1 steps along x: y = (x - 4) (-1) + 0.5.
      {"diagonal down to the left", 4, 0, 1, 3, {{1, 3}, {2, 2}, {3, 1}, {4, 0}}},
      {"partly outside", -2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},
      {"vertical outside", -1, 0, -1, 5, {}},
      {"horizontal below", 0, 6, 5, 6, {}},
      {"vertical, clipped at the top and bottom", 1, -3, 1, 9, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}},
      // Slope 5: x = (y + 2) 0.2 + 0.5 for y = 0 .. 5 only.
      {"steep, clipped at the top and bottom", 0, -2, 2, 8, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}},
      {"shallow, leaving the image sideways", 0, 0, 9, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
      {"steep, far to the left", -2000000000, 5, -1000000000, 2000000000, {}},
      {"ends at the int limits", INT_MIN, INT_MIN, INT_MAX, INT_MIN + 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drawn(6, 6, c.x1, c.y1, c.x2, c.y2), c.expected);
  }
}

TEST(DrawLine, NeedsThreePlanes) {
  CTensor<float> image(3, 3, 1, 0.0f);
  EXPECT_THROW(image.drawLine(0, 0, 2, 2, 1.0f, 1.0f, 1.0f), std::invalid_argument);
  EXPECT_EQ(image(1, 1, 0), 0.0f);
}

}  // namespace cielab_and_line_test
