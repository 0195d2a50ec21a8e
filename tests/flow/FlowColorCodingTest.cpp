// The flow colour coding, the backward warp and the angular error: wheel
// colours worked by hand, saturation, vectors that are not numbers, the
// warp's outside rule and fill, and the mean over pixels with ground truth.
#include "flow/COpticFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace flow_color_coding_test {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct RGB {
  float r, g, b;
};

RGB colourOf(float x, float y) {
  // Start from values the coding must overwrite.
  RGB c{-7.0f, -7.0f, -7.0f};
  COpticFlow::cartesianToRGB(x, y, c.r, c.g, c.b);
  return c;
}

struct ColourCase {
  float x, y;
  float r, g, b;
};

TEST(FlowColorCodingTest, WheelColours) {
  const std::vector<ColourCase> cases = {
      {0.0f, 0.0f, 0, 0, 0},        // no motion: black
      {1.0f, 0.0f, 255, 0, 0},      // right: red
      {0.0f, 1.0f, 64, 64, 255},    // down: the light blue
      {-1.0f, 0.0f, 0, 255, 0},     // left: green
      {0.0f, -1.0f, 254, 255, 0},   // up: 1.5 pi rounded lies just inside the fifth segment
      {0.5f, 0.0f, 127, 0, 0},      // half length: half saturation, truncated
      {0.0f, 0.5f, 32, 32, 127},    // start of the third segment, half saturation
      {1.0f, 1.0f, 255, 0, 255},    // down-right: magenta, where the second segment starts
      {2.0f, 0.0f, 255, 0, 0},      // longer than 1: the unit vector's colour
      {0.0f, -3.0f, 254, 255, 0},
      {-30.0f, 0.0f, 0, 255, 0},
      {kInf, 0.0f, 255, 0, 0},      // infinite length along an axis: full colour
      {kNaN, 0.0f, 0, 0, 0},        // not a number: black
      {0.0f, kNaN, 0, 0, 0},
      {kNaN, kNaN, 0, 0, 0},
      {kInf, kInf, 0, 0, 0},        // direction of two infinities is not a number
      {-kInf, kInf, 0, 0, 0},
  };
  for (const ColourCase& c : cases) {
    RGB colour = colourOf(c.x, c.y);
    EXPECT_EQ(colour.r, c.r) << c.x << ", " << c.y;
    EXPECT_EQ(colour.g, c.g) << c.x << ", " << c.y;
    EXPECT_EQ(colour.b, c.b) << c.x << ", " << c.y;
  }
}

TEST(FlowColorCodingTest, ChannelsAreWholeNumbersWithinRangeAllAround) {
  for (int k = 0; k < 720; k++) {
    const double angle = k * 3.141592653589793 / 360.0;
    for (float length : {0.25f, 1.0f, 3.0f}) {
      const float x = static_cast<float>(length * std::cos(angle)), y = static_cast<float>(length * std::sin(angle));
      RGB c = colourOf(x, y);
      for (float v : {c.r, c.g, c.b}) {
        EXPECT_GE(v, 0.0f) << x << ", " << y;
        EXPECT_LE(v, 255.0f) << x << ", " << y;
        EXPECT_EQ(v, std::floor(v)) << x << ", " << y;
      }
      // Some channel is lit for every direction of a unit or longer vector.
      if (length >= 1.0f) {
        EXPECT_GE(std::max(c.r, std::max(c.g, c.b)), 254.0f) << x << ", " << y;
      }
    }
  }
}

