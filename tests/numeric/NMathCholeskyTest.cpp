// Cholesky factorisation, triangular solvers and the inverse from the factor.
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

namespace n_math_cholesky_test {

// B B^T + n I: symmetric positive definite and well conditioned.
CMatrix<float> randomSpd(int n, unsigned seed) {
  // Fixed seed, so the same n and seed always give the same matrix and a failure reproduces.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> b(n * n);
  for (float& x : b) x = value(rng);
  CMatrix<float> a(n, n);
  for (int r = 0; r < n; r++) {
    for (int c = 0; c < n; c++) {
      // Adding n makes each diagonal element at least n, since B B^T alone is only positive
      // semidefinite.
      float sum = r == c ? float(n) : 0.0f;
      // Row r of B dotted with row c is element (r, c) of B B^T. It is symmetric, so the index
      // order of a(c, r) does not change the result.
      for (int k = 0; k < n; k++) sum += b[r * n + k] * b[c * n + k];
      a(c, r) = sum;
    }
  }
  return a;
}

CVector<float> randomVector(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  CVector<float> v(n);
  for (int i = 0; i < n; i++) v[i] = value(rng);
  return v;
}

// The factor with NaN above the diagonal: the solvers must not read there.
CMatrix<float> lowerOnly(const CMatrix<float>& factor) {
  // Works on a copy: the factor's upper triangle still holds the input, which callers compare
  // against.
  CMatrix<float> l(factor);
  for (int y = 0; y < l.ySize(); y++)
    for (int x = y + 1; x < l.xSize(); x++) l(x, y) = std::numeric_limits<float>::quiet_NaN();
  return l;
}

TEST(NMathCholesky, HandWorkedFactor) {
  CMatrix<float> a = fromRows({{4, 2}, {2, 5}});
  NMath::cholesky(a);
  // Worked numbers: L00 = sqrt(4) = 2, L10 = 2 / 2 = 1, L11 = sqrt(5 - 1 * 1) = 2. Here a(x, y) is
  // column x of row y.
  EXPECT_EQ(a(0, 0), 2.0f);
  EXPECT_EQ(a(1, 0), 2.0f);  // upper triangle keeps the input
  EXPECT_EQ(a(0, 1), 1.0f);
  EXPECT_EQ(a(1, 1), 2.0f);
}

// A non-positive pivot returns silently: the lower triangle replaced as far
// as it got, the diagonal still the input's.
TEST(NMathCholesky, NonPositivePivotStops) {
  struct Case {
    std::vector<std::vector<float>> in, out;
  };
  // Second case traced: pivot sqrt(4) = 2 gives L10 = 2 / 2 = 1, then 1 - 1 * 1 = 0 is not
  // positive, so the diagonal 1 stays. In the first case L10 = 2 / 1 = 2 equals the input before 1
  // - 4 < 0 stops it. The third stops at the first pivot.
  const std::vector<Case> cases = {
      {{{1, 2}, {2, 1}}, {{1, 2}, {2, 1}}},
      {{{4, 2}, {2, 1}}, {{4, 2}, {1, 1}}},
      {{{-1, 3}, {3, 2}}, {{-1, 3}, {3, 2}}},
      {{{9, 3, 6}, {3, 1, 2}, {6, 2, 8}}, {{9, 3, 6}, {1, 1, 2}, {2, 2, 8}}},
  };
  for (const Case& c : cases) {
    CMatrix<float> a = fromRows(c.in);
    NMath::cholesky(a);
    CMatrix<float> expected = fromRows(c.out);
    for (int i = 0; i < a.size(); i++) EXPECT_EQ(a[i], expected[i]) << "element " << i;
  }
}

TEST(NMathCholesky, NonSquareRefused) {
  CMatrix<float> a(3, 2, 1.0f);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::cholesky(a); }), "Exception ENonquadarticMatrix: M = 3x2\n");
  // A refused matrix is left as it was, every element still the fill value 1.
  for (int i = 0; i < a.size(); i++) EXPECT_EQ(a[i], 1.0f);
}

