// Explicit anisotropic steps and drivers: hand-worked impulses, a plain
// per-pixel reference of each stencil compared bit for bit (borders, thin
// and single-pixel data included), the invariants (constants, the sum), the
// drivers' stencil choice and time bookkeeping, and the size checks.
#include "diffusion/CDiffusion.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/Errors.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace anisotropic_diffusion_test {

using namespace diffusion_test;

// The 2-D stencils written out pixel by pixel with a test for every
// neighbour, terms in the order W, E, N, S, SE, NW, NE, SW.
CMatrix<float> referenceStep2D(const CMatrix<float>& u, const CMatrix<float>& a, const CMatrix<float>& b,
                               const CMatrix<float>& c, float tau, bool enhanced) {
  // out and delta start from u; every update lands in delta first and is added only after all
  // pixels are done, so each stencil reads the unchanged data of its neighbours, as an explicit
  // step needs.
  int X = u.xSize(), Y = u.ySize();
  CMatrix<float> out(u);
  CMatrix<float> delta(X, Y);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      float sum = 0.0f;
      float uc = u(x, y);
      struct Nb {
        int dx, dy;
        // The kind picks the tensor entry that weights the link: a for x links, c for y links, b
        // for both diagonals.
        int kind;  // 0 x axis, 1 y axis, 2 main diagonal, 3 anti-diagonal
      };
      // The order matters because float addition is not associative, and the comparison against
      // the routine is bit for bit.
      const Nb nbs[8] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {1, 1, 2}, {-1, -1, 2}, {1, -1, 3}, {-1, 1, 3}};
      for (const Nb& nb : nbs) {
        int qx = x + nb.dx, qy = y + nb.dy;
        // Neighbours outside the image are skipped, so no flux crosses the border; this zero-flux
        // rule is what keeps the sum of the data.
        if (qx < 0 || qx >= X || qy < 0 || qy >= Y) continue;
        float diff = u(qx, qy) - uc;
        if (!enhanced) {
          // In the plain stencil an axis link weighs the sum of the entry at both pixels; the
          // diagonals use half the sum of b, added on the main diagonal and subtracted on the
          // anti-diagonal.
          if (nb.kind == 0) sum += (a(qx, qy) + a(x, y)) * diff;
          else if (nb.kind == 1) sum += (c(qx, qy) + c(x, y)) * diff;
          else {
            // The diagonal term is formed in double and the running sum is rounded back to float
            // after each term; exact equality with the routine depends on this sequence of
            // roundings.
            double term = 0.5 * (b(qx, qy) + b(x, y)) * diff;
            if (nb.kind == 2) sum = static_cast<float>(sum + term);
            else sum = static_cast<float>(sum - term);
          }
        } else {
          // In the enhanced stencil, axis weights lose |b| at both pixels; the main diagonal gets
          // (|b| + b)/2 and the anti-diagonal (|b| - b)/2 from each pixel. So b > 0 links only the
          // main diagonal and b < 0 only the anti-diagonal. With a = c = 1 and b = 0.5: axis w = 2
          // - 0.5 - 0.5 = 1, main w = 1, anti w = 0.
          double bq = b(qx, qy), bc = b(x, y), w;
          if (nb.kind == 0) w = double(a(qx, qy) + a(x, y)) - std::fabs(bq) - std::fabs(bc);
          else if (nb.kind == 1) w = double(c(qx, qy) + c(x, y)) - std::fabs(bq) - std::fabs(bc);
          else if (nb.kind == 2) w = 0.5 * (std::fabs(bq) + bq + std::fabs(bc) + bc);
          else w = 0.5 * (std::fabs(bq) - bq + std::fabs(bc) - bc);
          sum = static_cast<float>(sum + w * diff);
        }
      }
      // Impulse example, plain, a = c = 1, b = 0, tau = 0.2: the centre sums four links of 2 * (0
      // - 1) = -8, so delta = 0.1 * -8 = -0.8 and the centre becomes 0.2.
      delta(x, y) = static_cast<float>(0.5 * tau * sum);
    }
  // The linear index walks out and delta in the same order, so each delta lands on its own pixel.
  for (int i = 0; i < out.size(); i++) out[i] = out[i] + delta[i];
  return out;
}

