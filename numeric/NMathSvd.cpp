// Singular value decomposition (Golub-Reinsch) and Householder least
// squares, in float with the few double steps marked below. Inside svd,
// a(r, c), v(r, c) are row r, column c of A and V, and w(i) is W(i, i).
#include "numeric/NMath.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "numeric/NMathDetail.h"

namespace {

// |a| with the sign of b, a zero b counting as positive.
inline float withSign(float a, float b) { return b >= 0.0f ? std::fabs(a) : -std::fabs(a); }

// sqrt(a^2 + b^2) without overflow in the squares: the quotient and its
// square in float, the root and the product in double. A NaN falls through
// both tests and gives 0.
float pythag(float a, float b) {
  const float absA = std::fabs(a);
  const float absB = std::fabs(b);
  if (absA > absB) {
    const float q = absB / absA;
    const float q2 = q * q;
    return static_cast<float>(absA * std::sqrt(1.0 + q2));
  }
  if (absB >= absA && absB != 0.0f) {
    const float q = absA / absB;
    const float q2 = q * q;
    return static_cast<float>(absB * std::sqrt(1.0 + q2));
  }
  return 0.0f;
}

// The split tests compare in double: x is negligible only when it vanishes
// against anorm at double precision, which is stricter than float.
inline bool negligible(float x, float anorm) {
  return static_cast<double>(std::fabs(x)) + static_cast<double>(anorm) == static_cast<double>(anorm);
}

inline float rootInDouble(float s) { return static_cast<float>(std::sqrt(static_cast<double>(s))); }

}  // namespace

