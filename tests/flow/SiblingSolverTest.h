// Fixtures shared by the tests of the variational flow solvers, the live
// one and its siblings.
#ifndef TESTS_FLOW_SIBLINGSOLVERTEST_H
#define TESTS_FLOW_SIBLINGSOLVERTEST_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

namespace SiblingSolverTest {

// Smooth texture sampled at (x - sx, y - sy); the channels differ in phase,
// so a pair (texture(0, 0), texture(sx, sy)) moves by (sx, sy).
inline CTensor<float> texture(int w, int h, int channels, double sx = 0.0, double sy = 0.0) {
  CTensor<float> image(w, h, channels);
  for (int c = 0; c < channels; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const double px = x - sx, py = y - sy;
        image(x, y, c) = static_cast<float>(128.0 + 50.0 * std::sin(0.35 * px + 0.9 * c) * std::cos(0.28 * py) +
                                             30.0 * std::sin(0.21 * px + 0.31 * py + 0.5 * c));
      }
  return image;
}

// FNV-1a over the bit patterns of the floats: the stored checksums of the
// regression tests.
inline uint64_t hashBits(const CTensor<float>& tensor) {
  uint64_t hash = 1469598103934665603ull;
  for (int i = 0; i < tensor.size(); i++) {
    uint32_t bits;
    std::memcpy(&bits, &tensor.data()[i], sizeof bits);
    for (int b = 0; b < 4; b++) {
      hash ^= (bits >> (8 * b)) & 0xffu;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Largest |flow - (u, v)| over the pixels at least `margin` from the border.
inline float interiorError(const CTensor<float>& flow, float u, float v, int margin) {
  float worst = 0.0f;
  for (int y = margin; y < flow.ySize() - margin; y++)
    for (int x = margin; x < flow.xSize() - margin; x++)
      worst = std::max(worst, std::max(std::fabs(flow(x, y, 0) - u), std::fabs(flow(x, y, 1) - v)));
  return worst;
}

}  // namespace SiblingSolverTest

#endif
