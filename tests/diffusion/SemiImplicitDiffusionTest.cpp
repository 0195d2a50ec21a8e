// Semi-implicit isotropic steps against a dense solve of the same linear
// systems, their invariants (mean, constants, extrema), the hand-worked
// examples, and the drivers' time bookkeeping.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/SameBits.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace semi_implicit_diffusion_test {

using namespace diffusion_test;

// ---------------------------------------------------------------------------
// A step on data of 1, 2 or 3 dimensions, with its diffusivities.

struct StepCase {
  const char* name;
  int dims;
  int X, Y, Z;
  int presmoothing;  // 0: between-pixel, 1: pixel-centred
  float tau;
  float gMax;  // diffusivities drawn from [0, gMax]
};

struct Field {
  int X, Y, Z;
  std::vector<float> u;
  std::vector<float> g[3];  // diffusivity array per axis
  int size() const { return X * Y * Z; }
  int index(int x, int y, int z) const { return x + X * (y + Y * z); }
};

Field randomField(const StepCase& c, unsigned seed) {
  Field f{c.X, c.dims >= 2 ? c.Y : 1, c.dims >= 3 ? c.Z : 1, {}, {}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> data(0.0f, 1.0f), diff(0.0f, c.gMax);
  f.u.resize(f.size());
  for (float& v : f.u) v = data(rng);
  for (int a = 0; a < c.dims; a++) {
    f.g[a].resize(f.size());
    for (float& v : f.g[a]) v = diff(rng);
  }
  return f;
}

// Runs one step of the member of the case's dimension; returns the new data.
std::vector<float> runStep(const StepCase& c, const Field& f) {
  CDiffusion d;
  d.mPresmoothing = c.presmoothing;
  d.mTimeStep1D = d.mTimeStep2D = d.mTimeStep3D = c.tau;
  auto load = [&](float* dst, const std::vector<float>& src) { std::memcpy(dst, src.data(), src.size() * sizeof(float)); };
  std::vector<float> out(f.size());
  if (c.dims == 1) {
    CVector<float> u(f.X), g(f.X);
    load(u.data(), f.u);
    load(g.data(), f.g[0]);
    d.isotropicDiffuseSemiImplicit(u, g);
    std::memcpy(out.data(), u.data(), out.size() * sizeof(float));
  } else if (c.dims == 2) {
    CMatrix<float> u(f.X, f.Y), gx(f.X, f.Y), gy(f.X, f.Y);
    load(u.data(), f.u);
    load(gx.data(), f.g[0]);
    load(gy.data(), f.g[1]);
    d.isotropicDiffuseSemiImplicit(u, gx, gy);
    std::memcpy(out.data(), u.data(), out.size() * sizeof(float));
  } else {
    CTensor<float> u(f.X, f.Y, f.Z), gx(f.X, f.Y, f.Z), gy(f.X, f.Y, f.Z), gz(f.X, f.Y, f.Z);
    load(u.data(), f.u);
    load(gx.data(), f.g[0]);
    load(gy.data(), f.g[1]);
    load(gz.data(), f.g[2]);
    d.isotropicDiffuseSemiImplicit(u, gx, gy, gz);
    std::memcpy(out.data(), u.data(), out.size() * sizeof(float));
  }
  return out;
}

// The step from its definition: u_new = mean over the m axes of
// (I - m tau A_axis)^-1 u, the link between a pixel and its successor
// weighted by that pixel's diffusivity (between-pixel) or by the mean of
// the two pixels' values (pixel-centred).
std::vector<double> denseStep(const StepCase& c, const Field& f) {
  int n = f.size(), m = c.dims;
  std::vector<double> result(n, 0.0), b(f.u.begin(), f.u.end());
  for (int axis = 0; axis < m; axis++) {
    DenseMatrix M = identity(n);
    for (int z = 0; z < f.Z; z++)
      for (int y = 0; y < f.Y; y++)
        for (int x = 0; x < f.X; x++) {
          int nx = x + (axis == 0), ny = y + (axis == 1), nz = z + (axis == 2);
          if (nx >= f.X || ny >= f.Y || nz >= f.Z) continue;
          int p = f.index(x, y, z), q = f.index(nx, ny, nz);
          const std::vector<float>& g = f.g[axis];
          double link = c.presmoothing == 0 ? g[p] : 0.5 * (double(g[p]) + g[q]);
          addLink(M, p, q, m * double(c.tau) * link);
        }
    std::vector<double> x = denseSolve(M, b);
    for (int i = 0; i < n; i++) result[i] += x[i] / m;
  }
  return result;
}

// Stiff cases carry link weights up to 1000, the diffusivity of flat flow
// regions in the system.
const StepCase kStepCases[] = {
    {"Line", 1, 9, 1, 1, 0, 1.0f, 2.0f},          {"LineCentred", 1, 8, 1, 1, 1, 0.7f, 2.0f},
    {"LineStiff", 1, 7, 1, 1, 0, 0.5f, 1000.0f},  {"Plane", 2, 5, 4, 1, 0, 0.5f, 2.0f},
    {"PlaneCentred", 2, 4, 5, 1, 1, 0.5f, 2.0f},  {"PlaneStiff", 2, 6, 3, 1, 0, 0.5f, 1000.0f},
    {"PlaneOneRow", 2, 6, 1, 1, 0, 0.5f, 2.0f},   {"Volume", 3, 3, 4, 2, 0, 0.5f, 2.0f},
    {"VolumeCentred", 3, 2, 3, 4, 1, 0.5f, 2.0f}, {"VolumeStiff", 3, 3, 2, 3, 0, 0.5f, 1000.0f},
};

class SemiImplicitStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(SemiImplicitStepTest, EqualsTheDenseSolve) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 1);
  std::vector<float> got = runStep(c, f);
  std::vector<double> want = denseStep(c, f);
  for (int i = 0; i < f.size(); i++) EXPECT_NEAR(got[i], want[i], 2e-5) << "element " << i;
}

