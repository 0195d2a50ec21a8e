// Four-dimensional array; w is the channel of a multi-channel volume.
// Element (x, y, z, w) at x + xSize*(y + ySize*(z + zSize*w)).
#ifndef NUMERIC_CTENSOR4D_H
#define NUMERIC_CTENSOR4D_H

#include "numeric/ArraySize.h"
#include "numeric/LargeBlocks.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"

template <class T>
class CTensor4D {
public:
  CTensor4D() : mXSize(0), mYSize(0), mZSize(0), mWSize(0), mData(nullptr) {}
  CTensor4D(int xSize, int ySize, int zSize, int wSize)
      : mXSize(xSize),
        mYSize(ySize),
        mZSize(zSize),
        mWSize(wSize),
        mData(NArray::newBuffer<T>(NArray::elementCount({xSize, ySize, zSize, wSize}))) {}
  CTensor4D(int xSize, int ySize, int zSize, int wSize, const T& value)
      : CTensor4D(xSize, ySize, zSize, wSize) {
    fill(value);
  }
  CTensor4D(const CTensor4D<T>& source)
      : mXSize(source.mXSize),
        mYSize(source.mYSize),
        mZSize(source.mZSize),
        mWSize(source.mWSize),
        mData(NArray::newBuffer<T>(source.size())) {
    int n = size();
    for (int i = 0; i < n; i++) mData[i] = source.mData[i];
  }
  virtual ~CTensor4D() { NArray::deleteBuffer(mData); }

  CTensor4D<T>& operator=(const CTensor4D<T>& source) {
    if (this == &source) return *this;
    NArray::deleteBuffer(mData);
    mData = nullptr;
    if (source.mData == nullptr) {
      mXSize = mYSize = mZSize = mWSize = 0;
      return *this;
    }
    mXSize = source.mXSize;
    mYSize = source.mYSize;
    mZSize = source.mZSize;
    mWSize = source.mWSize;
    int n = size();
    mData = NArray::newBuffer<T>(n);
    for (int i = 0; i < n; i++) mData[i] = source.mData[i];
    return *this;
  }

  void setSize(int xSize, int ySize, int zSize, int wSize) {
    int count = NArray::elementCount({xSize, ySize, zSize, wSize});
    NArray::deleteBuffer(mData);
    mData = nullptr;
    mXSize = mYSize = mZSize = mWSize = 0;
    mData = NArray::newBuffer<T>(count);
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
  T* data() { return mData; }
  const T* data() const { return mData; }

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
    T* volume = mData;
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
  T* mData;
};

#endif
