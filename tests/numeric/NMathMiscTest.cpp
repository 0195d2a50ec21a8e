// Integer, angle and rounding helpers of NMath.
#include "numeric/NMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace n_math_misc_test {

// Factorial of n <= 0 is 1, and overflow wraps modulo 2^32: 13! = 6227020800, less 4294967296,
// gives 1932053504.
TEST(NMathMisc, IntegerFunctions) {
  struct Fac {
    int n, value;
  };
  // 13! and 17! wrap in 32 bits.
  for (Fac c : std::vector<Fac>{{5, 120}, {0, 1}, {1, 1}, {-3, 1}, {12, 479001600}, {13, 1932053504},
                                {17, -288522240}})
    EXPECT_EQ(NMath::faculty(c.n), c.value) << c.n << "!";

  struct Bin {
    int n, k, value;
  };
  // Swapping k and n - k gives the same value, as (5, 3) and (5, 2) both give 10; k outside 0..n
  // and a negative n give 1.
  for (Bin c : std::vector<Bin>{{5, 3, 10},
                                {5, 2, 10},
                                {4, 0, 1},
                                {4, 4, 1},
                                {10, 5, 252},
                                {7, 1, 7},
                                {7, 6, 7},
                                {4, 6, 1},
                                {4, -1, 1},
                                {-3, 1, 1},
                                {0, 0, 1},
                                {17, 8, 24310},
                                // 30 * 29 * ... * 21 wraps before the divisions.
                                {30, 10, -108}})
    EXPECT_EQ(NMath::binCoeff(c.n, c.k), c.value) << c.n << " over " << c.k;
  // Extreme arguments wrap instead of overflowing.
  EXPECT_EQ(NMath::binCoeff(INT_MIN, INT_MAX), 1);
}

TEST(NMathMisc, Tangent) {
  const float pi = NMath::Pi;
  struct Case {
    float x1, y1, x2, y2, angle;
  };
  // The angle runs from the first point to the second and lies in [-pi, pi): straight left is -pi,
  // not pi, and coinciding points give -pi/2. In the last case dx = -sqrt(3) and dy = 1, so the
  // angle is 150 degrees, 5pi/6.
  const std::vector<Case> cases = {
      {0, 0, -1, 0, -pi},           {0, 0, 0, 0, -pi / 2},       {0, 0, 0, 1, pi / 2},
      {0, 0, 0, -2, -pi / 2},       {0, 0, 1, 1, pi / 4},        {0, 0, 1, -1, -pi / 4},
      {0, 0, -1, 1, 3 * pi / 4},    {0, 0, -1, -1, -3 * pi / 4}, {2, 3, 3, 3, 0},
      {1, 1, 1 - 1.7320508f, 2, 5 * pi / 6},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(NMath::tangent(c.x1, c.y1, c.x2, c.y2), c.angle)
        << "(" << c.x1 << ", " << c.y1 << ") to (" << c.x2 << ", " << c.y2 << ")";
  // The half-turn ends are the float pi itself.
  EXPECT_EQ(NMath::tangent(0, 0, -1, 0), -pi);
  EXPECT_EQ(NMath::tangent(0, 0, 0, 1), pi / 2);
  EXPECT_EQ(NMath::tangent(0, 0, 0, 0), -pi / 2);
}

TEST(NMathMisc, AngleArithmetic) {
  // This is the float nearest 2 pi. A difference or sum beyond pi is shifted by it once: 3 - (-3)
  // = 6 becomes 6 - 6.2831855, about -0.283, and the absolute form keeps only its size.
  const float twoPi = 6.2831855f;
  EXPECT_EQ(NMath::angleDifference(3, -3), 6.0f - twoPi);
  EXPECT_EQ(NMath::absAngleDifference(3, -3), twoPi - 6.0f);
  EXPECT_EQ(NMath::absAngleDifference(-3, 3), twoPi - 6.0f);
  EXPECT_EQ(NMath::angleDifference(-3, 3), twoPi - 6.0f);
  EXPECT_EQ(NMath::angleDifference(1, 0.25f), 0.75f);
  EXPECT_EQ(NMath::absAngleDifference(0.25f, 1), 0.75f);
  EXPECT_EQ(NMath::angleSum(3, 3), 6.0f - twoPi);
  EXPECT_EQ(NMath::angleSum(-3, -3), twoPi - 6.0f);
  EXPECT_EQ(NMath::angleSum(1, 2), 3.0f);
  // One wrap only.
  EXPECT_EQ(NMath::angleDifference(10, 0), 10.0f - twoPi);
  // -10 plus 2 pi is about -3.717, still below -pi, and is left there.
  EXPECT_EQ(NMath::angleSum(-10, 0), twoPi - 10.0f);
  // pi itself is not wrapped.
  EXPECT_EQ(NMath::angleDifference(NMath::Pi, 0), NMath::Pi);
  EXPECT_EQ(NMath::absAngleDifference(-NMath::Pi, 0), NMath::Pi);
}

TEST(NMathMisc, Round) {
  struct Case {
    float x;
    int value;
  };
  // Halves round up toward positive infinity, so -2.5 gives -2 and 2.5 gives 3. The ends are
  // INT_MIN, exact in float, and 2147483520, the largest float below 2^31; 2^31 itself is refused
  // below.
  for (Case c : std::vector<Case>{{-0.5f, 0},
                                  {1.49f, 1},
                                  {2.5f, 3},
                                  {-2.5f, -2},
                                  {-2.51f, -3},
                                  {0.49999997f, 0},
                                  {7.0f, 7},
                                  {-7.0f, -7},
                                  {-2147483648.0f, INT_MIN},
                                  {2147483520.0f, 2147483520}})
    EXPECT_EQ(NMath::round(c.x), c.value) << c.x;
  // No int to become: refused rather than converted.
  for (float x : {std::numeric_limits<float>::quiet_NaN(), 2147483648.0f, 3e9f, -3e9f,
                  std::numeric_limits<float>::infinity()})
    EXPECT_THROW(NMath::round(x), std::out_of_range) << x;
}

}  // namespace n_math_misc_test