// L L^T = A, and the two solves give A x = b, with the vector and the row
// forms agreeing up to the reciprocal's rounding.
TEST(NMathCholesky, FactorAndSolveRandomSystems) {
  for (int n = 1; n <= 8; n++) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // Seed 7n gives each size its own matrix.
    const CMatrix<float> a = randomSpd(n, 7 * n);
    CMatrix<float> factor(a);
    NMath::cholesky(factor);
    for (int r = 0; r < n; r++) {
      for (int c = 0; c < n; c++) {
        if (c > r) {
          // Above the diagonal the factor must still hold the input exactly.
          EXPECT_EQ(factor(c, r), a(c, r));
        }
        double sum = 0.0;
        // factor(k, r) is L[r][k]. L is lower, so every term with k > min(r, c) is zero and (L
        // L^T)[r][c] needs k only up to min(r, c). Summing in double keeps the test's own rounding
        // below the tolerance.
        for (int k = 0; k <= std::min(r, c); k++) sum += double(factor(k, r)) * factor(k, c);
        EXPECT_NEAR(sum, a(c, r), 1e-5 * n);
      }
    }

    CMatrix<float> l = lowerOnly(factor);
    const int rows = 3;
    // Each row of B, Y and X is one right-hand side of length n, so the matrix forms solve three
    // systems in one call.
    CMatrix<float> B(n, rows), Y(n, rows), X(n, rows);
    for (int i = 0; i < rows; i++) {
      CVector<float> b = randomVector(n, 1000 * n + i);
      for (int j = 0; j < n; j++) B(j, i) = b[j];
    }
    // Forward substitution L Y = B, then back substitution L^T X = Y. Together they give A X = B
    // because A = L L^T.
    NMath::triangularSolve(l, B, Y);
    NMath::triangularSolveTransposed(l, Y, X);
    for (int i = 0; i < rows; i++) {
      CVector<float> b(n), y(n), x(n);
      for (int j = 0; j < n; j++) b[j] = B(j, i);
      NMath::triangularSolve(l, b, y);
      NMath::triangularSolveTransposed(l, y, x);
      for (int j = 0; j < n; j++) {
        EXPECT_NEAR(Y(j, i), y[j], 1e-5 * (1 + std::fabs(y[j])));
        EXPECT_NEAR(X(j, i), x[j], 1e-5 * (1 + std::fabs(x[j])));
      }
      for (int r = 0; r < n; r++) {
        double ax = 0.0;
        // Residual in double: row r of A times x must give b[r] within 1e-4.
        for (int c = 0; c < n; c++) ax += double(a(c, r)) * x[c];
        EXPECT_NEAR(ax, b[r], 1e-4);
      }
    }
  }
}

// Forward and back substitution by hand on L = ((2, 0), (1, 2)).
TEST(NMathCholesky, HandWorkedSolves) {
  CMatrix<float> l = lowerOnly(fromRows({{2, 0}, {1, 2}}));
  CVector<float> b(2), x(2);
  b[0] = 4;
  b[1] = 8;
  // Forward: x0 = 4 / 2 = 2, x1 = (8 - 1 * 2) / 2 = 3.
  NMath::triangularSolve(l, b, x);
  EXPECT_EQ(x[0], 2.0f);
  EXPECT_EQ(x[1], 3.0f);
  // Solves L^T x = b with the original b, starting from the last row: x1 = 8 / 2 = 4, x0 = (4 - 1
  // * 4) / 2 = 0.
  NMath::triangularSolveTransposed(l, b, x);
  EXPECT_EQ(x[1], 4.0f);
  EXPECT_EQ(x[0], 0.0f);
  // In place: the solution may overwrite the right-hand side.
  NMath::triangularSolve(l, b, b);
  EXPECT_EQ(b[0], 2.0f);
  EXPECT_EQ(b[1], 3.0f);
}

