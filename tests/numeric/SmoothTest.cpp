// Recursive Gaussian and box means.
#include "numeric/NFilter.h"
#include "numeric/NMath.h"
#include "tests/numeric/NumericTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace smooth_test {

// Expected values from the same recursion carried out in double with the
// exact coefficients; the float code agrees to a few ulp.
TEST(RecursiveSmooth, LineOfOnesKeepsItsEndEffect) {
  // The values mirror about 1: e[i] + e[9 - i] = 2, as in 0.7251255 + 1.2748745.
  const std::vector<float> expected = {0.7251255f, 0.9137980f, 0.9785240f, 0.9952080f, 0.9991837f,
                                       1.0008163f, 1.0047920f, 1.0214760f, 1.0862020f, 1.2748745f};
  CMatrix<float> r = row(std::vector<float>(10, 1.0f));
  NFilter::recursiveSmoothX(r, 0.8f);
  CMatrix<float> c = column(std::vector<float>(10, 1.0f));
  NFilter::recursiveSmoothY(c, 0.8f);
  CTensor<float> t(10, 1, 1, 1.0f);
  NFilter::recursiveSmoothX(t, 0.8f);
  for (int i = 0; i < 10; i++) {
    EXPECT_NEAR(r[i], expected[i], 2e-6) << i;
    // The column must give the row's bits, while the tensor is only required to be near, because
    // its start values are formed in double.
    EXPECT_EQ(c[i], r[i]) << i;
    EXPECT_NEAR(t[i], expected[i], 2e-6) << i;
  }
}

TEST(RecursiveSmooth, HandWorkedLines) {
  // Two samples: only the start values of both passes.
  CMatrix<float> two = row({3.0f, 7.0f});
  NFilter::recursiveSmoothX(two, 0.8f);
  // The sum 11.444 differs from 10: the end effect does not conserve the total.
  EXPECT_NEAR(two[0], 3.9074006f, 3e-6);
  EXPECT_NEAR(two[1], 7.5369129f, 3e-6);

  const std::vector<float> expected = {1.0903097f, 1.9102006f, 2.6333801f, 2.3810746f,
                                       2.2442172f, 2.7990377f, 3.9068143f};
  // Channel 1 of the tensor holds the column's samples, and channel 0 stays zero.
  CMatrix<float> c = column({0, 0, 10, 0, 0, 0, 5});
  CTensor<float> t(1, 7, 2, 0.0f);
  for (int y = 0; y < 7; y++) t(0, y, 1) = c[y];
  NFilter::recursiveSmoothY(c, 1.5f);
  NFilter::recursiveSmoothY(t, 1.5f);
  for (int i = 0; i < 7; i++) {
    EXPECT_NEAR(c[i], expected[i], 3e-6) << i;
    EXPECT_NEAR(t(0, i, 1), expected[i], 3e-6) << i;
    EXPECT_EQ(t(0, i, 0), 0.0f);  // channels do not mix
  }
}

// In the interior of a long line the recursion is a normalised symmetric
// kernel: a constant stays, an impulse spreads symmetrically and keeps its sum.
TEST(RecursiveSmooth, InteriorIsANormalisedSymmetricKernel) {
  for (float sigma : {0.8f, 1.0f, 2.5f}) {
    SCOPED_TRACE(sigma);
    // Indices 40..80 keep 20 samples from each end, where the end effect is below 1e-5.
    const int n = 121, c = 60;
    CMatrix<float> ones(n, 1, 1.0f);
    NFilter::recursiveSmoothX(ones, sigma);
    for (int i = 40; i <= 80; i++) EXPECT_NEAR(ones[i], 1.0f, 1e-5);
    CMatrix<float> impulse(n, 1, 0.0f);
    impulse[c] = 1.0f;
    NFilter::recursiveSmoothX(impulse, sigma);
    float sum = 0.0f;
    for (int i = 0; i < n; i++) sum += impulse[i];
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    // Symmetry is required to 1e-7 out to 19 samples from the centre.
    for (int j = 1; j < 20; j++) EXPECT_NEAR(impulse[c - j], impulse[c + j], 1e-7) << j;
    // The centre must be a strict peak.
    EXPECT_GT(impulse[c], impulse[c + 1]);
  }
}

