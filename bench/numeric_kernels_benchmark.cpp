// The numeric kernels on the flow's road, on 640 x 480 float planes: the
// correlation with the five-tap and three-tap derivatives along x and y, the
// area reduction of a full-resolution plane to a fine, a middle and the
// coarsest pyramid level, the weighted reduction of a sparse match layer
// and the bilinear enlargement of a flow field by one pyramid step.
//
// The first group calls the array members and NFilter::filter as every
// caller does, so the same file also builds against an older tree for a
// before/after comparison. Where the tree has the list of run-time paths
// (NCPU_PATHS), the second group times the plain forms and each supported
// path of the kernels themselves.
#include <benchmark/benchmark.h>

#include <vector>

#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"
#include "tests/HashNoise.h"

#if __has_include("numeric/CpuFeatures.h")
#include "numeric/CpuFeatures.h"
#endif
#ifdef NCPU_PATHS
#define KERNEL_PATHS 1
#include "numeric/Resample.h"
#include "numeric/ResampleKernels.h"
#include "tests/CpuPaths.h"
#endif

namespace {

const int kWidth = 640;
const int kHeight = 480;

CMatrix<float> plane() {
  CMatrix<float> m(kWidth, kHeight);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) m(x, y) = static_cast<float>(blockNoise(x, y, 0, 5));
  return m;
}

// Match weights on a grid every 4 pixels, as the dense matching leaves them.
CMatrix<float> matchWeights() {
  CMatrix<float> m(kWidth, kHeight, 0.0f);
  for (int y = 8; y < kHeight - 8; y += 4)
    for (int x = 8; x < kWidth - 8; x += 4)
      if (hashNoise(x, y, 1) < 200) m(x, y) = 0.25f + static_cast<float>(hashNoise(x, y, 2)) / 512.0f;
  return m;
}

// Level sizes of the 0.95 pyramid: level 1, level 14 and the coarsest, 67.
const int kLevels[][2] = {{608, 456}, {313, 235}, {21, 16}};

// range(0): mask taps (3 or 5); range(1): 0 along x, 1 along y.
void BM_Filter(benchmark::State& state) {
  const CMatrix<float> source = plane();
  CMatrix<float> dest(kWidth, kHeight);
  CDerivative<float> mask(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (state.range(1) == 0) NFilter::filter(source, dest, mask, 1);
    else NFilter::filter(source, dest, 1, mask);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * source.size());
}
BENCHMARK(BM_Filter)->Args({5, 0})->Args({5, 1})->Args({3, 0})->Args({3, 1})->Unit(benchmark::kMicrosecond);