// Reflecting borders: the columns of every (I - tau A) sum to 1, so the sum
// of the data is kept.
TEST_P(SemiImplicitStepTest, KeepsTheMean) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 2);
  std::vector<float> got = runStep(c, f);
  double before = 0.0, after = 0.0;
  for (int i = 0; i < f.size(); i++) {
    before += f.u[i];
    after += got[i];
  }
  EXPECT_NEAR(after / f.size(), before / f.size(), 1e-5);
}

TEST_P(SemiImplicitStepTest, KeepsConstantsConstant) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 3);
  for (float& v : f.u) v = 37.25f;
  std::vector<float> got = runStep(c, f);
  // Float elimination with link weights near 1000 loses about three more
  // digits than with weights near 1.
  double tolerance = 37.25 * (c.gMax > 100.0f ? 1e-4 : 1e-6);
  for (int i = 0; i < f.size(); i++) EXPECT_NEAR(got[i], 37.25f, tolerance) << "element " << i;
}

TEST_P(SemiImplicitStepTest, StaysWithinTheOldExtrema) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 4);
  std::vector<float> got = runStep(c, f);
  float lo = f.u[0], hi = f.u[0];
  for (float v : f.u) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  for (int i = 0; i < f.size(); i++) {
    EXPECT_GE(got[i], lo - 1e-6f) << "element " << i;
    EXPECT_LE(got[i], hi + 1e-6f) << "element " << i;
  }
}

// No coupling: the solve is the identity, and the splitting's mean of equal
// solutions gives the data back bit for bit (for the 3-D mean on integral
// samples, as frames hold).
TEST_P(SemiImplicitStepTest, ZeroDiffusivitiesLeaveTheDataExactly) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 5);
  for (int a = 0; a < c.dims; a++)
    for (float& v : f.g[a]) v = 0.0f;
  if (c.dims == 3)
    for (float& v : f.u) v = std::floor(v * 255.0f);
  std::vector<float> got = runStep(c, f);
  for (int i = 0; i < f.size(); i++) EXPECT_EQ(got[i], f.u[i]) << "element " << i;
}