TEST(RecursiveSmooth, XAndYAreTransposesAndTensorMatchesMatrix) {
  CTensor<float> t = randomTensor(17, 12, 3, 11, 0.0f, 255.0f);
  CMatrix<float> m(17, 12), mt(12, 17);
  t.getMatrix(m, 2);
  // mt is the 12 x 17 transpose of channel 2.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 17; x++) mt(y, x) = m(x, y);
  // X then Y on m must equal Y then X on mt transposed, exactly, so both passes share per-line
  // arithmetic.
  NFilter::recursiveSmoothX(m, 1.3f);
  NFilter::recursiveSmoothY(m, 1.3f);
  NFilter::recursiveSmoothY(mt, 1.3f);
  NFilter::recursiveSmoothX(mt, 1.3f);
  NFilter::recursiveSmoothX(t, 1.3f);
  NFilter::recursiveSmoothY(t, 1.3f);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 17; x++) {
      EXPECT_EQ(m(x, y), mt(y, x));
      // The tensor forms start in double: the same up to the last bits.
      EXPECT_NEAR(t(x, y, 2), m(x, y), 1e-4f);
    }
}

// The line recursion written out step by step with the precision of each
// step: float throughout, except the coefficients (double, rounded) and, for
// the tensor forms, the three start values formed in double.
std::vector<float> referenceLine(std::vector<float> x, float sigma, bool tensorForm) {
  // For sigma = 1, alpha = 2.5 / sqrt(pi), about 1.410, and e is about 0.244.
  float alpha = static_cast<float>(2.5 / (static_cast<double>(sigma) * std::sqrt(static_cast<double>(NMath::Pi))));
  float e = static_cast<float>(std::exp(-static_cast<double>(alpha)));
  // de2 is the float product e * e widened, not a double square.
  double de = e, da = alpha, de2 = e * e;
  // k = (1 - e)^2 / (1 + 2*alpha*e - e^2), rounded to float.
  float k = static_cast<float>((1.0 - de) * (1.0 - de) / (1.0 + 2.0 * da * de - de2));
  float w = static_cast<float>((da - 1.0) * de);
  float b = static_cast<float>((da + 1.0) * de);
  // These are formed in float.
  float q = e * e, d = 2.0f * e, kw = k * w;
  size_t n = x.size();
  std::vector<float> y1(n), y2(n);
  if (tensorForm) {
    // Each start value is formed in double and rounded once.
    y1[0] = static_cast<float>(x[0] * (0.5 - static_cast<double>(kw)));
    y1[1] = static_cast<float>((x[0] * w + x[1]) * k + y1[0] * (static_cast<double>(d) - static_cast<double>(q)));
    y2[n - 1] = static_cast<float>(x[n - 1] * (static_cast<double>(kw) + 0.5));
  } else {
    // y1[0] + y2[n - 1] = x*(0.5 - kw) + x*(kw + 0.5) = x, so a one-sample line comes back
    // unchanged up to rounding.
    y1[0] = x[0] * (0.5f - kw);
    y1[1] = (x[0] * w + x[1]) * k + y1[0] * (d - q);
    y2[n - 1] = x[n - 1] * (kw + 0.5f);
  }
  // The causal second-order recursion: y1[i] = k*(w*x[i-1] + x[i]) + d*y1[i-1] - q*y1[i-2].
  for (size_t i = 2; i < n; i++) y1[i] = (x[i - 1] * w + x[i]) * k + y1[i - 1] * d - y1[i - 2] * q;
  y2[n - 2] = x[n - 1] * (b - q) * k + y2[n - 1] * (d - q);
  // `i-- > 0` runs i from n - 3 down to 0 without an unsigned wrap.
  for (size_t i = n - 2; i-- > 0;) y2[i] = (x[i + 1] * b - x[i + 2] * q) * k + y2[i + 1] * d - y2[i + 2] * q;
  // The output is the sum of the causal and anticausal passes.
  for (size_t i = 0; i < n; i++) x[i] = y1[i] + y2[i];
  return x;
}

