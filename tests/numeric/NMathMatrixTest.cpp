// Matrix products, the double inverse, Euler rotations and the twist of a
// rigid body motion.
#include "numeric/NMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/Errors.h"
#include "tests/numeric/NumericTestSupport.h"

namespace n_math_matrix_test {

// Rotation by theta about the unit axis w (Rodrigues), as rows.
std::vector<std::vector<double>> rotation(const double w[3], double theta) {
  const double s = std::sin(theta), c = std::cos(theta), k = 1.0 - c;
  return {{c + w[0] * w[0] * k, w[0] * w[1] * k - w[2] * s, w[0] * w[2] * k + w[1] * s},
          {w[1] * w[0] * k + w[2] * s, c + w[1] * w[1] * k, w[1] * w[2] * k - w[0] * s},
          {w[2] * w[0] * k - w[1] * s, w[2] * w[1] * k + w[0] * s, c + w[2] * w[2] * k}};
}

TEST(NMathMatrix, ProductsByHand) {
  // 3 x 2 (xSize 2, ySize 3) times 2 x 4 is 3 x 4.
  const auto a = fromRows<float>({{1, 2}, {3, 4}, {5, 6}});
  const auto b = fromRows<float>({{1, 0, 2, -1}, {0, 1, 3, 1}});
  const auto expected = fromRows<float>({{1, 2, 8, 1}, {3, 4, 18, 1}, {5, 6, 28, 1}});
  CMatrix<float> p = a * b;
  ASSERT_EQ(p.xSize(), 4);
  ASSERT_EQ(p.ySize(), 3);
  for (int i = 0; i < 12; i++) EXPECT_EQ(p[i], expected[i]);

  CMatrix<float> inPlace(a);
  inPlace *= b;
  ASSERT_EQ(inPlace.xSize(), 4);
  ASSERT_EQ(inPlace.ySize(), 3);
  for (int i = 0; i < 12; i++) EXPECT_EQ(inPlace[i], expected[i]);

  const auto ad = fromRows<double>({{1, 2}, {3, 4}, {5, 6}});
  const auto bd = fromRows<double>({{1, 0, 2, -1}, {0, 1, 3, 1}});
  CMatrix<double> pd = ad * bd;
  for (int i = 0; i < 12; i++) EXPECT_EQ(pd[i], double(expected[i]));

  // A square matrix times itself in place.
  auto square = fromRows<double>({{1, 2}, {3, 4}});
  square *= square;
  const std::vector<double> squared = {7, 10, 15, 22};
  for (int i = 0; i < 4; i++) EXPECT_EQ(square[i], squared[i]);
}

// Every element sums from 0 in ascending order: 1 + 1e8 loses the 1 before
// -1e8 cancels, which another order would keep.
TEST(NMathMatrix, ProductSumOrder) {
  const auto row = fromRows<float>({{1.0f, 1e8f, -1e8f}});
  const auto ones = fromRows<float>({{1.0f}, {1.0f}, {1.0f}});
  CMatrix<float> p = row * ones;
  EXPECT_EQ(p[0], 0.0f);
  const auto reversed = fromRows<float>({{-1e8f, 1e8f, 1.0f}});
  EXPECT_EQ((reversed * ones)[0], 1.0f);
}

TEST(NMathMatrix, ProductSizesRefused) {
  const CMatrix<float> a(2, 3, 1.0f), b(3, 3, 1.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { CMatrix<float> p = a * b; }),
            "Exception EIncompatibleMatrices: M1 = 2x3  M2 = 3x3\n");
  CMatrix<double> ad(2, 3, 1.0), bd(3, 3, 1.0);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { ad *= bd; }),
            "Exception EIncompatibleMatrices: M1 = 2x3  M2 = 3x3\n");
  EXPECT_EQ(ad.xSize(), 2);
  EXPECT_EQ(ad.ySize(), 3);
  for (int i = 0; i < 6; i++) EXPECT_EQ(ad[i], 1.0);
}

TEST(NMathMatrix, InverseByHand) {
  // The exchange matrix needs a row exchange at the first pivot and is its
  // own inverse.
  auto exchange = fromRows<double>({{0, 1}, {1, 0}});
  exchange.inv();
  EXPECT_EQ(exchange(0, 0), 0.0);
  EXPECT_EQ(exchange(1, 0), 1.0);
  EXPECT_EQ(exchange(0, 1), 1.0);
  EXPECT_EQ(exchange(1, 1), 0.0);

  // A singular matrix stops at the second pivot as far as it got.
  auto singular = fromRows<double>({{1, 2}, {2, 4}});
  singular.inv();
  const std::vector<double> partial = {0.5, -2.0, 0.5, 0.0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(singular[i], partial[i]);

  auto general = fromRows<double>({{1, 2}, {3, 4}});
  general.inv();
  const std::vector<double> inverse = {-2.0, 1.0, 1.5, -0.5};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(general[i], inverse[i], 1e-15);

  CMatrix<double> wide(3, 4, 1.0);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { wide.inv(); }), "Exception ENonquadarticMatrix: M = 3x4\n");
  EXPECT_EQ(wide(2, 3), 1.0);
}

