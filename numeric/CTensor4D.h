// Four-dimensional array; w is the channel of a multi-channel volume.
// Element (x, y, z, w) at x + xSize*(y + ySize*(z + zSize*w)).
#ifndef NUMERIC_CTENSOR4D_H
#define NUMERIC_CTENSOR4D_H

#include <utility>

#include "numeric/ArrayBuffer.h"
#include "numeric/ArraySize.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"

template <class T>
class CTensor4D {
public:
  CTensor4D() : mXSize(0), mYSize(0), mZSize(0), mWSize(0) {}
  CTensor4D(int xSize, int ySize, int zSize, int wSize)
      : mXSize(xSize),
        mYSize(ySize),
        mZSize(zSize),
        mWSize(wSize),
        mData(NArray::elementCount({xSize, ySize, zSize, wSize})) {}
  CTensor4D(int xSize, int ySize, int zSize, int wSize, const T& value)
      : CTensor4D(xSize, ySize, zSize, wSize) {
    fill(value);
  }
  // A copy always owns a buffer, also a zero-length one.
  CTensor4D(const CTensor4D<T>& source)
      : mXSize(source.mXSize),
        mYSize(source.mYSize),
        mZSize(source.mZSize),
        mWSize(source.mWSize),
        mData(source.data(), source.size()) {}
  // Takes the source's buffer, which is left empty (sizes 0, no buffer).
  CTensor4D(CTensor4D<T>&& source) noexcept
      : mXSize(std::exchange(source.mXSize, 0)),
        mYSize(std::exchange(source.mYSize, 0)),
        mZSize(std::exchange(source.mZSize, 0)),
        mWSize(std::exchange(source.mWSize, 0)),
        mData(std::move(source.mData)) {}
  virtual ~CTensor4D() = default;

  // Always replaces the buffer; a source without buffer leaves an empty
  // target with sizes 0. The old buffer is freed first, so that the copy
  // can take its block again.
  CTensor4D<T>& operator=(const CTensor4D<T>& source) {
    if (this == &source) return *this;
    mData.reset();
    mXSize = mYSize = mZSize = mWSize = 0;
    if (source.data() == nullptr) return *this;
    mData = NArray::Buffer<T>(source.data(), source.size());
    mXSize = source.mXSize;
    mYSize = source.mYSize;
    mZSize = source.mZSize;
    mWSize = source.mWSize;
    return *this;
  }
  // Takes the source's buffer, which is left empty; moving a volume into
  // itself leaves it as it was.
  CTensor4D<T>& operator=(CTensor4D<T>&& source) noexcept {
    if (this == &source) return *this;
    mData = std::move(source.mData);
    mXSize = std::exchange(source.mXSize, 0);
    mYSize = std::exchange(source.mYSize, 0);
    mZSize = std::exchange(source.mZSize, 0);
    mWSize = std::exchange(source.mWSize, 0);
    return *this;
  }

  void setSize(int xSize, int ySize, int zSize, int wSize) {
    int count = NArray::elementCount({xSize, ySize, zSize, wSize});
    mData.reset();
    mXSize = mYSize = mZSize = mWSize = 0;
    mData = NArray::Buffer<T>(count);
    mXSize = xSize;
    mYSize = ySize;
    mZSize = zSize;
    mWSize = wSize;
  }

  void fill(const T& value) {
    int n = size();
    for (int i = 0; i < n; i++) mData[i] = value;
  }

  // Copies the slice at `index` along axis `dim` (0: x, 1: y, 2: z, any
  // other value: w) into `result`, which must already have the sizes of the
  // remaining three axes in their order.
  void getTensor3D(CTensor<T>& result, int index, int dim) const {
    checkSlice(result, dim);
    copySlice(result.data(), index, dim, true);
  }
  void putTensor3D(const CTensor<T>& tensor, int index, int dim) {
    checkSlice(tensor, dim);
    copySlice(const_cast<T*>(tensor.data()), index, dim, false);
  }

  T& operator()(int x, int y, int z, int w) { return mData[x + mXSize * (y + mYSize * (z + mZSize * w))]; }
  const T& operator()(int x, int y, int z, int w) const {
    return mData[x + mXSize * (y + mYSize * (z + mZSize * w))];
  }
  T& operator[](int i) { return mData[i]; }
  const T& operator[](int i) const { return mData[i]; }

  int xSize() const { return mXSize; }
  int ySize() const { return mYSize; }
  int zSize() const { return mZSize; }
  int wSize() const { return mWSize; }
  int size() const { return mXSize * mYSize * mZSize * mWSize; }
  T* data() { return mData.get(); }
  const T* data() const { return mData.get(); }

protected:
  void checkSlice(const CTensor<T>& tensor, int dim) const {
    int a, b, c;
    switch (dim) {
      case 0: a = mYSize; b = mZSize; c = mWSize; break;
      case 1: a = mXSize; b = mZSize; c = mWSize; break;
      case 2: a = mXSize; b = mYSize; c = mWSize; break;
      default: a = mXSize; b = mYSize; c = mZSize; break;
    }
    if (tensor.xSize() != a || tensor.ySize() != b || tensor.zSize() != c)
      throw ETensor4DIncompatibleSize(tensor.xSize(), tensor.ySize(), tensor.zSize(), a, b, c);
  }

  // Walks the slice in the tensor's buffer order; `toTensor` picks the
  // direction of the copy.
  void copySlice(T* tensor, int index, int dim, bool toTensor) const {
    T* volume = mData.get();
    auto move = [&](int tensorIndex, int volumeIndex) {
      if (toTensor) tensor[tensorIndex] = volume[volumeIndex];
      else volume[volumeIndex] = tensor[tensorIndex];
    };
    int i = 0;
    switch (dim) {
      case 0:
        for (int w = 0; w < mWSize; w++)
          for (int z = 0; z < mZSize; z++)
            for (int y = 0; y < mYSize; y++) move(i++, index + mXSize * (y + mYSize * (z + mZSize * w)));
        break;
      case 1:
        for (int w = 0; w < mWSize; w++)
          for (int z = 0; z < mZSize; z++)
            for (int x = 0; x < mXSize; x++) move(i++, x + mXSize * (index + mYSize * (z + mZSize * w)));
        break;
      case 2:
        for (int w = 0; w < mWSize; w++)
          for (int y = 0; y < mYSize; y++)
            for (int x = 0; x < mXSize; x++) move(i++, x + mXSize * (y + mYSize * (index + mZSize * w)));
        break;
      default: {
        int n = mXSize * mYSize * mZSize;
        int start = index * n;
        for (; i < n; i++) move(i, start + i);
        break;
      }
    }
  }

  int mXSize;
  int mYSize;
  int mZSize;
  int mWSize;
  NArray::Buffer<T> mData;
};

#endif
