// Regularisation: the solution of u - f = alpha * A u for fixed link
// weights against a dense solve, the hand-worked line, the data returned
// for no iterations and for a zero weight, constants, the mean, and the
// renewal of the plane's diffusivities every fifth sweep.
#include "diffusion/CDiffusion.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/SameBits.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace regularisation_test {

using namespace diffusion_test;

// (I - alpha * A) u = f on an X x Y grid whose every link weighs 1.
std::vector<double> unitWeightSolution(const std::vector<float>& f, int X, int Y, double alpha) {
  int n = X * Y;
  DenseMatrix M = identity(n);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      if (x + 1 < X) addLink(M, x + X * y, x + 1 + X * y, alpha);
      if (y + 1 < Y) addLink(M, x + X * y, x + X * (y + 1), alpha);
    }
  return denseSolve(M, std::vector<double>(f.begin(), f.end()));
}

// ---------------------------------------------------------------------------
// Line

TEST(RegularisationLineTest, TwoElementExample) {
  for (int r : {0, 1}) {
    for (int iterations : {1, 4}) {
      CDiffusion d;
      d.mPresmoothing = r;
      d.mDiffusivity = 0;
      CVector<float> f(2), u;
      f[0] = 1.0f, f[1] = 0.0f;
      d.regularization(f, u, 1.0f, iterations);
      ASSERT_EQ(u.size(), 2);
      EXPECT_NEAR(u[0], 2.0f / 3.0f, 1e-6f) << "r " << r;
      EXPECT_NEAR(u[1], 1.0f / 3.0f, 1e-6f) << "r " << r;
    }
  }
}

// With g = 1 the system is linear and every iteration solves it.
TEST(RegularisationLineTest, EqualsTheDenseSolveForUnitWeights) {
  for (int r : {0, 1}) {
    CDiffusion d;
    d.mPresmoothing = r;
    d.mDiffusivity = 0;
    CVector<float> f(12), u;
    fillRandom(f, 41, -3.0f, 3.0f);
    d.regularization(f, u, 2.5f, 3);
    std::vector<double> want = unitWeightSolution(std::vector<float>(f.data(), f.data() + 12), 12, 1, 2.5);
    for (int i = 0; i < 12; i++) EXPECT_NEAR(u[i], want[i], 1e-5) << "r " << r << ", element " << i;
  }
}

// Each iteration solves with the diffusivities of the previous iterate and
// the data on the right: iterating once more from the result is a single
// semi-implicit step from f with alpha as the time step.
TEST(RegularisationLineTest, IterationIsTheSemiImplicitSolveFromTheData) {
  for (int r : {0, 1}) {
    CDiffusion d;
    d.mPresmoothing = r;
    d.mDiffusivity = 2;
    d.mContrast = 1.0f;
    CVector<float> f(10), u2, u3;
    fillRandom(f, 42, 0.0f, 4.0f);
    d.regularization(f, u2, 0.8f, 2);
    d.regularization(f, u3, 0.8f, 3);
    CVector<float> g(10), want(f);
    g.fill(0.0f);
    d.isotropicDiffVector(u2, g);
    CDiffusion step(d);
    step.mTimeStep1D = 0.8f;
    step.isotropicDiffuseSemiImplicit(want, g);
    EXPECT_TRUE(sameBits(u3, want)) << "r " << r;
  }
}

TEST(RegularisationLineTest, KeepsTheMean) {
  CDiffusion d;
  d.mDiffusivity = 2;
  d.mContrast = 1.0f;
  CVector<float> f(15), u;
  fillRandom(f, 43, 0.0f, 10.0f);
  d.regularization(f, u, 3.0f, 5);
  double before = 0.0, after = 0.0;
  for (int i = 0; i < 15; i++) {
    before += f[i];
    after += u[i];
  }
  EXPECT_NEAR(after / 15, before / 15, 1e-4);
}

// ---------------------------------------------------------------------------
// Plane

// Gauss-Seidel with unit weights converges to the solution of the system,
// with and without over-relaxation.
TEST(RegularisationPlaneTest, ConvergesToTheDenseSolveForUnitWeights) {
  for (float omega : {1.0f, 1.5f}) {
    CDiffusion d;
    d.mDiffusivity = 0;
    CMatrix<float> f(6, 5), u;
    fillRandom(f, 44, -2.0f, 2.0f);
    d.regularization(f, u, 1.5f, 200, omega);
    std::vector<double> want = unitWeightSolution(std::vector<float>(f.data(), f.data() + 30), 6, 5, 1.5);
    for (int i = 0; i < 30; i++) EXPECT_NEAR(u[i], want[i], 1e-5) << "omega " << omega << ", element " << i;
  }
}

