/*
 * Constructors of the numeric exceptions. Each writes a one-line report to stderr while the
 * exception is being built, so the message appears before any handler runs.
 */
#include "numeric/Errors.h"

#include <iostream>

EInvalidFileFormat::EInvalidFileFormat(const char* format) {
  std::cerr << "Exception EInvalidFileFormat: File is not in " << format << " format" << std::endl;
}

// The first and third values are paired as x, the second and fourth as y. CTensor's checkPlane
// passes the matrix's sizes, then the tensor's, so a 4x3 matrix for a 5x3 tensor prints x = 4:5, y
// = 3:3.
ETensorIncompatibleSize::ETensorIncompatibleSize(int a, int b, int c, int d) {
  std::cerr << "Exception ETensorIncompatibleSize: x = " << a << ":" << c << ", y = " << b << ":" << d
            << std::endl;
}

// Each pair shows the given slice's size first, then the size checkSlice expects.
ETensor4DIncompatibleSize::ETensor4DIncompatibleSize(int a, int b, int c, int d, int e, int f) {
  std::cerr << "Exception ETensor4DIncompatibleSize: x = " << a << ":" << d << ", y = " << b << ":" << e
            << ", z = " << c << ":" << f << std::endl;
}

EFilterIncompatibleSize::EFilterIncompatibleSize(int a, int b) {
  std::cerr << "Exception EFilterIncompatibleSize: Initial container size: " << a
            << "  Resulting container size: " << b << std::endl;
}

EFilterNotAvailable::EFilterNotAvailable(int size, int order) {
  std::cerr << "Exception EFilterNotAvailable: Mask size: " << size;
  // A negative order leaves the derivative part out of the report.
  if (order >= 0) std::cerr << "  Derivative order: " << order;
  std::cerr << std::endl;
}

EIncompatibleMatrices::EIncompatibleMatrices(int a, int b, int c, int d) {
  std::cerr << "Exception EIncompatibleMatrices: M1 = " << a << "x" << b << "  M2 = " << c << "x" << d
            << std::endl;
}

// The report spells the name "ENonquadartic"; the text is kept as it is
// because it is what users and scripts have always seen.
ENonquadraticMatrix::ENonquadraticMatrix(int a, int b) {
  std::cerr << "Exception ENonquadarticMatrix: M = " << a << "x" << b << std::endl;
}
