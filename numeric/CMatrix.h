// Two-dimensional array: element (x, y) at x + xSize*y, row after row.
#ifndef NUMERIC_CMATRIX_H
#define NUMERIC_CMATRIX_H

#include "numeric/ArraySize.h"
#include "numeric/LargeBlocks.h"

template <class T>
class CMatrix {
public:
  CMatrix() : mXSize(0), mYSize(0), mData(nullptr) {}
  CMatrix(int xSize, int ySize)
      : mXSize(xSize), mYSize(ySize), mData(NArray::newBuffer<T>(NArray::elementCount({xSize, ySize}))) {}
  CMatrix(int xSize, int ySize, const T& value) : CMatrix(xSize, ySize) { fill(value); }
  // A source without buffer gives a copy without buffer.
  CMatrix(const CMatrix<T>& source) : mXSize(source.mXSize), mYSize(source.mYSize), mData(nullptr) {
    if (source.mData != nullptr) {
      int n = size();
      mData = NArray::newBuffer<T>(n);
      for (int i = 0; i < n; i++) mData[i] = source.mData[i];
    }
  }
  virtual ~CMatrix() { NArray::deleteBuffer(mData); }

  // Always replaces the buffer; a source without buffer leaves none.
  CMatrix<T>& operator=(const CMatrix<T>& source) {
    if (this == &source) return *this;
    NArray::deleteBuffer(mData);
    mData = nullptr;
    mXSize = source.mXSize;
    mYSize = source.mYSize;
    if (source.mData != nullptr) {
      int n = size();
      mData = NArray::newBuffer<T>(n);
      for (int i = 0; i < n; i++) mData[i] = source.mData[i];
    }
    return *this;
  }

  void setSize(int xSize, int ySize) {
    int count = NArray::elementCount({xSize, ySize});
    NArray::deleteBuffer(mData);
    mData = nullptr;
    mXSize = mYSize = 0;
    mData = NArray::newBuffer<T>(count);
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
  T* data() { return mData; }
  const T* data() const { return mData; }

protected:
  int mXSize;
  int mYSize;
  T* mData;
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