// The 3-D stencil likewise: the six axis neighbours, then the pairs x-y,
// x-z, y-z at (+,+), (-,-), (+,-), (-,+), all in float.
CTensor<float> referenceStep3D(const CTensor<float>& u, const CTensor<float>* D) {
  // D[0..2] weight the x, y and z links and D[3..5] the x-y, x-z and y-z pairs; unlike the 2-D
  // reference no 0.5 tau factor is applied, since the entries arrive already scaled.
  int X = u.xSize(), Y = u.ySize(), Z = u.zSize();
  CTensor<float> out(u), delta(X, Y, Z);
  auto inside = [&](int x, int y, int z) { return x >= 0 && x < X && y >= 0 && y < Y && z >= 0 && z < Z; };
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        float sum = 0.0f, uc = u(x, y, z);
        int p[3] = {x, y, z};
        // For each axis the +1 neighbour comes before the -1 neighbour, the fixed order the
        // bitwise comparison relies on.
        for (int k = 0; k < 3; k++)
          for (int s : {1, -1}) {
            int q[3] = {x, y, z};
            q[k] += s;
            if (!inside(q[0], q[1], q[2])) continue;
            sum += (D[k](q[0], q[1], q[2]) + D[k](x, y, z)) * (u(q[0], q[1], q[2]) - uc);
          }
        const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        const int signs[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
        // Offsets of equal sign add the pair term and offsets of opposite sign subtract it, like
        // the 2-D main and anti-diagonals.
        for (int pr = 0; pr < 3; pr++)
          for (const auto& sg : signs) {
            int q[3] = {p[0], p[1], p[2]};
            q[pairs[pr][0]] += sg[0];
            q[pairs[pr][1]] += sg[1];
            if (!inside(q[0], q[1], q[2])) continue;
            const CTensor<float>& d = D[3 + pr];
            float term = (d(q[0], q[1], q[2]) + d(x, y, z)) * (u(q[0], q[1], q[2]) - uc);
            if (sg[0] == sg[1]) sum += term;
            else sum -= term;
          }
        // The sum is used as the change directly, with no tau, and stays in float throughout.
        delta(x, y, z) = sum;
      }
  for (int i = 0; i < out.size(); i++) out[i] = out[i] + delta[i];
  return out;
}

// ---------------------------------------------------------------------------
// Two-dimensional steps.

// A unit impulse at the centre of a 3 x 3 image, tau = 0.2, a = c = 1.
TEST(AnisotropicStep2DTest, HandWorkedImpulses) {
  struct Case {
    float b;
    bool enhanced;
    // antiCorner covers the NE and SW corners.
    float centre, axis, mainCorner, antiCorner;  // mainCorner: NW and SE
  };
  // Enhanced case with b = 0.5: the centre loses 4 * 0.1 on the axes and 2 * 0.1 on the main
  // diagonal, giving 0.4. In the plain case the main corners get 0.1 * 0.5 = 0.05 and the anti
  // corners -0.05, while the centre's diagonal terms cancel and it stays 0.2.
  const Case cases[] = {
      {0.0f, false, 0.2f, 0.2f, 0.0f, 0.0f},
      {0.0f, true, 0.2f, 0.2f, 0.0f, 0.0f},
      {0.5f, false, 0.2f, 0.2f, 0.05f, -0.05f},
      {0.5f, true, 0.4f, 0.1f, 0.1f, 0.0f},
  };
  for (const Case& k : cases) {
    CDiffusion d;
    d.mTimeStep2D = 0.2f;
    CMatrix<float> u(3, 3, 0.0f), a(3, 3, 1.0f), b(3, 3, k.b), c(3, 3, 1.0f);
    u(1, 1) = 1.0f;
    // Both steps take tau from mTimeStep2D, which is set just above.
    if (k.enhanced) d.anisotropicEnhancedDiffuse(u, a, b, c);
    else d.anisotropicDiffuse(u, a, b, c);
    const float tol = 1e-6f;
    EXPECT_NEAR(u(1, 1), k.centre, tol) << k.b << " " << k.enhanced;
    const int axisNeighbours[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};
    for (const auto& q : axisNeighbours) EXPECT_NEAR(u(q[0], q[1]), k.axis, tol);
    EXPECT_NEAR(u(0, 0), k.mainCorner, tol);
    EXPECT_NEAR(u(2, 2), k.mainCorner, tol);
    EXPECT_NEAR(u(2, 0), k.antiCorner, tol);
    EXPECT_NEAR(u(0, 2), k.antiCorner, tol);
  }
}

