// Anisotropic diffusion tensors: the eigen-structure each builder promises
// (eigenvalue g across the gradient and 1 or g(0) along it), the limited
// anisotropy's clamps and rescaling, the integration scale's choice of
// smoothing, the scaling of the volume tensors, and the size checks.
#include "diffusion/CDiffusion.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/CFilter.h"
#include "numeric/Errors.h"
#include "numeric/NFilter.h"
#include "numeric/NMath.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace anisotropic_tensor_test {

using namespace diffusion_test;

CMatrix<float> linearImage(int X, int Y, float alpha, float beta) {
  CMatrix<float> u(X, Y);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) u(x, y) = alpha * x + beta * y;
  return u;
}

// D v for the 2-D tensor at pixel i.
void apply2D(const CMatrix<float>& a, const CMatrix<float>& b, const CMatrix<float>& c, int i, double vx, double vy,
             double& rx, double& ry) {
  rx = a[i] * vx + b[i] * vy;
  ry = b[i] * vx + c[i] * vy;
}

CDiffusion withPresmoothing(int type) {
  CDiffusion d;
  d.mPresmoothing = 1;
  d.mDiffusivity = type;
  return d;
}

// ---------------------------------------------------------------------------
// Single-channel image.

TEST(AnisotropicDiffMatrixTest, ConstantImageGivesTheIdentity) {
  for (bool limit : {false, true}) {
    CDiffusion d = withPresmoothing(7);
    d.mLimitAnisotropy = limit;
    CMatrix<float> u(5, 4, 3.0f), a(5, 4, -1.0f), b(5, 4, -1.0f), c(5, 4, -1.0f);
    d.anisotropicDiffMatrix(u, a, b, c);
    for (int i = 0; i < u.size(); i++) {
      EXPECT_EQ(a[i], 1.0f);
      EXPECT_EQ(b[i], 0.0f);
      EXPECT_EQ(c[i], 1.0f);
    }
  }
}

// Along the gradient the tensor scales by g(|grad|^2), along the level line
// by 1: checked against the presmoothed derivatives at every pixel of a
// textured image, borders included.
TEST(AnisotropicDiffMatrixTest, EigenvaluesAreGAcrossAndOneAlong) {
  for (int type : {1, 2, 3, 7}) {
    CDiffusion d = withPresmoothing(type);
    d.mPresmoothing = type == 3 ? 2 : 1;
    CMatrix<float> u = randomMatrix(9, 7, 11u + type, 0.0f, 8.0f);
    CMatrix<float> a(9, 7), b(9, 7), c(9, 7), dx(9, 7), dy(9, 7);
    d.anisotropicDiffMatrix(u, a, b, c);
    d.presmoothedDerivative(u, dx, dy);
    float factor = 1.0f / (d.mContrast * d.mContrast);
    for (int i = 0; i < u.size(); i++) {
      double gx = dx[i], gy = dy[i];
      float s = dx[i] * dx[i] + dy[i] * dy[i];
      double g = d.diffusivity(type, s, factor);
      double rx, ry;
      apply2D(a, b, c, i, gx, gy, rx, ry);
      double tol = 1e-5 * (1.0 + std::fabs(g)) * std::sqrt(s);
      EXPECT_NEAR(rx, g * gx, tol) << "type " << type << " pixel " << i;
      EXPECT_NEAR(ry, g * gy, tol) << "type " << type << " pixel " << i;
      apply2D(a, b, c, i, -gy, gx, rx, ry);
      EXPECT_NEAR(rx, -gy, tol) << "type " << type << " pixel " << i;
      EXPECT_NEAR(ry, gx, tol) << "type " << type << " pixel " << i;
    }
  }
}