TEST(FlowColorCodingTest, FlowToImageScalesByTheMaximumFlow) {
  // maxFlow 4 reaches full saturation at 2 sqrt(2) * 4 = 11.31.
  CTensor<float> flow(4, 1, 2);
  const float u[4] = {0.0f, 11.4f, 0.0f, -100.0f};
  const float v[4] = {0.0f, 0.0f, -20.0f, 0.0f};
  for (int x = 0; x < 4; x++) {
    flow(x, 0, 0) = u[x];
    flow(x, 0, 1) = v[x];
  }
  CTensor<float> image(7, 7, 1, 99.0f);
  COpticFlow::flowToImage(flow, image, 4.0f);
  ASSERT_EQ(image.xSize(), 4);
  ASSERT_EQ(image.ySize(), 1);
  ASSERT_EQ(image.zSize(), 3);
  const float expected[4][3] = {{0, 0, 0}, {255, 0, 0}, {254, 255, 0}, {0, 255, 0}};
  for (int x = 0; x < 4; x++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(image(x, 0, c), expected[x][c]) << x << " " << c;

  // A NaN vector is black, whatever the pixel before it got.
  flow(0, 0, 0) = 11.4f;
  flow(1, 0, 0) = kNaN;
  COpticFlow::flowToImage(flow, image, 4.0f);
  for (int c = 0; c < 3; c++) EXPECT_EQ(image(1, 0, c), 0.0f);
  EXPECT_EQ(image(0, 0, 0), 255.0f);
}

CTensor<float> rampImage(int w, int h, int planes) {
  CTensor<float> image(w, h, planes);
  for (int c = 0; c < planes; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) image(x, y, c) = static_cast<float>(x + 10 * y + 100 * c);
  return image;
}

CTensor<float> constantFlow(int w, int h, float u, float v) {
  CTensor<float> flow(w, h, 2);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      flow(x, y, 0) = u;
      flow(x, y, 1) = v;
    }
  return flow;
}

TEST(FlowColorCodingTest, WarpFollowsTheFlowAndZeroesWhatLeavesTheImage) {
  const int w = 6, h = 4;
  const CTensor<float> image = rampImage(w, h, 2);  // value x + 10 y + 100 c: bilinear blends are exact
  struct Case {
    float u, v;
    const char* what;
  };
  const std::vector<Case> cases = {
      {0.0f, 0.0f, "zero flow"},
      {1.0f, 0.0f, "one pixel right"},
      {0.5f, 0.25f, "fractional"},
      {-1.0f, -2.0f, "up and left"},
      {-0.5f, 0.0f, "in (-1, 0): truncates to 0, inside, extrapolated"},
      {3.0f, 5.0f, "everything leaves"},
      {kNaN, 0.0f, "NaN leaves"},
      {0.0f, kInf, "infinity leaves"},
  };
  for (const Case& c : cases) {
    CTensor<float> flow = constantFlow(w, h, c.u, c.v);
    CTensor<float> result(1, 1, 1, 5.0f);
    CMatrix<bool> outside(2, 2, true);
    COpticFlow::warp(image, result, outside, flow);
    ASSERT_EQ(result.xSize(), w);
    ASSERT_EQ(result.ySize(), h);
    ASSERT_EQ(result.zSize(), 2);
    ASSERT_EQ(outside.xSize(), w);
    ASSERT_EQ(outside.ySize(), h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const float fx = x + c.u, fy = y + c.v;
        const bool leaves = !(fx > -1.0f && fx < w - 1 && fy > -1.0f && fy < h - 1);
        EXPECT_EQ(outside(x, y), leaves) << c.what << " at " << x << ", " << y;
        for (int z = 0; z < 2; z++) {
          // The image is linear in x and y, so the blend (also an
          // extrapolated one) gives the moved position's value.
          const float expected = leaves ? 0.0f : fx + 10 * fy + 100 * z;
          EXPECT_EQ(result(x, y, z), expected) << c.what << " at " << x << ", " << y << ", " << z;
        }
      }
  }
}

