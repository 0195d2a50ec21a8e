// Local flow variation: zero for a constant flow, highest at a motion
// boundary, computed at half resolution and enlarged to the frame size.
#include "segmentation/LocalFlowVariation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/Errors.h"
#include "segmentation/Globals.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/FlowVariationReference.h"

namespace local_flow_variation_test {

CTensor<float> constantFlow(int W, int H, float u, float v) {
  CTensor<float> flow(W, H, 2);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      flow(x, y, 0) = u;
      flow(x, y, 1) = v;
    }
  return flow;
}

void useFrameSize(int W, int H) {
  mXSize = W;
  mYSize = H;
}

// Any constant flow: the smoothed second moments equal the squared means up
// to rounding, and the clamp turns a slightly negative variance into 0.
TEST(LocalFlowVariationTest, ConstantFlowGivesZero) {
  struct Case { int W, H; float u, v; };
  for (Case c : {Case{65, 47, 2.5f, -1.25f}, Case{64, 48, 0.0f, 0.0f}, Case{33, 20, -7.3f, 11.9f}}) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    useFrameSize(c.W, c.H);
    CTensor<float> flow = constantFlow(c.W, c.H, c.u, c.v);
    CMatrix<float> variation(3, 3, 99.0f);
    computeLocalFlowVariation(flow, variation);
    ASSERT_EQ(variation.xSize(), c.W);
    ASSERT_EQ(variation.ySize(), c.H);
    float largest = 0.0f;
    for (int i = 0; i < variation.size(); i++) {
      ASSERT_GE(variation[i], 0.0f);
      largest = std::max(largest, variation[i]);
    }
    EXPECT_LT(largest, 0.02f);
  }
}

// The map is made at (W/2 + 1) x (H/2 + 1) and enlarged to the frame size,
// also for the smallest flows; the flow itself is left alone.
TEST(LocalFlowVariationTest, ResultHasTheFrameSizeAndTheFlowIsKept) {
  struct Case { int W, H; };
  for (Case c : {Case{640, 8}, Case{7, 480}, Case{2, 3}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    useFrameSize(c.W, c.H);
    CTensor<float> flow(c.W, c.H, 2);
    for (int i = 0; i < flow.size(); i++) flow[i] = static_cast<float>((i * 7919) % 23) * 0.25f;
    CTensor<float> before(flow);
    CMatrix<float> variation;
    computeLocalFlowVariation(flow, variation);
    EXPECT_EQ(variation.xSize(), c.W);
    EXPECT_EQ(variation.ySize(), c.H);
    EXPECT_EQ(0, std::memcmp(flow.data(), before.data(), flow.size() * sizeof(float)));
    for (int i = 0; i < variation.size(); i++) EXPECT_TRUE(std::isfinite(variation[i]));
  }
}

// Two regions of constant motion. Inside a region every link weighs
// 1/epsilon = 1000, so the twenty steps mix each region completely and the
// weak link across the boundary lets a little of the other region in: the
// map is nearly level inside each region, rises towards the boundary and
// peaks at it, where the half-resolution pixel straddles both motions.
TEST(LocalFlowVariationTest, StepFlowPeaksAtTheBoundary) {
  struct Case { int W, H; bool vertical; int step; float a, b; float farBelowPeak; };
  const Case cases[] = {
      {64, 24, true, 32, 0.0f, 4.0f, 0.8f},    // boundary between columns 31 and 32, jump in u
      {65, 47, true, 30, 1.0f, -3.0f, 0.85f},  // odd sizes, the boundary off the half-resolution grid
      {40, 47, false, 20, 2.0f, 0.0f, 1.0f},   // boundary between rows 19 and 20, jump in v
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << ", step at " << c.step);
    useFrameSize(c.W, c.H);
    CTensor<float> flow = constantFlow(c.W, c.H, 0.0f, 0.0f);
    for (int y = 0; y < c.H; y++)
      for (int x = 0; x < c.W; x++) {
        int p = c.vertical ? x : y;
        flow(x, y, c.vertical ? 0 : 1) = p < c.step ? c.a : c.b;
      }
    CMatrix<float> variation;
    computeLocalFlowVariation(flow, variation);

    // Profile across the boundary, the mean over the other axis.
    int n = c.vertical ? c.W : c.H, m = c.vertical ? c.H : c.W;
    std::vector<double> profile(n, 0.0);
    for (int p = 0; p < n; p++)
      for (int q = 0; q < m; q++) profile[p] += (c.vertical ? variation(p, q) : variation(q, p)) / m;

    int peak = 0;
    for (int p = 1; p < n; p++)
      if (profile[p] > profile[peak]) peak = p;
    EXPECT_LE(std::abs(peak - c.step), 2) << "peak at " << peak;
    // Falling away from the boundary on both sides.
    for (int p = 1; p <= peak; p++) EXPECT_LE(profile[p - 1], profile[p] + 1e-4) << p;
    for (int p = peak + 1; p < n; p++) EXPECT_LE(profile[p], profile[p - 1] + 1e-4) << p;
    // Away from the boundary, clearly below the peak.
    for (int p = 0; p < n; p++)
      if (std::abs(p - c.step) > 4) {
        EXPECT_LT(profile[p], c.farBelowPeak * profile[peak]) << p;
      }
    // Nothing comes close to the spread of the whole field (half the jump).
    for (int i = 0; i < variation.size(); i++) EXPECT_LT(variation[i], 0.5f * std::fabs(c.b - c.a) + 1e-3f);
  }
}