// u = alpha (x + y): in the interior dx = dy = alpha, so J = K = I = 1/2 and
// the tensor is a = c = (g + 1) / 2, b = (g - 1) / 2. Diffusivity type 6
// with exponent -1 makes g = 1 / s exactly.
TEST(AnisotropicDiffMatrixTest, LimitedAnisotropyClampsOnlyOutsideTheBand) {
  struct Case {
    float alpha;
    bool limit;
    float g;  // the g that the tensor must carry
  };
  const Case cases[] = {
      {0.125f, false, 32.0f},          // s = 1/32
      {0.125f, true, 5.8284f},         // clamped from above
      {4.0f, false, 1.0f / 32.0f},     // s = 32
      {4.0f, true, 0.17174524f},       // clamped from below, not to 1/5.8284
      {0.5f, true, 2.0f},              // inside the band: unchanged
      {std::sqrt(0.5f), true, 1.0f},   // g = 1 within rounding: the identity
  };
  for (const Case& k : cases) {
    CDiffusion d = withPresmoothing(6);
    d.mExponent = -1.0f;
    d.mLimitAnisotropy = k.limit;
    CMatrix<float> u = linearImage(5, 5, k.alpha, k.alpha), a(5, 5), b(5, 5), c(5, 5);
    d.anisotropicDiffMatrix(u, a, b, c);
    for (int y = 1; y < 4; y++)
      for (int x = 1; x < 4; x++) {
        float tol = 2e-6f * (1.0f + k.g);
        EXPECT_NEAR(a(x, y), (k.g + 1.0f) * 0.5f, tol) << k.alpha << " " << k.limit;
        EXPECT_NEAR(b(x, y), (k.g - 1.0f) * 0.5f, tol) << k.alpha << " " << k.limit;
        EXPECT_NEAR(c(x, y), (k.g + 1.0f) * 0.5f, tol) << k.alpha << " " << k.limit;
      }
  }
}

// The identity takes over only below s = 1e-35: a ramp of slope 2e-17 (s =
// 4e-34) still gets g(s), about 1000 for type 7, across its gradient.
TEST(AnisotropicDiffMatrixTest, IdentityOnlyBelowTheGradientThreshold) {
  CDiffusion d = withPresmoothing(7);
  for (float slope : {2e-17f, 1e-18f}) {
    CMatrix<float> u = linearImage(5, 3, slope, 0.0f), a(5, 3), b(5, 3), c(5, 3);
    d.anisotropicDiffMatrix(u, a, b, c);
    float expected = slope > 1e-17f ? d.diffusivity(7, slope * slope, 1.0f / 16.0f) : 1.0f;
    EXPECT_FLOAT_EQ(a(2, 1), expected) << slope;
    EXPECT_EQ(b(2, 1), 0.0f) << slope;
    EXPECT_EQ(c(2, 1), 1.0f) << slope;
  }
}

// ---------------------------------------------------------------------------
// Multichannel image.

// One channel without integration smoothing: the structure tensor has the
// eigenvalues s and 0, so the gradient direction gets g(s) and the level
// line g(0), which is 1000 for type 7 with the defaults.
TEST(AnisotropicDiffMatrixMultiChannelTest, WithoutIntegrationBothEigenvaluesGoThroughG) {
  CDiffusion d = withPresmoothing(7);
  d.mEpsilon = 0.5f;  // g(0) = 2: keeps the two eigenvalues of one scale
  CMatrix<float> plane = randomMatrix(8, 6, 5u, 0.0f, 2.0f);
  CTensor<float> u(8, 6, 1);
  u.putMatrix(plane, 0);
  CMatrix<float> a(8, 6), b(8, 6), c(8, 6), dx(8, 6), dy(8, 6);
  d.anisotropicDiffMatrixMultiChannel(u, a, b, c, 0.0f);
  d.presmoothedDerivative(plane, dx, dy);
  float factor = 1.0f / (d.mContrast * d.mContrast);
  double g0 = d.diffusivity(7, 0.0f, factor);
  EXPECT_NEAR(g0, 2.0, 1e-6);
  for (int i = 0; i < plane.size(); i++) {
    float s = dx[i] * dx[i] + dy[i] * dy[i];
    double g = d.diffusivity(7, s, factor);
    double gx = dx[i], gy = dy[i], rx, ry;
    apply2D(a, b, c, i, gx, gy, rx, ry);
    EXPECT_NEAR(rx, g * gx, 1e-4 * std::sqrt(s)) << i;
    EXPECT_NEAR(ry, g * gy, 1e-4 * std::sqrt(s)) << i;
    apply2D(a, b, c, i, -gy, gx, rx, ry);
    EXPECT_NEAR(rx, -g0 * gy, 1e-4 * std::sqrt(s)) << i;
    EXPECT_NEAR(ry, g0 * gx, 1e-4 * std::sqrt(s)) << i;
  }
}

