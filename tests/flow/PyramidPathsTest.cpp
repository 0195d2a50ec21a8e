// The coarse-to-fine solver on every instruction-set path of the numeric
// kernels it runs (the correlations, the pyramid's reductions, the carrying
// of the flow from level to level): on pairs wide and tall enough for whole
// vector blocks and a ragged edge at every level, the flow keeps the bits
// stored from the build before any speed work, whichever path runs; and
// each path takes flow/'s kernels compiled for it.
#include <gtest/gtest.h>

#include <cstdint>

#include "flow/COpticFlow.h"
#include "flow/DescriptorMatchingKernels.h"
#include "flow/RobustDataTermPixels.h"
#include "flow/VariationalLevel.h"
#include "numeric/CpuFeatures.h"
#include "tests/CpuPaths.h"
#include "tests/flow/SiblingSolverTest.h"

namespace pyramid_paths_test {

// A pair moving by (2.5, -1.5) with matches on a grid every 4 pixels, and a
// confidence map, at w x h.
struct PathCase {
  int w, h;
  float sigma;
  bool withConfidence;
};

void solvePair(const PathCase& c, CTensor<float>& flow) {
  const CTensor<float> first = SiblingSolverTest::texture(c.w, c.h, 3);
  const CTensor<float> second = SiblingSolverTest::texture(c.w, c.h, 3, 2.5, -1.5);
  CTensor<float> mu(c.w, c.h, 1, 0.0f), mv(c.w, c.h, 1, 0.0f), mw(c.w, c.h, 1, 0.0f);
  for (int y = 3; y < c.h; y += 4)
    for (int x = 2; x < c.w; x += 4) {
      mu(x, y, 0) = 2.5f + 0.01f * y;
      mv(x, y, 0) = -1.5f + 0.01f * x;
      mw(x, y, 0) = 0.25f + 0.125f * ((x + 2 * y) % 5);
    }
  CMatrix<float> confidence(c.w, c.h);
  for (int i = 0; i < confidence.size(); i++) confidence[i] = 0.05f * (i % 17);
  COpticFlow::warpingGeometric(first, second, flow, mu, mv, mw, c.withConfidence ? &confidence : nullptr, c.sigma,
                               100.0f, 400.0f, 5.0f, c.withConfidence ? 0.5f : 0.0f, 0.95f, 3, 5, 1.85f, 1.0f);
}

TEST(PyramidPaths, FlowIsBitIdenticalOnEveryPath) {
  struct Stored {
    PathCase input;
    uint64_t expected;
  };
  const Stored cases[] = {
      {{97, 75, 0.0f, false}, 0x946fcb4fc1bbfcb4ull},  // the live road's parameters
      {{70, 53, 0.8f, true}, 0x18c49719c48e8f23ull},   // pre-smoothing and a confidence map
  };
  for (NCpu::Path path : supportedCpuPaths()) {
    SCOPED_TRACE(cpuPathName(path));
    NCpu::ForcePath forced(path);
    for (const Stored& c : cases) {
      CTensor<float> flow;
      solvePair(c.input, flow);
      // A hash of a broken result is no regression guard: the pair moves by
      // about (2.5, -1.5).
      EXPECT_NEAR(flow(c.input.w / 2, c.input.h / 2, 0), 2.5f, 0.1f);
      EXPECT_NEAR(flow(c.input.w / 2, c.input.h / 2, 1), -1.5f, 0.1f);
      EXPECT_EQ(SiblingSolverTest::hashBits(flow), c.expected)
          << c.input.w << " x " << c.input.h << ": 0x" << std::hex
          << SiblingSolverTest::hashBits(flow);
    }
  }
}

// Every path gives the baseline's bits, so only the lanes of the table a
// forced path takes tell whether each of flow/'s kernels runs that path's
// own code, not another's (a table pointing at the baseline's, say).
TEST(PyramidPaths, EachPathTakesItsOwnKernels) {
  const struct {
    const char* unit;
    int (*lanes)();
  } units[] = {{"descriptor matching", NDescriptorMatching::detail::kernelLanes},
               {"data term", NRobustDataTerm::kernelLanes},
               {"level solver", NVariationalLevel::kernelLanes}};
  for (NCpu::Path path : supportedCpuPaths()) {
    SCOPED_TRACE(cpuPathName(path));
    NCpu::ForcePath forced(path);
    for (const auto& u : units) EXPECT_EQ(u.lanes(), cpuPathLanes(path)) << u.unit;
  }
}

}  // namespace pyramid_paths_test
