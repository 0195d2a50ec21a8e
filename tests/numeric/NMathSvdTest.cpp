// Singular value decomposition, recomposition, Householder triangularisation
// and least squares.
#include "numeric/NMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/Errors.h"
#include "tests/numeric/NumericTestSupport.h"

namespace n_math_svd_test {

int countOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) count++;
  return count;
}

struct Factors {
  CMatrix<float> u, w, v;
  std::string report;
};

Factors decompose(const CMatrix<float>& a, bool ordering, int maxIterations) {
  const int n = a.xSize();
  Factors f{a, CMatrix<float>(n, n, 0.0f), CMatrix<float>(n, n, 0.0f), ""};
  testing::internal::CaptureStderr();
  NMath::svd(f.u, f.w, f.v, ordering, maxIterations);
  f.report = testing::internal::GetCapturedStderr();
  return f;
}

void expectRebuilds(const Factors& f, const CMatrix<float>& a, double tolerance) {
  CMatrix<float> rebuilt(f.u);
  NMath::svdBack(rebuilt, f.w, f.v);
  ASSERT_EQ(rebuilt.xSize(), a.xSize());
  ASSERT_EQ(rebuilt.ySize(), a.ySize());
  for (int i = 0; i < a.size(); i++) EXPECT_NEAR(rebuilt[i], a[i], tolerance) << "element " << i;
}

// diag(1, -3, 2): the bidiagonal form alone (no iteration) carries the
// reflections' signs; the iterations make every value nonnegative.
TEST(NMathSvd, DiagonalHandWorked) {
  const CMatrix<float> a = fromRows({{1, 0, 0}, {0, -3, 0}, {0, 0, 2}});
  struct Case {
    bool ordering;
    int maxIterations;
    std::vector<float> w;
  };
  const std::vector<Case> cases = {
      {false, 30, {1, 3, 2}}, {true, 30, {3, 2, 1}}, {false, 0, {-1, 3, -2}}, {true, 0, {3, -2, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ordering " + std::to_string(c.ordering) + ", iterations " + std::to_string(c.maxIterations));
    Factors f = decompose(a, c.ordering, c.maxIterations);
    EXPECT_EQ(f.report, "");
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(f.w(i, i), c.w[i]);
    EXPECT_EQ(f.w(1, 0), 0.0f);  // only the diagonal is written
    if (c.maxIterations > 0) expectRebuilds(f, a, 1e-6);
  }
}

// Random shapes, tall, square and wide: U diag(w) V^T rebuilds A, V is
// orthogonal, U has orthonormal columns when m >= n, and with ordering the
// values are nonnegative and decreasing.
TEST(NMathSvd, RandomShapesRebuild) {
  const std::vector<std::pair<int, int>> shapes = {{1, 1}, {1, 4}, {3, 3}, {3, 6}, {5, 5}, {4, 9}, {6, 2}, {5, 3}};
  for (auto [n, m] : shapes) {
    for (unsigned seed = 0; seed < 3; seed++) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", m = " + std::to_string(m) + ", seed " + std::to_string(seed));
      const CMatrix<float> a = randomMatrix(n, m, 17 * n + 3 * m + seed, -2.0f, 2.0f);
      Factors f = decompose(a, true, 30);
      EXPECT_EQ(f.report, "");
      expectRebuilds(f, a, 2e-5);
      for (int i = 0; i < n; i++) {
        EXPECT_GE(f.w(i, i), 0.0f);
        if (i > 0) {
          EXPECT_GE(f.w(i - 1, i - 1), f.w(i, i));
        }
        for (int j = 0; j < n; j++) {
          double vv = 0.0, uu = 0.0;
          for (int k = 0; k < n; k++) vv += double(f.v(i, k)) * f.v(j, k);
          for (int k = 0; k < m; k++) uu += double(f.u(i, k)) * f.u(j, k);
          EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 2e-6);
          if (m >= n) {
            EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 2e-6);
          }
        }
      }
    }
  }
}

