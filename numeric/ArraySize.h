// Element counts of the array templates. Sizes are 32-bit signed and their
// product must fit in one; a count that does not is refused here rather than
// wrapping into a too-small buffer.
#ifndef NUMERIC_ARRAYSIZE_H
#define NUMERIC_ARRAYSIZE_H

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <initializer_list>

namespace NArray {

inline int elementCount(std::initializer_list<int> sizes) {
  std::int64_t count = 1;
  for (int s : sizes) {
    if (s < 0) throw std::length_error("array size is negative");
    count *= s;
    if (count > INT_MAX) throw std::length_error("array element count does not fit in 32 bits");
  }
  return static_cast<int>(count);
}

}  // namespace NArray

#endif
