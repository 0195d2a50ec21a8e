// Bit-for-bit equality of floats and of float arrays, the comparison of
// every result that must not change: -0 differs from +0, and a NaN equals
// only a NaN of the same bits. Arrays must have the same extents too.
#ifndef TESTS_SAMEBITS_H
#define TESTS_SAMEBITS_H

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"
#include "numeric/CVector.h"

// n floats at a and at b (none read for n = 0, where either may be null).
inline bool sameBits(const float* a, const float* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, sizeof(float) * n) == 0;
}

inline bool sameBits(float a, float b) { return sameBits(&a, &b, 1); }

inline bool sameBits(const CVector<float>& a, const CVector<float>& b) {
  return a.size() == b.size() && sameBits(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

inline bool sameBits(const CMatrix<float>& a, const CMatrix<float>& b) {
  return a.xSize() == b.xSize() && a.ySize() == b.ySize() &&
         sameBits(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

inline bool sameBits(const CTensor<float>& a, const CTensor<float>& b) {
  return a.xSize() == b.xSize() && a.ySize() == b.ySize() && a.zSize() == b.zSize() &&
         sameBits(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

inline bool sameBits(const CTensor4D<float>& a, const CTensor4D<float>& b) {
  return a.xSize() == b.xSize() && a.ySize() == b.ySize() && a.zSize() == b.zSize() && a.wSize() == b.wSize() &&
         sameBits(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

// Equal bits, or NaN on both sides: for kernels fed NaNs and opposite
// infinities, where which NaN a sum gives depends on the operand order the
// compiler picks for an addition, which C++ leaves open, so only NaN-ness
// is compared.
inline bool sameValue(float a, float b) {
  return std::memcmp(&a, &b, sizeof(float)) == 0 || (std::isnan(a) && std::isnan(b));
}

inline bool sameValues(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (!sameValue(a[i], b[i])) return false;
  return true;
}

#endif
