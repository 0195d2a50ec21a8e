// One-dimensional array owning one contiguous buffer; value semantics,
// unchecked element access.
#ifndef NUMERIC_CVECTOR_H
#define NUMERIC_CVECTOR_H

#include "numeric/ArraySize.h"
#include "numeric/LargeBlocks.h"

template <class T>
class CVector {
public:
  CVector() : mSize(0), mData(nullptr) {}
  explicit CVector(int size) : mSize(NArray::elementCount({size})), mData(NArray::newBuffer<T>(mSize)) {}
  // A copy always owns a buffer, also a zero-length one.
  CVector(const CVector<T>& source) : mSize(source.mSize), mData(NArray::newBuffer<T>(source.mSize)) {
    for (int i = 0; i < mSize; i++) mData[i] = source.mData[i];
  }
  virtual ~CVector() { NArray::deleteBuffer(mData); }

  // Keeps the buffer when the sizes agree.
  CVector<T>& operator=(const CVector<T>& source) {
    if (this == &source) return *this;
    if (mSize != source.mSize) {
      T* fresh = NArray::newBuffer<T>(source.mSize);  // a failed allocation leaves the vector as it was
      NArray::deleteBuffer(mData);
      mData = fresh;
      mSize = source.mSize;
    }
    for (int i = 0; i < mSize; i++) mData[i] = source.mData[i];
    return *this;
  }

  // Discards the contents even when the size does not change.
  void setSize(int size) {
    int count = NArray::elementCount({size});
    NArray::deleteBuffer(mData);
    mData = nullptr;
    mSize = 0;
    mData = NArray::newBuffer<T>(count);
    mSize = count;
  }

  void fill(const T& value) {
    for (int i = 0; i < mSize; i++) mData[i] = value;
  }

  T& operator()(int i) { return mData[i]; }
  const T& operator()(int i) const { return mData[i]; }
  T& operator[](int i) { return mData[i]; }
  const T& operator[](int i) const { return mData[i]; }

  int size() const { return mSize; }
  T* data() { return mData; }
  const T* data() const { return mData; }

protected:
  int mSize;
  T* mData;
};

#endif
