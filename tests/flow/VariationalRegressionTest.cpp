// Keeps the variational solver's output bit for bit as it was before any
// speed work: stored hashes of the float bits of the flow on fixed inputs,
// on every instruction-set path the machine runs. A changed hash means a
// changed result, however small; the solver's sums and sweeps must keep
// their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "flow/COpticFlow.h"
#include "tests/CpuPaths.h"
#include "tests/flow/SiblingSolverTest.h"

namespace variational_regression_test {

using SiblingSolverTest::hashBits;

// Smooth texture plus a finer pattern, displaced by a field that varies over
// the image, so that the solved flow is not constant.
CTensor<float> pairImage(int w, int h, int channels, bool second) {
  CTensor<float> image(w, h, channels);
  for (int c = 0; c < channels; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double px = x, py = y;
        if (second) {
          px -= 0.8 + 0.03 * y;
          py -= -0.5 + 0.02 * x;
        }
        image(x, y, c) = static_cast<float>(120.0 + 60.0 * std::sin(0.3 * px + 0.7 * c) * std::cos(0.25 * py) +
                                             25.0 * std::sin(0.9 * px - 0.6 * py + c) +
                                             10.0 * std::cos(1.7 * px + 1.3 * py));
      }
  return image;
}

void sparseMatches(int w, int h, int layers, CTensor<float>& mu, CTensor<float>& mv, CTensor<float>& mw) {
  mu.setSize(w, h, layers);
  mv.setSize(w, h, layers);
  mw.setSize(w, h, layers);
  mu.fill(0.0f);
  mv.fill(0.0f);
  mw.fill(0.0f);
  for (int l = 0; l < layers; l++)
    for (int y = 1 + l; y < h; y += 5)
      for (int x = 2; x < w; x += 6) {
        mu(x, y, l) = 0.8f + 0.03f * y + 0.5f * l;
        mv(x, y, l) = -0.5f + 0.02f * x;
        mw(x, y, l) = 0.25f + 0.125f * ((x + y) % 5);
      }
}

TEST(VariationalRegression, DriverOutputIsBitIdentical) {
  struct Case {
    int w, h, channels;
    float sigma, epsilon;
    bool withConfidence;
    uint64_t expected;
  };
  const Case cases[] = {
      {41, 33, 3, 0.0f, 0.0f, false, 0x446c0c6fc68e20e0ull},  // the live road's parameters
      {37, 22, 1, 0.8f, 0.5f, true, 0x8193b124084b0689ull},   // pre-smoothing and a confidence map
  };
  for (NCpu::Path path : supportedCpuPaths()) {
    NCpu::ForcePath force(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(cpuPathName(path));
      const CTensor<float> a = pairImage(c.w, c.h, c.channels, false);
      const CTensor<float> b = pairImage(c.w, c.h, c.channels, true);
      CTensor<float> mu, mv, mw;
      sparseMatches(c.w, c.h, 1, mu, mv, mw);
      CMatrix<float> confidence(c.w, c.h);
      for (int i = 0; i < confidence.size(); i++) confidence[i] = 0.1f * (i % 11);
      CTensor<float> flow;
      COpticFlow::warpingGeometric(a, b, flow, mu, mv, mw, c.withConfidence ? &confidence : nullptr, c.sigma, 100.0f,
                                   400.0f, 5.0f, c.epsilon, 0.95f, 3, 5, 1.85f, 1.0f);
      // A hash of a broken result is no regression guard.
      float largest = 0.0f;
      for (int i = 0; i < flow.size(); i++) largest = std::max(largest, std::fabs(flow[i]));
      EXPECT_LT(largest, 5.0f);
      EXPECT_EQ(hashBits(flow), c.expected) << c.w << " x " << c.h << ": 0x" << std::hex << hashBits(flow);
    }
  }
}

TEST(VariationalRegression, LevelSolverOutputIsBitIdentical) {
  // Narrow and tiny levels exercise every border case of the sweeps.
  struct Case {
    int w, h;
    uint64_t expected;
  };
  const Case cases[] = {
      {3, 3, 0x4a78e465df7560e6ull},  {3, 9, 0xee2ec266023c8456ull},  {10, 3, 0x9710a53a66e29e72ull},
      {5, 4, 0x99f1c825a6ed7801ull}, {17, 6, 0xa739cb53ac79053bull}, {12, 13, 0xeb60857b6481ebd3ull},
  };
  for (NCpu::Path path : supportedCpuPaths()) {
    NCpu::ForcePath force(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(cpuPathName(path));
      CTensor<float> a = pairImage(c.w, c.h, 2, false);
      CTensor<float> b = pairImage(c.w, c.h, 2, true);
      CTensor<float> mu, mv, mw;
      sparseMatches(c.w, c.h, 2, mu, mv, mw);
      CMatrix<float> mask(c.w, c.h, 1.0f);
      mask(c.w - 1, 0) = 0.0f;
      mask(0, c.h - 1) = 0.0f;
      CTensor<float> flow(c.w, c.h, 2);
      for (int i = 0; i < flow.size(); i++) flow[i] = 0.05f * ((i * 7) % 13) - 0.3f;
      COpticFlow::nonlinearIteration(a, b, mask, mu, mv, mw, flow, nullptr, 100.0f, 400.0f, 4.0f, 0.0f, 2, 3, 1.85f,
                                     1.0f);
      EXPECT_EQ(hashBits(flow), c.expected) << c.w << " x " << c.h << ": 0x" << std::hex << hashBits(flow);
    }
  }
}

}  // namespace variational_regression_test
