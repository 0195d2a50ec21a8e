// The instruction-set paths this machine can run, for the tests that run
// every optimised path against the baseline (numeric/CpuFeatures.h).
#ifndef TESTS_CPUPATHS_H
#define TESTS_CPUPATHS_H

#include <vector>

#include "numeric/CpuFeatures.h"

inline std::vector<NCpu::Path> supportedCpuPaths() {
  std::vector<NCpu::Path> paths;
  for (NCpu::Path p : {NCpu::Path::Baseline, NCpu::Path::Avx2, NCpu::Path::Avx512})
    if (NCpu::supports(p)) paths.push_back(p);
  return paths;
}

inline const char* cpuPathName(NCpu::Path path) {
  switch (path) {
    case NCpu::Path::Baseline:
      return "baseline";
    case NCpu::Path::Avx2:
      return "AVX2";
    case NCpu::Path::Avx512:
      return "AVX-512";
  }
  return "?";
}

// The floats in one vector of the path's instruction set: the lanes its own
// kernels are compiled for.
inline int cpuPathLanes(NCpu::Path path) {
  switch (path) {
    case NCpu::Path::Baseline:
      return 4;  // SSE2
    case NCpu::Path::Avx2:
      return 8;
    case NCpu::Path::Avx512:
      return 16;
  }
  return 0;
}

#endif