// Channels x and y: the summed structure tensor is the identity in the
// interior, so the tensor is g(1) times the identity; one flat channel more
// changes nothing.
TEST(AnisotropicDiffMatrixMultiChannelTest, ChannelsAreSummedBeforeTheDecomposition) {
  CDiffusion d = withPresmoothing(2);
  CTensor<float> u(6, 6, 3);
  u.putMatrix(linearImage(6, 6, 1.0f, 0.0f), 0);
  u.putMatrix(linearImage(6, 6, 0.0f, 0.0f), 1);
  u.putMatrix(linearImage(6, 6, 0.0f, 1.0f), 2);
  CMatrix<float> a(6, 6), b(6, 6), c(6, 6);
  d.anisotropicDiffMatrixMultiChannel(u, a, b, c, 0.0f);
  float g1 = d.diffusivity(2, 1.0f, 1.0f / 16.0f);
  for (int y = 1; y < 5; y++)
    for (int x = 1; x < 5; x++) {
      EXPECT_FLOAT_EQ(a(x, y), g1);
      EXPECT_NEAR(b(x, y), 0.0f, 1e-7f);
      EXPECT_FLOAT_EQ(c(x, y), g1);
    }
}

// With rho > 0 the level-line eigenvalue is 1, not g(0). Far enough from
// the borders the smoothed structure tensor of a linear image is that of the
// gradient itself.
TEST(AnisotropicDiffMatrixMultiChannelTest, IntegrationSetsTheSmallerEigenvalueToOne) {
  CDiffusion d = withPresmoothing(7);
  const float alpha = 0.75f, beta = -0.5f;
  CTensor<float> u(12, 12, 1);
  u.putMatrix(linearImage(12, 12, alpha, beta), 0);
  CMatrix<float> a(12, 12), b(12, 12), c(12, 12);
  d.anisotropicDiffMatrixMultiChannel(u, a, b, c, 1.0f);
  float s = alpha * alpha + beta * beta;
  double g = d.diffusivity(7, s, 1.0f / 16.0f);
  for (int y = 4; y < 8; y++)
    for (int x = 4; x < 8; x++) {
      int i = x + 12 * y;
      double rx, ry;
      apply2D(a, b, c, i, alpha, beta, rx, ry);
      EXPECT_NEAR(rx, g * alpha, 1e-5);
      EXPECT_NEAR(ry, g * beta, 1e-5);
      apply2D(a, b, c, i, -beta, alpha, rx, ry);
      EXPECT_NEAR(rx, -beta, 1e-5);
      EXPECT_NEAR(ry, alpha, 1e-5);
    }
}

// A flat region with types 1 to 4 has g(0) = 1 = the level-line value; the
// limit still rescales the pair to the ratio 5.8284: W = sqrt(1 / 5.8284) on
// x (the first eigenvector of the zero matrix) and 1 / W on y.
TEST(AnisotropicDiffMatrixMultiChannelTest, LimitRescalesEqualEigenvaluesToo) {
  CDiffusion d = withPresmoothing(1);
  d.mLimitAnisotropy = true;
  CTensor<float> u(5, 5, 2, 7.0f);
  CMatrix<float> a(5, 5), b(5, 5), c(5, 5);
  d.anisotropicDiffMatrixMultiChannel(u, a, b, c, 1.5f);
  float W = static_cast<float>(std::sqrt(1.0 / 5.8284));
  for (int i = 0; i < 25; i++) {
    EXPECT_FLOAT_EQ(a[i], W);
    EXPECT_EQ(b[i], 0.0f);
    EXPECT_FLOAT_EQ(c[i], 1.0f / W);
    EXPECT_NEAR(a[i] * c[i], 1.0f, 1e-6f);
  }
}

