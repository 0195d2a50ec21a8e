// The parameter record and the nine diffusivity functions.
#include "diffusion/CDiffusion.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace diffusivity_test {

TEST(DiffusionParametersTest, DefaultsOfTheRecord) {
  CDiffusion d;
  EXPECT_EQ(d.mTimeStep1D, 1.0f);
  EXPECT_EQ(d.mTimeStep2D, 1.0f);
  EXPECT_EQ(d.mTimeStep3D, 1.0f);
  EXPECT_EQ(d.mContrast, 4.0f);
  EXPECT_EQ(d.mEpsilon, 0.001f);
  EXPECT_EQ(d.mExponent, -0.5f);
  EXPECT_EQ(d.mPresmoothing, 0);
  EXPECT_EQ(d.mDiffusivity, 7);
  EXPECT_FALSE(d.mLimitAnisotropy);
  EXPECT_FALSE(d.mEnhancedScheme);
}

struct DiffusivityCase {
  int type;
  float s2;
  double expected;
};

// Values worked by hand with the defaults: lambda = 4 (factor 1/16),
// epsilon = 0.001, p = -0.5.
TEST(DiffusivityTest, HandWorkedValuesWithTheDefaults) {
  const double eps2 = 1e-6;
  const DiffusivityCase cases[] = {
      {7, 0.0f, 1000.0},
      {7, 1.0f, 1.0 / std::sqrt(1.0 + eps2)},
      {8, 1.0f, 1.0 / (1.0 + eps2)},
      {5, 1.0f, 1.0 / std::sqrt(1.0 + eps2)},
      {6, 4.0f, 0.5},
      {6, 0.0f, 0.0},
      {6, -1.0f, 0.0},
      {1, 16.0f, 1.0 / std::sqrt(2.0)},
      {3, 16.0f, std::exp(-1.0)},
      {2, 16.0f, 0.5},
      {4, 16.0f, 1.0 - std::exp(-3.31488)},
      {4, 0.0f, 1.0},
      {1, 0.0f, 1.0},
      {3, 0.0f, 1.0},
      {0, 0.0f, 1.0},
      {0, 123.0f, 1.0},
      {9, 5.0f, 1.0},
      {-1, 5.0f, 1.0},
  };
  CDiffusion d;
  float factor = 1.0f / (d.mContrast * d.mContrast);
  for (const DiffusivityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", s2 " << c.s2);
    EXPECT_FLOAT_EQ(d.diffusivity(c.type, c.s2, factor), static_cast<float>(c.expected));
  }
}

// Which step is float and which double decides the last bit: each type
// against its recipe, on squared gradients where a float root or quotient
// and a double one round differently (type 7 is every link weight of the
// flow variation).
TEST(DiffusivityTest, FloatAndDoubleStepsBitForBit) {
  CDiffusion d;
  d.mExponent = -0.3f;
  const float f = 1.0f / (d.mContrast * d.mContrast), e2 = d.mEpsilon * d.mEpsilon, p = d.mExponent;
  auto recipe = [&](int type, float s2) -> float {
    switch (type) {
      case 1: return static_cast<float>(1.0 / std::sqrt(1.0 + static_cast<double>(s2 * f)));
      case 2: return static_cast<float>(1.0 / (1.0 + static_cast<double>(s2 * f)));
      case 3: return static_cast<float>(std::exp(static_cast<double>(-s2 * f)));
      case 4: return s2 <= 0.0f ? 1.0f : static_cast<float>(1.0 - std::exp(-3.31488 * std::pow(double(s2 * f), -4.0)));
      case 5: return static_cast<float>(std::pow(static_cast<double>(e2 + s2), static_cast<double>(p)));
      case 6: return s2 <= 0.0f ? 0.0f : static_cast<float>(std::pow(static_cast<double>(s2), static_cast<double>(p)));
      case 7: return static_cast<float>(1.0 / std::sqrt(static_cast<double>(e2 + s2)));
      case 8: return 1.0f / (e2 + s2);
      default: return 1.0f;
    }
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.0f, 50.0f);
  for (int type = 0; type <= 8; type++)
    for (int k = 0; k < 500; k++) {
      float s2 = k < 2 ? static_cast<float>(k) : dist(rng);
      EXPECT_EQ(d.diffusivity(type, s2, f), recipe(type, s2)) << "type " << type << ", s2 " << s2;
    }
}

// Types 1 to 4 read the factor, 5, 7 and 8 epsilon, 5 and 6 the exponent.
TEST(DiffusivityTest, ReadsOnlyItsOwnParameters) {
  CDiffusion d;
  d.mEpsilon = 0.5f;
  d.mExponent = -1.0f;
  EXPECT_FLOAT_EQ(d.diffusivity(2, 3.0f, 1.0f), 0.25f);
  EXPECT_FLOAT_EQ(d.diffusivity(2, 3.0f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(d.diffusivity(5, 0.75f, 123.0f), 1.0f);    // (0.25 + 0.75)^-1
  EXPECT_FLOAT_EQ(d.diffusivity(6, 4.0f, 123.0f), 0.25f);    // 4^-1
  EXPECT_FLOAT_EQ(d.diffusivity(7, 3.75f, 123.0f), 0.5f);    // 1 / sqrt(0.25 + 3.75)
  EXPECT_FLOAT_EQ(d.diffusivity(8, 1.75f, 123.0f), 0.5f);    // 1 / (0.25 + 1.75)
  EXPECT_FLOAT_EQ(d.diffusivity(4, 1.0f, 1.0f), static_cast<float>(1.0 - std::exp(-3.31488)));
}

}  // namespace diffusivity_test