TEST(RecursiveSmooth, PrecisionOfEveryStepBitForBit) {
  const int X = 23, Y = 17;
  CTensor<float> t = randomTensor(X, Y, 2, 21, 0.0f, 255.0f);
  // Counts positions where the two start rules differ in their bits.
  int startRulesDiffer = 0;
  for (float sigma : {0.8f, 1.0f, 2.5f}) {
    SCOPED_TRACE(sigma);
    CMatrix<float> m(X, Y);
    t.getMatrix(m, 1);
    CMatrix<float> mx(m), my(m);
    CTensor<float> tx(t), ty(t);
    NFilter::recursiveSmoothX(mx, sigma);
    NFilter::recursiveSmoothY(my, sigma);
    NFilter::recursiveSmoothX(tx, sigma);
    NFilter::recursiveSmoothY(ty, sigma);
    for (int y = 0; y < Y; y++) {
      std::vector<float> line(X);
      for (int x = 0; x < X; x++) line[x] = m(x, y);
      std::vector<float> asMatrix = referenceLine(line, sigma, false), asTensor = referenceLine(line, sigma, true);
      for (int x = 0; x < X; x++) {
        // The matrix form must give the float reference's bits, and the tensor form the
        // double-start reference's bits.
        ASSERT_EQ(mx(x, y), asMatrix[x]) << x << "," << y;
        ASSERT_EQ(tx(x, y, 1), asTensor[x]) << x << "," << y;
        startRulesDiffer += asMatrix[x] != asTensor[x];
      }
    }
    for (int x = 0; x < X; x++) {
      std::vector<float> line(Y);
      for (int y = 0; y < Y; y++) line[y] = m(x, y);
      std::vector<float> asMatrix = referenceLine(line, sigma, false), asTensor = referenceLine(line, sigma, true);
      for (int y = 0; y < Y; y++) {
        // The y passes must follow the same line reference as the x passes.
        ASSERT_EQ(my(x, y), asMatrix[y]) << x << "," << y;
        ASSERT_EQ(ty(x, y, 1), asTensor[y]) << x << "," << y;
      }
    }
  }
  // The data is such that the two start rules are told apart.
  EXPECT_GT(startRulesDiffer, 0);
}

// One-sample lines have only the start values y1[0] + y2[0], which add up to
// the sample; nothing beyond the line is read or written.
TEST(RecursiveSmooth, OneSampleLines) {
  // A 1 x 3 matrix gives the x pass three one-sample lines.
  CMatrix<float> m(1, 3);
  m[0] = 10.0f;
  m[1] = -4.0f;
  m[2] = 200.0f;
  CMatrix<float> copy(m);
  NFilter::recursiveSmoothX(m, 0.8f);
  // The tolerance scales with each sample's magnitude.
  for (int i = 0; i < 3; i++) EXPECT_NEAR(m[i], copy[i], 1e-4f * std::abs(copy[i]));
  // In the 4 x 1 x 2 tensor every y line has one sample.
  CTensor<float> t(4, 1, 2, 9.0f);
  NFilter::recursiveSmoothY(t, 0.8f);
  for (int i = 0; i < t.size(); i++) EXPECT_NEAR(t[i], 9.0f, 1e-5);
  CMatrix<float> single(1, 1, 5.0f);
  NFilter::recursiveSmoothX(single, 2.0f);
  NFilter::recursiveSmoothY(single, 2.0f);
  EXPECT_NEAR(single[0], 5.0f, 1e-5);
}

