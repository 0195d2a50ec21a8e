#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CTensor4D.h"
#include "numeric/CVector.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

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
  // Named sources: a temporary would be moved, not copied.
  const CTensor<float> emptyTensor;
  CTensor<float> t(2, 3, 4, 1.0f);
  t = emptyTensor;
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.xSize() + t.ySize() + t.zSize(), 0);
  const CTensor4D<float> emptyVolume;
  CTensor4D<float> v(2, 3, 4, 5, 1.0f);
  v = emptyVolume;
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.xSize() + v.ySize() + v.zSize() + v.wSize(), 0);
  const CMatrix<float> emptyMatrix;
  CMatrix<float> m(2, 3, 1.0f);
  m = emptyMatrix;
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

// An element that counts its constructions and destructions: an array
// buffer of it comes from new[], so every buffer made shows as that many
// constructions and every buffer freed as that many destructions. The
// construction throwAt counts down to fails as an allocation would.
struct Counted {
  inline static int constructed = 0, destroyed = 0, throwAt = -1;
  int value = 0;
  Counted() {
    if (throwAt >= 0 && throwAt-- == 0) throw std::bad_alloc();
    constructed++;
  }
  Counted(const Counted& other) : value(other.value) { constructed++; }
  Counted& operator=(const Counted& other) = default;
  ~Counted() { destroyed++; }
};

// Each array of six Counted elements and one of four, its extents, and the
// copy rules in which the arrays differ.
template <class Array>
struct ArrayCase;
template <>
struct ArrayCase<CVector<Counted>> {
  static CVector<Counted> six() { return CVector<Counted>(6); }
  static CVector<Counted> four() { return CVector<Counted>(4); }
  static std::vector<int> extents(const CVector<Counted>& a) { return {a.size()}; }
  static constexpr bool kCopyOfEmptyOwnsBuffer = true, kKeepsBufferOfSameSize = true, kFailedCopyKeepsTarget = true;
};
template <>
struct ArrayCase<CMatrix<Counted>> {
  static CMatrix<Counted> six() { return CMatrix<Counted>(3, 2); }
  static CMatrix<Counted> four() { return CMatrix<Counted>(2, 2); }
  static std::vector<int> extents(const CMatrix<Counted>& a) { return {a.xSize(), a.ySize()}; }
  static constexpr bool kCopyOfEmptyOwnsBuffer = false, kKeepsBufferOfSameSize = false, kFailedCopyKeepsTarget = false;
};
template <>
struct ArrayCase<CTensor<Counted>> {
  static CTensor<Counted> six() { return CTensor<Counted>(1, 3, 2); }
  static CTensor<Counted> four() { return CTensor<Counted>(2, 1, 2); }
  static std::vector<int> extents(const CTensor<Counted>& a) { return {a.xSize(), a.ySize(), a.zSize()}; }
  static constexpr bool kCopyOfEmptyOwnsBuffer = true, kKeepsBufferOfSameSize = false, kFailedCopyKeepsTarget = false;
};
template <>
struct ArrayCase<CTensor4D<Counted>> {
  static CTensor4D<Counted> six() { return CTensor4D<Counted>(1, 2, 1, 3); }
  static CTensor4D<Counted> four() { return CTensor4D<Counted>(1, 2, 2, 1); }
  static std::vector<int> extents(const CTensor4D<Counted>& a) {
    return {a.xSize(), a.ySize(), a.zSize(), a.wSize()};
  }
  static constexpr bool kCopyOfEmptyOwnsBuffer = true, kKeepsBufferOfSameSize = false, kFailedCopyKeepsTarget = false;
};

template <class Array>
class ArrayCopyAndMove : public testing::Test {
protected:
  using Case = ArrayCase<Array>;

  // Six elements valued first, first + 1, ...
  static Array valued(int first) {
    Array a = Case::six();
    for (int i = 0; i < a.size(); i++) a[i].value = first + i;
    return a;
  }
  static std::vector<int> values(const Array& a) {
    std::vector<int> v;
    for (int i = 0; i < a.size(); i++) v.push_back(a[i].value);
    return v;
  }
  static void expectEmpty(const Array& a) {
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(Case::extents(a), std::vector<int>(Case::extents(a).size(), 0));
    EXPECT_EQ(a.size(), 0);
  }
  // Elements made and freed since the last call.
  static std::pair<int, int> counts() {
    const std::pair<int, int> c{Counted::constructed - mConstructed, Counted::destroyed - mDestroyed};
    mConstructed = Counted::constructed;
    mDestroyed = Counted::destroyed;
    return c;
  }

private:
  inline static int mConstructed = 0, mDestroyed = 0;
};

using Arrays = testing::Types<CVector<Counted>, CMatrix<Counted>, CTensor<Counted>, CTensor4D<Counted>>;
TYPED_TEST_SUITE(ArrayCopyAndMove, Arrays);