// The limit keeps the product of the eigenvalues and sets their ratio to
// 5.8284, at every pixel of a textured multichannel image.
TEST(AnisotropicDiffMatrixMultiChannelTest, LimitKeepsDeterminantAndFixesTheRatio) {
  CDiffusion free = withPresmoothing(2), limited = withPresmoothing(2);
  limited.mLimitAnisotropy = true;
  CTensor<float> u(7, 6, 2);
  u.putMatrix(randomMatrix(7, 6, 3u, 0.0f, 20.0f), 0);
  u.putMatrix(randomMatrix(7, 6, 4u, 0.0f, 20.0f), 1);
  CMatrix<float> a(7, 6), b(7, 6), c(7, 6), la(7, 6), lb(7, 6), lc(7, 6);
  free.anisotropicDiffMatrixMultiChannel(u, a, b, c, 0.0f);
  limited.anisotropicDiffMatrixMultiChannel(u, la, lb, lc, 0.0f);
  for (int i = 0; i < a.size(); i++) {
    double det = double(a[i]) * c[i] - double(b[i]) * b[i];
    double ldet = double(la[i]) * lc[i] - double(lb[i]) * lb[i];
    double tr = double(la[i]) + lc[i];
    // The eigenvalues of the limited tensor, and their ratio.
    double root = std::sqrt(std::max(0.0, tr * tr / 4 - ldet));
    double hi = tr / 2 + root, lo = tr / 2 - root;
    EXPECT_NEAR(ldet, det, 1e-4 * det) << i;
    EXPECT_NEAR(hi / lo, 5.8284, 1e-3) << i;
  }
}

