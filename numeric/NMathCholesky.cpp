// Cholesky factorisation, triangular solves with the factor and the inverse
// from the factor, all in float. L[r][c] is the element in row r, column c,
// that is L(c, r). The factor lives in the diagonal and lower triangle; its
// upper triangle is never read, so the output of cholesky is passed on as it
// is.
#include "numeric/NMath.h"

#include <cmath>

#include "numeric/NMathDetail.h"

void NMath::cholesky(CMatrix<float>& A) {
  detail::requireSquare(A);
  const int n = A.xSize();
  // The roots stay aside until the end: the diagonal still holds the input
  // while later pivots are formed.
  CVector<float> d(n);
  for (int i = 0; i < n; i++) {
    for (int j = i; j < n; j++) {
      float s = A(j, i);
      for (int k = i - 1; k >= 0; k--) s -= A(k, i) * A(k, j);
      if (j == i) {
        if (s <= 0.0f) return;
        d[i] = std::sqrt(s);
      } else {
        A(i, j) = s / d[i];
      }
    }
  }
  for (int i = 0; i < n; i++) A(i, i) = d[i];
}

void NMath::triangularSolve(CMatrix<float>& L, CVector<float>& b, CVector<float>& x) {
  const int n = b.size();
  detail::requireSquare(L);
  detail::requireLength("NMath::triangularSolve", "the right-hand side", n, L.xSize());
  detail::requireLength("NMath::triangularSolve", "the solution", x.size(), n);
  if (n == 0) return;
  x[0] = b[0] / L(0, 0);
  for (int i = 1; i < n; i++) {
    float s = b[i];
    for (int k = 0; k < i; k++) s -= L(k, i) * x[k];
    x[i] = s / L(i, i);
  }
}

void NMath::triangularSolve(CMatrix<float>& L, CMatrix<float>& B, CMatrix<float>& X) {
  const int n = B.xSize();
  detail::requireSquare(L);
  if (L.xSize() != n) throw EIncompatibleMatrices(L.xSize(), L.ySize(), B.xSize(), B.ySize());
  detail::requireSameExtents(B, X);
  if (n == 0) return;
  // Multiplying by the reciprocal (where the vector form divides) is part of
  // the result's rounding.
  CVector<float> r(n);
  for (int j = 0; j < n; j++) r[j] = 1.0f / L(j, j);
  for (int i = 0; i < B.ySize(); i++) {
    X(0, i) = B(0, i) * r[0];
    for (int j = 1; j < n; j++) {
      float s = B(j, i);
      for (int k = 0; k < j; k++) s -= L(k, j) * X(k, i);
      X(j, i) = s * r[j];
    }
  }
}

void NMath::triangularSolveTransposed(CMatrix<float>& L, CVector<float>& b, CVector<float>& x) {
  const int n = b.size();
  detail::requireSquare(L);
  detail::requireLength("NMath::triangularSolveTransposed", "the right-hand side", n, L.xSize());
  detail::requireLength("NMath::triangularSolveTransposed", "the solution", x.size(), n);
  if (n == 0) return;
  x[n - 1] = b[n - 1] / L(n - 1, n - 1);
  for (int j = n - 2; j >= 0; j--) {
    float s = b[j];
    for (int k = n - 1; k > j; k--) s -= L(j, k) * x[k];
    x[j] = s / L(j, j);
  }
}

void NMath::triangularSolveTransposed(CMatrix<float>& L, CMatrix<float>& B, CMatrix<float>& X) {
  const int n = B.xSize();
  detail::requireSquare(L);
  if (L.xSize() != n) throw EIncompatibleMatrices(L.xSize(), L.ySize(), B.xSize(), B.ySize());
  detail::requireSameExtents(B, X);
  if (n == 0) return;
  CVector<float> r(n);
  for (int j = 0; j < n; j++) r[j] = 1.0f / L(j, j);
  for (int i = 0; i < B.ySize(); i++) {
    X(n - 1, i) = B(n - 1, i) * r[n - 1];
    for (int j = n - 2; j >= 0; j--) {
      float s = B(j, i);
      for (int k = n - 1; k > j; k--) s -= L(j, k) * X(k, i);
      X(j, i) = s * r[j];
    }
  }
}

void NMath::choleskyInv(const CMatrix<float>& L, CMatrix<float>& R) {
  detail::requireSquare(L);
  detail::requireSameExtents(L, R);
  const int n = L.xSize();
  R.fill(0.0f);
  // M = L^-1, lower triangular; its upper triangle is never read.
  CMatrix<float> M(n, n, 0.0f);
  for (int i = 0; i < n; i++) M(i, i) = 1.0f / L(i, i);
  for (int j = 0; j < n; j++) {
    for (int k = j + 1; k < n; k++) {
      float s = 0.0f;
      for (int t = j; t < k; t++) s -= L(t, k) * M(j, t);
      M(j, k) = s * M(k, k);
    }
  }
  // R = M^T M, lower half formed and mirrored.
  for (int i = 0; i < n; i++) {
    for (int k = i; k < n; k++) {
      float s = 0.0f;
      for (int l = k; l < n; l++) s += M(k, l) * M(i, l);
      R(i, k) = s;
    }
    for (int k = i + 1; k < n; k++) R(k, i) = R(i, k);
  }
}
