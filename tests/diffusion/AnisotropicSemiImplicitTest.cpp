// Semi-implicit anisotropic step and drivers: the hand-worked examples, a
// dense double-precision solve of the four directions' line systems (lines
// found by grouping pixels, not by the step's enumeration), the invariants,
// the drivers' time bookkeeping and the size checks.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/Errors.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace anisotropic_semi_implicit_test {

using namespace diffusion_test;

// Solves (I + L) v = rhs for one line, L the 1-D diffusion operator with the
// given link weights (weights[k] links pixel k and k + 1), densely in double.
std::vector<double> solveLine(const std::vector<double>& rhs, const std::vector<double>& weights) {
  // weights must hold n - 1 entries; for n = 1 the matrix stays the identity and the line comes
  // back unchanged.
  int n = static_cast<int>(rhs.size());
  DenseMatrix A = identity(n);
  for (int k = 0; k + 1 < n; k++) addLink(A, k, k + 1, weights[k]);
  return denseSolve(A, rhs);
}

// The step from its definition: for each direction, lines are the pixels of
// equal y, x, x - y or x + y in increasing x (y for columns); link weights
// tau (r_p + r_q) on rows and columns, tau / 2 (r_p + r_q) on diagonals.
std::vector<double> referenceStep(const CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                                  const CMatrix<float>& c, double tau) {
  int X = u.xSize(), Y = u.ySize(), n = u.size();
  std::vector<double> Q(n), acc(n, 0.0);
  // Q is half of |b| plus the smaller diagonal entry; it splits the tensor into four nonnegative
  // directional weights when b is small enough.
  for (int i = 0; i < n; i++) Q[i] = 0.5 * (std::fabs(double(b[i])) + std::min(double(a[i]), double(c[i])));
  // The directions are rows (equal y), columns (equal x), main diagonals (equal x - y) and
  // anti-diagonals (equal x + y).
  for (int dir = 0; dir < 4; dir++) {
    std::map<int, std::vector<int>> lines;
    for (int x = 0; x < X; x++)
      for (int y = 0; y < Y; y++) {
        int key = dir == 0 ? y : dir == 1 ? x : dir == 2 ? x - y : x + y;
        lines[key].push_back(x + X * y);
      }
    // Row and column links use tau and diagonal links tau / 2, because a diagonal step is longer.
    double step = dir < 2 ? tau : 0.5 * tau;
    for (auto& [key, pixels] : lines) {
      if (dir == 1) std::sort(pixels.begin(), pixels.end());
      std::vector<double> rhs, weights;
      // Isotropic example, a = c = 1, b = 0: Q = 0.5, so r = 0.5 in every direction, giving row
      // weight tau and diagonal weight tau / 2.
      auto r = [&](int i) {
        return dir == 0 ? a[i] - Q[i] : dir == 1 ? c[i] - Q[i] : dir == 2 ? Q[i] + b[i] : Q[i] - b[i];
      };
      for (size_t k = 0; k < pixels.size(); k++) {
        rhs.push_back(u[pixels[k]]);
        if (k + 1 < pixels.size()) weights.push_back(step * (r(pixels[k]) + r(pixels[k + 1])));
      }
      std::vector<double> v = solveLine(rhs, weights);
      for (size_t k = 0; k < pixels.size(); k++) acc[pixels[k]] += v[k];
    }
  }
  // The four directional solutions are averaged, which is where the final quarter comes from.
  for (double& v : acc) v *= 0.25;
  return acc;
}