// The interior without tests, the borders with them, and single rows,
// columns and pixels: all equal to the plain reference bit for bit. Any
// tensor (also indefinite ones) keeps the sum of the data.
TEST(AnisotropicStep2DTest, MatchesTheReferenceAndKeepsTheSum) {
  // The thin sizes and 1 x 1 make every pixel a border pixel, so the border branches are run on
  // their own.
  const int sizes[][2] = {{7, 5}, {2, 2}, {2, 6}, {5, 1}, {1, 4}, {1, 1}, {16, 9}};
  std::mt19937 rng(17);
  for (const auto& s : sizes)
    for (bool enhanced : {false, true}) {
      int X = s[0], Y = s[1];
      CDiffusion d;
      d.mTimeStep2D = 0.15f;
      CMatrix<float> u = randomMatrix(X, Y, rng, -4.0f, 9.0f);
      // b up to ±1 against a and c from [0, 2] gives indefinite tensors. The sum is still kept,
      // because each link uses the sum of the entry at both of its pixels, so the flux from p to q
      // is the negative of the flux from q to p.
      CMatrix<float> a = randomMatrix(X, Y, rng, 0.0f, 2.0f), b = randomMatrix(X, Y, rng, -1.0f, 1.0f),
                     c = randomMatrix(X, Y, rng, 0.0f, 2.0f);
      CMatrix<float> expected = referenceStep2D(u, a, b, c, 0.15f, enhanced);
      double before = sum(u);
      if (enhanced) d.anisotropicEnhancedDiffuse(u, a, b, c);
      else d.anisotropicDiffuse(u, a, b, c);
      // ASSERT_EQ compares floats exactly; any change in the order of terms or in rounding fails
      // here.
      for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], expected[i]) << X << "x" << Y << " at " << i;
      // The tolerance grows with the pixel count, since rounding errors add up over the sum.
      EXPECT_NEAR(sum(u), before, 1e-4 * u.size());
    }
}

TEST(AnisotropicStep2DTest, ConstantDataStaysExactlyConstant) {
  std::mt19937 rng(3);
  for (bool enhanced : {false, true}) {
    CDiffusion d;
    // A large tau and negative entries would blow up other data, but every difference is zero on
    // constant data, so every term vanishes whatever its weight.
    d.mTimeStep2D = 3.0f;
    CMatrix<float> u(6, 5, 2.5f);
    CMatrix<float> a = randomMatrix(6, 5, rng, -3.0f, 3.0f), b = randomMatrix(6, 5, rng, -3.0f, 3.0f),
                   c = randomMatrix(6, 5, rng, -3.0f, 3.0f);
    if (enhanced) d.anisotropicEnhancedDiffuse(u, a, b, c);
    else d.anisotropicDiffuse(u, a, b, c);
    for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], 2.5f);
  }
}

// ---------------------------------------------------------------------------
// Three-dimensional step.

TEST(AnisotropicStep3DTest, MatchesTheReferenceEnhancedIsPlainAndKeepsTheSum) {
  const int sizes[][3] = {{4, 3, 5}, {2, 2, 2}, {5, 4, 1}, {1, 3, 4}, {6, 1, 1}, {1, 1, 1}};
  std::mt19937 rng(29);
  for (const auto& s : sizes) {
    int X = s[0], Y = s[1], Z = s[2];
    CDiffusion d;
    d.mEnhancedScheme = true;  // not read by the 3-D step
    CTensor<float> u = randomTensor(X, Y, Z, rng, -2.0f, 5.0f);
    CTensor<float> D[6];
    // Axis weights are drawn from [0, 0.1] and pair weights from [-0.05, 0.05], small enough to be
    // already-scaled step weights.
    for (int k = 0; k < 6; k++) D[k] = randomTensor(X, Y, Z, rng, k < 3 ? 0.0f : -0.05f, k < 3 ? 0.1f : 0.05f);
    CTensor<float> expected = referenceStep3D(u, D);
    // The enhanced 3-D call must give exactly the plain result: the second assertion in the loop
    // below checks this bit for bit.
    CTensor<float> enhanced(u);
    double before = sum(u);
    d.anisotropicDiffuse(u, D[0], D[1], D[2], D[3], D[4], D[5]);
    d.anisotropicEnhancedDiffuse(enhanced, D[0], D[1], D[2], D[3], D[4], D[5]);
    for (int i = 0; i < u.size(); i++) {
      ASSERT_EQ(u[i], expected[i]) << X << "x" << Y << "x" << Z << " at " << i;
      ASSERT_EQ(enhanced[i], u[i]);
    }
    EXPECT_NEAR(sum(u), before, 1e-4 * u.size());
  }
}

