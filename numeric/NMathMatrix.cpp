// Matrix products of CMatrix<float> and CMatrix<double>, the in-place
// double inverse, and the rotation and rigid-motion functions built on them.
// M[r][c] in the comments is row r, column c, that is M(c, r).
#include "numeric/NMath.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numeric/Errors.h"
#include "numeric/NMathDetail.h"

namespace {

// P = A B into a buffer of b.xSize() * a.ySize() elements; every element is
// summed in T from 0 in ascending j.
template <class T>
void multiplyInto(const CMatrix<T>& a, const CMatrix<T>& b, T* p) {
  const int inner = a.xSize();
  const int columns = b.xSize();
  for (int r = 0; r < a.ySize(); r++) {
    for (int c = 0; c < columns; c++) {
      T sum = 0;
      for (int j = 0; j < inner; j++) sum += a(j, r) * b(c, j);
      p[c + columns * r] = sum;
    }
  }
}

template <class T>
void requireChain(const CMatrix<T>& a, const CMatrix<T>& b) {
  if (b.ySize() != a.xSize()) throw EIncompatibleMatrices(a.xSize(), a.ySize(), b.xSize(), b.ySize());
}

}  // namespace

template <class T>
CMatrix<T> operator*(const CMatrix<T>& a, const CMatrix<T>& b) {
  requireChain(a, b);
  CMatrix<T> p(b.xSize(), a.ySize());
  multiplyInto(a, b, p.data());
  return p;
}

template CMatrix<float> operator*(const CMatrix<float>& a, const CMatrix<float>& b);
template CMatrix<double> operator*(const CMatrix<double>& a, const CMatrix<double>& b);

template <>
CMatrix<float>& CMatrix<float>::operator*=(const CMatrix<float>& b) {
  return *this = *this * b;
}

template <>
CMatrix<double>& CMatrix<double>::operator*=(const CMatrix<double>& b) {
  return *this = *this * b;
}

// Gauss-Jordan elimination in place with row pivoting. A zero pivot column
// ends it silently with the matrix as far as it was transformed; RBM2Twist
// relies on going on with that.
template <>
void CMatrix<double>::inv() {
  if (mXSize != mYSize) throw ENonquadraticMatrix(mXSize, mYSize);
  const int n = mXSize;
  auto at = [this, n](int r, int c) -> double& { return mData[c + n * r]; };
  // p[i]: the original row now at position i.
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 0);
  std::vector<double> row(n);

  for (int h = 0; h < n; h++) {
    int w = h;
    double largest = std::fabs(at(h, h));
    for (int i = h + 1; i < n; i++) {
      if (std::fabs(at(i, h)) > largest) {
        largest = std::fabs(at(i, h));
        w = i;
      }
    }
    if (largest == 0.0) return;
    if (w > h) {
      for (int c = 0; c < n; c++) std::swap(at(h, c), at(w, c));
      std::swap(p[h], p[w]);
    }
    const double v = 1.0 / at(h, h);
    for (int r = 0; r < n; r++) at(r, h) *= v;
    at(h, h) = v;
    for (int l = 0; l < n; l++) {
      if (l == h) continue;
      for (int r = 0; r < n; r++)
        if (r != h) at(r, l) -= at(r, h) * at(h, l);
      at(h, l) *= -v;
    }
  }

  // The row exchanges become column exchanges of the inverse.
  for (int r = 0; r < n; r++) {
    for (int k = 0; k < n; k++) row[p[k]] = at(r, k);
    for (int k = 0; k < n; k++) at(r, k) = row[k];
  }
}

