// The per-pixel kernels of the robust data term on every instruction-set
// path against their plain forms (flow/RobustDataTermPixels.h): counts
// around every path's lanes and their tails, planes added to and replaced,
// derivatives with signed zeros, infinities and NaN.
#include "flow/RobustDataTermPixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/CpuPaths.h"
#include "tests/SameBits.h"

namespace data_term_pixels_test {

using NRobustDataTerm::TENSOR_PLANES;

// Returns n values drawn uniformly from [-30, 30) by an mt19937 seeded with seed, so equal seeds
// give equal arrays; when n > 8, four random positions are overwritten with -0, +0, infinity and
// NaN, and two of them may land on the same index.
std::vector<float> values(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-30.0f, 30.0f);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  const float odd[] = {-0.0f, 0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (int k = 0; k < 4 && n > 8; k++) v[rng() % n] = odd[k];
  return v;
}

TEST(DataTermPixels, KernelsMatchPlainForms) {
  // The counts include 0 and sit on and around multiples of 4, 8, 16 and 32, so both the
  // full-width loops and the remainders are run.
  for (int n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 29, 31, 32, 47}) {
    SCOPED_TRACE(testing::Message() << n << " pixels");
    const std::vector<float> a = values(n, 1 + n), b = values(n, 2 + n);
    std::vector<float> expected(n);
    NRobustDataTerm::differencePlain(n, a.data(), b.data(), expected.data());
    std::vector<std::vector<float>> derivatives;
    std::vector<const float*> d;
    for (int k = 0; k < 8; k++) derivatives.push_back(values(n, 10 * n + k));
    for (const auto& v : derivatives) d.push_back(v.data());
    for (bool replace : {false, true}) {
      // Both modes start from the same seed-99 planes; start keeps that state so every path can
      // begin from it again.
      std::vector<float> plain = values(static_cast<size_t>(n) * TENSOR_PLANES, 99);
      const std::vector<float> start = plain;
      std::vector<float*> planes;
      for (int t = 0; t < TENSOR_PLANES; t++) planes.push_back(plain.data() + static_cast<size_t>(t) * n);
      // The plain result is worked out once per mode and is the reference for every path.
      NRobustDataTerm::tensorPixelsPlain(n, d.data(), planes.data(), replace);
      for (NCpu::Path path : supportedCpuPaths()) {
        SCOPED_TRACE(testing::Message() << cpuPathName(path) << (replace ? ", replaced" : ", added"));
        NCpu::ForcePath forced(path);
        // Prefilling with 5 means any entry the kernel does not write shows up as a mismatch.
        std::vector<float> out(n, 5.0f);
        NRobustDataTerm::kernels().difference(n, a.data(), b.data(), out.data());
        EXPECT_TRUE(sameValues(out, expected)) << "difference";
        // A fresh copy for each path is needed because in added mode the kernel accumulates into
        // the planes.
        std::vector<float> tensors = start;
        std::vector<float*> into;
        // The planes lie end to end in one buffer, plane t starting at t * n.
        for (int t = 0; t < TENSOR_PLANES; t++) into.push_back(tensors.data() + static_cast<size_t>(t) * n);
        NRobustDataTerm::kernels().tensorPixels(n, d.data(), into.data(), replace);
        EXPECT_TRUE(sameValues(tensors, plain)) << "tensor entries";
      }
    }
  }
}

}  // namespace data_term_pixels_test
