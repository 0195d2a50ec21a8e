// Flow of a frame pair: identical frames, a large shift of a textured crop,
// three bands moving apart (the backward mask), and frames without anything
// in common.
#include "flow/CMatching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "flow/FramePairFlow.h"
#include "numeric/NFilter.h"
#include "tests/SameBits.h"
#include "tests/flow/FlowTestSupport.h"

namespace hog_flow_test {

// A width x height window at (left, top) of a large smoothed noise picture,
// prepared as the pipeline prepares frames.
CTensor<float> crop(int width, int height, int left, int top, std::uint32_t salt, float low = 0, float high = 255) {
  const int size = 160;
  CTensor<float> big(size, size, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) big(x, y, k) = blockNoise(x, y, k, salt);
  NFilter::recursiveSmoothX(big, 1.5f);
  NFilter::recursiveSmoothY(big, 1.5f);
  CTensor<float> image(width, height, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) image(x, y, k) = low + (high - low) / 255.0f * big(x + left, y + top, k);
  prepareAsThePipeline(image);
  return image;
}

void flowOf(const HogFrame& f1, const HogFrame& f2, CTensor<float>& forward, CTensor<float>& backward) {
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
    const HogFrame f = describe(crop(s.w, s.h, 10, 10, 1));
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
  const HogFrame f1 = describe(crop(w, h, 40, 40, 2));
  const HogFrame f2 = describe(crop(w, h, 40 - sx, 40 - sy, 2));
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

// Three bands of their own texture moving by (0, 0), (20, 0) and (20, 16):
// the forward mask admits three squares in an L, which is not symmetric
// under the point reflection, so a backward mask reflected wrongly (or not
// at all) shuts out one band's backward matches and its large motion.
TEST(HogFlow, BackwardMatchesUseThePointReflectedMask) {
  const int w = 120, h = 112;
  const int dx[3] = {0, 20, 20}, dy[3] = {0, 0, 16};
  const int top[3] = {0, 32, 64};  // first row of each band in the first frame
  CTensor<float> texture[3];
  for (int r = 0; r < 3; r++) texture[r] = crop(160, 160, 0, 0, 5 + r);
  CTensor<float> image1(w, h, 3), image2(w, h, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int r = y < top[1] ? 0 : y < top[2] ? 1 : 2;
        image1(x, y, k) = texture[r](x + 30, y + 20, k);
        // Band 2's content lies 16 rows lower in the second frame; the rows
        // above it show a part of its texture that the first frame lacks.
        image2(x, y, k) = texture[r](x - dx[r] + 30, y - dy[r] + 20, k);
      }
  const HogFrame f1 = describe(image1), f2 = describe(image2);
  CTensor<float> forward, backward;
  flowOf(f1, f2, forward, backward);

  // Mean distance to the band's motion over the interior of the band
  // (rows [y0, y1) and the columns seen in both frames).
  auto error = [](const CTensor<float>& flow, int y0, int y1, int x0, int x1, float u, float v) {
    double sum = 0.0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) sum += std::hypot(flow(x, y, 0) - u, flow(x, y, 1) - v);
    return sum / ((y1 - y0) * (x1 - x0));
  };
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE("band " + std::to_string(r));
    const int y0 = top[r] + 10, y1 = (r == 2 ? h - dy[r] : top[r + 1]) - 10;
    EXPECT_LT(error(forward, y0, y1, 10, w - dx[r] - 10, dx[r], dy[r]), 1.0);
    EXPECT_LT(error(backward, y0 + dy[r], y1 + dy[r], 10 + dx[r], w - 10, -dx[r], -dy[r]), 1.0);
  }
}

TEST(HogFlow, UnrelatedFramesStillGiveAFlowWithoutMatches) {
  const int w = 96, h = 72;
  const HogFrame f1 = describe(crop(w, h, 0, 0, 3, 0, 60));
  const HogFrame f2 = describe(crop(w, h, 0, 0, 4, 190, 255));
  CTensor<float> forward, backward;
  flowOf(f1, f2, forward, backward);
  expectSize(forward, w, h);
  expectSize(backward, w, h);
  for (int i = 0; i < forward.size(); i++) {
    ASSERT_TRUE(std::isfinite(forward[i])) << i;
    ASSERT_TRUE(std::isfinite(backward[i])) << i;
  }
}

// The pipeline's form, which frees the histograms and energies of a frame
// whose last pair this is as soon as the matching is done with them: the
// flow of CMatching::hogFlow bit for bit, the given-up arrays empty and the
// others untouched, for each choice of frames.
TEST(HogFlow, HistogramsGivenUpToThePairLeaveItsFlowAsItIs) {
  const int w = 96, h = 72;
  const HogFrame f1 = describe(crop(w, h, 40, 40, 2));
  const HogFrame f2 = describe(crop(w, h, 15, 37, 2));
  CTensor<float> forward, backward;
  flowOf(f1, f2, forward, backward);
  for (int given = 0; given < 4; given++) {
    SCOPED_TRACE(given);
    HogFrame g1 = f1, g2 = f2;
    const bool first = (given & 1) != 0, second = (given & 2) != 0;
    NFramePairFlow::Spent spent1, spent2;
    if (first) spent1 = {&g1.hog, &g1.energy};
    if (second) spent2 = {&g2.hog, &g2.energy};
    CTensor<float> forward2, backward2;
    NFramePairFlow::hogFlow(g1.image, g2.image, g1.hog, g2.hog, nullptr, g1.energy, g2.energy, forward2, backward2,
                            spent1, spent2);
    EXPECT_TRUE(sameBits(forward2, forward));
    EXPECT_TRUE(sameBits(backward2, backward));
    const HogFrame* kept[] = {&f1, &f2};
    const HogFrame* after[] = {&g1, &g2};
    for (int f = 0; f < 2; f++) {
      if (f == 0 ? first : second) {
        EXPECT_EQ(after[f]->hog.size(), 0);
        EXPECT_EQ(after[f]->energy.size(), 0);
      } else {
        EXPECT_TRUE(sameBits(after[f]->hog, kept[f]->hog));
        EXPECT_TRUE(sameBits(after[f]->energy, kept[f]->energy));
      }
      EXPECT_TRUE(sameBits(after[f]->image, kept[f]->image));
    }
  }
}

}  // namespace hog_flow_test