// A volume one voxel thick with the builders' scaling (0.5 tau on the
// diagonal, 0.25 tau off it) is the 2-D step of the same tensor: the 3-D
// pairs carry the same signs as the 2-D diagonals.
TEST(AnisotropicStep3DTest, ThinVolumeIsTheTwoDimensionalStep) {
  std::mt19937 rng(5);
  const int X = 6, Y = 5;
  const float tau = 0.25f;
  CMatrix<float> plane = randomMatrix(X, Y, rng, 0.0f, 10.0f);
  CMatrix<float> a = randomMatrix(X, Y, rng, 0.5f, 1.5f), b = randomMatrix(X, Y, rng, -0.5f, 0.5f),
                 c = randomMatrix(X, Y, rng, 0.5f, 1.5f);
  CTensor<float> u(X, Y, 1), D[6];
  u.putMatrix(plane, 0);
  // With Z = 1 every z link, x-z pair and y-z pair leaves the volume and is skipped, so the value
  // 7 is never read.
  for (int k = 0; k < 6; k++) D[k] = CTensor<float>(X, Y, 1, 7.0f);  // z links do not exist
  for (int i = 0; i < X * Y; i++) {
    // The 2-D axis term 0.5 tau (a_q + a_p) equals the 3-D D_q + D_p when D = 0.5 tau a; the 2-D
    // diagonal 0.5 tau * 0.5 (b_q + b_p) likewise needs D[3] = 0.25 tau b.
    D[0][i] = 0.5f * tau * a[i];
    D[1][i] = 0.5f * tau * c[i];
    D[3][i] = tau * 0.25f * b[i];
  }
  CDiffusion d;
  d.mTimeStep2D = tau;
  d.anisotropicDiffuse(u, D[0], D[1], D[2], D[3], D[4], D[5]);
  d.anisotropicDiffuse(plane, a, b, c);
  // NEAR rather than EQ, since the 2-D step applies tau after summing and rounds its diagonal
  // terms through double, while the 3-D step sums prescaled floats.
  for (int i = 0; i < X * Y; i++) EXPECT_NEAR(u[i], plane[i], 1e-5f) << i;
}

// ---------------------------------------------------------------------------
// Drivers.

CDiffusion driverParameters() {
  // The driver and the hand-driven copy must share these settings so that both build the same
  // tensor.
  CDiffusion d;
  d.mPresmoothing = 1;
  d.mDiffusivity = 2;
  d.mContrast = 2.0f;
  return d;
}

// T below tau makes one step with T as the time step; T = 2.5 makes three
// steps of tau; the member is restored; mEnhancedScheme picks the stencil.
TEST(AnisotropicDriverTest, PlaneStepsAndStencilChoice) {
  std::mt19937 rng(41);
  CMatrix<float> start = randomMatrix(8, 7, rng, 0.0f, 20.0f);
  for (bool enhanced : {false, true})
    for (float T : {0.4f, 2.5f}) {
      CDiffusion d = driverParameters();
      d.mEnhancedScheme = enhanced;
      CMatrix<float> u(start), expected(start), a(8, 7), b(8, 7), c(8, 7);
      // With the default tau of 1, T = 0.4 gives one step of 0.4 and T = 2.5 gives three full
      // steps of 1; the last step is not shortened, so the time reached is 3.
      d.anisotropicDiffusion(u, T);
      EXPECT_EQ(d.mTimeStep2D, 1.0f);
      CDiffusion manual = driverParameters();
      manual.mTimeStep2D = T < 1.0f ? T : 1.0f;
      for (int step = 0; step < (T < 1.0f ? 1 : 3); step++) {
        // Each step rebuilds a, b and c from the current data before diffusing, just as the driver
        // does.
        manual.anisotropicDiffMatrix(expected, a, b, c);
        if (enhanced) manual.anisotropicEnhancedDiffuse(expected, a, b, c);
        else manual.anisotropicDiffuse(expected, a, b, c);
      }
      for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], expected[i]) << enhanced << " " << T;
    }
  // At T = 1 both runs make one step from the same tensor, so any difference can only come from
  // the stencil that mEnhancedScheme selects.
  CMatrix<float> plain(start), enhanced(start);
  CDiffusion d = driverParameters();
  d.anisotropicDiffusion(plain, 1.0f);
  d.mEnhancedScheme = true;
  d.anisotropicDiffusion(enhanced, 1.0f);
  bool differ = false;
  for (int i = 0; i < plain.size(); i++) differ = differ || plain[i] != enhanced[i];
  EXPECT_TRUE(differ);
}