TEST(NMathCholesky, InverseFromFactor) {
  CMatrix<float> identity = fromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // Filled with 5 so that any element choleskyInv leaves unwritten would show.
  CMatrix<float> r(3, 3, 5.0f);
  NMath::choleskyInv(lowerOnly(identity), r);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(r(x, y), x == y ? 1.0f : 0.0f);

  // A = ((4, 2), (2, 5)) has determinant 16, so A^-1 = ((5, -2), (-2, 4)) / 16. The factor is the
  // L of HandWorkedFactor.
  CMatrix<float> factor = fromRows({{4, 2}, {2, 5}});
  NMath::cholesky(factor);
  CMatrix<float> inverse(2, 2);
  NMath::choleskyInv(lowerOnly(factor), inverse);
  EXPECT_EQ(inverse(0, 0), 5.0f / 16);
  EXPECT_EQ(inverse(1, 0), -2.0f / 16);
  EXPECT_EQ(inverse(0, 1), -2.0f / 16);
  EXPECT_EQ(inverse(1, 1), 4.0f / 16);

  for (int n = 1; n <= 7; n++) {
    const CMatrix<float> a = randomSpd(n, 31 * n);
    CMatrix<float> f(a);
    NMath::cholesky(f);
    CMatrix<float> inv(n, n);
    NMath::choleskyInv(lowerOnly(f), inv);
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        // The inverse must be exactly symmetric, not just close.
        EXPECT_EQ(inv(x, y), inv(y, x));
        double sum = 0.0;
        // Summing inv(k, y) * a(x, k) over k gives element (y, x) of A^-1 A.
        for (int k = 0; k < n; k++) sum += double(inv(k, y)) * a(x, k);
        EXPECT_NEAR(sum, x == y ? 1.0 : 0.0, 1e-5);
      }
    }
  }
}

// Mismatched sizes are refused before anything is written.
TEST(NMathCholesky, SolverSizesRefused) {
  CMatrix<float> l = fromRows({{2, 0, 0}, {1, 2, 0}, {1, 1, 2}});
  CVector<float> b(3), x(3), shortVector(2);
  b.fill(1.0f);
  // x is filled with 9 so that a write before the throw would show.
  x.fill(9.0f);
  EXPECT_THROW(NMath::triangularSolve(l, shortVector, x), std::invalid_argument);
  EXPECT_THROW(NMath::triangularSolve(l, b, shortVector), std::invalid_argument);
  EXPECT_THROW(NMath::triangularSolveTransposed(l, shortVector, x), std::invalid_argument);
  EXPECT_THROW(NMath::triangularSolveTransposed(l, b, shortVector), std::invalid_argument);
  for (int i = 0; i < 3; i++) EXPECT_EQ(x[i], 9.0f);

  // 3 columns and 2 rows: not square, refused with its size in the report.
  CMatrix<float> wide(3, 2, 1.0f);
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::triangularSolve(wide, b, x); }),
            "Exception ENonquadarticMatrix: M = 3x2\n");

  // B has 2 columns for a 3 x 3 L, and badX has 5 rows where goodB has 4, so each call fails on a
  // different mismatch.
  CMatrix<float> B(2, 4, 1.0f), X(3, 4, 9.0f), goodB(3, 4, 1.0f), badX(3, 5, 9.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::triangularSolve(l, B, X); }),
            "Exception EIncompatibleMatrices: M1 = 3x3  M2 = 2x4\n");
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::triangularSolveTransposed(l, goodB, badX); }),
            "Exception EIncompatibleMatrices: M1 = 3x4  M2 = 3x5\n");
  // X is still all 9, so nothing was written before the refusal.
  for (int i = 0; i < X.size(); i++) EXPECT_EQ(X[i], 9.0f);

  CMatrix<float> r(2, 2);
  // r is square but smaller than the factor.
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::choleskyInv(l, r); }),
            "Exception EIncompatibleMatrices: M1 = 3x3  M2 = 2x2\n");
  EXPECT_EQ(reportOf<ENonquadraticMatrix>([&] { NMath::choleskyInv(wide, r); }),
            "Exception ENonquadarticMatrix: M = 3x2\n");
}

}  // namespace n_math_cholesky_test
