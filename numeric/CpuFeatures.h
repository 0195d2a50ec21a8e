// Which instruction-set path an optimised kernel takes. The build targets
// plain x86-64 (SSE2); the kernels are compiled once per path for its
// instruction set (numeric/ForEachPath.inc) and chosen here at run time
// from what the processor reports. Every path gives the bits of the
// baseline path, so the choice changes only the speed; tests force each
// supported path in turn and compare it with the baseline.
#ifndef NUMERIC_CPUFEATURES_H
#define NUMERIC_CPUFEATURES_H

namespace NCpu {

// Ordered from narrowest to widest. No path uses fused multiply-add, which
// rounds once where the baseline rounds twice.
enum class Path { Baseline, Avx2, Avx512 };

// The instruction sets each wide path's code is compiled for (the target of
// the regions in numeric/VectorLanes.h), those supports() tests.
#define NCPU_AVX2_TARGET "avx2"
#define NCPU_AVX512_TARGET "avx512f,avx512dq,avx512bw,avx512vl"

// True when this processor can run the path (Baseline always).
inline bool supports(Path path) {
  switch (path) {
    case Path::Baseline:
      return true;
    case Path::Avx2:
      return __builtin_cpu_supports("avx2");
    case Path::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  }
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
  static const Path widest = supports(Path::Avx512) ? Path::Avx512
                             : supports(Path::Avx2) ? Path::Avx2
                                                    : Path::Baseline;
  return widest;
}

// The one of the three that belongs to the current path: each path's
// compiled form of a kernel, for example, so that a caller names what it
// runs and the choice of path is made here alone.
template <class T>
T choose(T baseline, T avx2, T avx512) {
  switch (current()) {
    case Path::Avx512:
      return avx512;
    case Path::Avx2:
      return avx2;
    case Path::Baseline:
      break;
  }
  return baseline;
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