// 2 x 2 example with tau = 1: the row and column of the impulse each solve to 2/3, the main
// diagonal gives 0.75 and the lone anti-diagonal pixel gives 1, so (0,0) = (2/3 + 2/3 + 0.75 + 1)
// / 4 = 37/48.
TEST(AnisotropicSemiImplicitTest, HandWorkedIsotropicTensor) {
  CDiffusion d;
  d.mTimeStep2D = 1.0f;
  CMatrix<float> u(2, 2, 0.0f), one(2, 2, 1.0f), zero(2, 2, 0.0f);
  u(0, 0) = 1.0f;
  d.anisotropicDiffuseSemiImplicit(u, one, zero, one);
  EXPECT_NEAR(u(0, 0), 37.0f / 48.0f, 1e-6f);
  EXPECT_NEAR(u(1, 0), 1.0f / 12.0f, 1e-6f);
  EXPECT_NEAR(u(0, 1), 1.0f / 12.0f, 1e-6f);
  EXPECT_NEAR(u(1, 1), 1.0f / 16.0f, 1e-6f);

  CMatrix<float> v(3, 3, 0.0f), one3(3, 3, 1.0f), zero3(3, 3, 0.0f);
  v(1, 1) = 1.0f;
  d.anisotropicDiffuseSemiImplicit(v, one3, zero3, one3);
  EXPECT_NEAR(v(1, 1), 0.55f, 1e-6f);
  for (auto q : {0, 2}) {
    EXPECT_NEAR(v(q, 1), 0.0625f, 1e-6f);
    EXPECT_NEAR(v(1, q), 0.0625f, 1e-6f);
    EXPECT_NEAR(v(q, 0), 0.05f, 1e-6f);
    EXPECT_NEAR(v(q, 2), 0.05f, 1e-6f);
  }
}

// Every direction's lines, also on non-square, thin and single-pixel images,
// against the dense solve; the sum of the data is kept.
TEST(AnisotropicSemiImplicitTest, MatchesTheDenseSolveAndKeepsTheSum) {
  const int sizes[][2] = {{6, 4}, {4, 6}, {2, 2}, {7, 3}, {5, 1}, {1, 5}, {1, 1}, {9, 9}};
  std::mt19937 rng(7);
  for (const auto& s : sizes)
    for (float tau : {0.3f, 2.0f}) {
      int X = s[0], Y = s[1];
      CDiffusion d;
      d.mTimeStep2D = tau;
      CMatrix<float> u = randomMatrix(X, Y, rng, -3.0f, 8.0f);
      CMatrix<float> a = randomMatrix(X, Y, rng, 0.5f, 1.5f), b = randomMatrix(X, Y, rng, -0.3f, 0.3f),
                     c = randomMatrix(X, Y, rng, 0.5f, 1.5f);
      std::vector<double> expected = referenceStep(u, a, b, c, tau);
      double before = sum(u);
      d.anisotropicDiffuseSemiImplicit(u, a, b, c);
      // The step works in float and the reference in double, hence 2e-5 rather than exact
      // equality.
      for (int i = 0; i < u.size(); i++) ASSERT_NEAR(u[i], expected[i], 2e-5) << X << "x" << Y << " at " << i;
      EXPECT_NEAR(sum(u), before, 1e-4 * u.size());
    }
}

TEST(AnisotropicSemiImplicitTest, ConstantDataStaysConstant) {
  std::mt19937 rng(9);
  CDiffusion d;
  d.mTimeStep2D = 5.0f;
  CMatrix<float> u(8, 6, 3.0f);
  // With b in [-0.1, 0.1] and a, c at least 0.1, all four directional weights stay nonnegative.
  // Each row of I + L sums to one, so a constant line solves its own system, and only rounding
  // separates the result from 3.
  CMatrix<float> a = randomMatrix(8, 6, rng, 0.1f, 3.0f), b = randomMatrix(8, 6, rng, -0.1f, 0.1f),
                 c = randomMatrix(8, 6, rng, 0.1f, 3.0f);
  d.anisotropicDiffuseSemiImplicit(u, a, b, c);
  for (int i = 0; i < u.size(); i++) EXPECT_NEAR(u[i], 3.0f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Drivers.

CDiffusion driverParameters() {
  CDiffusion d;
  d.mPresmoothing = 1;
  d.mDiffusivity = 3;
  d.mContrast = 3.0f;
  return d;
}

TEST(AnisotropicSemiImplicitDriverTest, StepCountTimeStepAndZeroTime) {
  std::mt19937 rng(19);
  CMatrix<float> start = randomMatrix(9, 8, rng, 0.0f, 10.0f);
  struct Case {
    float T;
    int steps;
    float tau;
  };
  // T = 2.5 rounds up to three full steps of 1, T = 0.3 is one step of 0.3, and T = 3 is exactly
  // three steps.
  for (const Case& k : {Case{2.5f, 3, 1.0f}, Case{0.3f, 1, 0.3f}, Case{3.0f, 3, 1.0f}}) {
    CDiffusion d = driverParameters();
    CMatrix<float> u(start), expected(start), a(9, 8), b(9, 8), c(9, 8);
    d.anisotropicDiffusionSemiImplicit(u, k.T);
    // Whatever the driver does with the time step while it runs, it leaves the member at its
    // default of 1.
    EXPECT_EQ(d.mTimeStep2D, 1.0f);
    CDiffusion manual = driverParameters();
    manual.mTimeStep2D = k.tau;
    for (int step = 0; step < k.steps; step++) {
      manual.anisotropicDiffMatrix(expected, a, b, c);
      manual.anisotropicDiffuseSemiImplicit(expected, a, b, c);
    }
    for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], expected[i]) << k.T;
  }
  CDiffusion d = driverParameters();
  d.mTimeStep2D = 0.8f;
  CMatrix<float> u(start);
  CTensor<float> image(4, 4, 2, 1.0f);
  image(2, 2, 1) = 6.0f;
  CTensor<float> image0(image);
  // Zero time makes no step in either driver and leaves the time step that was set.
  d.anisotropicDiffusionSemiImplicit(u, 0.0f);
  d.anisotropicDiffusionMultiChannelSemiImplicit(image, 0.0f);
  for (int i = 0; i < u.size(); i++) EXPECT_EQ(u[i], start[i]);
  for (int i = 0; i < image.size(); i++) EXPECT_EQ(image[i], image0[i]);
  EXPECT_EQ(d.mTimeStep2D, 0.8f);
}

