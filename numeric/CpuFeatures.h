// Which instruction-set path an optimised kernel takes. The build targets
// plain x86-64 (SSE2); the kernels are compiled once per path for its
// instruction set (numeric/ForEachPath.inc) and chosen here at run time
// from what the processor reports. Every path gives the bits of the
// baseline path, so the choice changes only the speed; tests force each
// supported path in turn and compare it with the baseline.
#ifndef NUMERIC_CPUFEATURES_H
#define NUMERIC_CPUFEATURES_H

// The paths, narrowest first, one entry each: X(P, space, Backend, name,
// SETS), where
// - P names the path in NCpu::Path;
// - space is the namespace of the path's copy of a fragment of kernels
//   (numeric/ForEachPath.inc);
// - Backend is the path's lanes, NLanes::Backend in numeric/LaneBackends.h
//   (their width kWidth, vector F, Mask and the operations on them);
// - name is what tests and benchmarks call the path;
// - SETS is the macro below that lists the path's instruction sets in GCC's
//   names, F("set") for each when given F: its code is compiled for them
//   (NLANES_BEGIN in numeric/VectorLanes.h) and supports() asks the
//   processor for every one.
// Everything that depends on the paths expands this list: a new path is an
// entry here, its SETS and its backend. No path uses fused multiply-add,
// which rounds once where the baseline rounds twice.
#define NCPU_PATHS(X)                                   \
  X(Baseline, baseline, Sse2, "baseline", NCPU_SETS_SSE2) \
  X(Avx2, avx2, Avx2, "AVX2", NCPU_SETS_AVX2)             \
  X(Avx512, avx512, Avx512, "AVX-512", NCPU_SETS_AVX512)

// Plain x86-64 has SSE2: the baseline needs nothing beyond what the build
// targets.
#define NCPU_SETS_SSE2(F)
#define NCPU_SETS_AVX2(F) F("avx2")
#define NCPU_SETS_AVX512(F) F("avx512f") F("avx512dq") F("avx512bw") F("avx512vl")

// The number of paths, also for the preprocessor.
#define NCPU_COUNT_ONE(...) +1
#define NCPU_PATH_COUNT (0 NCPU_PATHS(NCPU_COUNT_ONE))

namespace NCpu {

#define NCPU_ENUMERATOR(P, ...) P,
enum class Path { NCPU_PATHS(NCPU_ENUMERATOR) };
#undef NCPU_ENUMERATOR

constexpr int kPathCount = NCPU_PATH_COUNT;

// Every path, in the order of the list.
#define NCPU_PATH_VALUE(P, ...) Path::P,
constexpr Path kPaths[] = {NCPU_PATHS(NCPU_PATH_VALUE)};
#undef NCPU_PATH_VALUE

inline const char* name(Path path) {
#define NCPU_NAME(P, space, Backend, name, SETS) name,
  static const char* const names[] = {NCPU_PATHS(NCPU_NAME)};
#undef NCPU_NAME
  return names[static_cast<int>(path)];
}

// True when this processor can run the path: it reports every instruction
// set of the path's SETS (none for the baseline, which always runs).
inline bool supports(Path path) {
#define NCPU_AND_REPORTS(set) &&__builtin_cpu_supports(set)
#define NCPU_SUPPORTS(P, space, Backend, name, SETS) \
  case Path::P:                                      \
    return true SETS(NCPU_AND_REPORTS);
  switch (path) { NCPU_PATHS(NCPU_SUPPORTS) }
#undef NCPU_SUPPORTS
#undef NCPU_AND_REPORTS
  return false;
}

namespace detail {
// The path a test forced, or -1 for none. The program is single-threaded.
inline int& forcedPath() {
  static int forced = -1;
  return forced;
}
}  // namespace detail

// The path kernels take: the one a test forced, else the widest supported.
inline Path current() {
  const int forced = detail::forcedPath();
  if (forced >= 0) return static_cast<Path>(forced);
  static const Path widest = [] {
    for (int p = kPathCount - 1; p > 0; p--)
      if (supports(static_cast<Path>(p))) return static_cast<Path>(p);
    return Path::Baseline;
  }();
  return widest;
}

// The one of perPath, which has one value per path in the order of the
// list, that belongs to the current path: each path's compiled form of a
// kernel, for example, so that a caller names what it runs and the choice
// of path is made here alone.
template <class T, int N>
T choose(const T (&perPath)[N]) {
  static_assert(N == kPathCount, "one value per path");
  return perPath[static_cast<int>(current())];
}

// Makes current() return one path while it lives (tests only; the path must
// be supported).
class ForcePath {
 public:
  explicit ForcePath(Path path) : mPrevious(detail::forcedPath()) {
    detail::forcedPath() = static_cast<int>(path);
  }
  ~ForcePath() { detail::forcedPath() = mPrevious; }
  ForcePath(const ForcePath&) = delete;
  ForcePath& operator=(const ForcePath&) = delete;

 private:
  int mPrevious;
};

}  // namespace NCpu

#endif