// The map against the reference written from its steps, bit for bit, on
// flows with motion edges, smooth variation, noise and flat parts (where the
// clamp of a slightly negative variance decides).
TEST(LocalFlowVariationTest, EqualsTheReferenceBitForBit) {
  struct Case {
    const char* name;
    int W, H;
    std::function<void(int x, int y, float& u, float& v)> field;
  };
  const Case cases[] = {
      {"block over a ramp", 64, 48,
       [](int x, int y, float& u, float& v) {
         const bool block = x >= 20 && x < 41 && y >= 13 && y < 30;
         u = block ? -2.25f : 0.05f * static_cast<float>(x) - 1.0f;
         v = block ? 1.5f : 0.03f * static_cast<float>(y);
       }},
      {"noise of two amplitudes", 40, 31,
       [](int x, int y, float& u, float& v) {
         const float amplitude = x < 20 ? 0.01f : 0.2f;
         u = 1.0f + amplitude * static_cast<float>(hashNoise(x, y, 0) - 128) / 128.0f;
         v = -0.5f + amplitude * static_cast<float>(hashNoise(x, y, 1) - 128) / 128.0f;
       }},
      {"constant", 24, 16,
       [](int, int, float& u, float& v) {
         u = 2.5f;
         v = -1.25f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useFrameSize(c.W, c.H);
    CTensor<float> flow(c.W, c.H, 2);
    for (int y = 0; y < c.H; y++)
      for (int x = 0; x < c.W; x++) c.field(x, y, flow(x, y, 0), flow(x, y, 1));
    CMatrix<float> variation;
    computeLocalFlowVariation(flow, variation);
    const CMatrix<float> expected = FlowVariationReference::localFlowVariation(flow, c.W, c.H);
    ASSERT_EQ(variation.xSize(), expected.xSize());
    ASSERT_EQ(variation.ySize(), expected.ySize());
    int differing = 0;
    for (int i = 0; i < expected.size(); i++)
      if (std::memcmp(&variation[i], &expected[i], sizeof(float)) != 0 && differing++ < 5)
        ADD_FAILURE() << "element " << i << ": " << variation[i] << " instead of " << expected[i];
    EXPECT_EQ(differing, 0);
  }
}

// The enlargement cannot shrink: frames smaller than the half-resolution
// map are refused instead of written past.
TEST(LocalFlowVariationTest, FrameSmallerThanTheHalfResolutionMapIsRefused) {
  useFrameSize(10, 40);
  CTensor<float> flow = constantFlow(40, 40, 1.0f, 1.0f);
  CMatrix<float> variation;
  EXPECT_THROW(computeLocalFlowVariation(flow, variation), ETensorIncompatibleSize);
}

}  // namespace local_flow_variation_test
