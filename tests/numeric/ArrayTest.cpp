#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"
#include "numeric/CVector.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace array_test {

TEST(ArrayCopy, MatrixWithoutBufferCopiesWithoutBuffer) {
  CMatrix<float> empty;
  CMatrix<float> copy(empty);
  EXPECT_EQ(copy.data(), nullptr);
  CVector<float> v;
  CVector<float> vc(v);
  EXPECT_NE(vc.data(), nullptr);
  CTensor<float> t;
  CTensor<float> tc(t);
  EXPECT_NE(tc.data(), nullptr);
}

TEST(ArrayAssign, EmptySourceRules) {
  CTensor<float> t(2, 3, 4, 1.0f);
  t = CTensor<float>();
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.xSize() + t.ySize() + t.zSize(), 0);
  CMatrix<float> m(2, 3, 1.0f);
  m = CMatrix<float>();
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_EQ(m.xSize(), 0);
  EXPECT_EQ(m.ySize(), 0);
}

TEST(ArrayAssign, VectorKeepsBufferOfSameSize) {
  CVector<int> a(3), b(3), c(4);
  for (int i = 0; i < 3; i++) b(i) = i + 10;
  int* before = a.data();
  a = b;
  EXPECT_EQ(a.data(), before);
  EXPECT_EQ(a(2), 12);
  c.fill(7);
  a = c;
  EXPECT_EQ(a.size(), 4);
  EXPECT_EQ(a(3), 7);
}

TEST(ArrayAssign, SelfAssignmentKeepsContents) {
  CVector<int> v(2);
  v(0) = 1; v(1) = 2;
  CVector<int>& rv = v;
  v = rv;
  EXPECT_EQ(v(1), 2);
  CMatrix<int> m(2, 2, 5);
  CMatrix<int>& rm = m;
  m = rm;
  EXPECT_EQ(m(1, 1), 5);
  CTensor<int> t(1, 2, 3, 4);
  CTensor<int>& rt = t;
  t = rt;
  EXPECT_EQ(t(0, 1, 2), 4);
}

TEST(ArrayLayout, TensorIndexing) {
  CTensor<int> t(3, 2, 2);
  for (int i = 0; i < t.size(); i++) t[i] = i;
  EXPECT_EQ(t(2, 1, 1), 2 + 3 * (1 + 2 * 1));
  CMatrix<int> plane(3, 2);
  t.getMatrix(plane, 1);
  EXPECT_EQ(plane(0, 0), 6);
  plane.fill(-1);
  t.putMatrix(plane, 0);
  EXPECT_EQ(t(2, 1, 0), -1);
  EXPECT_EQ(t(0, 0, 1), 6);
}

TEST(ArrayLayout, GetMatrixSizeMismatchThrowsBeforeCopying) {
  CTensor<float> t(6, 4, 1, 2.0f);
  CMatrix<float> m(5, 4, 9.0f);
  // The report pairs the matrix's sizes with the tensor's: (5, 4, 6, 4).
  testing::internal::CaptureStderr();
  EXPECT_THROW(t.getMatrix(m, 0), ETensorIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 5:6, y = 4:4\n");
  EXPECT_EQ(m(0, 0), 9.0f);
  testing::internal::CaptureStderr();
  EXPECT_THROW(t.putMatrix(CMatrix<float>(6, 3, 1.0f), 0), ETensorIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 6:6, y = 3:4\n");
  EXPECT_EQ(t(5, 3, 0), 2.0f);
}

TEST(ArrayLayout, Tensor4DSlices) {
  CTensor4D<int> v(4, 5, 6, 2);
  for (int i = 0; i < v.size(); i++) v[i] = i;
  // The report pairs the tensor's sizes with the required ones, (4, 6, 2)
  // for a slice at fixed y; nothing is copied.
  CTensor<int> wrong(4, 5, 6, -3);
  testing::internal::CaptureStderr();
  EXPECT_THROW(v.getTensor3D(wrong, 0, 1), ETensor4DIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensor4DIncompatibleSize: x = 4:4, y = 5:6, z = 6:2\n");
  EXPECT_EQ(wrong(3, 4, 5), -3);
  testing::internal::CaptureStderr();
  EXPECT_THROW(v.putTensor3D(wrong, 0, 0), ETensor4DIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensor4DIncompatibleSize: x = 4:5, y = 5:6, z = 6:2\n");
  EXPECT_EQ(v(0, 0, 0, 0), 0);
  CTensor<int> ySlice(4, 6, 2);
  v.getTensor3D(ySlice, 3, 1);
  EXPECT_EQ(ySlice(1, 2, 1), v(1, 3, 2, 1));
  CTensor<int> xSlice(5, 6, 2);
  v.getTensor3D(xSlice, 2, 0);
  EXPECT_EQ(xSlice(4, 5, 1), v(2, 4, 5, 1));
  CTensor<int> zSlice(4, 5, 2);
  v.getTensor3D(zSlice, 5, 2);
  EXPECT_EQ(zSlice(3, 4, 1), v(3, 4, 5, 1));
  for (int dim : {3, 7, -1}) {
    CTensor<int> wSlice(4, 5, 6);
    v.getTensor3D(wSlice, 1, dim);
    EXPECT_EQ(wSlice(3, 4, 5), v(3, 4, 5, 1));
    wSlice.fill(-dim);
    v.putTensor3D(wSlice, 0, dim);
    EXPECT_EQ(v(1, 1, 1, 0), -dim);
  }
}

TEST(ArraySize, CountThatDoesNotFitThrows) {
  EXPECT_THROW(CTensor<float>(1 << 16, 1 << 16, 1), std::length_error);
  EXPECT_THROW(CMatrix<float>(-1, 2), std::length_error);
  CVector<float> v(2);
  EXPECT_THROW(v.setSize(-5), std::length_error);
  EXPECT_EQ(v.size(), 2);  // a refused size leaves the array as it was
}

}  // namespace array_test