// Zero time must make no step at all and leave both time-step members as they were set.
TEST(AnisotropicDriverTest, ZeroTimeChangesNothing) {
  std::mt19937 rng(2);
  CDiffusion d = driverParameters();
  d.mTimeStep2D = 0.7f;
  d.mTimeStep3D = 0.6f;
  CMatrix<float> plane = randomMatrix(5, 4, rng, 0.0f, 1.0f), plane0(plane);
  CTensor<float> image = randomTensor(5, 4, 2, rng, 0.0f, 1.0f), image0(image);
  CTensor<float> volume = randomTensor(3, 3, 3, rng, 0.0f, 1.0f), volume0(volume);
  // One raised value makes sure that any step taken would show up in the comparison.
  CTensor4D<float> channels(3, 3, 3, 2, 0.5f);
  channels(1, 1, 1, 1) = 4.0f;
  CTensor4D<float> channels0(channels);
  d.anisotropicDiffusion(plane, 0.0f);
  d.anisotropicDiffusion(volume, 0.0f);
  d.anisotropicDiffusionMultiChannel(image, 0.0f, 1.0f);
  d.anisotropicDiffusionMultiChannel(channels, 0.0f);
  for (int i = 0; i < plane.size(); i++) EXPECT_EQ(plane[i], plane0[i]);
  for (int i = 0; i < image.size(); i++) EXPECT_EQ(image[i], image0[i]);
  for (int i = 0; i < volume.size(); i++) EXPECT_EQ(volume[i], volume0[i]);
  for (int i = 0; i < channels.size(); i++) EXPECT_EQ(channels[i], channels0[i]);
  EXPECT_EQ(d.mTimeStep2D, 0.7f);
  EXPECT_EQ(d.mTimeStep3D, 0.6f);
}

// The 3-D driver reads mTimeStep3D and not mEnhancedScheme; each step builds
// the scaled tensor from the current data.
TEST(AnisotropicDriverTest, VolumeIgnoresTheEnhancedScheme) {
  // T = 1 with mTimeStep3D = 0.5 gives two steps; the hand loop below repeats them.
  std::mt19937 rng(13);
  CTensor<float> start = randomTensor(5, 4, 3, rng, 0.0f, 10.0f);
  CTensor<float> results[2];
  for (bool enhanced : {false, true}) {
    CDiffusion d = driverParameters();
    d.mEnhancedScheme = enhanced;
    d.mTimeStep3D = 0.5f;
    // The bool indexes the array: 0 holds the plain run and 1 the enhanced run.
    results[enhanced] = start;
    d.anisotropicDiffusion(results[enhanced], 1.0f);
    EXPECT_EQ(d.mTimeStep3D, 0.5f);
  }
  CDiffusion manual = driverParameters();
  manual.mTimeStep3D = 0.5f;
  CTensor<float> expected(start), D[6];
  // The six arrays are sized to the volume before the builder writes into them.
  for (CTensor<float>& t : D) t.setSize(5, 4, 3);
  for (int step = 0; step < 2; step++) {
    manual.anisotropicDiffTensor(expected, D[0], D[1], D[2], D[3], D[4], D[5]);
    manual.anisotropicDiffuse(expected, D[0], D[1], D[2], D[3], D[4], D[5]);
  }
  for (int i = 0; i < start.size(); i++) {
    ASSERT_EQ(results[0][i], expected[i]);
    ASSERT_EQ(results[1][i], expected[i]);
  }
}