TYPED_TEST(ArrayCopyAndMove, ConstructionHandsTheBufferOver) {
  TypeParam source = this->valued(1);
  const Counted* buffer = source.data();
  const std::vector<int> extents = TestFixture::Case::extents(source);
  this->counts();
  TypeParam target(std::move(source));
  EXPECT_EQ(this->counts(), std::make_pair(0, 0));  // nothing allocated, copied or freed
  EXPECT_EQ(target.data(), buffer);
  EXPECT_EQ(TestFixture::Case::extents(target), extents);
  EXPECT_EQ(this->values(target), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  this->expectEmpty(source);
  // A moved-from array is an empty one: copied as one, and sized anew.
  TypeParam copy(source);
  EXPECT_EQ(copy.data() != nullptr, TestFixture::Case::kCopyOfEmptyOwnsBuffer);
  source = target;
  EXPECT_EQ(this->values(source), this->values(target));
  EXPECT_NE(source.data(), buffer);
}

TYPED_TEST(ArrayCopyAndMove, AssignmentFreesTheTargetsBufferAndTakesTheSources) {
  TypeParam source = this->valued(1);
  TypeParam target = this->valued(10);
  const Counted* buffer = source.data();
  this->counts();
  target = std::move(source);
  EXPECT_EQ(this->counts(), std::make_pair(0, 6));  // the target's six elements, nothing else
  EXPECT_EQ(target.data(), buffer);
  EXPECT_EQ(this->values(target), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  this->expectEmpty(source);
  // An empty source leaves the target empty.
  target = std::move(source);
  EXPECT_EQ(this->counts(), std::make_pair(0, 6));
  this->expectEmpty(target);
  this->expectEmpty(source);
  // Into an empty target.
  TypeParam full = this->valued(20);
  buffer = full.data();
  this->counts();
  target = std::move(full);
  EXPECT_EQ(this->counts(), std::make_pair(0, 0));
  EXPECT_EQ(target.data(), buffer);
  EXPECT_EQ(this->values(target), (std::vector<int>{20, 21, 22, 23, 24, 25}));
}

TYPED_TEST(ArrayCopyAndMove, IntoItselfLeavesTheArrayAsItWas) {
  TypeParam a = this->valued(1);
  const Counted* buffer = a.data();
  const std::vector<int> extents = TestFixture::Case::extents(a);
  TypeParam& alias = a;
  this->counts();
  a = std::move(alias);
  EXPECT_EQ(this->counts(), std::make_pair(0, 0));
  EXPECT_EQ(a.data(), buffer);
  EXPECT_EQ(TestFixture::Case::extents(a), extents);
  EXPECT_EQ(this->values(a), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// Copies are as they were: a fresh buffer for a copy, and for an assignment
// of equal sizes the vector's buffer kept, every other array's replaced.
TYPED_TEST(ArrayCopyAndMove, CopiesStillCopy) {
  const TypeParam source = this->valued(1);
  this->counts();
  TypeParam copy(source);
  EXPECT_EQ(this->counts(), std::make_pair(6, 0));
  EXPECT_NE(copy.data(), source.data());
  EXPECT_EQ(this->values(copy), this->values(source));
  TypeParam target = this->valued(10);
  this->counts();
  target = source;
  EXPECT_EQ(this->counts(), TestFixture::Case::kKeepsBufferOfSameSize ? std::make_pair(0, 0) : std::make_pair(6, 6));
  EXPECT_EQ(this->values(target), this->values(source));
  EXPECT_EQ(this->values(source), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A copy whose allocation fails leaves a target that is whole: the vector
// as it was (it allocates before it frees), every other array empty (it
// frees first).
TYPED_TEST(ArrayCopyAndMove, FailedCopyLeavesTheTargetWhole) {
  const TypeParam source = TestFixture::Case::four();
  TypeParam target = this->valued(10);
  const std::vector<int> extents = TestFixture::Case::extents(target);
  Counted::throwAt = 2;  // the third element of the new buffer
  EXPECT_THROW(target = source, std::bad_alloc);
  Counted::throwAt = -1;
  if (TestFixture::Case::kFailedCopyKeepsTarget) {
    EXPECT_EQ(TestFixture::Case::extents(target), extents);
    EXPECT_EQ(this->values(target), (std::vector<int>{10, 11, 12, 13, 14, 15}));
  } else {
    this->expectEmpty(target);
  }
}

// A std::vector relocates arrays by moving them only when the move cannot
// throw; the buffers then stay where they are.
TEST(ArrayVector, GrowthMovesTheArrays) {
  static_assert(std::is_nothrow_move_constructible_v<CVector<float>> &&
                std::is_nothrow_move_constructible_v<CMatrix<float>> &&
                std::is_nothrow_move_constructible_v<CTensor<float>> &&
                std::is_nothrow_move_constructible_v<CTensor4D<float>>);
  std::vector<CMatrix<float>> planes;
  planes.emplace_back(4, 3, 2.0f);
  const float* buffer = planes[0].data();
  for (int i = 0; i < 40; i++) planes.emplace_back(4, 3, 1.0f);
  EXPECT_EQ(planes[0].data(), buffer);
  EXPECT_EQ(planes[0](3, 2), 2.0f);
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