// The tensor forms use radius (width | 1) / 2 and divide by the number of samples inside the line:
// {1..5} with width 3 at i = 0 gives (1 + 2) / 2 = 1.5.
TEST(BoxFilter, TensorWindowIsCutAtTheEnds) {
  struct Case {
    std::vector<float> in;
    int width;
    std::vector<float> out;
  };
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 3, {1.5f, 2, 3, 4, 4.5f}},
      {{3, 6, 12}, 7, {7, 7, 7}},  // wider than the line: all samples
      {{3, 6, 12}, 1, {3, 6, 12}},
      {{3, 6, 12}, 0, {3, 6, 12}},  // 0 acts as 1
      {{1, 2, 3, 4, 5, 6}, 5, {2, 2.5f, 3, 4, 4.5f, 5}},
      {{4}, 7, {4}},
      {{4, 8}, 3, {6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " length " << c.in.size());
    int n = static_cast<int>(c.in.size());
    // Channel 1 holds doubled samples, which checks both linearity and that channels stay apart.
    CTensor<float> sx(n, 1, 1), dx(n, 1, 1), sy(1, n, 2), dy(1, n, 2);
    for (int i = 0; i < n; i++) {
      sx[i] = c.in[i];
      sy(0, i, 0) = c.in[i];
      sy(0, i, 1) = 2 * c.in[i];
    }
    NFilter::boxFilterX(sx, dx, c.width);
    NFilter::boxFilterY(sy, dy, c.width);
    for (int i = 0; i < n; i++) {
      EXPECT_FLOAT_EQ(dx[i], c.out[i]) << i;
      EXPECT_FLOAT_EQ(dy(0, i, 0), c.out[i]) << i;
      EXPECT_FLOAT_EQ(dy(0, i, 1), 2 * c.out[i]) << i;
    }
  }
}

TEST(BoxFilter, TensorEvenWidthActsAsNextOdd) {
  CTensor<float> t = randomTensor(15, 9, 2, 5, 0.0f, 255.0f);
  CTensor<float> even(15, 9, 2), odd(15, 9, 2);
  // For 6, (6 | 1) / 2 = 3, the same radius as for 7.
  NFilter::boxFilterX(t, even, 6);
  NFilter::boxFilterX(t, odd, 7);
  for (int i = 0; i < t.size(); i++) ASSERT_EQ(even[i], odd[i]);
  NFilter::boxFilterY(t, even, 6);
  NFilter::boxFilterY(t, odd, 7);
  for (int i = 0; i < t.size(); i++) ASSERT_EQ(even[i], odd[i]);
}

TEST(BoxFilter, InPlaceOnBothAxesGivesTheTwoPassesBits) {
  struct Size {
    int x, y, z;
  };
  // Widths below 1, even, odd and wider than the lines; lines of one sample.
  for (const Size& s : std::vector<Size>{{15, 9, 3}, {1, 7, 2}, {7, 1, 1}, {30, 4, 2}})
    for (int width : {-2, 0, 1, 6, 7, 41}) {
      SCOPED_TRACE(testing::Message() << s.x << " x " << s.y << " x " << s.z << ", width " << width);
      const CTensor<float> t = randomTensor(s.x, s.y, s.z, 11, -50.0f, 255.0f);
      CTensor<float> across(s.x, s.y, s.z), expected(s.x, s.y, s.z);
      NFilter::boxFilterX(t, across, width);
      NFilter::boxFilterY(across, expected, width);
      CTensor<float> inPlace = t;
      // In-place filtering on both axes must give X then Y's bytes, checked with memcmp, including
      // for widths -2 and 0.
      NFilter::boxFilterXY(inPlace, width);
      ASSERT_EQ(inPlace.size(), expected.size());
      EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), sizeof(float) * expected.size()), 0);
    }
}

// A constant must survive both the cut tensor windows and the mirrored matrix windows.
TEST(BoxFilter, ConstantStaysConstant) {
  CTensor<float> t(11, 8, 3, 17.0f), to(11, 8, 3);
  CMatrix<float> m(11, 8, 17.0f), mo(11, 8);
  for (int width : {1, 3, 7, 9}) {
    NFilter::boxFilterX(t, to, width);
    for (int i = 0; i < to.size(); i++) ASSERT_NEAR(to[i], 17.0f, 1e-4) << width;
    NFilter::boxFilterY(t, to, width);
    for (int i = 0; i < to.size(); i++) ASSERT_NEAR(to[i], 17.0f, 1e-4) << width;
    NFilter::boxFilterX(m, mo, width);
    for (int i = 0; i < mo.size(); i++) ASSERT_NEAR(mo[i], 17.0f, 1e-4) << width;
    NFilter::boxFilterY(m, mo, width);
    for (int i = 0; i < mo.size(); i++) ASSERT_NEAR(mo[i], 17.0f, 1e-4) << width;
  }
}

