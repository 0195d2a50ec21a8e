// Which instruction-set path an optimised kernel takes. The build targets
// plain x86-64 (SSE2); wider paths are compiled per function with
// __attribute__((target(...))) and chosen here at run time from what the
// processor reports. Every path gives the bits of the baseline path, so the
// choice changes only the speed; tests force each supported path in turn and
// compare it with the baseline.
#ifndef NUMERIC_CPUFEATURES_H
#define NUMERIC_CPUFEATURES_H

namespace NCpu {

// Ordered from narrowest to widest. No path uses fused multiply-add, which
// rounds once where the baseline rounds twice.
enum class Path { Baseline, Avx2, Avx512 };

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