// rho up to 2 smooths with the Gaussian mask CSmooth(rho, 3), beyond it with
// three rounds of box means of width (int)(2 rho): the builder must match a
// tensor assembled from those pieces, bit for bit.
TEST(AnisotropicDiffMatrixMultiChannelTest, IntegrationScaleChoosesTheSmoothing) {
  struct Case {
    float rho;
    int boxWidth;  // 0: the Gaussian mask
  };
  const Case cases[] = {{0.7f, 0}, {2.0f, 0}, {2.5f, 5}, {3.0f, 6}, {3.4f, 6}};
  const int X = 14, Y = 11;
  CDiffusion d = withPresmoothing(7);
  d.mEpsilon = 0.3f;
  CTensor<float> u(X, Y, 2);
  u.putMatrix(randomMatrix(X, Y, 21u, 0.0f, 3.0f), 0);
  u.putMatrix(randomMatrix(X, Y, 22u, 0.0f, 3.0f), 1);
  for (const Case& k : cases) {
    // The structure tensor summed over the channels, then smoothed.
    CMatrix<float> st[3] = {CMatrix<float>(X, Y, 0.0f), CMatrix<float>(X, Y, 0.0f), CMatrix<float>(X, Y, 0.0f)};
    CMatrix<float> channel(X, Y), dx(X, Y), dy(X, Y), scratch(X, Y);
    for (int z = 0; z < 2; z++) {
      u.getMatrix(channel, z);
      d.presmoothedDerivative(channel, dx, dy);
      for (int i = 0; i < X * Y; i++) {
        st[0][i] += dx[i] * dx[i];
        st[1][i] += dx[i] * dy[i];
        st[2][i] += dy[i] * dy[i];
      }
    }
    for (CMatrix<float>& m : st) {
      if (k.boxWidth == 0) {
        CSmooth<float> mask(k.rho, 3.0f);
        NFilter::filter(m, mask, 1);
        NFilter::filter(m, 1, mask);
      } else {
        for (int round = 0; round < 3; round++) {
          NFilter::boxFilterX(m, scratch, k.boxWidth);
          NFilter::boxFilterY(scratch, m, k.boxWidth);
        }
      }
    }
    CMatrix<float> M(2, 2), V(2, 2), R(2, 2);
    CVector<float> mu(2);
    CMatrix<float> a(X, Y), b(X, Y), c(X, Y);
    d.anisotropicDiffMatrixMultiChannel(u, a, b, c, k.rho);
    for (int i = 0; i < X * Y; i++) {
      M(0, 0) = st[0][i];
      M(1, 0) = M(0, 1) = st[1][i];
      M(1, 1) = st[2][i];
      NMath::PATransformation(M, mu, V, true);
      mu[0] = d.diffusivity(7, mu[0], 1.0f / 16.0f);
      mu[1] = 1.0f;
      NMath::PABacktransformation(V, mu, R);
      ASSERT_EQ(a[i], R(0, 0)) << "rho " << k.rho << " pixel " << i;
      ASSERT_EQ(b[i], R(0, 1)) << "rho " << k.rho << " pixel " << i;
      ASSERT_EQ(c[i], R(1, 1)) << "rho " << k.rho << " pixel " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Volumes.

CTensor<float> linearVolume(int X, int Y, int Z, float ax, float ay, float az) {
  CTensor<float> u(X, Y, Z);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) u(x, y, z) = ax * x + ay * y + az * z;
  return u;
}

struct Tensor6 {
  Tensor6(int X, int Y, int Z) : c{{X, Y, Z}, {X, Y, Z}, {X, Y, Z}, {X, Y, Z}, {X, Y, Z}, {X, Y, Z}} {}
  CTensor<float> c[6];  // xx, yy, zz, xy, xz, yz
  // D v at element i, the scaling of the builder (0.5 tau diagonal, 0.25 tau
  // off-diagonal) taken out.
  void apply(int i, float tau, const double v[3], double r[3]) const {
    double d = 0.5 * tau, o = 0.25 * tau;
    double xx = c[0][i] / d, yy = c[1][i] / d, zz = c[2][i] / d;
    double xy = c[3][i] / o, xz = c[4][i] / o, yz = c[5][i] / o;
    r[0] = xx * v[0] + xy * v[1] + xz * v[2];
    r[1] = xy * v[0] + yy * v[1] + yz * v[2];
    r[2] = xz * v[0] + yz * v[1] + zz * v[2];
  }
};

TEST(AnisotropicDiffTensorTest, ConstantVolumeGivesScaledGOfZero) {
  CDiffusion d = withPresmoothing(7);
  d.mTimeStep3D = 0.3f;
  Tensor6 t(4, 3, 5);
  d.anisotropicDiffTensor(CTensor<float>(4, 3, 5, 2.0f), t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5]);
  float g0 = d.diffusivity(7, 0.0f, 1.0f / 16.0f);
  float diag = 0.5f * 0.3f, off = 0.3f * 0.25f;
  for (int i = 0; i < 60; i++) {
    for (int k = 0; k < 3; k++) EXPECT_EQ(t.c[k][i], diag * g0);
    for (int k = 3; k < 6; k++) EXPECT_EQ(t.c[k][i], off * 0.0f);
  }
}

// In the interior of a linear volume the gradient direction gets g(s) and
// every direction across it g(0).
TEST(AnisotropicDiffTensorTest, GradientGetsGOfItsMagnitudeOthersGOfZero) {
  CDiffusion d = withPresmoothing(7);
  d.mEpsilon = 0.5f;
  d.mTimeStep3D = 0.5f;
  const float g[3] = {0.5f, -0.25f, 1.0f};
  Tensor6 t(5, 5, 5);
  d.anisotropicDiffTensor(linearVolume(5, 5, 5, g[0], g[1], g[2]), t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5]);
  float s = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  double gs = d.diffusivity(7, s, 1.0f / 16.0f), g0 = d.diffusivity(7, 0.0f, 1.0f / 16.0f);
  const double along[3] = {g[0], g[1], g[2]};
  const double across1[3] = {-g[1], g[0], 0.0};                                  // orthogonal to the gradient
  const double across2[3] = {g[0] * g[2], g[1] * g[2], -(g[0] * g[0] + g[1] * g[1])};  // and to both
  for (int z = 1; z < 4; z++)
    for (int y = 1; y < 4; y++)
      for (int x = 1; x < 4; x++) {
        int i = x + 5 * (y + 5 * z);
        double r[3];
        t.apply(i, 0.5f, along, r);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], gs * along[k], 1e-5);
        t.apply(i, 0.5f, across1, r);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], g0 * across1[k], 1e-5);
        t.apply(i, 0.5f, across2, r);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], g0 * across2[k], 1e-5);
      }
}

