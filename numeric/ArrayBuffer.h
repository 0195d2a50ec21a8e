// The element buffer under the array templates: the one owner of a buffer
// of NArray::newBuffer, or of none. It moves and never copies; the arrays
// decide when a copy of theirs allocates (their copy rules differ, see
// their copy members) and take the allocation, the element copy and the
// hand-over on move from here.
#ifndef NUMERIC_ARRAYBUFFER_H
#define NUMERIC_ARRAYBUFFER_H

#include <utility>

#include "numeric/LargeBlocks.h"

namespace NArray {

template <class T>
class Buffer {
public:
  // No buffer.
  Buffer() = default;
  // n elements, uninitialised for plain types.
  explicit Buffer(int n) : mData(newBuffer<T>(n)) {}
  // n elements copied from source, element by element in buffer order;
  // delegating, so that an element copy that throws frees the buffer.
  Buffer(const T* source, int n) : Buffer(n) {
    for (int i = 0; i < n; i++) mData[i] = source[i];
  }
  // The buffer itself is handed over: other is left without one.
  Buffer(Buffer&& other) noexcept : mData(std::exchange(other.mData, nullptr)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      deleteBuffer(mData);
      mData = std::exchange(other.mData, nullptr);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { deleteBuffer(mData); }

  // Frees the buffer (a resize frees before it allocates, so that the pool
  // can give the same block back).
  void reset() { deleteBuffer(std::exchange(mData, nullptr)); }

  T* get() const { return mData; }
  T& operator[](int i) const { return mData[i]; }

private:
  T* mData = nullptr;
};

}  // namespace NArray

#endif