// Every channel of a step is diffused with the one tensor built from all
// channels at the start of that step.
TEST(AnisotropicDriverTest, MultiChannelUsesOneTensorPerStep) {
  // T = 1 with tau 0.5 gives two steps; 2.5 is passed to the driver and, as its last argument, to
  // the tensor builder in the hand loop.
  std::mt19937 rng(23);
  const int X = 7, Y = 6;
  CTensor<float> start = randomTensor(X, Y, 3, rng, 0.0f, 10.0f);
  for (bool enhanced : {false, true}) {
    CDiffusion d = driverParameters();
    d.mEnhancedScheme = enhanced;
    d.mTimeStep2D = 0.5f;
    CTensor<float> u(start), expected(start);
    d.anisotropicDiffusionMultiChannel(u, 1.0f, 2.5f);
    CMatrix<float> a(X, Y), b(X, Y), c(X, Y), channel(X, Y);
    for (int step = 0; step < 2; step++) {
      // The tensor is built once per step from all channels as they stood, so the channels updated
      // first do not change the tensor used for the later ones.
      d.anisotropicDiffMatrixMultiChannel(expected, a, b, c, 2.5f);
      forEachChannel(expected, channel, [&](CMatrix<float>& v) {
        if (enhanced) d.anisotropicEnhancedDiffuse(v, a, b, c);
        else d.anisotropicDiffuse(v, a, b, c);
      });
    }
    for (int i = 0; i < u.size(); i++) ASSERT_EQ(u[i], expected[i]) << enhanced << " " << i;
  }

  // For the 4-D data, T = 0.5 with mTimeStep3D = 0.25 again gives two steps.
  CTensor4D<float> volumes(4, 4, 3, 2);
  fillRandom(volumes, rng, 0.0f, 5.0f);
  CTensor4D<float> expected(volumes);
  CDiffusion d = driverParameters();
  d.mTimeStep3D = 0.25f;
  d.anisotropicDiffusionMultiChannel(volumes, 0.5f);
  CTensor<float> D[6], channel(4, 4, 3);
  for (CTensor<float>& t : D) t.setSize(4, 4, 3);
  for (int step = 0; step < 2; step++) {
    d.anisotropicDiffTensorMultiChannel(expected, D[0], D[1], D[2], D[3], D[4], D[5]);
    forEachChannel(expected, channel,
                   [&](CTensor<float>& v) { d.anisotropicDiffuse(v, D[0], D[1], D[2], D[3], D[4], D[5]); });
  }
  for (int i = 0; i < volumes.size(); i++) ASSERT_EQ(volumes[i], expected[i]) << i;
}

// No flux crosses the borders, so the drivers keep the mean; constant data
// stays constant.
TEST(AnisotropicDriverTest, MeanKeptConstantKept) {
  std::mt19937 rng(31);
  CDiffusion d = driverParameters();
  d.mTimeStep2D = 0.2f;
  // Turning on mLimitAnisotropy changes the tensor, but the zero-flux border still keeps the sum.
  d.mLimitAnisotropy = true;
  CMatrix<float> u = randomMatrix(12, 10, rng, 0.0f, 50.0f);
  double before = sum(u);
  d.anisotropicDiffusion(u, 2.0f);
  EXPECT_NEAR(sum(u), before, 1e-5 * before);
  CMatrix<float> flat(6, 6, 4.0f);
  d.anisotropicDiffusion(flat, 2.0f);
  for (int i = 0; i < flat.size(); i++) EXPECT_EQ(flat[i], 4.0f);
}

// ---------------------------------------------------------------------------
// Tensor arrays of another size than the data would be read past their end.

TEST(AnisotropicStepShapeTest, MismatchedTensorsThrowAndChangeNothing) {
  CDiffusion d;
  CMatrix<float> u(4, 3, 1.0f), ok(4, 3, 1.0f), tall(4, 4, 1.0f);
  u(1, 1) = 5.0f;
  testing::internal::CaptureStderr();
  // The message lists each axis as the tensor's size first and the data's second: tall is 4 x 4
  // against u at 4 x 3.
  EXPECT_THROW(d.anisotropicDiffuse(u, ok, tall, ok), ETensorIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 4:4, y = 4:3\n");
  EXPECT_THROW(d.anisotropicEnhancedDiffuse(u, ok, ok, tall), ETensorIncompatibleSize);
  EXPECT_THROW(d.anisotropicEnhancedDiffuse(u, tall, ok, ok), ETensorIncompatibleSize);
  // The size check comes before any write, so even after the throws the data keeps its raised
  // value.
  EXPECT_EQ(u(1, 1), 5.0f);

  CTensor<float> v(3, 3, 3, 1.0f), good(3, 3, 3, 1.0f), wide(4, 3, 3, 1.0f);
  v(1, 1, 1) = 5.0f;
  testing::internal::CaptureStderr();
  // The fifth array, the x-z pair weights, is the wide one, which shows that every one of the six
  // is checked.
  EXPECT_THROW(d.anisotropicDiffuse(v, good, good, good, good, wide, good), ETensor4DIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception ETensor4DIncompatibleSize: x = 4:3, y = 3:3, z = 3:3\n");
  EXPECT_THROW(d.anisotropicEnhancedDiffuse(v, wide, good, good, good, good, good), ETensor4DIncompatibleSize);
  EXPECT_EQ(v(1, 1, 1), 5.0f);
}

}  // namespace anisotropic_diffusion_test
