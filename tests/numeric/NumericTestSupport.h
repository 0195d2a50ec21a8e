// Small inputs for the numeric tests: matrices written row by row, lines,
// seeded random fills, and the report of a thrown error.
#ifndef TESTS_NUMERIC_NUMERICTESTSUPPORT_H
#define TESTS_NUMERIC_NUMERICTESTSUPPORT_H

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// rows[r][c] is row r, column c. A braced list gives a float matrix.
template <class T = float>
CMatrix<T> fromRows(const std::vector<std::vector<T>>& rows) {
  CMatrix<T> m(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int r = 0; r < m.ySize(); r++)
    for (int c = 0; c < m.xSize(); c++) m(c, r) = rows[r][c];
  return m;
}

// The values as one row (n x 1) or one column (1 x n).
inline CMatrix<float> row(const std::vector<float>& values) {
  CMatrix<float> m(static_cast<int>(values.size()), 1);
  for (int i = 0; i < m.size(); i++) m[i] = values[i];
  return m;
}

inline CMatrix<float> column(const std::vector<float>& values) {
  CMatrix<float> m(1, static_cast<int>(values.size()));
  for (int i = 0; i < m.size(); i++) m[i] = values[i];
  return m;
}

// Uniform values in [low, high) drawn in storage order from a generator
// seeded with `seed`: the same seed gives the same array on every machine.
inline CMatrix<float> randomMatrix(int xSize, int ySize, unsigned seed, float low, float high) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(low, high);
  CMatrix<float> m(xSize, ySize);
  for (int i = 0; i < m.size(); i++) m[i] = value(rng);
  return m;
}

inline CTensor<float> randomTensor(int xSize, int ySize, int zSize, unsigned seed, float low, float high) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(low, high);
  CTensor<float> t(xSize, ySize, zSize);
  for (int i = 0; i < t.size(); i++) t[i] = value(rng);
  return t;
}

// What `call` writes to the error stream; it must throw E.
template <class E, class F>
std::string reportOf(F call) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(call(), E);
  return testing::internal::GetCapturedStderr();
}

#endif