// Rank-deficient input: the zero singular value is found and A still rebuilt.
TEST(NMathSvd, RankDeficient) {
  const CMatrix<float> a = fromRows({{1, 2, 3}, {2, 4, 6}, {1, 0, 1}, {0, 1, 1}});
  Factors f = decompose(a, true, 30);
  EXPECT_EQ(f.report, "");
  EXPECT_GT(f.w(1, 1), 0.5f);
  EXPECT_NEAR(f.w(2, 2), 0.0f, 1e-5);
  expectRebuilds(f, a, 2e-5);
}

// Running out of iterations is reported once per value that had not yet
// converged; the last value (k = 0) always converges at once. The step made
// on the way still changes the result.
TEST(NMathSvd, NoConvergenceReported) {
  const CMatrix<float> a = randomMatrix(4, 4, 99, -2.0f, 2.0f);
  Factors one = decompose(a, false, 1);
  const int messages = countOf(one.report, "svd: No convergence in 1 iterations\n");
  EXPECT_GE(messages, 1);
  EXPECT_LE(messages, 3);
  EXPECT_EQ(countOf(one.report, "\n"), messages);

  Factors none = decompose(a, false, 0);
  EXPECT_EQ(none.report, "");
  bool changed = false;
  for (int i = 0; i < 4; i++) changed = changed || one.w(i, i) != none.w(i, i);
  EXPECT_TRUE(changed);
}

TEST(NMathSvd, SizesRefused) {
  CMatrix<float> a = randomMatrix(3, 4, 1, -2.0f, 2.0f);
  CMatrix<float> copy(a);
  CMatrix<float> small(2, 2, 0.0f), w(3, 3, 0.0f), v(3, 3, 0.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::svd(a, small, v, true, 30); }),
            "Exception EIncompatibleMatrices: M1 = 3x4  M2 = 2x2\n");
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::svd(a, w, small, true, 30); }),
            "Exception EIncompatibleMatrices: M1 = 3x4  M2 = 2x2\n");
  for (int i = 0; i < a.size(); i++) EXPECT_EQ(a[i], copy[i]);

  // svdBack refuses a V that does not chain, before it scales anything, with
  // the product's report (U against V^T).
  CMatrix<float> u(a);
  CMatrix<float> v2(2, 3, 1.0f);
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::svdBack(u, w, v2); }),
            "Exception EIncompatibleMatrices: M1 = 3x4  M2 = 3x2\n");
  EXPECT_EQ(reportOf<EIncompatibleMatrices>([&] { NMath::svdBack(u, small, v); }),
            "Exception EIncompatibleMatrices: M1 = 3x4  M2 = 2x2\n");
  for (int i = 0; i < u.size(); i++) EXPECT_EQ(u[i], copy[i]);
}

// One column (3, 4): alpha = -5, beta = -1/40, b reflected to (-2.2, 0.4).
TEST(NMathSvd, HouseholderHandWorked) {
  CMatrix<float> a = fromRows({{3}, {4}});
  CVector<float> b(2);
  b[0] = 1;
  b[1] = 2;
  NMath::householder(a, b);
  EXPECT_EQ(a(0, 0), -5.0f);
  EXPECT_EQ(a(0, 1), 4.0f);
  EXPECT_FLOAT_EQ(b[0], -2.2f);
  EXPECT_FLOAT_EQ(b[1], 0.4f);

  CMatrix<float> again = fromRows({{3}, {4}});
  b[0] = 1;
  b[1] = 2;
  CVector<float> x = NMath::leastSquares(again, b);
  ASSERT_EQ(x.size(), 1);
  EXPECT_FLOAT_EQ(x[0], 11.0f / 25.0f);
}

