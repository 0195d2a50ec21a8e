// Keeps the sibling solvers' outputs bit for bit as they were before their
// shared pieces (warp, robust data tensors, matching sums, carrying the
// flow to a level) were given one home with the live solver: stored hashes
// of the float bits on fixed inputs. A changed hash means a changed result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow/COpticFlow.h"
#include "tests/CpuPaths.h"
#include "tests/HashNoise.h"
#include "tests/flow/SiblingSolverTest.h"

namespace sibling_solver_regression_test {

using SiblingSolverTest::hashBits;

// The smooth texture with a few grey levels of hash noise.
CTensor<float> frame(int w, int h, int channels, double sx, double sy, uint32_t salt) {
  CTensor<float> image = SiblingSolverTest::texture(w, h, channels, sx, sy);
  for (int c = 0; c < channels; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) image(x, y, c) += 0.03f * static_cast<float>(hashNoise(x, y, c, salt) - 128);
  return image;
}

struct Case {
  std::string what;
  std::function<CTensor<float>()> run;
  uint64_t expected;
};

TEST(SiblingRegression, OutputsAreBitIdentical) {
  const int w = 37, h = 29;
  // A shift of several pixels, so that the warped levels have pixels that
  // leave the image.
  const CTensor<float> a = frame(w, h, 3, 0.0, 0.0, 1), b = frame(w, h, 3, 2.6, -1.7, 2);
  CMatrix<float> confidence(w, h);
  for (int i = 0; i < confidence.size(); i++) confidence[i] = static_cast<float>(hashNoise(i, 7, 0, 3)) / 255.0f;
  CTensor<float> start(w, h, 2);
  for (int i = 0; i < start.size(); i++) start[i] = 0.004f * static_cast<float>(hashNoise(i, 9, 0, 4) - 128);
  CTensor<float> mu(w, h, 2, 0.0f), mv(w, h, 2, 0.0f), mw(w, h, 2, 0.0f);
  for (int l = 0; l < 2; l++)
    for (int y = 1 + l; y < h; y += 4)
      for (int x = 2; x < w; x += 5) {
        mu(x, y, l) = 2.6f + 0.5f * l;
        mv(x, y, l) = -1.7f;
        mw(x, y, l) = 0.25f + 0.125f * ((x + y) % 5);
      }
  CMatrix<float> mask(w, h, 1.0f);
  for (int i = 0; i < mask.size(); i += 7) mask[i] = 0.0f;

  const std::vector<Case> cases = {
      {"warpingLinear with confidence",
       [&] {
         CTensor<float> i1(a), i2(b), flow(start);
         COpticFlow::warpingLinear(i1, i2, confidence, flow, 0.8f, 20.0f, 5.0f, 0.9f, 20, 1.9f);
         return flow;
       },
       0xc9af3d05b7b8ad74ull},
      {"warpingLinear",
       [&] {
         CTensor<float> i1(a), i2(b), flow;
         COpticFlow::warpingLinear(i1, i2, flow, 0.0f, 20.0f, 0.0f, 0.9f, 20, 1.9f);
         return flow;
       },
       0xb238f1cf374526a1ull},
      {"warpingNonlinear",
       [&] {
         CTensor<float> i1(a), i2(b), flow;
         COpticFlow::warpingNonlinear(i1, i2, flow, nullptr, 0.0f, 30.0f, 5.0f, 0.0f, 0.9f, 3, 5, 1.85f);
         return flow;
       },
       0x1b2a0fbe4a7a485full},
      {"warpingNonlinear with confidence",
       [&] {
         CTensor<float> i1(a), i2(b), flow(start);
         COpticFlow::warpingNonlinear(i1, i2, flow, &confidence, 1.0f, 30.0f, 5.0f, 0.5f, 0.9f, 2, 4, 1.85f);
         return flow;
       },
       0xbaac9d22c327568dull},
      {"nonlinearAnisotropic",
       [&] {
         CTensor<float> i1(a), i2(b), flow(start);
         COpticFlow::nonlinearAnisotropic(i1, i2, mask, mu, mv, mw, flow, nullptr, 30.0f, 400.0f, 5.0f, 0.0f, 3, 5,
                                          1.85f);
         return flow;
       },
       0x856e697003a40bd9ull},
      {"hornSchunck",
       [&] {
         CTensor<float> i1(a), i2(b), flow;
         COpticFlow::hornSchunck(i1, i2, flow, 1.0f, 20.0f, 30, 1.9f);
         return flow;
       },
       0x64b6e32f840171b1ull},
      {"warp",
       [&] {
         CTensor<float> flow(start), result;
         for (int i = 0; i < flow.size(); i++) flow[i] *= 8.0f;
         CMatrix<bool> outside;
         COpticFlow::warp(b, result, outside, flow);
         CTensor<float> both(w, h, 4);
         for (int i = 0; i < 3 * w * h; i++) both[i] = result[i];
         for (int i = 0; i < w * h; i++) both[i + 3 * w * h] = outside[i] ? 1.0f : 0.0f;
         return both;
       },
       0x8968cc714ffdb7d3ull},
  };
  // The anisotropic level's tensors come from the live level's per-path
  // kernels; every path must give the stored bits.
  for (NCpu::Path path : supportedCpuPaths()) {
    NCpu::ForcePath force(path);
    for (const Case& c : cases) {
      const CTensor<float> flow = c.run();
      // A hash of a broken or empty result is no regression guard.
      float largest = 0.0f;
      for (int i = 0; i < flow.size(); i++) largest = std::max(largest, std::fabs(flow[i]));
      EXPECT_GT(largest, 0.1f) << c.what;
      EXPECT_LT(largest, 300.0f) << c.what;
      EXPECT_EQ(hashBits(flow), c.expected) << cpuPathName(path) << ", " << c.what << ": 0x" << std::hex
                                            << hashBits(flow);
    }
  }
}

}  // namespace sibling_solver_regression_test
