// Multicut Kernighan-Lin on a graph shaped like the program's trajectory
// graphs: points scattered over a frame, each joined to its 20 to 40 nearest
// neighbours, with log-odds costs that mostly join points of one moving
// object and mostly cut points of different objects.
#include "tarvix/graph/graph.hxx"
#include "tarvix/graph/multicut/kernighan-lin.hxx"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

struct TrajectoryLikeGraph {
    tarvix::graph::Graph<> graph;
    std::vector<double> costs;  // one per edge, log-odds of the affinity
};

TrajectoryLikeGraph makeGraph(const int side, const int objects, const unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // jittered grid points, as the trajectories' seeds on a sampling grid
    const std::size_t n = static_cast<std::size_t>(side) * side;
    std::vector<double> x(n), y(n);
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            x[j * side + i] = i + 0.8 * (unit(rng) - 0.5);
            y[j * side + i] = j + 0.8 * (unit(rng) - 0.5);
        }
    }
    // each point moves with the object of its nearest centre
    std::vector<double> cx(objects), cy(objects);
    for (int o = 0; o < objects; ++o) {
        cx[o] = side * unit(rng);
        cy[o] = side * unit(rng);
    }
    std::vector<int> object(n);
    for (std::size_t v = 0; v < n; ++v) {
        double best = 1e300;
        for (int o = 0; o < objects; ++o) {
            const double d = (x[v] - cx[o]) * (x[v] - cx[o]) + (y[v] - cy[o]) * (y[v] - cy[o]);
            if (d < best) {
                best = d;
                object[v] = o;
            }
        }
    }

    TrajectoryLikeGraph result;
    result.graph.insertVertices(n);
    const int window = 5;
    std::vector<std::pair<double, std::size_t>> candidates;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const std::size_t v = static_cast<std::size_t>(j) * side + i;
            candidates.clear();
            for (int jj = std::max(0, j - window); jj <= std::min(side - 1, j + window); ++jj) {
                for (int ii = std::max(0, i - window); ii <= std::min(side - 1, i + window); ++ii) {
                    const std::size_t w = static_cast<std::size_t>(jj) * side + ii;
                    if (w != v) {
                        const double d = (x[v] - x[w]) * (x[v] - x[w]) + (y[v] - y[w]) * (y[v] - y[w]);
                        candidates.emplace_back(d, w);
                    }
                }
            }
            const std::size_t k = std::min<std::size_t>(candidates.size(), 20 + rng() % 21);
            std::partial_sort(candidates.begin(), candidates.begin() + k, candidates.end());
            for (std::size_t c = 0; c < k; ++c) {
                const std::size_t w = candidates[c].second;
                const std::size_t before = result.graph.numberOfEdges();
                if (result.graph.insertEdge(v, w) < before) {
                    continue;
                }
                // affinity: high within an object, low across, one in ten noisy
                double p = object[v] == object[w] ? 0.55 + 0.44 * unit(rng) : 0.01 + 0.4 * unit(rng);
                if (unit(rng) < 0.1) {
                    p = unit(rng);
                }
                result.costs.push_back(std::log(std::max(p, 0.001) / std::max(1.0 - p, 0.001)));
            }
        }
    }
    return result;
}

void BM_MulticutKernighanLin(benchmark::State& state) {
    const TrajectoryLikeGraph g = makeGraph(static_cast<int>(state.range(0)), 8, 12345);
    const tarvix::graph::multicut::Settings settings = {160000, 100, 1e-6};

    // The progress table is not what is measured: send it nowhere.
    std::ostringstream sink;
    std::streambuf* const console = std::cout.rdbuf(sink.rdbuf());
    std::vector<char> labels;
    for (auto _ : state) {
        labels.assign(g.graph.numberOfEdges(), 0);
        tarvix::graph::multicut::kernighanLin(settings, g.graph, g.costs, labels, labels, false);
        benchmark::DoNotOptimize(labels.data());
        sink.str("");
    }
    std::cout.rdbuf(console);

    double energy = 0.0;
    std::size_t cut = 0;
    for (std::size_t e = 0; e < labels.size(); ++e) {
        if (labels[e] != 0) {
            energy += g.costs[e];
            ++cut;
        }
    }
    state.counters["vertices"] = static_cast<double>(g.graph.numberOfVertices());
    state.counters["edges"] = static_cast<double>(g.graph.numberOfEdges());
    state.counters["cut_edges"] = static_cast<double>(cut);
    state.counters["energy"] = energy;
}

// 150 x 150 = 22500 and 180 x 180 = 32400 vertices
BENCHMARK(BM_MulticutKernighanLin)->Arg(150)->Arg(180)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