TEST(FlowColorCodingTest, WarpOnASideOfOnePixelLeavesForEveryPosition) {
  // On a side of one pixel a position in (-1, 0) truncates to 0 like on a
  // wider side, but there is no sample after it to blend with: outside.
  // (Along the other side the pixel would be inside.)
  struct Case {
    int w, h;
    float u, v;
  };
  const Case cases[] = {{1, 5, -0.5f, 0.0f}, {1, 5, -0.5f, 0.5f}, {5, 1, 0.0f, -0.5f}, {5, 1, 0.5f, -0.25f},
                        {1, 1, -0.5f, -0.5f}};
  for (const Case& c : cases) {
    const CTensor<float> image = rampImage(c.w, c.h, 2);
    CTensor<float> flow = constantFlow(c.w, c.h, c.u, c.v);
    CTensor<float> result;
    CMatrix<bool> outside;
    COpticFlow::warp(image, result, outside, flow);
    for (int i = 0; i < c.w * c.h; i++) {
      EXPECT_TRUE(outside[i]) << c.w << " x " << c.h << ", pixel " << i;
      EXPECT_EQ(result[i], 0.0f) << c.w << " x " << c.h << ", pixel " << i;
    }
  }
}

TEST(FlowColorCodingTest, WarpByZeroFlowKeepsAllButTheLastColumnAndRow) {
  const int w = 5, h = 3;
  CTensor<float> image(w, h, 1);
  for (int i = 0; i < w * h; i++) image[i] = static_cast<float>((i * 37) % 11);  // not linear
  CTensor<float> flow = constantFlow(w, h, 0.0f, 0.0f);
  CTensor<float> result;
  CMatrix<bool> outside;
  COpticFlow::warp(image, result, outside, flow);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool border = x == w - 1 || y == h - 1;
      EXPECT_EQ(outside(x, y), border) << x << ", " << y;
      EXPECT_EQ(result(x, y, 0), border ? 0.0f : image(x, y, 0)) << x << ", " << y;
    }
}

TEST(FlowColorCodingTest, AngularError) {
  // A flow against itself: 0.
  CTensor<float> flow(5, 4, 2);
  for (int i = 0; i < flow.size(); i++) flow[i] = static_cast<float>((i * 7919) % 23) * 0.37f - 4.0f;
  CTensor<float> same = flow;
  EXPECT_EQ(COpticFlow::angularError(flow, same), 0.0f);

  // Zero flow against (1, 0): the space-time vectors (0, 0, 1) and (1, 0, 1)
  // are 45 degrees apart. The second pixel has no ground truth and must not
  // count in the mean.
  CTensor<float> zero(2, 1, 2, 0.0f);
  CTensor<float> truth(2, 1, 2, 0.0f);
  truth(0, 0, 0) = 1.0f;
  truth(1, 0, 0) = 2e9f;
  EXPECT_NEAR(COpticFlow::angularError(zero, truth), 45.0f, 1e-4f);
  // Opposite unit vectors: (1, 0, 1) and (-1, 0, 1) are 90 degrees apart.
  CTensor<float> left(1, 1, 2, 0.0f), right(1, 1, 2, 0.0f);
  left[0] = -1.0f;
  right[0] = 1.0f;
  EXPECT_NEAR(COpticFlow::angularError(left, right), 90.0f, 1e-4f);

  // No pixel with ground truth: 0 / 0.
  CTensor<float> unknown(2, 1, 2, 0.0f);
  unknown(0, 0, 1) = -1.5e9f;
  unknown(1, 0, 0) = 1e10f;
  EXPECT_TRUE(std::isnan(COpticFlow::angularError(zero, unknown)));
}

TEST(FlowColorCodingTest, SizeMismatchesAreRefused) {
  CTensor<float> image(4, 3, 3, 1.0f), result;
  CMatrix<bool> outside;
  CTensor<float> narrow(3, 3, 2, 0.0f), onePlane(4, 3, 1, 0.0f), flow(4, 3, 2, 0.0f);
  EXPECT_THROW(COpticFlow::warp(image, result, outside, narrow), ETensorIncompatibleSize);
  EXPECT_THROW(COpticFlow::warp(image, result, outside, onePlane), ETensorIncompatibleSize);
  EXPECT_THROW(COpticFlow::angularError(flow, narrow), ETensorIncompatibleSize);
  EXPECT_THROW(COpticFlow::angularError(onePlane, onePlane), ETensorIncompatibleSize);
  EXPECT_THROW(COpticFlow::flowToImage(onePlane, image, 4.0f), ETensorIncompatibleSize);
}

}  // namespace flow_color_coding_test
