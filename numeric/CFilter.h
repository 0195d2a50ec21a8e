// Filter masks: a short row of correlation taps plus `origin`, the index of
// the tap that lands on the sample being computed. Tap k multiplies the
// sample at offset k - origin, so derivative masks carry their negative taps
// on the left. Applied along one axis by NFilter::filter.
#ifndef NUMERIC_CFILTER_H
#define NUMERIC_CFILTER_H

#include <climits>
#include <cmath>
#include <stdexcept>

#include "numeric/CVector.h"
#include "numeric/Errors.h"
#include "numeric/NMath.h"

template <class T>
class CFilter : public CVector<T> {
public:
  int origin() const { return mOrigin; }

protected:
  // Only the derived masks build one.
  CFilter(int size, int origin) : CVector<T>(size), mOrigin(origin) {}

  int mOrigin;
};

// First-derivative stencils of the highest order that `size` samples allow:
// central at the sample for odd sizes, staggered at the half-pixel to the
// right for even sizes. Sizes 2 to 10.
template <class T>
class CDerivative : public CFilter<T> {
public:
  explicit CDerivative(int size);
};

// Sampled Gaussian of half-width ceil(precision * sigma), normalised so that
// the absolute taps sum to one.
template <class T>
class CSmooth : public CFilter<T> {
public:
  CSmooth(float sigma, float precision);
};

// Binomial mask of `size` taps differenced `order` times.
template <class T>
class CGauss : public CFilter<T> {
public:
  CGauss(int size, int order);
};

// ---------------------------------------------------------------------------

template <class T>
CDerivative<T>::CDerivative(int size) : CFilter<T>(size, (size - 1) / 2) {
  // The taps exist before the size is examined; on an unknown size the
  // base destructor frees them as the exception leaves.
  static const float k2[] = {-1.0f, 1.0f};
  static const float k3[] = {-1.0f / 2.0f, 0.0f, 1.0f / 2.0f};
  static const float k4[] = {1.0f / 24.0f, -9.0f / 8.0f, 9.0f / 8.0f, -1.0f / 24.0f};
  static const float k5[] = {1.0f / 12.0f, -2.0f / 3.0f, 0.0f, 2.0f / 3.0f, -1.0f / 12.0f};
  static const float k6[] = {-3.0f / 640.0f,  25.0f / 384.0f, -75.0f / 64.0f,
                             75.0f / 64.0f,   -25.0f / 384.0f, 3.0f / 640.0f};
  static const float k7[] = {-1.0f / 60.0f, 3.0f / 20.0f, -3.0f / 4.0f, 0.0f,
                             3.0f / 4.0f,   -3.0f / 20.0f, 1.0f / 60.0f};
  static const float k8[] = {5.0f / 7168.0f,     -49.0f / 5120.0f, 245.0f / 3072.0f, -1225.0f / 1024.0f,
                             1225.0f / 1024.0f,  -245.0f / 3072.0f, 49.0f / 5120.0f, -5.0f / 7168.0f};
  static const float k9[] = {1.0f / 280.0f, -4.0f / 105.0f, 1.0f / 5.0f,  -4.0f / 5.0f,    0.0f,
                             4.0f / 5.0f,   -1.0f / 5.0f,   4.0f / 105.0f, -1.0f / 280.0f};
  static const float k10[] = {-35.0f / 294912.0f,   405.0f / 229376.0f, -567.0f / 40960.0f,
                              735.0f / 8192.0f,     -19845.0f / 16384.0f, 19845.0f / 16384.0f,
                              -735.0f / 8192.0f,    567.0f / 40960.0f,  -405.0f / 229376.0f,
                              35.0f / 294912.0f};
  // Numerators and denominators are exact in float, so each float quotient
  // is the fraction rounded to the nearest float.
  static const float* const table[] = {nullptr, nullptr, k2, k3, k4, k5, k6, k7, k8, k9, k10};
  if (size < 2 || size > 10) throw EFilterNotAvailable(size, -1);
  for (int i = 0; i < size; i++) this->mData[i] = table[size][i];
}

template <class T>
CSmooth<T>::CSmooth(float sigma, float precision) : CFilter<T>(0, 0) {
  float halfWidth = std::ceil(precision * sigma);
  // Guards the conversion to int (a NaN or huge half-width is undefined to
  // convert); a negative one is refused by the size check of setSize.
  if (!(halfWidth <= 1.0e8f)) throw std::length_error("Gaussian mask half-width out of range");
  int m = static_cast<int>(halfWidth);
  this->setSize(2 * m + 1);
  this->mOrigin = m;
  // The Gaussian itself is evaluated in double and each tap rounded once.
  double sigma2 = static_cast<double>(sigma * sigma);
  double norm = static_cast<double>(sigma) * std::sqrt(2.0 * static_cast<double>(NMath::Pi));
  for (int i = 0; i <= m; i++) {
    double i2 = static_cast<double>(static_cast<long long>(i) * i);
    float tap = static_cast<float>(std::exp(i2 / (-2.0 * sigma2)) / norm);
    this->mData[m + i] = tap;
    this->mData[m - i] = tap;
  }
  float sum = 0.0f;
  for (int i = 0; i < this->mSize; i++) sum += std::fabs(this->mData[i]);
  float inv = 1.0f / sum;
  for (int i = 0; i < this->mSize; i++) this->mData[i] *= inv;
}

template <class T>
CGauss<T>::CGauss(int size, int order) : CFilter<T>(size, size / 2) {
  // Outside these limits the integer rows would be indexed out of range.
  if (order < 0 || order > size - 1) throw EFilterNotAvailable(size, order);
  // Two rows, a the current one and b the next, swapped by pointer.
  CVector<int> rowA(size), rowB(size);
  CVector<int>* a = &rowA;
  CVector<int>* b = &rowB;
  bool overflow = false;
  int len = size - order;
  if (len == 1) {
    (*a)(0) = 1;
  } else {
    (*a)(0) = 1;
    (*a)(1) = 1;
    for (int l = 2; l < len; l++) {
      (*b)(0) = 1;
      for (int k = 1; k < l; k++) overflow |= __builtin_add_overflow((*a)(k), (*a)(k - 1), &(*b)(k));
      (*b)(l) = 1;
      CVector<int>* swap = a;
      a = b;
      b = swap;
    }
  }
  // Product with the difference [1, -1], once per derivative order.
  for (int step = 0; step < order; step++, len++) {
    (*b)(0) = 1;
    for (int k = 1; k < len; k++) overflow |= __builtin_sub_overflow((*a)(k), (*a)(k - 1), &(*b)(k));
    (*b)(len) = -(*a)(len - 1);
    CVector<int>* swap = a;
    a = b;
    b = swap;
  }
  int sum = 0;
  for (int k = 0; k < size; k++) {
    int v = (*a)(k);
    overflow |= v == INT_MIN || __builtin_add_overflow(sum, v < 0 ? -v : v, &sum);
  }
  if (!overflow) {
    // Stored reversed so that odd orders put their negative taps on the left.
    double inv = 1.0 / sum;
    for (int k = 0; k < size; k++) this->mData[size - 1 - k] = static_cast<float>((*a)(k) * inv);
  }
  // Rows beyond about 31 taps no longer fit in 32-bit integers.
  if (overflow) throw EFilterNotAvailable(size, order);
}

#endif
