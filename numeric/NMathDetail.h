// Size checks of the NMath sources, one home for all of them. Every check
// runs before an operation writes anything, so a refused call leaves its
// arguments as they were.
#ifndef NUMERIC_NMATHDETAIL_H
#define NUMERIC_NMATHDETAIL_H

#include <stdexcept>
#include <string>

#include "numeric/CMatrix.h"
#include "numeric/Errors.h"

namespace NMath {
namespace detail {

template <class T>
void requireSquare(const CMatrix<T>& a) {
  if (a.xSize() != a.ySize()) throw ENonquadraticMatrix(a.xSize(), a.ySize());
}

// `b` must have exactly the extents of `a`.
template <class T>
void requireSameExtents(const CMatrix<T>& a, const CMatrix<T>& b) {
  if (a.xSize() != b.xSize() || a.ySize() != b.ySize())
    throw EIncompatibleMatrices(a.xSize(), a.ySize(), b.xSize(), b.ySize());
}

// `b` must hold at least n x n elements for (i, j) indexing with i, j < n.
template <class T>
void requireAtLeast(const CMatrix<T>& a, const CMatrix<T>& b, int n) {
  if (b.xSize() < n || b.ySize() < n) throw EIncompatibleMatrices(a.xSize(), a.ySize(), b.xSize(), b.ySize());
}

inline void requireLength(const char* operation, const char* what, int length, int expected) {
  if (length != expected)
    throw std::invalid_argument(std::string(operation) + ": " + what + " has " + std::to_string(length) +
                                " elements, expected " + std::to_string(expected));
}

}  // namespace detail
}  // namespace NMath

#endif
