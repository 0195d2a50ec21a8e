// NFilter::filter: correlation with mirrored borders along every axis.
#include "numeric/NFilter.h"
#include "tests/numeric/NumericTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace filter_correlation_test {

// A mask with arbitrary taps and origin, for cases the real masks don't make.
class TestMask : public CFilter<float> {
public:
  TestMask(std::vector<float> taps, int origin) : CFilter<float>(static_cast<int>(taps.size()), origin) {
    for (int k = 0; k < mSize; k++) mData[k] = taps[k];
  }
};

// The single reflection of the definition; valid when the line is long
// enough for the mask.
int reflect(int j, int n) { return j < 0 ? -1 - j : (j >= n ? 2 * n - 1 - j : j); }

// out(p) = sum over k of tap[k] * in(m(p + k - origin)), from 0 in
// increasing k, along the axis with `stride` over lines of `n` samples.
template <class Get>
float reference(const CFilter<float>& mask, int p, int n, Get in) {
  float sum = 0.0f;
  for (int k = 0; k < mask.size(); k++) sum += mask(k) * in(reflect(p + k - mask.origin(), n));
  return sum;
}

struct Mask {
  std::shared_ptr<CFilter<float>> filter;
  bool derivative;
};

std::vector<Mask> allMasks() {
  std::vector<Mask> masks;
  for (int n = 2; n <= 10; n++) masks.push_back({std::make_shared<CDerivative<float>>(n), true});
  masks.push_back({std::make_shared<CSmooth<float>>(0.8f, 1.0f), false});
  masks.push_back({std::make_shared<CSmooth<float>>(1.0f, 3.0f), false});
  masks.push_back({std::make_shared<CGauss<float>>(9, 0), false});
  masks.push_back({std::make_shared<CGauss<float>>(6, 1), true});
  return masks;
}

// Every axis form against the definition, bit for bit: the three stretches of
// a line and the row-wise evaluation of the y and z axes change nothing.
TEST(FilterCorrelation, AllFormsMatchDefinitionBitForBit) {
  const int X = 13, Y = 11, Z = 10;
  CTensor<float> t = randomTensor(X, Y, Z, 7, -100.0f, 255.0f);
  CMatrix<float> m(X, Y);
  t.getMatrix(m, 3);
  CVector<float> v(X);
  for (int i = 0; i < X; i++) v(i) = m(i, 5);
  for (const Mask& entry : allMasks()) {
    const CFilter<float>& mask = *entry.filter;
    SCOPED_TRACE(testing::Message() << "taps " << mask.size() << " origin " << mask.origin());
    CVector<float> vo(X);
    NFilter::filter(v, vo, mask);
    for (int p = 0; p < X; p++) ASSERT_EQ(vo(p), reference(mask, p, X, [&](int j) { return v(j); }));

    CMatrix<float> mx(X, Y), my(X, Y);
    NFilter::filter(m, mx, mask, 1);
    NFilter::filter(m, my, 1, mask);
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        ASSERT_EQ(mx(x, y), reference(mask, x, X, [&](int j) { return m(j, y); }));
        ASSERT_EQ(my(x, y), reference(mask, y, Y, [&](int j) { return m(x, j); }));
      }

    CTensor<float> tx(X, Y, Z), ty(X, Y, Z), tz(X, Y, Z);
    NFilter::filter(t, tx, mask, 1, 1);
    NFilter::filter(t, ty, 1, mask, 1);
    NFilter::filter(t, tz, 1, 1, mask);
    for (int z = 0; z < Z; z++)
      for (int y = 0; y < Y; y++)
        for (int x = 0; x < X; x++) {
          ASSERT_EQ(tx(x, y, z), reference(mask, x, X, [&](int j) { return t(j, y, z); }));
          ASSERT_EQ(ty(x, y, z), reference(mask, y, Y, [&](int j) { return t(x, j, z); }));
          ASSERT_EQ(tz(x, y, z), reference(mask, z, Z, [&](int j) { return t(x, y, j); }));
        }
  }
}

