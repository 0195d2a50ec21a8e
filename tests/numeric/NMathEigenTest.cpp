// Jacobi eigen-decomposition, its inverse step and the regularised inverse.
#include "numeric/NMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/Errors.h"
#include "tests/numeric/NumericTestSupport.h"

namespace n_math_eigen_test {

CMatrix<float> randomSymmetric(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  CMatrix<float> m(n, n);
  for (int y = 0; y < n; y++)
    for (int x = y; x < n; x++) m(x, y) = m(y, x) = value(rng);
  return m;
}

struct Decomposition {
  CVector<float> values;
  CMatrix<float> vectors;
};

Decomposition decompose(const CMatrix<float>& a, bool sort) {
  Decomposition d{CVector<float>(a.xSize()), CMatrix<float>(a.xSize(), a.xSize())};
  NMath::PATransformation(a, d.values, d.vectors, sort);
  return d;
}

// Diagonal inputs run no sweep: the diagonal as it is, or sorted by
// magnitude with the rows of V following.
TEST(NMathEigen, DiagonalNeedsNoSweep) {
  CMatrix<float> a = fromRows({{3, 0, 0}, {0, -5, 0}, {0, 0, 1}});
  Decomposition plain = decompose(a, false);
  Decomposition sorted = decompose(a, true);
  const std::vector<float> plainValues = {3, -5, 1}, sortedValues = {-5, 3, 1};
  const std::vector<std::vector<float>> sortedRows = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(plain.values[i], plainValues[i]);
    EXPECT_EQ(sorted.values[i], sortedValues[i]);
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(plain.vectors(x, i), x == i ? 1.0f : 0.0f);
      EXPECT_EQ(sorted.vectors(x, i), sortedRows[i][x]);
    }
  }

  // Off-diagonal elements below 1e-8 count as zero; a 1 x 1 is its element.
  Decomposition tiny = decompose(fromRows({{1, 5e-9f}, {5e-9f, 1}}), false);
  EXPECT_EQ(tiny.values[0], 1.0f);
  EXPECT_EQ(tiny.values[1], 1.0f);
  EXPECT_EQ(tiny.vectors(0, 0), 1.0f);
  EXPECT_EQ(tiny.vectors(1, 0), 0.0f);
  Decomposition one = decompose(fromRows({{-7.5f}}), true);
  EXPECT_EQ(one.values[0], -7.5f);
  EXPECT_EQ(one.vectors(0, 0), 1.0f);
}

// Equal diagonal elements give the 45-degree rotation.
TEST(NMathEigen, EqualDiagonalTwoByTwo) {
  CMatrix<float> a = fromRows({{2, 1}, {1, 2}});
  const float r = 0.70710678f;
  Decomposition sorted = decompose(a, true);
  EXPECT_EQ(sorted.values[0], 3.0f);
  EXPECT_EQ(sorted.values[1], 1.0f);
  EXPECT_NEAR(sorted.vectors(0, 0), r, 1e-7);
  EXPECT_NEAR(sorted.vectors(1, 0), r, 1e-7);
  EXPECT_NEAR(sorted.vectors(0, 1), r, 1e-7);
  EXPECT_NEAR(sorted.vectors(1, 1), -r, 1e-7);

  Decomposition plain = decompose(a, false);
  EXPECT_EQ(plain.values[0], 1.0f);
  EXPECT_EQ(plain.values[1], 3.0f);
  EXPECT_NEAR(plain.vectors(0, 0), r, 1e-7);
  EXPECT_NEAR(plain.vectors(1, 0), -r, 1e-7);
  EXPECT_NEAR(plain.vectors(0, 1), r, 1e-7);
  EXPECT_NEAR(plain.vectors(1, 1), r, 1e-7);
}

// ((1, 2), (2, 4)): theta = 3/4 gives t = 1/2 exactly, so one rotation
// lands on the eigenvalues 0 and 5 without rounding.
TEST(NMathEigen, UnequalDiagonalTwoByTwo) {
  Decomposition d = decompose(fromRows({{1, 2}, {2, 4}}), true);
  EXPECT_EQ(d.values[0], 5.0f);
  EXPECT_EQ(d.values[1], 0.0f);
  const double a = 1.0 / std::sqrt(5.0), b = 2.0 / std::sqrt(5.0);
  EXPECT_NEAR(d.vectors(0, 0), a, 1e-7);
  EXPECT_NEAR(d.vectors(1, 0), b, 1e-7);
  EXPECT_NEAR(d.vectors(0, 1), b, 1e-7);
  EXPECT_NEAR(d.vectors(1, 1), -a, 1e-7);
}