// One channel gives the single-channel tensor bit for bit; three channels
// x, y and flat give g(1) on x and y and g(0) on z.
TEST(AnisotropicDiffTensorMultiChannelTest, OneChannelAndSummedChannels) {
  CDiffusion d = withPresmoothing(2);
  d.mTimeStep3D = 2.0f;
  CTensor<float> volume(4, 5, 3);
  fillRandom(volume, 8u, 0.0f, 5.0f);
  CTensor4D<float> one(4, 5, 3, 1);
  one.putTensor3D(volume, 0, 3);
  Tensor6 single(4, 5, 3), multi(4, 5, 3);
  d.anisotropicDiffTensor(volume, single.c[0], single.c[1], single.c[2], single.c[3], single.c[4], single.c[5]);
  d.anisotropicDiffTensorMultiChannel(one, multi.c[0], multi.c[1], multi.c[2], multi.c[3], multi.c[4], multi.c[5]);
  for (int k = 0; k < 6; k++)
    for (int i = 0; i < volume.size(); i++) ASSERT_EQ(multi.c[k][i], single.c[k][i]) << k << " " << i;

  CTensor4D<float> three(5, 5, 5, 3);
  three.putTensor3D(linearVolume(5, 5, 5, 1, 0, 0), 0, 3);
  three.putTensor3D(linearVolume(5, 5, 5, 0, 0, 0), 1, 3);
  three.putTensor3D(linearVolume(5, 5, 5, 0, 1, 0), 2, 3);
  Tensor6 t(5, 5, 5);
  d.anisotropicDiffTensorMultiChannel(three, t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5]);
  float g1 = d.diffusivity(2, 1.0f, 1.0f / 16.0f), g0 = d.diffusivity(2, 0.0f, 1.0f / 16.0f);
  int centre = 2 + 5 * (2 + 5 * 2);
  EXPECT_FLOAT_EQ(t.c[0][centre], 1.0f * g1);
  EXPECT_FLOAT_EQ(t.c[1][centre], 1.0f * g1);
  EXPECT_FLOAT_EQ(t.c[2][centre], 1.0f * g0);
  for (int k = 3; k < 6; k++) EXPECT_NEAR(t.c[k][centre], 0.0f, 1e-7f);
}

// ---------------------------------------------------------------------------
// Outputs of another size than the data would be written past their end:
// refused with the array classes' size errors before anything is written.

TEST(AnisotropicTensorShapeTest, MismatchedOutputsThrowAndWriteNothing) {
  CDiffusion d = withPresmoothing(1);
  CMatrix<float> u(5, 4, 1.0f), ok(5, 4, 9.0f), narrow(4, 4, 9.0f);
  testing::internal::CaptureStderr();
  EXPECT_THROW(d.anisotropicDiffMatrix(u, ok, ok, narrow), ETensorIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 4:5, y = 4:4\n");
  for (int i = 0; i < ok.size(); i++) ASSERT_EQ(ok[i], 9.0f);

  CTensor<float> image(5, 4, 2, 1.0f);
  EXPECT_THROW(d.anisotropicDiffMatrixMultiChannel(image, narrow, ok, ok, 1.0f), ETensorIncompatibleSize);
  CMatrix<float> tall(5, 5);
  EXPECT_THROW(d.anisotropicDiffMatrixMultiChannel(image, ok, ok, tall, 0.0f), ETensorIncompatibleSize);
  for (int i = 0; i < ok.size(); i++) ASSERT_EQ(ok[i], 9.0f);

  CTensor<float> volume(3, 4, 5, 1.0f), good(3, 4, 5, 9.0f), flat(3, 4, 4);
  testing::internal::CaptureStderr();
  EXPECT_THROW(d.anisotropicDiffTensor(volume, good, good, good, good, good, flat), ETensor4DIncompatibleSize);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception ETensor4DIncompatibleSize: x = 3:3, y = 4:4, z = 4:5\n");
  CTensor4D<float> channels(3, 4, 5, 2, 1.0f);
  EXPECT_THROW(d.anisotropicDiffTensorMultiChannel(channels, flat, good, good, good, good, good),
               ETensor4DIncompatibleSize);
  for (int i = 0; i < good.size(); i++) ASSERT_EQ(good[i], 9.0f);
}

}  // namespace anisotropic_tensor_test
