// One-dimensional array owning one contiguous buffer; value semantics,
// unchecked element access.
#ifndef NUMERIC_CVECTOR_H
#define NUMERIC_CVECTOR_H

#include <utility>

#include "numeric/ArrayBuffer.h"
#include "numeric/ArraySize.h"

template <class T>
class CVector {
public:
  CVector() : mSize(0) {}
  explicit CVector(int size) : mSize(NArray::elementCount({size})), mData(mSize) {}
  // A copy always owns a buffer, also a zero-length one.
  CVector(const CVector<T>& source) : mSize(source.mSize), mData(source.data(), source.mSize) {}
  // Takes the source's buffer, which is left empty (size 0, no buffer).
  CVector(CVector<T>&& source) noexcept : mSize(std::exchange(source.mSize, 0)), mData(std::move(source.mData)) {}
  virtual ~CVector() = default;

  // Keeps the buffer when the sizes agree.
  CVector<T>& operator=(const CVector<T>& source) {
    if (this == &source) return *this;
    if (mSize != source.mSize) {
      NArray::Buffer<T> fresh(source.mSize);  // a failed allocation leaves the vector as it was
      mData = std::move(fresh);
      mSize = source.mSize;
    }
    for (int i = 0; i < mSize; i++) mData[i] = source.mData[i];
    return *this;
  }
  // Takes the source's buffer, which is left empty; moving a vector into
  // itself leaves it as it was.
  CVector<T>& operator=(CVector<T>&& source) noexcept {
    if (this == &source) return *this;
    mData = std::move(source.mData);
    mSize = std::exchange(source.mSize, 0);
    return *this;
  }

  // Discards the contents even when the size does not change.
  void setSize(int size) {
    int count = NArray::elementCount({size});
    mData.reset();
    mSize = 0;
    mData = NArray::Buffer<T>(count);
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
  T* data() { return mData.get(); }
  const T* data() const { return mData.get(); }

protected:
  int mSize;
  NArray::Buffer<T> mData;
};

#endif
