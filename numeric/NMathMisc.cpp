// Small integer, angle and rounding functions.
#include "numeric/NMath.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

// pi and 2 pi as floats (2 pi = 6.2831855 exactly doubles Pi).
constexpr float kTwoPi = 2.0f * NMath::Pi;

// The integer functions wrap on overflow by design; unsigned arithmetic gives
// the wrap without signed-overflow UB.
inline int wrapped(unsigned value) { return static_cast<int>(value); }

}  // namespace

int NMath::faculty(int n) {
  unsigned product = 1;
  for (int i = 2; i <= n; i++) product *= static_cast<unsigned>(i);
  return wrapped(product);
}

int NMath::binCoeff(int n, int k) {
  // The reflection k -> n - k in 64 bits: for a negative n it could leave the
  // int range, and a wrapped value would send the loop round for ever.
  std::int64_t kk = k;
  while (kk > n / 2) kk = static_cast<std::int64_t>(n) - kk;
  if (kk <= 0) return 1;
  k = static_cast<int>(kk);
  // Here 0 < k <= n / 2, so every factor n - i is positive.
  unsigned product = 1;
  for (int i = 0; i < k; i++) product *= static_cast<unsigned>(n - i);
  int result = wrapped(product);
  for (int i = 2; i <= k; i++) result /= i;
  return result;
}

float NMath::tangent(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  if (dy > 0.0f) {
    if (dx == 0.0f) return Pi * 0.5f;
    if (dx > 0.0f) return std::atan(dy / dx);
    return static_cast<float>(std::atan(static_cast<double>(dy / dx)) + static_cast<double>(Pi));
  }
  if (dx == 0.0f) return -Pi * 0.5f;
  if (dx > 0.0f) return std::atan(dy / dx);
  return static_cast<float>(std::atan(static_cast<double>(dy / dx)) - static_cast<double>(Pi));
}

float NMath::absAngleDifference(float a, float b) {
  float d = a - b;
  if (d < 0.0f) d = -d;
  if (d > Pi) d = kTwoPi - d;
  return d;
}

float NMath::angleDifference(float a, float b) {
  const float d = a - b;
  if (d > Pi) return d - kTwoPi;
  if (d < -Pi) return d + kTwoPi;
  return d;
}

float NMath::angleSum(float a, float b) {
  const float d = a + b;
  if (d > Pi) return d - kTwoPi;
  if (d < -Pi) return d + kTwoPi;
  return d;
}

int NMath::round(float x) {
  const float down = std::floor(x);
  const float up = std::ceil(x);
  const float chosen = x - down < 0.5f ? down : up;
  // Tested as floats before converting: NaN or a value outside int has no
  // int to become.
  if (!(chosen >= -2147483648.0f && chosen < 2147483648.0f))
    throw std::out_of_range("NMath::round: value is NaN or outside the int range");
  return static_cast<int>(chosen);
}