// The step as its float arithmetic is defined, one line at a time: per line
// the bands d = (wr + 1) + wl (wr + 1 and wl + 1 at the ends), c = -wr and
// l = -wl, the Thomas elimination with reciprocal pivots, the axes' solutions
// summed in the order x, y, z, then the mean (0.5 * R in float, R times
// 0.33333333333333 in double). Lines are independent for finite data, so the
// concatenated system of the step must give the same bits. The dense solve
// above cannot see a reordered sum or a weight rounded differently.
std::vector<float> lineSolveStep(const StepCase& c, const Field& f) {
  int m = c.dims;
  float s = m == 1 ? c.tau : m == 2 ? c.tau + c.tau : 3.0f * c.tau;
  float h = m == 1 ? 0.5f * c.tau : m == 2 ? c.tau : 1.5f * c.tau;
  int extent[3] = {f.X, f.Y, f.Z};
  int stride[3] = {1, f.X, f.X * f.Y};
  std::vector<float> R(f.size(), 0.0f);
  for (int axis = 0; axis < m; axis++) {
    int N = extent[axis];
    const std::vector<float>& g = f.g[axis];
    for (int start = 0; start < f.size(); start++) {
      int coordinate[3] = {start % f.X, (start / f.X) % f.Y, start / (f.X * f.Y)};
      if (coordinate[axis] != 0) continue;
      std::vector<float> w(N, 0.0f), d(N), cc(N), l(N), p(N), y(N), x(N);
      for (int k = 0; k + 1 < N; k++) {
        int i = start + k * stride[axis];
        w[k] = c.presmoothing == 0 ? s * g[i] : (g[i] + g[i + stride[axis]]) * h;
      }
      for (int k = 0; k < N; k++) {
        float wl = k > 0 ? w[k - 1] : 0.0f, wr = k + 1 < N ? w[k] : 0.0f;
        d[k] = k == 0 ? wr + 1.0f : k + 1 == N ? wl + 1.0f : (wr + 1.0f) + wl;
        cc[k] = -wr;
        if (k + 1 < N) l[k] = -w[k];
      }
      p[0] = 1.0f / d[0];
      y[0] = f.u[start];
      for (int k = 0; k + 1 < N; k++) {
        float q = l[k] * p[k];
        p[k + 1] = 1.0f / (d[k + 1] - cc[k] * q);
        y[k + 1] = f.u[start + (k + 1) * stride[axis]] - q * y[k];
      }
      x[N - 1] = y[N - 1] * p[N - 1];
      for (int k = N - 2; k >= 0; k--) x[k] = (y[k] - cc[k] * x[k + 1]) * p[k];
      for (int k = 0; k < N; k++) {
        float& r = R[start + k * stride[axis]];
        r = axis == 0 ? x[k] : r + x[k];
      }
    }
  }
  if (m == 2)
    for (float& r : R) r = r * 0.5f;
  if (m == 3)
    for (float& r : R) r = static_cast<float>(static_cast<double>(r) * 0.33333333333333);
  return R;
}

TEST_P(SemiImplicitStepTest, EqualsTheLineSolvesBitForBit) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 7);
  std::vector<float> got = runStep(c, f), want = lineSolveStep(c, f);
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
}

