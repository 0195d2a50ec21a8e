// Cyclic Jacobi eigen-decomposition of small symmetric matrices, its inverse
// step, and the regularised inverse built on the pair.
//
// The diffusion filters call the pair once per pixel on 2 x 2 and 3 x 3
// tensors, so the only allocation is the one work copy of the input. The
// float/double mix of the rotation parameters is deliberate: results are
// compared bit for bit, so no step may be widened or narrowed.
#include "numeric/NMath.h"

#include <cmath>
#include <utility>

#include "numeric/NMathDetail.h"

namespace {

// Off-diagonal measure of the upper triangle, summed in float column by
// column (x ascending, y ascending within x): the sweeps stop on it.
float offDiagonal(const float* w, int n) {
  float sum = 0.0f;
  for (int x = 1; x < n; x++)
    for (int y = 0; y < x; y++) sum += w[x + n * y] * w[x + n * y];
  return 2.0f * sum;
}

// One pair of a Jacobi rotation, in float, both from the old values.
inline void rotate(float& g, float& h, float s, float tau) {
  const float g0 = g;
  const float h0 = h;
  g = g0 - s * (h0 + g0 * tau);
  h = h0 + s * (g0 - h0 * tau);
}

}  // namespace

void NMath::PATransformation(const CMatrix<float>& matrix, CVector<float>& eigenvalues,
                             CMatrix<float>& eigenvectors, bool sort) {
  const int n = eigenvalues.size();
  detail::requireSquare(matrix);
  detail::requireLength("NMath::PATransformation", "the eigenvalue vector", n, matrix.xSize());
  detail::requireSameExtents(matrix, eigenvectors);

  // Work copy of the matrix; only its diagonal and upper triangle are kept
  // up to date.
  CMatrix<float> work(matrix);
  float* w = work.data();
  float* v = eigenvectors.data();

  for (int i = 0; i < n * n; i++) v[i] = 0.0f;
  for (int i = 0; i < n; i++) v[i + n * i] = 1.0f;

  // No sweep limit: every rotation zeroes one element exactly, and a NaN in
  // the measure fails the test and ends the loop. A sweep that rotates
  // nothing leaves the work copy as it was, so the next one would too: that
  // happens only when so many elements sit just below the skip threshold
  // that their squares still add up to more than the bound (orders above
  // about 10000), and it ends the loop instead of spinning.
  if (n >= 2) {
    bool rotated = true;
    while (rotated && offDiagonal(w, n) > 1e-8f) {
      rotated = false;
      for (int p = 0; p < n - 1; p++) {
        for (int q = p + 1; q < n; q++) {
          const float a = w[q + n * p];
          if (std::fabs(a) < 1e-8f) continue;
          rotated = true;
          const float theta = static_cast<float>(static_cast<double>(w[q + n * q] - w[p + n * p]) / (2.0 * a));
          float t = 1.0f;
          if (std::fabs(theta) > 1e-6f) {
            const float theta2 = theta * theta;
            const double sign = theta > 0.0f ? 1.0 : -1.0;
            t = static_cast<float>(1.0 / (theta + sign * std::sqrt(theta2 + 1.0)));
          }
          const float t2 = t * t;
          const float c = static_cast<float>(1.0 / std::sqrt(t2 + 1.0));
          const float s = c * t;
          const float tau = static_cast<float>(s / (1.0 + c));

          w[p + n * p] -= t * a;
          w[q + n * q] += t * a;
          w[q + n * p] = 0.0f;
          for (int j = 0; j < p; j++) rotate(w[p + n * j], w[q + n * j], s, tau);
          for (int j = p + 1; j < q; j++) rotate(w[j + n * p], w[q + n * j], s, tau);
          for (int j = q + 1; j < n; j++) rotate(w[j + n * p], w[j + n * q], s, tau);
          for (int j = 0; j < n; j++) rotate(v[j + n * p], v[j + n * q], s, tau);
        }
      }
    }
  }

  for (int i = 0; i < n; i++) eigenvalues[i] = w[i + n * i];

  // Selection sort; among equal magnitudes the first one stays first.
  if (sort) {
    for (int i = 0; i < n - 1; i++) {
      int k = i;
      for (int j = i + 1; j < n; j++)
        if (std::fabs(eigenvalues[j]) > std::fabs(eigenvalues[k])) k = j;
      if (k != i) {
        std::swap(eigenvalues[i], eigenvalues[k]);
        for (int x = 0; x < n; x++) std::swap(v[x + n * i], v[x + n * k]);
      }
    }
  }
}

void NMath::PABacktransformation(const CMatrix<float>& eigenvectors, const CVector<float>& eigenvalues,
                                 CMatrix<float>& result) {
  const int n = eigenvalues.size();
  detail::requireSquare(eigenvectors);
  detail::requireLength("NMath::PABacktransformation", "the eigenvalue vector", n, eigenvectors.xSize());
  detail::requireSameExtents(eigenvectors, result);

  for (int i = 0; i < n; i++) {
    for (int j = 0; j <= i; j++) {
      float sum = 0.0f;
      for (int k = 0; k < n; k++) sum += eigenvalues[k] * eigenvectors(i, k) * eigenvectors(j, k);
      result(i, j) = sum;
    }
  }
  // Mirrored rather than summed twice, so the result is exactly symmetric.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < i; j++) result(j, i) = result(i, j);
}

void NMath::invRegularized(CMatrix<float>& A, int reg) {
  detail::requireSquare(A);
  const int n = A.xSize();
  CVector<float> eigenvalues(n);
  CMatrix<float> eigenvectors(n, n);
  PATransformation(A, eigenvalues, eigenvectors, true);
  const float floor = static_cast<float>(reg);
  for (int i = 0; i < n; i++) {
    if (floor > eigenvalues[i])
      eigenvalues[i] = static_cast<float>(1.0 / reg);
    else
      eigenvalues[i] = 1.0f / eigenvalues[i];
  }
  PABacktransformation(eigenvectors, eigenvalues, A);
}
