// CMatching::hogFlow, forward and backward, single-threaded, on a 640 x 480
// textured pair with a large displacement: the background moves by (6, 2),
// a 200 x 160 block by (40, -15). BM_HogFlow times the pair; BM_PairStages
// runs it again with the stage clocks on (FlowStages.h) and reports each
// stage's milliseconds ("<stage>_ms") and share of the pair ("<stage>_%").
// The matching stages alone (motion search, dense matching) follow.
// BM_PairRunCold runs the whole program on the same pair stored as a clip,
// each time in a fresh process that computes the flow: the warm timings
// above reuse memory their earlier iterations faulted in, a user's run
// does not. Both also run at 640 x 360 and 1920 x 1080, the same scene
// (the block and the motions keep their size in pixels), for the cost per
// pixel ("us_per_pixel") at two scales.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/CMatching.h"
#include "flow/FlowStages.h"
#include "numeric/NFilter.h"
#include "tests/flow/FlowTestSupport.h"

namespace {

const int kWidth = 640;
const int kHeight = 480;

// Frame t (0 or 1) of 2 x 2 noise blocks smoothed, prepared as the pipeline
// prepares frames.
CTensor<float> frame(int t, int width = kWidth, int height = kHeight) {
  const int blockX = 220 + 40 * t, blockY = 180 - 15 * t;
  CTensor<float> image(width, height, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        const bool block = x >= blockX && x < blockX + 200 && y >= blockY && y < blockY + 160;
        image(x, y, k) = block ? blockNoise(x - blockX, y - blockY, k, 77) : blockNoise(x - 6 * t, y - 2 * t, k, 13);
      }
  NFilter::recursiveSmoothX(image, 1.5f);
  NFilter::recursiveSmoothY(image, 1.5f);
  prepareAsThePipeline(image);
  return image;
}

struct Pair {
  CTensor<float> image1, image2, hog1, hog2;
  CMatrix<float> energy1, energy2;
  CMatrix<float> corners;  // corner strength of image1, rho 2.5
  float meanCorner = 0.0f;
};

// The pair at width x height, made once.
const Pair& pair(int width = kWidth, int height = kHeight) {
  static std::map<std::pair<int, int>, Pair> pairs;
  auto found = pairs.find({width, height});
  if (found != pairs.end()) return found->second;
  Pair& q = pairs[{width, height}];
  {
    q.image1 = frame(0, width, height);
    q.image2 = frame(1, width, height);
    CMatching::computeHOG(q.image1, q.hog1);
    CMatching::computeHOG(q.image2, q.hog2);
    q.energy1 = energyOf(q.hog1);
    q.energy2 = energyOf(q.hog2);
    CMatching::computeCorners(q.image1, q.corners, 2.5f);
    float sum = 0.0f;
    for (int i = 0; i < q.corners.size(); i++) sum += q.corners[i];
    q.meanCorner = sum / static_cast<float>(q.corners.size());
  }
  return q;
}

void BM_HogFlow(benchmark::State& state) {
  const Pair& p = pair();
  CTensor<float> forward, backward;
  for (auto _ : state) {
    CMatching::hogFlow(p.image1, p.image2, p.hog1, p.hog2, nullptr, p.energy1, p.energy2, forward, backward);
    benchmark::DoNotOptimize(forward.data());
    benchmark::DoNotOptimize(backward.data());
  }
}

// Arguments: the pair's width and height.
void BM_PairStages(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Pair& p = pair(width, height);
  CTensor<float> forward, backward;
  double seconds[NFlowStages::STAGES] = {};
  double total = 0.0;
  for (auto _ : state) {
    NFlowStages::start();
    CMatching::hogFlow(p.image1, p.image2, p.hog1, p.hog2, nullptr, p.energy1, p.energy2, forward, backward);
    NFlowStages::stop();
    for (int s = 0; s < NFlowStages::STAGES; s++) {
      seconds[s] += NFlowStages::clock().seconds[s];
      total += NFlowStages::clock().seconds[s];
    }
    benchmark::DoNotOptimize(forward.data());
  }
  for (int s = 1; s < NFlowStages::STAGES; s++) {
    const std::string name = NFlowStages::name(static_cast<NFlowStages::Stage>(s));
    state.counters[name + "_ms"] = 1000.0 * seconds[s] / static_cast<double>(state.iterations());
    state.counters[name + "_%"] = 100.0 * seconds[s] / total;
  }
  state.counters["us_per_pixel"] = 1e6 * total / static_cast<double>(state.iterations()) / (width * height);
}

void BM_FindMotions(benchmark::State& state) {
  const Pair& p = pair();
  int dxMin, dyMin, dxMax, dyMax;
  CMatrix<bool> mask;
  for (auto _ : state) {
    CMatching::findMotions(p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, p.corners, p.meanCorner, dxMin,
                           dyMin, dxMax, dyMax, mask);
    benchmark::DoNotOptimize(mask.data());
  }
  int admitted = 0;
  for (int i = 0; i < mask.size(); i++) admitted += mask[i] ? 1 : 0;
  state.counters["dxMin"] = dxMin;
  state.counters["dxMax"] = dxMax;
  state.counters["dyMin"] = dyMin;
  state.counters["dyMax"] = dyMax;
  state.counters["admitted"] = admitted;
}

// The dense matching of the driver on the motion search's range: forward
// (argument 0) from the grid of image1, backward (1) from the grid of image2
// with the range and mask reflected.
void BM_DenseMatching(benchmark::State& state) {
  const Pair& p = pair();
  const bool backward = state.range(0) == 1;
  int dxMin, dyMin, dxMax, dyMax;
  CMatrix<bool> mask;
  CMatching::findMotions(p.image1, p.image2, p.hog1, p.hog2, p.energy1, p.energy2, p.corners, p.meanCorner, dxMin,
                         dyMin, dxMax, dyMax, mask);
  CMatrix<float> corners = p.corners;
  float meanCorner = p.meanCorner;
  if (backward) {
    CMatching::computeCorners(p.image2, corners, 2.5f);
    float sum = 0.0f;
    for (int i = 0; i < corners.size(); i++) sum += corners[i];
    meanCorner = sum / static_cast<float>(corners.size());
    CMatrix<bool> reflected(mask.xSize(), mask.ySize());
    for (int b = 0; b < mask.ySize(); b++)
      for (int a = 0; a < mask.xSize(); a++) reflected(a, b) = mask(mask.xSize() - 1 - a, mask.ySize() - 1 - b);
    mask = reflected;
    const int xMin = dxMin, yMin = dyMin;
    dxMin = -dxMax;
    dyMin = -dyMax;
    dxMax = -xMin;
    dyMax = -yMin;
  }
  const CTensor<float>& from = backward ? p.image2 : p.image1;
  const CTensor<float>& to = backward ? p.image1 : p.image2;
  const CTensor<float>& hogFrom = backward ? p.hog2 : p.hog1;
  const CTensor<float>& hogTo = backward ? p.hog1 : p.hog2;
  const CMatrix<float>& energyFrom = backward ? p.energy2 : p.energy1;
  const CMatrix<float>& energyTo = backward ? p.energy1 : p.energy2;
  std::vector<CMatch> grid;
  int accepted = 0;
  for (auto _ : state) {
    grid.clear();
    for (int y = 8; y < kHeight - 8; y += 4)
      for (int x = 8; x < kWidth - 8; x += 4)
        if (!(0.125 * static_cast<double>(meanCorner) > static_cast<double>(corners(x, y))))
          grid.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
    CMatching::hogMatching(grid, from, to, hogFrom, hogTo, energyFrom, energyTo, dxMin, dyMin, dxMax, dyMax, mask);
    accepted = 0;
    for (const CMatch& m : grid) accepted += m.rejected ? 0 : 1;
  }
  state.counters["points"] = static_cast<double>(grid.size());
  state.counters["accepted"] = accepted;
}

// A clip of the pair at width x height in a fresh directory, removed at the
// end.
struct PairClip {
  PairClip(int width, int height) {
    char name[] = "/tmp/motionseg-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    dir = name;
    frame(0, width, height).writeToPPM((dir + "/f0.ppm").c_str());
    frame(1, width, height).writeToPPM((dir + "/f1.ppm").c_str());
    std::ofstream(dir + "/clip.zsq") << "2 0\nf0.ppm\nf1.ppm\n";
  }
  ~PairClip() { std::filesystem::remove_all(dir); }
  std::string dir;
};

// motionseg clip.zsq 0 2 8 0.5 in a child process, from exec to exit; the
// stored flow of the previous run is removed first (untimed), so that every
// run computes it. Counters: the child's processor time (user + system),
// its peak memory and its page faults. Arguments: the pair's width and
// height.
void BM_PairRunCold(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const PairClip clip(width, height);
  const std::string list = clip.dir + "/clip.zsq";
  double cpu = 0.0, faults = 0.0, peakKb = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(clip.dir + "/MulticutResults");
    state.ResumeTiming();
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(MOTIONSEG_BINARY, MOTIONSEG_BINARY, list.c_str(), "0", "2", "8", "0.5", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the pair run failed");
      break;
    }
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    faults += static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    peakKb = std::max(peakKb, static_cast<double>(usage.ru_maxrss));
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / runs;
  state.counters["page_faults"] = faults / runs;
  state.counters["max_rss_kb"] = peakKb;
  state.counters["cpu_us_per_pixel"] = 1e6 * cpu / runs / (width * height);
}

BENCHMARK(BM_HogFlow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PairStages)
    ->Args({kWidth, kHeight})
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_PairRunCold)
    ->Args({kWidth, kHeight})
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_FindMotions)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_DenseMatching)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
