// The instruction-set paths this machine can run, for the tests that run
// every optimised path against the baseline (numeric/CpuFeatures.h), and
// the path numbers the benchmarks take.
#ifndef TESTS_CPUPATHS_H
#define TESTS_CPUPATHS_H

#include <cstdint>
#include <vector>

#include "numeric/CpuFeatures.h"
#include "numeric/LaneBackends.h"

inline std::vector<NCpu::Path> supportedCpuPaths() {
  std::vector<NCpu::Path> paths;
  for (NCpu::Path p : NCpu::kPaths)
    if (NCpu::supports(p)) paths.push_back(p);
  return paths;
}

inline const char* cpuPathName(NCpu::Path path) { return NCpu::name(path); }

// The floats in one vector of the path's instruction set: the lanes its own
// kernels are compiled for.
inline int cpuPathLanes(NCpu::Path path) { return NLanes::width(path); }

// Every path's number (NCpu::Path as an integer), for a benchmark's
// argument, after `before` (the plain form's number, say).
inline std::vector<std::int64_t> cpuPathNumbers(std::vector<std::int64_t> before = {}) {
  for (NCpu::Path p : NCpu::kPaths) before.push_back(static_cast<std::int64_t>(p));
  return before;
}

#endif
