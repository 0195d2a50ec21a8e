// The quadratic solvers' linear solves: linearIteration (one level of
// warpingLinear) and the single-scale hornSchunck.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flow/COpticFlow.h"
#include "numeric/CFilter.h"
#include "numeric/NFilter.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"

namespace sibling_solver_quadratic_test {

using SiblingSolverTest::texture;

// One sweep with omega 1 on a 3 x 3 flow that is 1 (u) and -2 (v) at the
// centre and 0 elsewhere, without any data term: every pixel becomes the
// mean of its neighbours' current values, the left and upper ones already
// updated in this sweep, border pixels counting only the neighbours they
// have.
const float kSmoothedByHand[3][3] = {
    {0.0f, 1.0f / 3, 1.0f / 6},
    {1.0f / 3, 1.0f / 6, 1.0f / 9},
    {1.0f / 6, 1.0f / 9, 1.0f / 9},
};

CTensor<float> centreFlow() {
  CTensor<float> flow(3, 3, 2, 0.0f);
  flow(1, 1, 0) = 1.0f;
  flow(1, 1, 1) = -2.0f;
  return flow;
}

void expectSmoothedByHand(const CTensor<float>& flow) {
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_NEAR(flow(x, y, 0), kSmoothedByHand[y][x], 1e-6f) << x << ", " << y;
      EXPECT_NEAR(flow(x, y, 1), -2.0f * kSmoothedByHand[y][x], 2e-6f) << x << ", " << y;
    }
}

TEST(SiblingQuadratic, LinearLevelWithoutDataWeightSmoothsTheIncrementByHand) {
  // A mask of 0 removes the data term of the textured pair entirely.
  CTensor<float> a = texture(3, 3, 2), b = texture(3, 3, 2, 0.4, 0.1);
  CMatrix<float> mask(3, 3, 0.0f);
  CTensor<float> flow = centreFlow();
  COpticFlow::linearIteration(a, b, mask, flow, 10.0f, 5.0f, 1, 1.0f);
  expectSmoothedByHand(flow);
}

TEST(SiblingQuadratic, HornSchunckWithoutImageStructureSmoothsTheFlowByHand) {
  CTensor<float> a(3, 3, 1, 0.0f), b(3, 3, 1, 0.0f);
  CTensor<float> flow = centreFlow();
  COpticFlow::hornSchunck(a, b, flow, 0.0f, 10.0f, 1, 1.0f);
  expectSmoothedByHand(flow);
}

TEST(SiblingQuadratic, NoSweepsLeaveTheFlowAsItCame) {
  CTensor<float> a = texture(6, 5, 1), b = texture(6, 5, 1, 0.4, 0.1);
  CMatrix<float> mask(6, 5, 1.0f);
  CTensor<float> start(6, 5, 2);
  for (int i = 0; i < start.size(); i++) start[i] = 0.1f * (i % 5) - 0.2f;
  for (int sweeps : {0, -3}) {
    CTensor<float> flow = start;
    COpticFlow::linearIteration(a, b, mask, flow, 10.0f, 5.0f, sweeps, 1.85f);
    EXPECT_TRUE(sameBits(flow, start));
    flow = start;
    COpticFlow::hornSchunck(a, b, flow, 0.0f, 10.0f, sweeps, 1.85f);
    EXPECT_TRUE(sameBits(flow, start));
    CTensor<float> empty;
    COpticFlow::hornSchunck(a, b, empty, 0.0f, 10.0f, sweeps, 1.85f);
    EXPECT_TRUE(sameBits(empty, CTensor<float>(6, 5, 2, 0.0f)));
  }
}