// R^T R = A^T A and |Q^T b| = |b| for random tall matrices.
TEST(NMathSvd, HouseholderIsOrthogonal) {
  for (auto [n, m] : std::vector<std::pair<int, int>>{{1, 3}, {3, 3}, {3, 7}, {5, 8}}) {
    SCOPED_TRACE("n = " + std::to_string(n) + ", m = " + std::to_string(m));
    const CMatrix<float> a = randomMatrix(n, m, 5 * n + m, -2.0f, 2.0f);
    CMatrix<float> r(a);
    CVector<float> b(m);
    double norm = 0.0;
    for (int i = 0; i < m; i++) norm += double(b[i] = 0.5f * i - 1.0f) * b[i];
    testing::internal::CaptureStderr();
    NMath::householder(r, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    double reflected = 0.0;
    for (int i = 0; i < m; i++) reflected += double(b[i]) * b[i];
    EXPECT_NEAR(reflected, norm, 1e-4 * norm);
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        double rr = 0.0, aa = 0.0;
        for (int k = 0; k <= std::min(i, j); k++) rr += double(r(i, k)) * r(j, k);
        for (int k = 0; k < m; k++) aa += double(a(i, k)) * a(j, k);
        EXPECT_NEAR(rr, aa, 1e-4 * (1 + std::fabs(aa)));
      }
    }
  }
}

TEST(NMathSvd, HouseholderSingular) {
  // A zero first column is singular at once: nothing is changed.
  CMatrix<float> a = fromRows({{0, 1}, {0, 2}, {0, 3}});
  CMatrix<float> copy(a);
  CVector<float> b(3);
  b.fill(1.0f);
  testing::internal::CaptureStderr();
  NMath::householder(a, b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NMath::householder(): matrix is singular!\n");
  for (int i = 0; i < a.size(); i++) EXPECT_EQ(a[i], copy[i]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(b[i], 1.0f);

  // More columns than rows run out of rows: reported at column m.
  CMatrix<float> wide = fromRows({{3, 1, 2}, {4, 1, 5}});
  CVector<float> c(2);
  c.fill(1.0f);
  testing::internal::CaptureStderr();
  NMath::householder(wide, c);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NMath::householder(): matrix is singular!\n");
  EXPECT_EQ(wide(0, 0), -5.0f);

  CVector<float> wrong(4);
  EXPECT_THROW(NMath::householder(a, wrong), std::invalid_argument);
}

TEST(NMathSvd, LeastSquares) {
  // Consistent overdetermined system: its exact solution.
  const CMatrix<float> a = randomMatrix(3, 6, 42, -2.0f, 2.0f);
  const double truth[3] = {1.0, -2.0, 0.5};
  CMatrix<float> work(a);
  CVector<float> b(6);
  for (int r = 0; r < 6; r++) {
    double s = 0.0;
    for (int c = 0; c < 3; c++) s += a(c, r) * truth[c];
    b[r] = static_cast<float>(s);
  }
  CVector<float> x = NMath::leastSquares(work, b);
  ASSERT_EQ(x.size(), 3);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(x[c], truth[c], 1e-5);

  // Inconsistent: the residual is orthogonal to every column.
  CMatrix<float> work2(a);
  CVector<float> b2(6);
  for (int r = 0; r < 6; r++) b2[r] = float(r * r % 5) - 2.0f;
  CVector<float> original(b2);
  CVector<float> y = NMath::leastSquares(work2, b2);
  for (int c = 0; c < 3; c++) {
    double dot = 0.0;
    for (int r = 0; r < 6; r++) {
      double residual = original[r];
      for (int k = 0; k < 3; k++) residual -= double(a(k, r)) * y[k];
      dot += a(c, r) * residual;
    }
    EXPECT_NEAR(dot, 0.0, 1e-4);
  }

  // Fewer equations than unknowns cannot be back-substituted: refused, with
  // nothing changed.
  CMatrix<float> wide = randomMatrix(4, 2, 3, -2.0f, 2.0f);
  CMatrix<float> wideCopy(wide);
  CVector<float> b3(2);
  b3.fill(1.0f);
  EXPECT_THROW(NMath::leastSquares(wide, b3), std::invalid_argument);
  for (int i = 0; i < wide.size(); i++) EXPECT_EQ(wide[i], wideCopy[i]);
  CVector<float> wrong(5);
  EXPECT_THROW(NMath::leastSquares(work, wrong), std::invalid_argument);
}

}  // namespace n_math_svd_test
