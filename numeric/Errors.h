// Error classes of the numeric foundation. Each prints its one-line report
// to the error stream when constructed and is thrown by value; the object
// carries only its type.
#ifndef NUMERIC_ERRORS_H
#define NUMERIC_ERRORS_H

class EInvalidFileFormat {
public:
  explicit EInvalidFileFormat(const char* format);
};

class ETensorIncompatibleSize {
public:
  ETensorIncompatibleSize(int a, int b, int c, int d);
};

class ETensor4DIncompatibleSize {
public:
  ETensor4DIncompatibleSize(int a, int b, int c, int d, int e, int f);
};

class EFilterIncompatibleSize {
public:
  EFilterIncompatibleSize(int a, int b);
};

class EFilterNotAvailable {
public:
  EFilterNotAvailable(int size, int order);
};

class EIncompatibleMatrices {
public:
  EIncompatibleMatrices(int a, int b, int c, int d);
};

class ENonquadraticMatrix {
public:
  ENonquadraticMatrix(int a, int b);
};

#endif