// Sweeps 0 to 4 use the diffusivities of f, sweeps 5 and 6 those of the
// fifth iterate; a reference sweep written out here must match bit for bit.
TEST(RegularisationPlaneTest, RenewsTheDiffusivitiesEveryFifthSweep) {
  CDiffusion d;
  d.mDiffusivity = 2;
  d.mContrast = 1.0f;
  int X = 5, Y = 4;
  CMatrix<float> f(X, Y), u;
  fillRandom(f, 45, 0.0f, 3.0f);
  const float alpha = 0.7f, omega = 1.2f;
  d.regularization(f, u, alpha, 7, omega);

  auto reference = [&](int renewEvery) {
    CMatrix<float> v(f), gx(X, Y, 0.0f), gy(X, Y, 0.0f);
    float inv = 1.0f / alpha;
    for (int it = 0; it < 7; it++) {
      if (it % renewEvery == 0) d.isotropicDiffMatrix(v, gx, gy);
      for (int y = 0; y < Y; y++)
        for (int x = 0; x < X; x++) {
          float s = 0.0f, w = 0.0f;
          if (x > 0) s += gx(x - 1, y) * v(x - 1, y), w += gx(x - 1, y);
          if (y > 0) s += gy(x, y - 1) * v(x, y - 1), w += gy(x, y - 1);
          if (x + 1 < X) s += gx(x, y) * v(x + 1, y), w += gx(x, y);
          if (y + 1 < Y) s += gy(x, y) * v(x, y + 1), w += gy(x, y);
          v(x, y) = (1.0f - omega) * v(x, y) + (s + f(x, y) * inv) * omega / (w + inv);
        }
    }
    return v;
  };
  EXPECT_TRUE(sameBits(u, reference(5)));
  EXPECT_FALSE(sameBits(u, reference(1)));
}

TEST(RegularisationPlaneTest, SingleRowAndColumnAreSmoothedAlongTheirAxis) {
  CDiffusion d;
  d.mDiffusivity = 0;
  CMatrix<float> row(7, 1), column(1, 7), u, v;
  fillRandom(row, 46, -1.0f, 1.0f);
  std::memcpy(column.data(), row.data(), 7 * sizeof(float));
  d.regularization(row, u, 2.0f, 300, 1.0f);
  d.regularization(column, v, 2.0f, 300, 1.0f);
  std::vector<double> want = unitWeightSolution(std::vector<float>(row.data(), row.data() + 7), 7, 1, 2.0);
  for (int i = 0; i < 7; i++) {
    EXPECT_NEAR(u[i], want[i], 1e-5) << "element " << i;
    EXPECT_NEAR(v[i], want[i], 1e-5) << "element " << i;
  }
}

// ---------------------------------------------------------------------------
// Both

// u first becomes f whatever it held; no iterations, or no smoothness
// weight, return the data exactly (alpha 0 would otherwise be 0 * infinity
// in the plane's sweeps).
TEST(RegularisationTest, ReturnsTheDataForNoIterationsOrZeroWeight) {
  struct Case {
    float alpha;
    int iterations;
  };
  for (Case c : {Case{1.0f, 0}, Case{1.0f, -3}, Case{0.0f, 4}}) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", iterations " << c.iterations);
    CDiffusion d;
    CVector<float> f(9), u(3);
    fillRandom(f, 47, -5.0f, 5.0f);
    f[4] = 0.0f;
    d.regularization(f, u, c.alpha, c.iterations);
    EXPECT_TRUE(sameBits(u, f));

    CMatrix<float> F(4, 3), U(1, 1, 9.0f);
    fillRandom(F, 48, -5.0f, 5.0f);
    F(1, 1) = 0.0f;
    d.regularization(F, U, c.alpha, c.iterations, 1.3f);
    EXPECT_TRUE(sameBits(U, F));
  }
}

// With the default diffusivity a constant has g = 1000 on every link, so
// the line's solve works with weights up to 1000 alpha and its rounding
// grows with them.
TEST(RegularisationTest, ConstantsStayConstant) {
  for (int r : {0, 1}) {
    for (float alpha : {0.1f, 1.0f, 20.0f}) {
      float tolerance = 2e-7f * 6.25f * (1.0f + 1000.0f * alpha);
      CDiffusion d;
      d.mPresmoothing = r;
      CVector<float> f(8), u;
      f.fill(6.25f);
      d.regularization(f, u, alpha, 6);
      for (int i = 0; i < 8; i++) EXPECT_NEAR(u[i], 6.25f, tolerance) << "alpha " << alpha;
      CMatrix<float> F(5, 4, 6.25f), U;
      d.regularization(F, U, alpha, 6, 1.4f);
      for (int i = 0; i < 20; i++) EXPECT_NEAR(U[i], 6.25f, 1e-5f) << "alpha " << alpha;
    }
  }
}

}  // namespace regularisation_test