// Random matrices, with small leading elements so that pivoting reorders
// rows: A^-1 A = I.
TEST(NMathMatrix, InverseOfRandomMatrices) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (int n = 1; n <= 7; n++) {
    CMatrix<double> a(n, n);
    for (int i = 0; i < n * n; i++) a[i] = value(rng);
    a(0, 0) = 1e-3;
    CMatrix<double> inverse(a);
    inverse.inv();
    CMatrix<double> product = inverse * a;
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) EXPECT_NEAR(product(x, y), x == y ? 1.0 : 0.0, 1e-9) << "n = " << n;
  }
}

TEST(NMathMatrix, EulerAngles) {
  CMatrix<float> r;
  NMath::eulerAngles(0, 0, 0, r);
  ASSERT_EQ(r.xSize(), 4);
  ASSERT_EQ(r.ySize(), 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(r(x, y), x == y ? 1.0f : 0.0f);

  // One axis at a time gives that axis's rotation.
  const float t = 0.3f, s = std::sin(t), c = std::cos(t);
  NMath::eulerAngles(t, 0, 0, r);
  EXPECT_EQ(r(1, 1), c);
  EXPECT_EQ(r(2, 1), -s);
  EXPECT_EQ(r(1, 2), s);
  NMath::eulerAngles(0, t, 0, r);
  EXPECT_EQ(r(2, 0), s);
  EXPECT_EQ(r(0, 2), -s);
  NMath::eulerAngles(0, 0, t, r);
  EXPECT_EQ(r(1, 0), -s);
  EXPECT_EQ(r(0, 1), s);

  // All three: Rz(c) Ry(b) Rx(a), orthonormal with the homogeneous row and
  // column untouched.
  const float a = 0.4f, b = -1.1f, g = 2.0f;
  NMath::eulerAngles(a, b, g, r);
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g),
               sg = std::sin(g);
  const double expected[3][3] = {{cg * cb, cg * sb * sa - sg * ca, cg * sb * ca + sg * sa},
                                 {sg * cb, sg * sb * sa + cg * ca, sg * sb * ca - cg * sa},
                                 {-sb, cb * sa, cb * ca}};
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 3; x++) EXPECT_NEAR(r(x, y), expected[y][x], 1e-6);
    EXPECT_EQ(r(3, y), 0.0f);
    EXPECT_EQ(r(y, 3), 0.0f);
  }
  EXPECT_EQ(r(3, 3), 1.0f);
}

TEST(NMathMatrix, TwistOfSimpleMotions) {
  CVector<float> twist(2);
  auto identity = fromRows<float>({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  NMath::RBM2Twist(twist, identity);
  ASSERT_EQ(twist.size(), 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(twist[i], 0.0f);

  auto shift = fromRows<float>({{1, 0, 0, 0.5f}, {0, 1, 0, -2}, {0, 0, 1, 3}, {0, 0, 0, 1}});
  NMath::RBM2Twist(twist, shift);
  const std::vector<float> shiftTwist = {0.5f, -2, 3, 0, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(twist[i], shiftTwist[i]);

  auto quarter = fromRows<float>({{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  NMath::RBM2Twist(twist, quarter);
  for (int i = 0; i < 5; i++) EXPECT_EQ(twist[i], 0.0f);
  EXPECT_EQ(twist[5], NMath::Pi / 2);
}

// A motion made from a known twist (v, w) and angle theta comes back as
// (theta v, theta w): R = exp(theta w^), t = (I - R)(w x v) + theta w w^T v.
TEST(NMathMatrix, TwistRoundTrip) {
  struct Case {
    double w[3], v[3], theta;
  };
  const double r3 = 1.0 / std::sqrt(3.0);
  const std::vector<Case> cases = {
      {{0, 0, 1}, {1, 2, 0.5}, 0.7}, {{r3, r3, r3}, {-1, 0.3, 2}, 1.9}, {{0.6, 0, -0.8}, {0, 0, 0}, 2.5}};
  for (const Case& c : cases) {
    const auto r = rotation(c.w, c.theta);
    const double cross[3] = {c.w[1] * c.v[2] - c.w[2] * c.v[1], c.w[2] * c.v[0] - c.w[0] * c.v[2],
                             c.w[0] * c.v[1] - c.w[1] * c.v[0]};
    const double wv = c.w[0] * c.v[0] + c.w[1] * c.v[1] + c.w[2] * c.v[2];
    CMatrix<float> m(4, 4, 0.0f);
    for (int y = 0; y < 3; y++) {
      double t = c.theta * c.w[y] * wv;
      for (int x = 0; x < 3; x++) {
        m(x, y) = static_cast<float>(r[y][x]);
        t += ((x == y ? 1.0 : 0.0) - r[y][x]) * cross[x];
      }
      m(3, y) = static_cast<float>(t);
    }
    m(3, 3) = 1.0f;
    CVector<float> twist;
    NMath::RBM2Twist(twist, m);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(twist[i], c.theta * c.v[i], 2e-5) << "theta " << c.theta;
      EXPECT_NEAR(twist[3 + i], c.theta * c.w[i], 2e-6) << "theta " << c.theta;
    }
  }
}

TEST(NMathMatrix, TwistNeedsFourByFour) {
  CVector<float> twist(3);
  twist.fill(8.0f);
  CMatrix<float> m(3, 3, 0.0f);
  EXPECT_THROW(NMath::RBM2Twist(twist, m), std::invalid_argument);
  ASSERT_EQ(twist.size(), 3);
  EXPECT_EQ(twist[0], 8.0f);
}

}  // namespace n_math_matrix_test