TEST(BoxFilter, MatrixWindowIsMirrored) {
  struct Case {
    std::vector<float> in;
    int width;
    std::vector<float> out;
  };
  // Indices outside the line mirror as -1 - j and 2n - 1 - j: with width 3 at i = 0, (1 + 1 + 2)/3
  // = 4/3. {10, 20} with width 5 at i = 0 reads indices 1, 0, 0, 1, 1, giving 80/5 = 16.
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 3, {4.0f / 3, 2, 3, 4, 14.0f / 3}},
      {{1, 2, 3, 4, 5}, 5, {9.0f / 5, 11.0f / 5, 3, 19.0f / 5, 21.0f / 5}},
      {{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
      // An even width covers the sample and the w/2 after it and w/2 - 1
      // before it, so the running sum stays one window.
      {{1, 2, 3, 4}, 2, {1.5f, 2.5f, 3.5f, 4}},
      {{1, 2, 3, 4, 5, 6, 7}, 4, {1.75f, 2.5f, 3.5f, 4.5f, 5.5f, 6.25f, 6.5f}},
      // Lines shorter than the window mirror again inside themselves.
      {{10}, 5, {10}},
      {{10, 20}, 5, {16, 14}},
      {{10, 20}, 7, {15.0f + 5.0f / 7, 14.0f + 2.0f / 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " length " << c.in.size());
    CMatrix<float> r = row(c.in), col = column(c.in);
    CMatrix<float> ro(r.xSize(), 1), co(1, col.ySize());
    NFilter::boxFilterX(r, ro, c.width);
    NFilter::boxFilterY(col, co, c.width);
    for (int i = 0; i < r.size(); i++) {
      EXPECT_FLOAT_EQ(ro[i], c.out[i]) << i;
      EXPECT_FLOAT_EQ(co[i], c.out[i]) << i;
    }
  }
}

// The running sums against the window means taken directly.
TEST(BoxFilter, RunningSumsMatchDirectMeans) {
  CTensor<float> t = randomTensor(23, 19, 1, 9, 0.0f, 255.0f);
  CMatrix<float> m(23, 19);
  t.getMatrix(m, 0);
  for (int width : {1, 2, 3, 5, 6, 9, 15}) {
    SCOPED_TRACE(width);
    CTensor<float> tx(23, 19, 1);
    // The tensor form is checked on x with cut windows, and the matrix form on y with mirrored
    // ones.
    NFilter::boxFilterX(t, tx, width);
    CMatrix<float> my(23, 19);
    NFilter::boxFilterY(m, my, width);
    // The tensor radius, e.g. 3 for both 6 and 7.
    int r = (width | 1) / 2;
    // The matrix window takes mr samples after and ml before, always width samples in all: for 6,
    // mr = 3 and ml = 2.
    int mr = width / 2, ml = width - 1 - mr;
    for (int y = 0; y < 19; y++)
      for (int x = 0; x < 23; x++) {
        double sum = 0.0;
        int count = 0;
        for (int j = x - r; j <= x + r; j++)
          if (j >= 0 && j < 23) {
            sum += t(j, y, 0);
            count++;
          }
        EXPECT_NEAR(tx(x, y, 0), sum / count, 1e-3) << x << "," << y;
        double msum = 0.0;
        // 37 = 2*19 - 1 reflects j = 19 to 18; a single reflection reaches far enough because
        // every width here is below 19.
        for (int j = y - ml; j <= y + mr; j++) msum += m(x, j < 0 ? -1 - j : (j >= 19 ? 37 - j : j));
        EXPECT_NEAR(my(x, y), msum / width, 1e-3) << x << "," << y;
      }
  }
}

}  // namespace smooth_test