void NMath::svd(CMatrix<float>& A, CMatrix<float>& W, CMatrix<float>& V, bool ordering, int maxIterations) {
  const int n = A.xSize();
  const int m = A.ySize();
  detail::requireAtLeast(A, W, n);
  detail::requireAtLeast(A, V, n);

  auto a = [&A](int r, int c) -> float& { return A(c, r); };
  auto v = [&V](int r, int c) -> float& { return V(c, r); };
  auto w = [&W](int i) -> float& { return W(i, i); };
  // Superdiagonal of the bidiagonal form, e[0] = 0; also the scratch row of
  // the right reflections.
  CVector<float> e(n);

  float g = 0.0f, scale = 0.0f, anorm = 0.0f;
  float s, f, h;
  int l = 0;

  // Householder bidiagonalisation.
  for (int i = 0; i < n; i++) {
    l = i + 1;
    e[i] = scale * g;
    g = s = scale = 0.0f;
    if (i < m) {
      for (int k = i; k < m; k++) scale += std::fabs(a(k, i));
      if (scale != 0.0f) {
        for (int k = i; k < m; k++) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        f = a(i, i);
        g = -withSign(rootInDouble(s), f);
        h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j < n; j++) {
          s = 0.0f;
          for (int k = i; k < m; k++) s += a(k, i) * a(k, j);
          f = s / h;
          for (int k = i; k < m; k++) a(k, j) += f * a(k, i);
        }
        for (int k = i; k < m; k++) a(k, i) *= scale;
      }
    }
    w(i) = scale * g;
    g = s = scale = 0.0f;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; k++) scale += std::fabs(a(i, k));
      if (scale != 0.0f) {
        for (int k = l; k < n; k++) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        f = a(i, l);
        g = -withSign(rootInDouble(s), f);
        h = f * g - s;
        a(i, l) = f - g;
        for (int k = l; k < n; k++) e[k] = a(i, k) / h;
        for (int j = l; j < m; j++) {
          s = 0.0f;
          for (int k = l; k < n; k++) s += a(j, k) * a(i, k);
          for (int k = l; k < n; k++) a(j, k) += s * e[k];
        }
        for (int k = l; k < n; k++) a(i, k) *= scale;
      }
    }
    const float bound = std::fabs(w(i)) + std::fabs(e[i]);
    anorm = anorm > bound ? anorm : bound;
  }

  // Right reflections into V, last first.
  for (int i = n - 1; i >= 0; i--) {
    if (i < n - 1) {
      if (g != 0.0f) {
        for (int j = l; j < n; j++) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j < n; j++) {
          s = 0.0f;
          for (int k = l; k < n; k++) s += a(i, k) * v(k, j);
          for (int k = l; k < n; k++) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j < n; j++) v(i, j) = v(j, i) = 0.0f;
    }
    v(i, i) = 1.0f;
    g = e[i];
    l = i;
  }

  // Left reflections into A, which then holds U (also for m < n).
  for (int i = std::min(m, n) - 1; i >= 0; i--) {
    l = i + 1;
    g = w(i);
    for (int j = l; j < n; j++) a(i, j) = 0.0f;
    if (g != 0.0f) {
      g = 1.0f / g;
      for (int j = l; j < n; j++) {
        s = 0.0f;
        for (int k = l; k < m; k++) s += a(k, i) * a(k, j);
        f = (s / a(i, i)) * g;
        for (int k = i; k < m; k++) a(k, j) += f * a(k, i);
      }
      for (int j = i; j < m; j++) a(j, i) *= g;
    } else {
      for (int j = i; j < m; j++) a(j, i) = 0.0f;
    }
    a(i, i) += 1.0f;
  }

  // Diagonalisation of the bidiagonal form by implicit-shift QR steps.
  for (int k = n - 1; k >= 0; k--) {
    for (int its = 1; its <= maxIterations; its++) {
      bool cancel = true;
      int nm = 0;
      // e[0] is always 0, so the scan ends at l = 0 at the latest; the
      // explicit test keeps a NaN anorm from reading w(-1).
      for (l = k; l >= 0; l--) {
        nm = l - 1;
        if (l == 0 || negligible(e[l], anorm)) {
          cancel = false;
          break;
        }
        if (negligible(w(nm), anorm)) break;
      }
      if (cancel) {
        float c = 0.0f;
        s = 1.0f;
        for (int i = l; i <= k; i++) {
          f = s * e[i];
          e[i] = c * e[i];
          if (negligible(f, anorm)) break;
          g = w(i);
          h = pythag(f, g);
          w(i) = h;
          h = 1.0f / h;
          c = g * h;
          s = -f * h;
          for (int j = 0; j < m; j++) {
            const float y = a(j, nm);
            const float z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = z * c - y * s;
          }
        }
      }
      float z = w(k);
      if (l == k) {
        if (z < 0.0f) {
          w(k) = -z;
          for (int j = 0; j < n; j++) v(j, k) = -v(j, k);
        }
        break;
      }
      if (its == maxIterations)
        std::cerr << "svd: No convergence in " << maxIterations << " iterations" << std::endl;

      // Shift from the bottom 2 x 2 minor.
      float x = w(l);
      nm = k - 1;
      float y = w(nm);
      g = e[nm];
      h = e[k];
      f = static_cast<float>(static_cast<double>((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y));
      g = pythag(f, 1.0f);
      {
        const double xd = x, zd = z, hd = h, yd = y, fd = f;
        f = static_cast<float>(((xd - zd) * (xd + zd) + hd * ((yd / (fd + withSign(g, f))) - hd)) / xd);
      }

      // Chase the bulge down the band.
      float c = 1.0f;
      s = 1.0f;
      for (int j = l; j <= nm; j++) {
        const int i = j + 1;
        g = e[i];
        y = w(i);
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; jj++) {
          x = v(jj, j);
          z = v(jj, i);
          v(jj, j) = x * c + z * s;
          v(jj, i) = z * c - x * s;
        }
        z = pythag(f, h);
        w(j) = z;
        if (z != 0.0f) {
          z = 1.0f / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < m; jj++) {
          y = a(jj, j);
          z = a(jj, i);
          a(jj, j) = y * c + z * s;
          a(jj, i) = z * c - y * s;
        }
      }
      e[l] = 0.0f;
      e[k] = f;
      w(k) = x;
    }
  }

  // By magnitude: a value that did not converge may still be negative.
  if (ordering) {
    for (int i = 0; i < n - 1; i++) {
      int k = i;
      for (int j = i + 1; j < n; j++)
        if (std::fabs(w(j)) > std::fabs(w(k))) k = j;
      if (k != i) {
        std::swap(w(i), w(k));
        for (int r = 0; r < m; r++) std::swap(a(r, i), a(r, k));
        for (int r = 0; r < n; r++) std::swap(v(r, i), v(r, k));
      }
    }
  }
}

