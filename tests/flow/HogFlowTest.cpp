// Flow of a frame pair: identical frames, a large shift of a textured crop,
// and frames without anything in common.
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/NFilter.h"

namespace {

const int kBins = 15;

float noise(int x, int y, int channel, std::uint32_t salt) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(channel) * 83492791u ^ salt;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 255u);
}

// A width x height window at (left, top) of a large smoothed noise picture,
// prepared as the pipeline prepares frames (smoothing 0.8, clamped).
CTensor<float> crop(int width, int height, int left, int top, std::uint32_t salt, float low = 0, float high = 255) {
  const int size = 160;
  CTensor<float> big(size, size, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) big(x, y, k) = noise(x / 2, y / 2, k, salt);
  NFilter::recursiveSmoothX(big, 1.5f);
  NFilter::recursiveSmoothY(big, 1.5f);
  CTensor<float> image(width, height, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) image(x, y, k) = low + (high - low) / 255.0f * big(x + left, y + top, k);
  NFilter::recursiveSmoothX(image, 0.8f);
  NFilter::recursiveSmoothY(image, 0.8f);
  for (int i = 0; i < image.size(); i++) image[i] = std::min(255.0f, std::max(0.0f, image[i]));
  return image;
}

struct Frame {
  CTensor<float> image, hog;
  CMatrix<float> energy;
};

Frame describe(const CTensor<float>& image) {
  Frame f{image, {}, {}};
  CMatching::computeHOG(f.image, f.hog);
  f.energy.setSize(image.xSize(), image.ySize());
  f.energy.fill(0.0f);
  const int plane = image.xSize() * image.ySize();
  for (int b = 0; b < kBins; b++)
    for (int i = 0; i < plane; i++) f.energy[i] += f.hog[b * plane + i];
  return f;
}

void flowOf(const Frame& f1, const Frame& f2, CTensor<float>& forward, CTensor<float>& backward) {
  CMatching::hogFlow(f1.image, f2.image, f1.hog, f2.hog, nullptr, f1.energy, f2.energy, forward, backward);
}

void expectSize(const CTensor<float>& flow, int w, int h) {
  EXPECT_EQ(flow.xSize(), w);
  EXPECT_EQ(flow.ySize(), h);
  EXPECT_EQ(flow.zSize(), 2);
}

TEST(HogFlow, IdenticalFramesGiveExactlyZeroFlowBothWays) {
  // 12 x 10 and 16 x 16 have no dense grid point; 17 x 20 has one column.
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {17, 20}, {16, 16}, {12, 10}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    const Frame f = describe(crop(s.w, s.h, 10, 10, 1));
    CTensor<float> forward, backward;
    flowOf(f, f, forward, backward);
    expectSize(forward, s.w, s.h);
    expectSize(backward, s.w, s.h);
    for (int i = 0; i < forward.size(); i++) {
      ASSERT_EQ(forward[i], 0.0f) << i;
      ASSERT_EQ(backward[i], 0.0f) << i;
    }
  }
}

TEST(HogFlow, LargeShiftOfATexturedCrop) {
  const int w = 96, h = 72;
  const int sx = 25, sy = 3;
  // The second frame is cut (sx, sy) up-left of the first: its content has
  // moved by (sx, sy).
  const Frame f1 = describe(crop(w, h, 40, 40, 2));
  const Frame f2 = describe(crop(w, h, 40 - sx, 40 - sy, 2));
  CTensor<float> forward, backward;
  flowOf(f1, f2, forward, backward);
  expectSize(forward, w, h);
  expectSize(backward, w, h);

  // Interior of the part seen in both frames, in each frame's coordinates.
  auto check = [&](const CTensor<float>& flow, int x0, int x1, int y0, int y1, float u, float v) {
    int count = 0, close = 0;
    double error = 0.0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        const double e = std::hypot(flow(x, y, 0) - u, flow(x, y, 1) - v);
        error += e;
        close += e < 1.0 ? 1 : 0;
        count++;
      }
    EXPECT_LT(error / count, 0.5);
    EXPECT_GT(close, 0.9 * count);
  };
  {
    SCOPED_TRACE("forward");
    check(forward, 10, w - sx - 10, 10, h - sy - 10, sx, sy);
  }
  {
    SCOPED_TRACE("backward");
    check(backward, sx + 10, w - 10, sy + 10, h - 10, -sx, -sy);
  }
}

TEST(HogFlow, UnrelatedFramesStillGiveAFlowWithoutMatches) {
  const int w = 96, h = 72;
  const Frame f1 = describe(crop(w, h, 0, 0, 3, 0, 60));
  const Frame f2 = describe(crop(w, h, 0, 0, 4, 190, 255));
  CTensor<float> forward, backward;
  flowOf(f1, f2, forward, backward);
  expectSize(forward, w, h);
  expectSize(backward, w, h);
  for (int i = 0; i < forward.size(); i++) {
    ASSERT_TRUE(std::isfinite(forward[i])) << i;
    ASSERT_TRUE(std::isfinite(backward[i])) << i;
  }
}

}  // namespace