// The plane steps with both passes eliminated once (CSemiImplicitPlaneSteps)
// against the plain step, bit for bit: several steps in a row with the same
// diffusivities, of one plane, of a group of four and of four and one more.
class FactoredPlaneStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(FactoredPlaneStepTest, EqualsThePlainStepBitForBit) {
  const StepCase& c = GetParam();
  CDiffusion d;
  d.mPresmoothing = c.presmoothing;
  d.mTimeStep2D = c.tau;
  const Field f = randomField(c, 11);
  CMatrix<float> gx(f.X, f.Y), gy(f.X, f.Y);
  std::memcpy(gx.data(), f.g[0].data(), f.size() * sizeof(float));
  std::memcpy(gy.data(), f.g[1].data(), f.size() * sizeof(float));
  for (int count : {1, 4, 5}) {
    SCOPED_TRACE(std::to_string(count) + " planes");
    std::vector<CMatrix<float>> factored, plain;
    std::vector<float*> planes;
    for (int k = 0; k < count; k++) {
      const Field data = randomField(c, 100 + k);
      factored.emplace_back(f.X, f.Y);
      std::memcpy(factored.back().data(), data.u.data(), f.size() * sizeof(float));
      plain.push_back(factored.back());
    }
    for (CMatrix<float>& m : factored) planes.push_back(m.data());
    CSemiImplicitPlaneSteps steps(d, gx, gy);
    for (int step = 0; step < 3; step++) {
      steps.step(planes.data(), count);
      for (CMatrix<float>& m : plain) d.isotropicDiffuseSemiImplicit(m, gx, gy);
      for (int k = 0; k < count; k++)
        ASSERT_EQ(0, std::memcmp(factored[k].data(), plain[k].data(), f.size() * sizeof(float)))
            << "plane " << k << " after step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SemiImplicitStepTest, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

std::vector<StepCase> planeCases() {
  std::vector<StepCase> planes;
  for (const StepCase& c : kStepCases)
    if (c.dims == 2) planes.push_back(c);
  return planes;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FactoredPlaneStepTest, testing::ValuesIn(planeCases()),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Between-pixel arrays hold no link in their last element along their own
// axis (the system's builder leaves g(0) there): nothing may read it.
TEST(SemiImplicitLinkTest, IgnoresTheLinklessElements) {
  for (const StepCase& c : kStepCases) {
    if (c.presmoothing != 0) continue;
    SCOPED_TRACE(c.name);
    Field f = randomField(c, 6);
    std::vector<float> clean = runStep(c, f);
    for (int z = 0; z < f.Z; z++)
      for (int y = 0; y < f.Y; y++)
        for (int x = 0; x < f.X; x++) {
          int i = f.index(x, y, z);
          if (x == f.X - 1) f.g[0][i] = std::numeric_limits<float>::quiet_NaN();
          if (c.dims >= 2 && y == f.Y - 1) f.g[1][i] = std::numeric_limits<float>::quiet_NaN();
          if (c.dims >= 3 && z == f.Z - 1) f.g[2][i] = std::numeric_limits<float>::quiet_NaN();
        }
    std::vector<float> dirty = runStep(c, f);
    EXPECT_EQ(0, std::memcmp(clean.data(), dirty.data(), clean.size() * sizeof(float)));
  }
}

// ---------------------------------------------------------------------------
// Hand-worked examples.

TEST(SemiImplicitExampleTest, TwoElementLine) {
  // (2, -1; -1, 2) x = (1, 0) gives (2/3, 1/3).
  CDiffusion d;
  CVector<float> u(2), g(2);
  u(0) = 1.0f; u(1) = 0.0f;
  g(0) = 1.0f; g(1) = 12345.0f;
  d.isotropicDiffuseSemiImplicit(u, g);
  EXPECT_FLOAT_EQ(u(0), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(u(1), 1.0f / 3.0f);
}

TEST(SemiImplicitExampleTest, TwoByTwoPlane) {
  // Each pass gives (2/3, 1/3) along its lines; their mean is the step.
  CDiffusion d;
  d.mTimeStep2D = 0.5f;
  CMatrix<float> u(2, 2, 0.0f), gx(2, 2, 1.0f), gy(2, 2, 1.0f);
  u(0, 0) = 1.0f;
  d.isotropicDiffuseSemiImplicit(u, gx, gy);
  EXPECT_FLOAT_EQ(u(0, 0), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(u(1, 0), 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(u(0, 1), 1.0f / 6.0f);
  EXPECT_EQ(u(1, 1), 0.0f);
  EXPECT_FLOAT_EQ(u(0, 0) + u(1, 0) + u(0, 1) + u(1, 1), 1.0f);
}

// ---------------------------------------------------------------------------
// Drivers: ceilf(T / tau) steps, T itself when below tau, the member restored.

template <class Array>
void fillRamp(Array& a, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 4.0f);
  for (int i = 0; i < a.size(); i++) a[i] = static_cast<float>(i % 5) + dist(rng);
}

TEST(SemiImplicitDriverTest, PlaneStepCountAndTimeStep) {
  for (int r : {0, 1}) {
    for (const DriverCase& c : kDriverCases) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", T " << c.T);
      CMatrix<float> u(6, 5);
      fillRamp(u, 1);
      CMatrix<float> expected(u);
      CDiffusion manual;
      manual.mPresmoothing = r;
      manual.mTimeStep2D = c.stepLength;
      CMatrix<float> gx(6, 5, 0.0f), gy(6, 5, 0.0f);
      for (int s = 0; s < c.steps; s++) {
        if (r == 0) {
          manual.isotropicDiffMatrix(expected, gx, gy);
          manual.isotropicDiffuseSemiImplicit(expected, gx, gy);
        } else {
          manual.isotropicDiffMatrix(expected, gx);
          manual.isotropicDiffuseSemiImplicit(expected, gx, gx);
        }
      }
      CDiffusion d;
      d.mPresmoothing = r;
      d.isotropicDiffusionSemiImplicit(u, c.T);
      EXPECT_TRUE(sameBits(u, expected));
      EXPECT_EQ(d.mTimeStep2D, 1.0f);
    }
  }
}

TEST(SemiImplicitDriverTest, LineAndVolumeStepCount) {
  for (int r : {0, 1}) {
    for (const DriverCase& c : kDriverCases) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", T " << c.T);
      CVector<float> line(7);
      fillRamp(line, 2);
      CVector<float> lineExpected(line), g(7);
      g.fill(0.0f);
      CTensor<float> volume(4, 3, 3);
      fillRamp(volume, 3);
      CTensor<float> volumeExpected(volume), gx(4, 3, 3, 0.0f), gy(4, 3, 3, 0.0f), gz(4, 3, 3, 0.0f);
      CDiffusion manual;
      manual.mPresmoothing = r;
      manual.mTimeStep1D = manual.mTimeStep3D = c.stepLength;
      for (int s = 0; s < c.steps; s++) {
        manual.isotropicDiffVector(lineExpected, g);
        manual.isotropicDiffuseSemiImplicit(lineExpected, g);
        if (r == 0) {
          manual.isotropicDiffTensor(volumeExpected, gx, gy, gz);
          manual.isotropicDiffuseSemiImplicit(volumeExpected, gx, gy, gz);
        } else {
          manual.isotropicDiffTensor(volumeExpected, gx);
          manual.isotropicDiffuseSemiImplicit(volumeExpected, gx, gx, gx);
        }
      }
      CDiffusion d;
      d.mPresmoothing = r;
      d.isotropicDiffusionSemiImplicit(line, c.T);
      d.isotropicDiffusionSemiImplicit(volume, c.T);
      EXPECT_TRUE(sameBits(line, lineExpected));
      EXPECT_TRUE(sameBits(volume, volumeExpected));
      EXPECT_EQ(d.mTimeStep1D, 1.0f);
      EXPECT_EQ(d.mTimeStep3D, 1.0f);
    }
  }
}

// One diffusivity from all channels per repetition, every channel stepped
// with it.
TEST(SemiImplicitDriverTest, MultiChannelStepsEveryChannelWithOneDiffusivity) {
  for (int r : {0, 1}) {
    for (const DriverCase& c : kDriverCases) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", T " << c.T);
      CTensor<float> planes(5, 4, 3);
      fillRamp(planes, 4);
      CTensor<float> planesExpected(planes);
      CTensor4D<float> volumes(3, 3, 2, 2);
      fillRamp(volumes, 5);
      CTensor4D<float> volumesExpected(volumes);

      CDiffusion manual;
      manual.mPresmoothing = r;
      manual.mTimeStep2D = manual.mTimeStep3D = c.stepLength;
      CMatrix<float> gx(5, 4), gy(5, 4), channel(5, 4);
      CTensor<float> hx(3, 3, 2), hy(3, 3, 2), hz(3, 3, 2), volume(3, 3, 2);
      for (int s = 0; s < c.steps; s++) {
        if (r == 0) manual.isotropicDiffMatrixMultiChannel(planesExpected, gx, gy);
        else manual.isotropicDiffMatrixMultiChannel(planesExpected, gx);
        forEachChannel(planesExpected, channel,
                       [&](CMatrix<float>& v) { manual.isotropicDiffuseSemiImplicit(v, gx, r == 0 ? gy : gx); });
        if (r == 0) manual.isotropicDiffTensorMultiChannel(volumesExpected, hx, hy, hz);
        else manual.isotropicDiffTensorMultiChannel(volumesExpected, hx);
        forEachChannel(volumesExpected, volume, [&](CTensor<float>& v) {
          if (r == 0) manual.isotropicDiffuseSemiImplicit(v, hx, hy, hz);
          else manual.isotropicDiffuseSemiImplicit(v, hx, hx, hx);
        });
      }
      CDiffusion d;
      d.mPresmoothing = r;
      d.isotropicDiffusionMultiChannelSemiImplicit(planes, c.T);
      d.isotropicDiffusionMultiChannelSemiImplicit(volumes, c.T);
      EXPECT_TRUE(sameBits(planes, planesExpected));
      EXPECT_TRUE(sameBits(volumes, volumesExpected));
      EXPECT_EQ(d.mTimeStep2D, 1.0f);
      EXPECT_EQ(d.mTimeStep3D, 1.0f);
    }
  }
}

// The diffusion actually smooths: a step edge loses contrast but keeps its
// mean under the nonlinear driver.
TEST(SemiImplicitDriverTest, EdgeIsSmoothedAndMeanKept) {
  CDiffusion d;
  d.mDiffusivity = 2;  // Perona-Malik, lambda 4
  CMatrix<float> u(8, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) u(x, y) = x < 4 ? 0.0f : 2.0f;
  d.isotropicDiffusionSemiImplicit(u, 4.0f);
  double sum = 0.0;
  for (int i = 0; i < u.size(); i++) sum += u[i];
  EXPECT_NEAR(sum / u.size(), 1.0, 1e-5);
  EXPECT_GT(u(0, 0), 0.0f);
  EXPECT_LT(u(7, 0), 2.0f);
  EXPECT_LT(u(3, 2), u(4, 2));
}

}  // namespace semi_implicit_diffusion_test