// Random symmetric matrices: orthonormal eigenvector rows, A v = lambda v,
// sorted magnitudes, the input untouched, the lower triangle never read, and
// the back transformation rebuilding A exactly symmetric. The sweeps stop on
// an absolute test (2 sum a^2 <= 1e-8), which may leave off-diagonal
// elements of up to 7e-5: hence the tolerance of A v = lambda v and of A.
TEST(NMathEigen, InvariantsOfRandomMatrices) {
  for (int n = 2; n <= 7; n++) {
    for (unsigned seed = 0; seed < 4; seed++) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", seed = " + std::to_string(seed));
      const CMatrix<float> a = randomSymmetric(n, 100 * n + seed);
      CMatrix<float> input(a);
      Decomposition d = decompose(input, true);
      for (int i = 0; i < n * n; i++) ASSERT_EQ(input[i], a[i]);

      for (int i = 0; i < n; i++) {
        if (i > 0) {
          EXPECT_GE(std::fabs(d.values[i - 1]), std::fabs(d.values[i]));
        }
        for (int j = 0; j < n; j++) {
          double dot = 0.0;
          for (int x = 0; x < n; x++) dot += double(d.vectors(x, i)) * d.vectors(x, j);
          EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 2e-6);
        }
        for (int r = 0; r < n; r++) {
          double av = 0.0;
          for (int c = 0; c < n; c++) av += double(a(c, r)) * d.vectors(c, i);
          EXPECT_NEAR(av, double(d.values[i]) * d.vectors(r, i), 1e-4);
        }
      }

      // Garbage below the diagonal changes nothing.
      CMatrix<float> upperOnly(a);
      for (int y = 1; y < n; y++)
        for (int x = 0; x < y; x++) upperOnly(x, y) = std::numeric_limits<float>::quiet_NaN();
      Decomposition u = decompose(upperOnly, true);
      for (int i = 0; i < n; i++) ASSERT_EQ(u.values[i], d.values[i]);
      for (int i = 0; i < n * n; i++) ASSERT_EQ(u.vectors[i], d.vectors[i]);

      CMatrix<float> rebuilt(n, n, 99.0f);
      NMath::PABacktransformation(d.vectors, d.values, rebuilt);
      for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
          EXPECT_NEAR(rebuilt(x, y), a(x, y), 1e-4);
          EXPECT_EQ(rebuilt(x, y), rebuilt(y, x));
        }
      }
    }
  }
}

// The back transformation sums lambda_k V(i,k) V(j,k) over k; it does not
// need orthonormal rows.
TEST(NMathEigen, BacktransformationByHand) {
  CMatrix<float> v = fromRows({{1, 2}, {3, -1}});
  CVector<float> values(2);
  values[0] = 2.0f;
  values[1] = 0.5f;
  CMatrix<float> result(2, 2);
  NMath::PABacktransformation(v, values, result);
  EXPECT_EQ(result(0, 0), 6.5f);
  EXPECT_EQ(result(1, 1), 8.5f);
  EXPECT_EQ(result(1, 0), 2.5f);
  EXPECT_EQ(result(0, 1), 2.5f);
}

// A NaN stops the sweeps instead of looping: off the diagonal it fails the
// convergence test at once, on it the NaN spreads into an eigenvalue.
TEST(NMathEigen, NaNTerminates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Decomposition off = decompose(fromRows({{1, nan, 2}, {nan, 3, 1}, {2, 1, 4}}), true);
  (void)off;
  Decomposition diag = decompose(fromRows({{nan, 1}, {1, 2}}), true);
  EXPECT_TRUE(std::isnan(diag.values[0]) || std::isnan(diag.values[1]));
}

// Sizes are refused before anything is written.
TEST(NMathEigen, RefusedSizes) {
  CMatrix<float> wide(3, 4, 1.0f);
  CVector<float> values(3);
  CMatrix<float> vectors(3, 3, 7.0f);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::PATransformation(wide, values, vectors, true); }),
            "Exception ENonquadarticMatrix: M = 3x4\n");
  CMatrix<float> a = randomSymmetric(3, 5);
  CVector<float> shortValues(2);
  EXPECT_THROW(NMath::PATransformation(a, shortValues, vectors, true), std::invalid_argument);
  CMatrix<float> smallVectors(2, 2, 7.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::PATransformation(a, values, smallVectors, true); }),
            "Exception EIncompatibleMatrices: M1 = 3x3  M2 = 2x2\n");
  for (int i = 0; i < 9; i++) EXPECT_EQ(vectors[i], 7.0f);

  CMatrix<float> result(2, 3, 7.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::PABacktransformation(vectors, values, result); }),
            "Exception EIncompatibleMatrices: M1 = 3x3  M2 = 2x3\n");
  EXPECT_THROW(NMath::PABacktransformation(vectors, shortValues, vectors), std::invalid_argument);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::PABacktransformation(wide, values, result); }),
            "Exception ENonquadarticMatrix: M = 3x4\n");
  for (int i = 0; i < 6; i++) EXPECT_EQ(result[i], 7.0f);
}

// Eigenvalues below reg become reg before inversion.
TEST(NMathEigen, RegularisedInverse) {
  CMatrix<float> d = fromRows({{4, 0}, {0, 0.5f}});
  NMath::invRegularized(d, 1);
  EXPECT_EQ(d(0, 0), 0.25f);
  EXPECT_EQ(d(1, 1), 1.0f);
  EXPECT_EQ(d(1, 0), 0.0f);
  EXPECT_EQ(d(0, 1), 0.0f);

  // reg itself is inverted in double: 1/3 rounded once.
  CMatrix<float> small = fromRows({{0.5f, 0}, {0, 4}});
  NMath::invRegularized(small, 3);
  EXPECT_EQ(small(0, 0), static_cast<float>(1.0 / 3.0));
  EXPECT_EQ(small(1, 1), 0.25f);

  // A well-conditioned symmetric positive matrix with reg 0: the inverse.
  CMatrix<float> a = fromRows({{4, 1, 0.5f}, {1, 3, 0.2f}, {0.5f, 0.2f, 2}});
  CMatrix<float> inverse(a);
  NMath::invRegularized(inverse, 0);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) {
      double sum = 0.0;
      for (int j = 0; j < 3; j++) sum += double(a(j, r)) * inverse(c, j);
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5);
    }
  }

  CMatrix<float> wide(3, 2, 1.0f);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::invRegularized(wide, 1); }),
            "Exception ENonquadarticMatrix: M = 3x2\n");
  EXPECT_EQ(wide(2, 1), 1.0f);
}

}  // namespace n_math_eigen_test
