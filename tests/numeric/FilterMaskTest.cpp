// Filter masks: stencil orders, origins, normalisation and refused sizes.
#include "numeric/CFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace filter_mask_test {

std::vector<float> taps(const CFilter<float>& f) { return std::vector<float>(f.data(), f.data() + f.size()); }

// A derivative stencil of n taps is exact on polynomials up to degree n - 1:
// sum of tap * offset^j is 1 for j = 1 and 0 otherwise, with the offsets
// measured from the sample (odd n) or from the half-pixel to its right
// (even n). This checks every table entry without restating it.
TEST(FilterMask, DerivativeStencilsHaveHighestOrder) {
  for (int n = 2; n <= 10; n++) {
    SCOPED_TRACE(n);
    CDerivative<float> mask(n);
    ASSERT_EQ(mask.size(), n);
    EXPECT_EQ(mask.origin(), (n - 1) / 2);
    double centre = (n % 2 == 0) ? 0.5 : 0.0;
    for (int j = 0; j < n; j++) {
      double moment = 0.0, scale = 0.0;
      for (int k = 0; k < n; k++) {
        double term = mask(k) * std::pow(k - mask.origin() - centre, j);
        moment += term;
        scale += std::fabs(term);
      }
      // The taps are float: allow their rounding, scaled by the terms.
      EXPECT_NEAR(moment, j == 1 ? 1.0 : 0.0, 1e-6 * scale + 1e-7) << "moment " << j;
    }
    // Antisymmetric, and the tap next to the centre on the left is negative.
    for (int k = 0; k < n; k++) EXPECT_EQ(mask(k), -mask(n - 1 - k));
    EXPECT_LT(mask(n / 2 - 1), 0.0f);
  }
}

TEST(FilterMask, DerivativeTapsAreTheNearestFloats) {
  EXPECT_EQ(taps(CDerivative<float>(2)), (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(taps(CDerivative<float>(3)), (std::vector<float>{-0.5f, 0.0f, 0.5f}));
  CDerivative<float> d4(4);
  EXPECT_EQ(d4(0), static_cast<float>(1.0 / 24.0));
  EXPECT_EQ(d4(1), static_cast<float>(-9.0 / 8.0));
  CDerivative<float> d10(10);
  EXPECT_EQ(d10(0), static_cast<float>(-35.0 / 294912.0));
  EXPECT_EQ(d10(4), static_cast<float>(-19845.0 / 16384.0));
}

TEST(FilterMask, UnsupportedDerivativeSizesThrowWithSizeOnly) {
  for (int n : {0, 1, 11}) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(CDerivative<float> mask(n), EFilterNotAvailable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exception EFilterNotAvailable: Mask size: " + std::to_string(n) + "\n");
  }
}

TEST(FilterMask, SmoothSigmaPointEight) {
  CSmooth<float> mask(0.8f, 1.0f);
  ASSERT_EQ(mask.size(), 3);
  EXPECT_EQ(mask.origin(), 1);
  // exp(-1/1.28) = 0.4578334 against 1 for the centre, normalised.
  EXPECT_NEAR(mask(0), 0.2389944f, 1e-6);
  EXPECT_NEAR(mask(1), 0.5220112f, 1e-6);
  EXPECT_EQ(mask(0), mask(2));
}

TEST(FilterMask, SmoothHalfWidthAndNormalisation) {
  struct Case {
    float sigma, precision;
    int halfWidth;
  };
  // 0.5 * 2 and 1 * 3 are whole; 0.7f * 1.5f is just above 1.05.
  for (Case c : {Case{1.0f, 3.0f, 3}, Case{0.5f, 2.0f, 1}, Case{0.7f, 1.5f, 2}, Case{2.5f, 2.0f, 5},
                 Case{1.0f, 0.0f, 0}}) {
    SCOPED_TRACE(c.sigma);
    CSmooth<float> mask(c.sigma, c.precision);
    ASSERT_EQ(mask.size(), 2 * c.halfWidth + 1);
    EXPECT_EQ(mask.origin(), c.halfWidth);
    float sum = 0.0f;
    for (int k = 0; k < mask.size(); k++) sum += std::fabs(mask(k));
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    for (int k = 0; k < mask.size(); k++) EXPECT_EQ(mask(k), mask(mask.size() - 1 - k));
    for (int k = 1; k <= c.halfWidth; k++) {
      // Neighbouring taps keep the Gaussian's ratio.
      double ratio = std::exp(-(2.0 * k - 1.0) / (2.0 * c.sigma * c.sigma));
      EXPECT_NEAR(mask(c.halfWidth + k) / mask(c.halfWidth + k - 1), ratio, 1e-5);
    }
  }
}

TEST(FilterMask, GaussExamples) {
  struct Case {
    int size, order, origin;
    std::vector<float> taps;
  };
  std::vector<Case> cases = {
      {3, 0, 1, {0.25f, 0.5f, 0.25f}},
      {3, 1, 1, {-0.5f, 0.0f, 0.5f}},
      {3, 2, 1, {0.25f, -0.5f, 0.25f}},
      {2, 0, 1, {0.5f, 0.5f}},
      {2, 1, 1, {-0.5f, 0.5f}},
      {5, 1, 2, {-1.0f / 6, -2.0f / 6, 0.0f, 2.0f / 6, 1.0f / 6}},
      {5, 0, 2, {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16}},
      {4, 3, 2, {-0.125f, 0.375f, -0.375f, 0.125f}},
      {1, 0, 0, {1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "," << c.order);
    CGauss<float> mask(c.size, c.order);
    EXPECT_EQ(mask.origin(), c.origin);
    ASSERT_EQ(mask.size(), c.size);
    for (int k = 0; k < c.size; k++) EXPECT_FLOAT_EQ(mask(k), c.taps[k]) << k;
  }
  EXPECT_EQ(taps(CGauss<float>(3, 1)), taps(CDerivative<float>(3)));
}

TEST(FilterMask, GaussAbsoluteTapsSumToOne) {
  for (int size = 2; size <= 20; size++) {
    for (int order = 0; order < size; order++) {
      CGauss<float> mask(size, order);
      float sum = 0.0f;
      for (int k = 0; k < size; k++) sum += std::fabs(mask(k));
      EXPECT_NEAR(sum, 1.0f, 1e-5) << size << "," << order;
      // Odd orders are antisymmetric with the negative taps on the left.
      if (order % 2 == 1) {
        EXPECT_LT(mask(0), 0.0f);
      }
    }
  }
}

// Outside its limits the mask would index or overflow its integer rows; it
// is refused instead.
TEST(FilterMask, GaussOutsideLimitsThrows) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(CGauss<float>(3, 3), EFilterNotAvailable);
  EXPECT_THROW(CGauss<float>(40, 0), EFilterNotAvailable);
  EXPECT_THROW(CGauss<float>(3, -1), EFilterNotAvailable);
  testing::internal::GetCapturedStderr();
  EXPECT_NO_THROW(CGauss<float>(31, 0));
}

}  // namespace filter_mask_test
