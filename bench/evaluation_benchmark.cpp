// The evaluation against ground truth (computeError) on one frame of
// samples that each carry a label of their own: its time grows with the
// samples, not with the labels times the samples. Runs in a fresh directory
// under /tmp, removed at the end.
#include "numeric/CTensor.h"
#include "segmentation/ColorCode.h"
#include "segmentation/Evaluation.h"
#include "segmentation/Globals.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void BM_Evaluation(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  const std::filesystem::path dir = "/tmp/evaluation_benchmark_" + std::to_string(getpid());
  std::filesystem::create_directories(dir / "results");
  mInputDir = dir.string() + "/";
  mFilename = "clip";
  mResultDir = mInputDir + "results/";
  mResultFolder = CFolder(mResultDir);
  mStartFrame = 0;
  mSequenceLength = 1;
  mXSize = 64;
  mYSize = 16;
  mRegionNo = 1;
  buildColorCode();
  mInput.setSize(1);
  mInput[0] = mInputDir + "frame000.ppm";
  CTensor<float>(mXSize, mYSize, 3, 100.0f).writeToPPM(mInput[0].c_str());
  {
    // One row of triples, a label per sample, spread over the frame.
    std::ofstream truth(dir / "clip_truth.txt");
    truth << samples << " 1 0\n";
    for (int i = 0; i < samples; i++) truth << i % mXSize << " " << i / mXSize % mYSize << " " << i + 1 << " ";
  }
  std::vector<CTrack> tracks;
  for (auto _ : state) benchmark::DoNotOptimize(computeError(tracks));
  state.SetComplexityN(samples);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Evaluation)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