// The reduction as the pyramid ran it before the const-source form: a copy
// of the full-resolution plane, reduced in place. range(0): the level.
void BM_DownsampleCopy(benchmark::State& state) {
  const CMatrix<float> source = plane();
  const int* level = kLevels[state.range(0)];
  for (auto _ : state) {
    CMatrix<float> m(source);
    m.downsample(level[0], level[1]);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_DownsampleCopy)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_DownsampleWeightedCopy(benchmark::State& state) {
  const CMatrix<float> weights = matchWeights();
  const int* level = kLevels[state.range(0)];
  for (auto _ : state) {
    CMatrix<float> m(weights);
    m.downsample(level[0], level[1], weights);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_DownsampleWeightedCopy)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A flow field carried from level 2 (578 x 434) to level 1.
void BM_UpsampleBilinear(benchmark::State& state) {
  CTensor<float> coarse(578, 434, 2);
  for (int i = 0; i < coarse.size(); i++) coarse[i] = static_cast<float>(hashNoise(i, 0, 3)) / 16.0f;
  for (auto _ : state) {
    CTensor<float> flow(coarse);
    flow.upsampleBilinear(kLevels[0][0], kLevels[0][1]);
    benchmark::DoNotOptimize(flow.data());
  }
}
BENCHMARK(BM_UpsampleBilinear)->Unit(benchmark::kMicrosecond);

#ifdef KERNEL_PATHS

// range(0) of the path benchmarks: -1 the plain form, else the NCpu::Path.
bool choosePath(benchmark::State& state) {
  const int path = static_cast<int>(state.range(0));
  if (path >= 0 && !NCpu::supports(static_cast<NCpu::Path>(path))) {
    state.SkipWithError("path not supported here");
    return false;
  }
  return true;
}

// range(1): mask taps; range(2): 0 along x, 1 along y.
void BM_CorrelatePath(benchmark::State& state) {
  if (!choosePath(state)) return;
  const CMatrix<float> source = plane();
  CMatrix<float> dest(kWidth, kHeight);
  CDerivative<float> mask(static_cast<int>(state.range(1)));
  const bool alongX = state.range(2) == 0;
  const int outer = alongX ? kHeight : 1, inner = alongX ? 1 : kWidth, n = alongX ? kWidth : kHeight;
  const int path = static_cast<int>(state.range(0));
  NCpu::ForcePath forced(path < 0 ? NCpu::Path::Baseline : static_cast<NCpu::Path>(path));
  for (auto _ : state) {
    if (path < 0) NFilter::detail::correlatePlain(source.data(), dest.data(), outer, n, inner, mask);
    else NFilter::detail::correlate(source.data(), dest.data(), outer, n, inner, mask);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * source.size());
}
BENCHMARK(BM_CorrelatePath)
    ->ArgsProduct({cpuPathNumbers({-1}), {5, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The x walk of the reduction, the one that reads the full-resolution
// plane; range(1): the level.
void BM_AreaWalkXPath(benchmark::State& state) {
  if (!choosePath(state)) return;
  const CMatrix<float> source = plane();
  const int m = kLevels[state.range(1)][0];
  std::vector<float> dest(static_cast<size_t>(m) * kHeight);
  NResample::Workspace workspace;
  const int path = static_cast<int>(state.range(0));
  NCpu::ForcePath forced(path < 0 ? NCpu::Path::Baseline : static_cast<NCpu::Path>(path));
  for (auto _ : state) {
    if (path < 0) {
      std::fill(dest.begin(), dest.end(), 0.0f);
      NResample::detail::areaWalkPlain(source.data(), dest.data(), kHeight, kWidth, m, 1, true);
    } else {
      NResample::detail::areaWalk(source.data(), dest.data(), kHeight, kWidth, m, 1, true, false, 1.0f, workspace);
    }
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * source.size());
}
BENCHMARK(BM_AreaWalkXPath)->ArgsProduct({cpuPathNumbers({-1}), {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// One plane of the flow carried from level 2 to level 1.
void BM_ResizePath(benchmark::State& state) {
  if (!choosePath(state)) return;
  std::vector<float> coarse(578 * 434);
  for (size_t i = 0; i < coarse.size(); i++) coarse[i] = static_cast<float>(hashNoise(static_cast<int>(i), 0, 3)) / 16.0f;
  std::vector<float> dest(static_cast<size_t>(kLevels[0][0]) * kLevels[0][1]);
  const int path = static_cast<int>(state.range(0));
  NCpu::ForcePath forced(path < 0 ? NCpu::Path::Baseline : static_cast<NCpu::Path>(path));
  for (auto _ : state) {
    if (path < 0) NResample::detail::resizePlain(coarse.data(), 578, 434, dest.data(), kLevels[0][0], kLevels[0][1]);
    else NResample::detail::resize(coarse.data(), 578, 434, dest.data(), kLevels[0][0], kLevels[0][1]);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * dest.size());
}
BENCHMARK(BM_ResizePath)->ArgsProduct({cpuPathNumbers({-1})})->Unit(benchmark::kMicrosecond);

// The whole reduction from the const plane, as the pyramid runs it now.
void BM_DownsampleConst(benchmark::State& state) {
  const CMatrix<float> source = plane();
  const int* level = kLevels[state.range(0)];
  CMatrix<float> dest;
  NResample::Workspace workspace;
  for (auto _ : state) {
    NResample::downsample(source, dest, level[0], level[1], workspace);
    benchmark::DoNotOptimize(dest.data());
  }
}
BENCHMARK(BM_DownsampleConst)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_DownsampleWeightedConst(benchmark::State& state) {
  const CMatrix<float> weights = matchWeights();
  const int* level = kLevels[state.range(0)];
  CMatrix<float> dest;
  NResample::Workspace workspace;
  for (auto _ : state) {
    NResample::downsample(weights, dest, level[0], level[1], weights, workspace);
    benchmark::DoNotOptimize(dest.data());
  }
}
BENCHMARK(BM_DownsampleWeightedConst)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