void NMath::eulerAngles(float a, float b, float c, CMatrix<float>& R) {
  const float sa = std::sin(a), ca = std::cos(a);
  const float sb = std::sin(b), cb = std::cos(b);
  const float sc = std::sin(c), cc = std::cos(c);
  CMatrix<float> rx(4, 4, 0.0f), ry(4, 4, 0.0f), rz(4, 4, 0.0f);
  rx(0, 0) = 1.0f;
  rx(1, 1) = ca;
  rx(2, 1) = -sa;
  rx(1, 2) = sa;
  rx(2, 2) = ca;
  rx(3, 3) = 1.0f;
  ry(0, 0) = cb;
  ry(2, 0) = sb;
  ry(1, 1) = 1.0f;
  ry(0, 2) = -sb;
  ry(2, 2) = cb;
  ry(3, 3) = 1.0f;
  rz(0, 0) = cc;
  rz(1, 0) = -sc;
  rz(0, 1) = sc;
  rz(1, 1) = cc;
  rz(2, 2) = 1.0f;
  rz(3, 3) = 1.0f;
  R = (rz * ry) * rx;
}

void NMath::RBM2Twist(CVector<float>& twist, CMatrix<float>& M) {
  if (M.xSize() != 4 || M.ySize() != 4)
    throw std::invalid_argument("NMath::RBM2Twist: the motion is " + std::to_string(M.xSize()) + "x" +
                                std::to_string(M.ySize()) + ", expected 4x4");
  twist.setSize(6);

  // The motion in double, same layout.
  CMatrix<double> g(4, 4);
  for (int i = 0; i < 16; i++) g[i] = M[i];
  auto R = [&g](int r, int c) { return g(c, r); };

  double s = 0.0;
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) {
      const double d = R(r, c) - (r == c ? 1.0 : 0.0);
      s += d * d;
    }
  }
  if (s < 1e-7) {
    twist[0] = M(3, 0);
    twist[1] = M(3, 1);
    twist[2] = M(3, 2);
    twist[3] = twist[4] = twist[5] = 0.0f;
    return;
  }

  const double cosine = (R(0, 0) + R(1, 1) + R(2, 2) - 1.0) * 0.5;
  double theta;
  if (cosine < -1.0) {
    theta = 3.141592653589793;
  } else if (cosine > 1.0) {
    theta = 1e-7;
  } else {
    theta = std::acos(cosine);
    if (std::sin(theta) == 0.0) theta += 1e-7;
  }
  const double sinTheta = std::sin(theta);
  const double cosTheta = std::cos(theta);

  // Rotation axis.
  CVector<double> omega(3);
  const double factor = 1.0 / (2.0 * sinTheta);
  omega[0] = (R(2, 1) - R(1, 2)) * factor;
  omega[1] = (R(0, 2) - R(2, 0)) * factor;
  omega[2] = (R(1, 0) - R(0, 1)) * factor;

  // Its skew matrix, rows (0, -w3, w2), (w3, 0, -w1), (-w2, w1, 0).
  CMatrix<double> hat(3, 3, 0.0);
  hat(1, 0) = -omega[2];
  hat(2, 0) = omega[1];
  hat(0, 1) = omega[2];
  hat(2, 1) = -omega[0];
  hat(0, 2) = -omega[1];
  hat(1, 2) = omega[0];
  const CMatrix<double> hat2 = hat * hat;

  // a = (I - E) hat + theta omega omega^T with E = I + sin hat + (1 - cos) hat^2.
  CMatrix<double> a(3, 3);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) {
      const double identity = r == c ? 1.0 : 0.0;
      const double e = identity + sinTheta * hat(c, r) + (1.0 - cosTheta) * hat2(c, r);
      a(c, r) = identity - e;
    }
  }
  a *= hat;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) a(c, r) += theta * omega[r] * omega[c];
  a.inv();

  CMatrix<double> t(1, 3);
  t[0] = R(0, 3);
  t[1] = R(1, 3);
  t[2] = R(2, 3);
  const CMatrix<double> v = a * t;

  for (int i = 0; i < 3; i++) {
    twist[i] = static_cast<float>(theta * v[i]);
    twist[3 + i] = static_cast<float>(theta * omega[i]);
  }
}
