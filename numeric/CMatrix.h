// Two-dimensional array: element (x, y) at x + xSize*y, row after row.
#ifndef NUMERIC_CMATRIX_H
#define NUMERIC_CMATRIX_H

#include <utility>

#include "numeric/ArrayBuffer.h"
#include "numeric/ArraySize.h"

template <class T>
class CMatrix {
public:
  CMatrix() : mXSize(0), mYSize(0) {}
  CMatrix(int xSize, int ySize) : mXSize(xSize), mYSize(ySize), mData(NArray::elementCount({xSize, ySize})) {}
  CMatrix(int xSize, int ySize, const T& value) : CMatrix(xSize, ySize) { fill(value); }
  // A source without buffer gives a copy without buffer.
  CMatrix(const CMatrix<T>& source) : mXSize(source.mXSize), mYSize(source.mYSize), mData(copyOf(source)) {}
  // Takes the source's buffer, which is left empty (sizes 0, no buffer).
  CMatrix(CMatrix<T>&& source) noexcept
      : mXSize(std::exchange(source.mXSize, 0)),
        mYSize(std::exchange(source.mYSize, 0)),
        mData(std::move(source.mData)) {}
  virtual ~CMatrix() = default;

  // Always replaces the buffer; a source without buffer leaves none. The
  // old buffer is freed first, so that the copy can take its block again.
  CMatrix<T>& operator=(const CMatrix<T>& source) {
    if (this == &source) return *this;
    mData.reset();
    mXSize = mYSize = 0;
    mData = copyOf(source);
    mXSize = source.mXSize;
    mYSize = source.mYSize;
    return *this;
  }
  // Takes the source's buffer, which is left empty; moving a matrix into
  // itself leaves it as it was.
  CMatrix<T>& operator=(CMatrix<T>&& source) noexcept {
    if (this == &source) return *this;
    mData = std::move(source.mData);
    mXSize = std::exchange(source.mXSize, 0);
    mYSize = std::exchange(source.mYSize, 0);
    return *this;
  }

  void setSize(int xSize, int ySize) {
    int count = NArray::elementCount({xSize, ySize});
    mData.reset();
    mXSize = mYSize = 0;
    mData = NArray::Buffer<T>(count);
    mXSize = xSize;
    mYSize = ySize;
  }

  void fill(const T& value) {
    int n = size();
    for (int i = 0; i < n; i++) mData[i] = value;
  }

  T& operator()(int x, int y) { return mData[x + mXSize * y]; }
  const T& operator()(int x, int y) const { return mData[x + mXSize * y]; }
  T& operator[](int i) { return mData[i]; }
  const T& operator[](int i) const { return mData[i]; }

  // Resampling in place to newXSize x newYSize: area-average reduction,
  // the same weighted by `weights` (of this array's extents), area-based
  // enlargement and a bilinear resize on pixel centres. Float arrays only;
  // defined in numeric/Resample.cpp.
  void downsample(int newXSize, int newYSize);
  void downsample(int newXSize, int newYSize, const CMatrix<float>& weights);
  void upsample(int newXSize, int newYSize);
  void upsampleBilinear(int newXSize, int newYSize);

  // this := this * b (b's ySize must equal this xSize, else
  // EIncompatibleMatrices): the product goes to a new buffer, the xSize
  // becomes b's. Float and double only.
  CMatrix<T>& operator*=(const CMatrix<T>& b);
  // In-place inverse by Gauss-Jordan elimination with row pivoting; a
  // non-square matrix throws ENonquadraticMatrix. Double only. Both are
  // defined in numeric/NMathMatrix.cpp.
  void inv();

  int xSize() const { return mXSize; }
  int ySize() const { return mYSize; }
  int size() const { return mXSize * mYSize; }
  T* data() { return mData.get(); }
  const T* data() const { return mData.get(); }

protected:
  static NArray::Buffer<T> copyOf(const CMatrix<T>& source) {
    if (source.data() == nullptr) return NArray::Buffer<T>();
    return NArray::Buffer<T>(source.data(), source.size());
  }

  int mXSize;
  int mYSize;
  NArray::Buffer<T> mData;
};

template <> void CMatrix<float>::downsample(int newXSize, int newYSize);
template <> void CMatrix<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights);
template <> void CMatrix<float>::upsample(int newXSize, int newYSize);
template <> void CMatrix<float>::upsampleBilinear(int newXSize, int newYSize);

template <> CMatrix<float>& CMatrix<float>::operator*=(const CMatrix<float>& b);
template <> CMatrix<double>& CMatrix<double>::operator*=(const CMatrix<double>& b);
template <> void CMatrix<double>::inv();

// The product a * b as a new matrix of b's xSize and a's ySize, each
// element summed from 0 in ascending order; same size rule as operator*=.
// Float and double only, defined in numeric/NMathMatrix.cpp.
template <class T> CMatrix<T> operator*(const CMatrix<T>& a, const CMatrix<T>& b);

#endif
