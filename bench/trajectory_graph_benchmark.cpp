// The trajectory graph and the multicut segmentation on a dense synthetic set
// of trajectories (tens of thousands, hundreds of neighbours each): the graph
// building alone (neighbour lists, batches, affinities, edges) and the whole
// segmentation (graph, sub-graph, multicut, small-segment removal).
#include "segmentation/Globals.h"
#include "segmentation/Segmentation.h"
#include "segmentation/TrajectoryGraph.h"
#include "tests/segmentation/DenseTracks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A ten-frame clip of width x height pixels seeded every `step` pixels.
std::vector<CTrack> denseTracks(const benchmark::State& state) {
  mXSize = static_cast<int>(state.range(0));
  mYSize = static_cast<int>(state.range(1));
  mStep = static_cast<int>(state.range(2));
  mSequenceLength = 10;
  return DenseTracks::makeTracks(mXSize, mYSize, mSequenceLength, mStep);
}

void BM_TrajectoryGraph(benchmark::State& state) {
  const std::vector<CTrack> original = denseTracks(state);
  std::size_t edges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CTrack> tracks = original;
    CVector<char> admitted(static_cast<int>(tracks.size()));
    admitted.fill(1);
    state.ResumeTiming();
    {
      tarvix::graph::Graph<> graph;
      std::vector<double> weights;
      buildGraphForIlp(tracks, admitted, graph, weights, 0.5f);
      edges = graph.numberOfEdges();
      benchmark::DoNotOptimize(weights.data());
    }
  }
  state.counters["tracks"] = static_cast<double>(original.size());
  state.counters["edges"] = static_cast<double>(edges);
}

// The edge count comes from the status line "Computed Graph with ... edges".
void BM_Segmentation(benchmark::State& state) {
  const std::vector<CTrack> original = denseTracks(state);
  const std::string logPath = "/tmp/trajectory_graph_benchmark_status.txt";
  std::ostringstream sink;  // the multicut's progress table is not measured
  std::streambuf* const console = std::cout.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CTrack> tracks = original;
    mStatus.close();
    mStatus.clear();
    mStatus.open(logPath.c_str());
    state.ResumeTiming();
    clustering(tracks, 0.5f);
    benchmark::DoNotOptimize(tracks.data());
  }
  std::cout.rdbuf(console);
  mStatus.close();
  std::ifstream log(logPath.c_str());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::remove(logPath.c_str());
  double edges = 0.0;
  const std::string::size_type at = text.find(" vertices and ");
  if (at != std::string::npos) edges = std::stod(text.substr(at + 14));
  state.counters["tracks"] = static_cast<double>(original.size());
  state.counters["edges"] = edges;
  state.counters["segments"] = static_cast<double>(mRegionNo);
}

// 320 x 240 at step 6 (about 2,800 trajectories) for a quick look, and
// 960 x 540 at step 6 (about 19,000 trajectories, 1,000 to 2,000 neighbours
// each), the size of a real run of a 768 x 576 clip at step 4.
BENCHMARK(BM_TrajectoryGraph)->Args({320, 240, 6})->Args({960, 540, 6})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Segmentation)->Args({320, 240, 6})->Args({960, 540, 6})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