TEST(FilterCorrelation, ConstantStaysConstantAndDerivativeVanishes) {
  CTensor<float> t(7, 6, 5, 42.0f);
  for (const Mask& entry : allMasks()) {
    const CFilter<float>& mask = *entry.filter;
    // Derivative masks sum to zero, smoothing masks to one.
    float tapSum = 0.0f;
    for (int k = 0; k < mask.size(); k++) tapSum += mask(k);
    CTensor<float> out(7, 6, 5);
    for (int axis = 0; axis < 3; axis++) {
      if (axis == 0) NFilter::filter(t, out, mask, 1, 1);
      if (axis == 1) NFilter::filter(t, out, 1, mask, 1);
      if (axis == 2) NFilter::filter(t, out, 1, 1, mask);
      for (int i = 0; i < out.size(); i++) ASSERT_NEAR(out[i], entry.derivative ? 0.0f : 42.0f, 1e-4) << axis;
    }
    EXPECT_NEAR(tapSum, entry.derivative ? 0.0f : 1.0f, 1e-6);
  }
}

TEST(FilterCorrelation, CentralDifferenceAtTheBorders) {
  CDerivative<float> d(3);
  CMatrix<float> m(4, 3);
  // A ramp along x with a quadratic along y.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) m(x, y) = 3.0f * x + y * y;
  CMatrix<float> dx(4, 3), dy(4, 3);
  NFilter::filter(m, dx, d, 1);
  NFilter::filter(m, dy, 1, d);
  for (int y = 0; y < 3; y++) {
    EXPECT_EQ(dx(0, y), 1.5f);  // (in(1) - in(0)) / 2
    EXPECT_EQ(dx(1, y), 3.0f);
    EXPECT_EQ(dx(3, y), 1.5f);  // (in(N-1) - in(N-2)) / 2
  }
  for (int x = 0; x < 4; x++) {
    EXPECT_EQ(dy(x, 0), 0.5f);
    EXPECT_EQ(dy(x, 1), 2.0f);
    EXPECT_EQ(dy(x, 2), 1.5f);
  }
  CDerivative<float> d2(2);
  NFilter::filter(m, dx, d2, 1);
  EXPECT_EQ(dx(0, 1), 3.0f);  // right neighbour minus the sample
  EXPECT_EQ(dx(3, 1), 0.0f);  // the repeated edge sample
}

// A five-tap mask on a 3-sample axis: every sample takes the mirrored sum.
TEST(FilterCorrelation, FiveTapsOnThreeSamples) {
  CDerivative<float> d(5);
  CMatrix<float> m(1, 3);
  m(0, 0) = 1.0f;
  m(0, 1) = 2.0f;
  m(0, 2) = 4.0f;
  CMatrix<float> out(1, 3);
  NFilter::filter(m, out, 1, d);
  // p = 0 reads 2, 1, 1, 2, 4; p = 1 reads 1, 1, 2, 4, 4; p = 2 reads 1, 2, 4, 4, 2.
  EXPECT_NEAR(out(0, 0), 0.5f, 1e-6);
  EXPECT_NEAR(out(0, 1), 1.75f, 1e-6);
  EXPECT_NEAR(out(0, 2), 1.25f, 1e-6);
}