// One tensor per step, from all channels as they stood, without integration
// smoothing.
TEST(AnisotropicSemiImplicitDriverTest, MultiChannelUsesOneUnsmoothedTensorPerStep) {
  std::mt19937 rng(37);
  const int X = 7, Y = 5;
  CTensor<float> u(X, Y, 2);
  fillRandom(u, rng, 0.0f, 10.0f);
  CTensor<float> expected(u);
  CDiffusion d = driverParameters();
  d.mTimeStep2D = 0.5f;
  d.anisotropicDiffusionMultiChannelSemiImplicit(u, 1.0f);
  EXPECT_EQ(d.mTimeStep2D, 0.5f);
  CMatrix<float> a(X, Y), b(X, Y), c(X, Y), channel(X, Y);
  for (int step = 0; step < 2; step++) {
    // The multi-channel semi-implicit driver takes no smoothing argument, so the builder is given
    // 0 to match it.
    d.anisotropicDiffMatrixMultiChannel(expected, a, b, c, 0.0f);
    forEachChannel(expected, channel, [&](CMatrix<float>& v) { d.anisotropicDiffuseSemiImplicit(v, a, b, c); });
  }
  for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], expected[i]) << i;
}

TEST(AnisotropicSemiImplicitDriverTest, MeanKept) {
  std::mt19937 rng(43);
  CDiffusion d = driverParameters();
  d.mLimitAnisotropy = true;
  CMatrix<float> u = randomMatrix(11, 9, rng, 0.0f, 30.0f);
  double before = sum(u);
  // T = 4 with the default tau of 1 makes four steps.
  d.anisotropicDiffusionSemiImplicit(u, 4.0f);
  EXPECT_NEAR(sum(u), before, 1e-5 * before);
}

TEST(AnisotropicSemiImplicitShapeTest, MismatchedTensorThrowsAndChangesNothing) {
  CDiffusion d;
  CMatrix<float> u(5, 3, 0.0f), ok(5, 3, 1.0f), wide(6, 3, 1.0f);
  u(2, 1) = 1.0f;
  testing::internal::CaptureStderr();
  EXPECT_THROW(d.anisotropicDiffuseSemiImplicit(u, ok, wide, ok), ETensorIncompatibleSize);
  // The wide tensor is 6 wide against 5 for the data; its size comes first in each pair.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 6:5, y = 3:3\n");
  EXPECT_THROW(d.anisotropicDiffuseSemiImplicit(u, wide, ok, ok), ETensorIncompatibleSize);
  EXPECT_THROW(d.anisotropicDiffuseSemiImplicit(u, ok, ok, wide), ETensorIncompatibleSize);
  // Even after the throws the impulse is unchanged, so the size check runs before any write.
  EXPECT_EQ(u(2, 1), 1.0f);
}

}  // namespace anisotropic_semi_implicit_test
