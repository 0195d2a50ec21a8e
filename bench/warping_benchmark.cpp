// One COpticFlow::warpingGeometric call, single-threaded, on a textured
// colour pair at 640 x 480 and at 320 x 240, with the live road's parameters
// and a sparse field of matches.
#include <benchmark/benchmark.h>

#include <cmath>

#include "flow/COpticFlow.h"

namespace {

// Smooth texture with finer detail; the second frame is the first under a
// displacement of about a pixel that varies across the image.
CTensor<float> frame(int w, int h, bool second) {
  CTensor<float> image(w, h, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double px = x, py = y;
        if (second) {
          px -= 1.2 + 0.002 * y;
          py -= -0.7 + 0.001 * x;
        }
        image(x, y, c) = static_cast<float>(120.0 + 60.0 * std::sin(0.05 * px + 0.7 * c) * std::cos(0.04 * py) +
                                             25.0 * std::sin(0.3 * px - 0.2 * py + c) +
                                             10.0 * std::cos(0.9 * px + 0.7 * py));
      }
  return image;
}

void BM_WarpingGeometric(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const CTensor<float> image1 = frame(w, h, false);
  const CTensor<float> image2 = frame(w, h, true);
  CTensor<float> matchU(w, h, 1, 0.0f), matchV(w, h, 1, 0.0f), matchWeight(w, h, 1, 0.0f);
  for (int y = 4; y < h; y += 8)
    for (int x = 4; x < w; x += 8) {
      matchU(x, y, 0) = 1.2f + 0.002f * y;
      matchV(x, y, 0) = -0.7f + 0.001f * x;
      matchWeight(x, y, 0) = 0.5f;
    }
  CTensor<float> flow;
  for (auto _ : state) {
    COpticFlow::warpingGeometric(image1, image2, flow, matchU, matchV, matchWeight, nullptr, 0.0f, 100.0f, 400.0f,
                                 5.0f, 0.0f, 0.95f, 3, 5, 1.85f, 1.0f);
    benchmark::DoNotOptimize(flow.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_WarpingGeometric)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