// Lines shorter than the mask keep mirroring inside themselves (the edge
// sample repeated each time), so nothing outside the line is touched.
TEST(FilterCorrelation, OneAndTwoSampleLines) {
  CGauss<float> binomial(5, 0);  // 1 4 6 4 1 over 16
  CDerivative<float> d9(9);
  // One sample: every tap reads that sample.
  CMatrix<float> one(1, 1, 8.0f), out1(1, 1);
  NFilter::filter(one, out1, binomial, 1);
  EXPECT_FLOAT_EQ(out1(0, 0), 8.0f);
  NFilter::filter(one, out1, 1, d9);
  EXPECT_NEAR(out1(0, 0), 0.0f, 1e-5);
  CVector<float> v1(1), vo1(1);
  v1(0) = 3.0f;
  NFilter::filter(v1, vo1, binomial);
  EXPECT_FLOAT_EQ(vo1(0), 3.0f);
  // Two samples a, b extend as ... b a | a b | b a ...
  CMatrix<float> two(2, 1), out2(2, 1);
  two(0, 0) = 16.0f;
  two(1, 0) = 32.0f;
  NFilter::filter(two, out2, binomial, 1);
  EXPECT_FLOAT_EQ(out2(0, 0), (10 * 16.0f + 6 * 32.0f) / 16);
  EXPECT_FLOAT_EQ(out2(1, 0), (6 * 16.0f + 10 * 32.0f) / 16);
  CTensor<float> tz(1, 1, 2), tzo(1, 1, 2);
  tz(0, 0, 0) = 16.0f;
  tz(0, 0, 1) = 32.0f;
  NFilter::filter(tz, tzo, 1, 1, binomial);
  EXPECT_FLOAT_EQ(tzo(0, 0, 0), out2(0, 0));
  EXPECT_FLOAT_EQ(tzo(0, 0, 1), out2(1, 0));
  // A mask whose origin lies far outside a short line.
  TestMask far({1.0f, 10.0f, 100.0f}, 7);
  CMatrix<float> o(2, 1);
  NFilter::filter(two, o, far, 1);
  // p = 0 reads offsets -7, -6, -5 -> 32, 32, 16 (period four: a b b a).
  EXPECT_EQ(o(0, 0), 32.0f + 320.0f + 1600.0f);
}

TEST(FilterCorrelation, SizeMismatchThrowsBeforeWriting) {
  CDerivative<float> d(3);
  CMatrix<float> source(4, 3, 1.0f), dest(4, 4, -7.0f);
  testing::internal::CaptureStderr();
  EXPECT_THROW(NFilter::filter(source, dest, d, 1), EFilterIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception EFilterIncompatibleSize: Initial container size: 12  Resulting container size: 16\n");
  for (int i = 0; i < dest.size(); i++) EXPECT_EQ(dest[i], -7.0f);

  testing::internal::CaptureStderr();
  CMatrix<float> transposed(3, 4);
  EXPECT_THROW(NFilter::filter(source, transposed, 1, d), EFilterIncompatibleSize);
  CTensor<float> a(2, 3, 4, 0.0f), b(2, 3, 5), c(2, 4, 3), e(3, 2, 4);
  EXPECT_THROW(NFilter::filter(a, b, 1, 1, d), EFilterIncompatibleSize);
  EXPECT_THROW(NFilter::filter(a, c, 1, d, 1), EFilterIncompatibleSize);
  EXPECT_THROW(NFilter::filter(a, e, d, 1, 1), EFilterIncompatibleSize);
  CVector<float> v(3), w(4);
  EXPECT_THROW(NFilter::filter(v, w, d), EFilterIncompatibleSize);
  testing::internal::GetCapturedStderr();
}

TEST(FilterCorrelation, InPlaceFormsEqualSourceToDestination) {
  CSmooth<float> mask(1.0f, 2.0f);
  CTensor<float> t = randomTensor(9, 8, 2, 3, -100.0f, 255.0f);
  CMatrix<float> m(9, 8);
  t.getMatrix(m, 1);

  CMatrix<float> expected(9, 8), inPlace(m);
  NFilter::filter(m, expected, mask, 1);
  NFilter::filter(inPlace, mask, 1);
  ASSERT_EQ(inPlace.xSize(), 9);
  ASSERT_EQ(inPlace.ySize(), 8);
  for (int i = 0; i < m.size(); i++) EXPECT_EQ(inPlace[i], expected[i]);
  inPlace = m;
  NFilter::filter(m, expected, 1, mask);
  NFilter::filter(inPlace, 1, mask);
  for (int i = 0; i < m.size(); i++) EXPECT_EQ(inPlace[i], expected[i]);

  CTensor<float> texp(9, 8, 2), tin(t);
  NFilter::filter(t, texp, mask, 1, 1);
  NFilter::filter(tin, mask, 1, 1);
  ASSERT_EQ(tin.zSize(), 2);
  for (int i = 0; i < t.size(); i++) EXPECT_EQ(tin[i], texp[i]);
  tin = t;
  NFilter::filter(t, texp, 1, mask, 1);
  NFilter::filter(tin, 1, mask, 1);
  for (int i = 0; i < t.size(); i++) EXPECT_EQ(tin[i], texp[i]);
}

}  // namespace filter_correlation_test
