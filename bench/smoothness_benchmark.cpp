// The smoothness weights of the variational solver (COpticFlow::diffusivity)
// on the finest level of a 640 x 480 pair and on a middle one, with and
// without a confidence plane, on each supported instruction-set path. Only
// the class's public members and the list of paths are used, so the same
// file also builds against an older tree that has that list for a
// before/after comparison.
#include <benchmark/benchmark.h>

#include "flow/COpticFlow.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CpuFeatures.h"
#include "tests/CpuPaths.h"
#include "tests/HashNoise.h"

namespace {

// Level sizes of the 0.95 pyramid: level 1 and level 14.
const int kLevels[][2] = {{608, 456}, {313, 235}};

// range(0): the NCpu::Path; range(1): the level; range(2): 1 with a
// confidence plane.
void BM_SmoothnessWeights(benchmark::State& state) {
  const NCpu::Path path = static_cast<NCpu::Path>(state.range(0));
  if (!NCpu::supports(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  NCpu::ForcePath forced(path);
  const int w = kLevels[state.range(1)][0], h = kLevels[state.range(1)][1];
  CTensor<float> flow(w, h, 2), increment(w, h, 2);
  for (int z = 0; z < 2; z++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        flow(x, y, z) = static_cast<float>(blockNoise(x, y, z, 3)) / 32.0f;
        increment(x, y, z) = static_cast<float>(hashNoise(x, y, z, 4)) / 512.0f - 0.25f;
      }
  CMatrix<float> confidence(w, h), dx(w, h), dy(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) confidence(x, y) = static_cast<float>(hashNoise(x, y, 5)) / 256.0f;
  CMatrix<float>* conf = state.range(2) != 0 ? &confidence : nullptr;
  for (auto _ : state) {
    COpticFlow::diffusivity(flow, increment, dx, dy, conf, 0.3f);
    benchmark::DoNotOptimize(dx.data());
    benchmark::DoNotOptimize(dy.data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_SmoothnessWeights)->ArgsProduct({cpuPathNumbers(), {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