TEST(SiblingQuadratic, GradientTermOnlyForPositiveGamma) {
  const CTensor<float> a = texture(9, 7, 2), b = texture(9, 7, 2, 0.4, 0.1);
  CMatrix<float> mask(9, 7, 1.0f);
  auto solve = [&](float gamma) {
    CTensor<float> a1 = a, b1 = b, flow(9, 7, 2, 0.0f);
    COpticFlow::linearIteration(a1, b1, mask, flow, 10.0f, gamma, 5, 1.85f);
    return flow;
  };
  const CTensor<float> without = solve(0.0f);
  // A NaN weight counts as no gradient term rather than poisoning the sums.
  EXPECT_TRUE(sameBits(solve(-2.0f), without));
  EXPECT_TRUE(sameBits(solve(std::numeric_limits<float>::quiet_NaN()), without));
  EXPECT_FALSE(sameBits(solve(5.0f), without));
}

// From zero flow, with a data weight of 1 and no gradient term, one linear
// level solves the same system by the same sweeps as hornSchunck: the
// increments plus zero flow differences are the flow values.
TEST(SiblingQuadratic, HornSchunckIsAnUnwarpedLinearLevelFromZeroFlow) {
  const CTensor<float> a = texture(11, 8, 2), b = texture(11, 8, 2, 0.3, -0.2);
  CTensor<float> a1 = a, b1 = b, level(11, 8, 2, 0.0f);
  CMatrix<float> mask(11, 8, 1.0f);
  COpticFlow::linearIteration(a1, b1, mask, level, 15.0f, 0.0f, 9, 1.7f);
  CTensor<float> a2 = a, b2 = b, single;
  COpticFlow::hornSchunck(a2, b2, single, 0.0f, 15.0f, 9, 1.7f);
  ASSERT_EQ(single.size(), level.size());
  for (int i = 0; i < level.size(); i++) ASSERT_EQ(single[i], level[i]) << "element " << i;
}

// Converged sweeps solve the Euler-Lagrange equations of
// sum invAlpha (Ix u + Iy v + Iz)^2 + |grad u|^2 + |grad v|^2, written here
// from the derivatives of the mean image; and, the data term being
// linearised at zero, the solution does not depend on the starting flow.
TEST(SiblingQuadratic, HornSchunckConvergesToTheEulerLagrangeSolution) {
  const int w = 8, h = 6;
  const float alpha = 20.0f;
  const CTensor<float> a = texture(w, h, 1), b = texture(w, h, 1, 0.3, -0.2);
  CTensor<float> a1 = a, b1 = b, fromZero;
  COpticFlow::hornSchunck(a1, b1, fromZero, 0.0f, alpha, 3000, 1.85f);
  CTensor<float> fromStart(w, h, 2);
  for (int i = 0; i < fromStart.size(); i++) fromStart[i] = 2.0f * std::sin(1.3f * i);
  a1 = a;
  b1 = b;
  COpticFlow::hornSchunck(a1, b1, fromStart, 0.0f, alpha, 3000, 1.85f);
  for (int i = 0; i < fromZero.size(); i++) EXPECT_NEAR(fromStart[i], fromZero[i], 1e-4f) << "element " << i;

  CMatrix<float> mean(w, h), iz(w, h), ix(w, h), iy(w, h);
  for (int i = 0; i < w * h; i++) {
    mean[i] = (a[i] + b[i]) * 0.5f;
    iz[i] = b[i] - a[i];
  }
  CDerivative<float> derivative(5);
  NFilter::filter(mean, ix, derivative, 1);
  NFilter::filter(mean, iy, 1, derivative);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int i = x + w * y;
      const double u = fromZero(x, y, 0), v = fromZero(x, y, 1);
      double lu = 0.0, lv = 0.0;  // sum over the existing neighbours of (neighbour - pixel)
      const int nx[] = {x - 1, x, x + 1, x}, ny[] = {y, y - 1, y, y + 1};
      for (int k = 0; k < 4; k++) {
        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
        lu += fromZero(nx[k], ny[k], 0) - u;
        lv += fromZero(nx[k], ny[k], 1) - v;
      }
      const double residual = ix[i] * u + iy[i] * v + iz[i];
      EXPECT_NEAR(ix[i] * residual / alpha, lu, 1e-3) << x << ", " << y;
      EXPECT_NEAR(iy[i] * residual / alpha, lv, 1e-3) << x << ", " << y;
    }
}

}  // namespace sibling_solver_quadratic_test
