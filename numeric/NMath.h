// Numeric helpers shared across the system: small dense linear algebra in
// single precision (Jacobi eigen-decomposition, SVD, Householder least
// squares, Cholesky), and small integer, angle and rigid-motion functions.
//
// Matrices are CMatrix with element (x, y) in column x, row y; an m x n
// matrix has xSize n and ySize m. Unless a function says otherwise, outputs
// must already have their sizes: nothing here resizes its arguments. Sizes
// that do not fit are refused before anything is written: a matrix that must
// be square throws ENonquadraticMatrix, two matrices that do not fit each
// other EIncompatibleMatrices, and a vector of the wrong length
// std::invalid_argument.
#ifndef NUMERIC_NMATH_H
#define NUMERIC_NMATH_H

#include "numeric/CMatrix.h"
#include "numeric/CVector.h"

namespace NMath {

// The float nearest to pi; masks, smoothing, histograms and colour coding
// all read this one value.
constexpr float Pi = 3.1415927f;

// Eigenvalues and unit eigenvectors of the symmetric n x n matrix `matrix`
// by the cyclic Jacobi method, n being eigenvalues.size(). Only the diagonal
// and the upper triangle (x > y) are read. Row i of `eigenvectors` (n x n)
// is the eigenvector of eigenvalues[i]; with `sort`, the pairs are ordered by
// decreasing absolute eigenvalue.
void PATransformation(const CMatrix<float>& matrix, CVector<float>& eigenvalues, CMatrix<float>& eigenvectors,
                      bool sort);
// result := V^T diag(eigenvalues) V with the eigenvectors V as rows; the
// result (n x n) is exactly symmetric.
void PABacktransformation(const CMatrix<float>& eigenvectors, const CVector<float>& eigenvalues,
                          CMatrix<float>& result);

// Golub-Reinsch SVD of the m x n matrix A = U diag(w) V^T: A is replaced by
// U (m x n), w goes to the diagonal of W and the right singular vectors to
// the columns of V; W and V must be at least n x n. With `ordering`, sorted
// by decreasing |w|. Each singular value gets at most maxIterations QR steps;
// running out is reported on the error stream and the last step is kept.
void svd(CMatrix<float>& A, CMatrix<float>& W, CMatrix<float>& V, bool ordering, int maxIterations);
// U := U diag(W(0,0), W(1,1), ...) V^T.
void svdBack(CMatrix<float>& U, const CMatrix<float>& W, const CMatrix<float>& V);
// Householder triangularisation of the m x n matrix A, the same reflections
// applied to b (m elements): R goes to the diagonal and upper triangle of A,
// the reflection vectors below it, Q^T b to b. A singular column is reported
// on the error stream and ends the triangularisation there.
void householder(CMatrix<float>& A, CVector<float>& b);
// x (n elements) minimising |A x - b| for m >= n, through householder; A and
// b are changed as by householder.
CVector<float> leastSquares(CMatrix<float>& A, CVector<float>& b);

// In-place Cholesky factor L of A = L L^T in the diagonal and lower triangle
// of A (the upper triangle keeps the input). A non-positive pivot ends the
// factorisation silently, with part of the lower triangle already replaced
// and the diagonal still the input's.
void cholesky(CMatrix<float>& A);
// Forward substitution L x = b with the lower factor (n = b.size()), and its
// row form: every row of B solved into the same row of X (n = B's xSize).
void triangularSolve(CMatrix<float>& L, CVector<float>& b, CVector<float>& x);
void triangularSolve(CMatrix<float>& L, CMatrix<float>& B, CMatrix<float>& X);
// Back substitution L^T x = b, in the same two forms.
void triangularSolveTransposed(CMatrix<float>& L, CVector<float>& b, CVector<float>& x);
void triangularSolveTransposed(CMatrix<float>& L, CMatrix<float>& B, CMatrix<float>& X);
// R := (L L^T)^-1 from the lower factor L, exactly symmetric.
void choleskyInv(const CMatrix<float>& L, CMatrix<float>& R);

// A := the inverse of the symmetric matrix A with every eigenvalue below reg
// replaced by reg.
void invRegularized(CMatrix<float>& A, int reg);

// n! and the binomial coefficient in 32-bit arithmetic that wraps on
// overflow (n! is exact up to 12).
int faculty(int n);
int binCoeff(int n, int k);

// Angle of the direction from (x1, y1) to (x2, y2), in [-pi, pi].
float tangent(float x1, float y1, float x2, float y2);
// |a - b| folded once into [0, pi].
float absAngleDifference(float a, float b);
// a - b and a + b, wrapped by at most one turn.
float angleDifference(float a, float b);
float angleSum(float a, float b);
// Nearest integer, halves upwards (2.5 -> 3, -2.5 -> -2). Throws
// std::out_of_range for NaN or a result outside the int range.
int round(float x);

// R := Rz(c) Ry(b) Rx(a) as a 4 x 4 homogeneous rotation.
void eulerAngles(float a, float b, float c, CMatrix<float>& R);
// twist := (v, omega) scaled by the rotation angle: the six-element twist of
// the 4 x 4 rigid body motion M; twist is resized to 6.
void RBM2Twist(CVector<float>& twist, CMatrix<float>& M);

}  // namespace NMath

#endif