void NMath::svdBack(CMatrix<float>& U, const CMatrix<float>& W, const CMatrix<float>& V) {
  const int n = U.xSize();
  // The product below would refuse these sizes too, but only after U had
  // been scaled; refuse them first with the product's own report.
  if (V.xSize() != n) throw EIncompatibleMatrices(U.xSize(), U.ySize(), V.ySize(), V.xSize());
  detail::requireAtLeast(U, W, n);
  for (int r = 0; r < U.ySize(); r++)
    for (int j = 0; j < n; j++) U(j, r) *= W(j, j);
  CMatrix<float> transposed(V.ySize(), V.xSize());
  for (int y = 0; y < V.ySize(); y++)
    for (int x = 0; x < V.xSize(); x++) transposed(y, x) = V(x, y);
  U *= transposed;
}

void NMath::householder(CMatrix<float>& A, CVector<float>& b) {
  const int n = A.xSize();
  const int m = A.ySize();
  detail::requireLength("NMath::householder", "the right-hand side", b.size(), m);
  // Diagonal of R, written back once the reflections are done.
  CVector<float> d(n);
  int done = 0;
  for (int j = 0; j < n; j++) {
    float s = 0.0f;
    if (j < m)
      for (int k = j; k < m; k++) s += A(j, k) * A(j, k);
    if (j >= m || s == 0.0f) {
      std::cerr << "NMath::householder(): matrix is singular!" << std::endl;
      break;
    }
    float alpha = rootInDouble(s);
    if (A(j, j) >= 0.0f) alpha = -alpha;
    d[j] = alpha;
    const float old = A(j, j);
    A(j, j) -= alpha;
    const float beta = 1.0f / (alpha * old - s);
    for (int c = j + 1; c < n; c++) {
      float sum = 0.0f;
      for (int k = j; k < m; k++) sum += A(j, k) * A(c, k);
      const float t = beta * sum;
      for (int k = j; k < m; k++) A(c, k) += t * A(j, k);
    }
    float sum = 0.0f;
    for (int k = j; k < m; k++) sum += A(j, k) * b[k];
    const float t = beta * sum;
    for (int k = j; k < m; k++) b[k] += t * A(j, k);
    done = j + 1;
  }
  // After a singular column the diagonal from that column on keeps what the
  // earlier reflections left there: no alpha was ever formed for it.
  for (int j = 0; j < done; j++) A(j, j) = d[j];
}

CVector<float> NMath::leastSquares(CMatrix<float>& A, CVector<float>& b) {
  const int n = A.xSize();
  const int m = A.ySize();
  detail::requireLength("NMath::leastSquares", "the right-hand side", b.size(), m);
  // The back substitution reads n rows of R and n elements of b.
  if (m < n)
    throw std::invalid_argument("NMath::leastSquares: " + std::to_string(m) + " equations for " +
                                std::to_string(n) + " unknowns");
  householder(A, b);
  CVector<float> x(n);
  for (int i = n - 1; i >= 0; i--) {
    float s = b[i];
    for (int j = i + 1; j < n; j++) s -= A(j, i) * x[j];
    x[i] = s / A(i, i);
  }
  return x;
}
