// Explicit isotropic steps against the flux sum worked in double, their
// invariants (mean, constants, extrema of a stable step), the hand-worked
// examples, arrays of another shape, and the drivers' time bookkeeping.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/Errors.h"
#include "tests/SameBits.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace explicit_diffusion_test {

using namespace diffusion_test;

// Builds a vector of n elements all set to value; the vector is filled after construction, while
// the matrix and tensor uses in this file pass their fill value to the constructor.
CVector<float> filledVector(int n, float value) {
  CVector<float> v(n);
  v.fill(value);
  return v;
}

// ---------------------------------------------------------------------------
// One step of each form on data of 1, 2 or 3 dimensions.

enum Form { kLine, kPlaneCentred, kPlaneLinks, kVolume };

// One parameterised case: the step form, the presmoothing radius to set, and the extents X, Y, Z,
// with unused extents left at 1 so that X * Y * Z is the element count in every form.
struct StepCase {
  const char* name;
  Form form;
  int presmoothing;  // read by the line step only
  int X, Y, Z;
};

// Several shapes are degenerate on purpose: a two-element line with a single link, a plane of one
// row or one column, and a volume of one slice, where the collapsed axis must carry no links. Only
// LineCentred sets presmoothing, which turns the line into its pixel-centred form.
const StepCase kStepCases[] = {
    {"LineLinks", kLine, 0, 9, 1, 1},         {"LineCentred", kLine, 1, 8, 1, 1},
    {"LineTwo", kLine, 0, 2, 1, 1},           {"PlaneCentred", kPlaneCentred, 0, 5, 4, 1},
    {"PlaneCentredRow", kPlaneCentred, 0, 6, 1, 1}, {"PlaneLinks", kPlaneLinks, 0, 4, 5, 1},
    {"PlaneLinksRow", kPlaneLinks, 0, 6, 1, 1}, {"PlaneLinksColumn", kPlaneLinks, 0, 1, 5, 1},
    {"Volume", kVolume, 0, 3, 4, 3},          {"VolumeFlat", kVolume, 0, 4, 3, 1},
};

// Both plane forms walk two axes even when Y is 1; the reference then finds no y links, because
// every successor falls outside.
int dims(const StepCase& c) { return c.form == kLine ? 1 : c.form == kVolume ? 3 : 2; }

// Data and diffusivities of a case as plain arrays (x fastest).
struct Field {
  // g[0] holds the weights of the centred forms and of the x links; g[1] is filled for every case
  // but is read only by the between-pixel plane for its y links.
  std::vector<float> u, g[2];
};

// Data lies in [-1, 3) and diffusivities in [0, gMax), drawn from one seeded generator in a fixed
// order, so a given seed always gives the same field.
Field randomField(const StepCase& c, unsigned seed, float gMax) {
  int n = c.X * c.Y * c.Z;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> data(-1.0f, 3.0f), diff(0.0f, gMax);
  Field f;
  f.u.resize(n);
  for (float& v : f.u) v = data(rng);
  for (auto& g : f.g) {
    g.resize(n);
    for (float& v : g) v = diff(rng);
  }
  return f;
}

// Runs the case's step with time step tau; returns the new data.
std::vector<float> runStep(const StepCase& c, const Field& f, float tau) {
  CDiffusion d;
  d.mPresmoothing = c.presmoothing;
  // All three time steps are set, so tau applies to whichever overload the form selects.
  d.mTimeStep1D = d.mTimeStep2D = d.mTimeStep3D = tau;
  // The raw copies rely on each array's storage being contiguous with x fastest, the same order as
  // Field.
  auto load = [](float* dst, const std::vector<float>& src) {
    std::memcpy(dst, src.data(), src.size() * sizeof(float));
  };
  std::vector<float> out(f.u.size());
  auto store = [&](const float* src) { std::memcpy(out.data(), src, out.size() * sizeof(float)); };
  if (c.form == kLine) {
    CVector<float> u(c.X), g(c.X);
    load(u.data(), f.u);
    load(g.data(), f.g[0]);
    d.isotropicDiffuse(u, g);
    store(u.data());
  } else if (c.form == kVolume) {
    CTensor<float> u(c.X, c.Y, c.Z), g(c.X, c.Y, c.Z);
    load(u.data(), f.u);
    load(g.data(), f.g[0]);
    d.isotropicDiffuse(u, g);
    store(u.data());
  } else {
    CMatrix<float> u(c.X, c.Y), gx(c.X, c.Y), gy(c.X, c.Y);
    load(u.data(), f.u);
    load(gx.data(), f.g[0]);
    load(gy.data(), f.g[1]);
    // The two-argument plane call is the pixel-centred form with one weight array; the
    // three-argument call takes separate x and y link weights.
    if (c.form == kPlaneCentred) d.isotropicDiffuse(u, gx);
    else d.isotropicDiffuse(u, gx, gy);
    store(u.data());
  }
  return out;
}

// u + tau * (sum over the links of weight * difference), in double; a link
// weighs the lower pixel's value (between-pixel) or the mean of its two
// pixels' values (pixel-centred).
std::vector<double> fluxReference(const StepCase& c, const Field& f, float tau) {
  // The volume and the centred plane are always pixel-centred; the line is only when presmoothing
  // is at least 1. For example, LineCentred weighs the link between p and p + 1 by (g[p] + g[p +
  // 1]) / 2, and LineLinks by g[p] alone.
  bool centred = c.form == kPlaneCentred || c.form == kVolume || (c.form == kLine && c.presmoothing >= 1);
  std::vector<double> out(f.u.begin(), f.u.end());
  for (int axis = 0; axis < dims(c); axis++) {
    // Between-pixel forms take the weights of axis a from g[a], so the last element along that
    // axis is never read.
    const std::vector<float>& g = f.g[centred ? 0 : axis];
    for (int z = 0; z < c.Z; z++)
      for (int y = 0; y < c.Y; y++)
        for (int x = 0; x < c.X; x++) {
          // Each link joins p to its successor along the axis; links whose successor lies outside
          // are skipped, which gives borders with no flux.
          int nx = x + (axis == 0), ny = y + (axis == 1), nz = z + (axis == 2);
          if (nx >= c.X || ny >= c.Y || nz >= c.Z) continue;
          int p = x + c.X * (y + c.Y * z), q = nx + c.X * (ny + c.Y * nz);
          double w = centred ? 0.5 * (double(g[p]) + g[q]) : double(g[p]);
          double flux = w * (double(f.u[q]) - f.u[p]);
          // The same amount is added at p and taken from q, so the sum of the data is kept
          // exactly. Example: u = (0, 1), w = 1 and tau = 0.3 give flux 1 and new values (0.3,
          // 0.7).
          out[p] += tau * flux;
          out[q] -= tau * flux;
        }
  }
  return out;
}

class ExplicitStepTest : public testing::TestWithParam<StepCase> {};

// The absolute tolerance of 1e-5 covers float rounding of one step against the double reference.
TEST_P(ExplicitStepTest, EqualsTheFluxSum) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 11, 2.0f);
  std::vector<float> got = runStep(c, f, 0.3f);
  std::vector<double> want = fluxReference(c, f, 0.3f);
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

// Weights up to 2 with tau 0.7 may overshoot, but the flux form keeps the sum whether or not the
// step is stable, so the mean must still match.
TEST_P(ExplicitStepTest, KeepsTheMean) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 12, 2.0f);
  std::vector<float> got = runStep(c, f, 0.7f);
  double before = 0.0, after = 0.0;
  for (size_t i = 0; i < got.size(); i++) {
    before += f.u[i];
    after += got[i];
  }
  EXPECT_NEAR(after / got.size(), before / got.size(), 1e-5);
}

// Every difference is zero, so even weights up to 1000 and tau 5 must give exactly the constant,
// not merely a close value.
TEST_P(ExplicitStepTest, KeepsConstantsExactly) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 13, 1000.0f);
  std::fill(f.u.begin(), f.u.end(), -12.75f);
  for (float v : runStep(c, f, 5.0f)) EXPECT_EQ(v, -12.75f);
}

// tau times the sum of the link weights of every pixel is at most 1, so
// each new value is a convex combination of old ones.
TEST_P(ExplicitStepTest, StableStepStaysWithinTheOldExtrema) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 14, 1.0f);
  // Each pixel has at most two links per axis, each weighing below 1 (a centred mean of two values
  // below 1 is also below 1), so with tau = 1 / (2 dims) the pixel's total weight times tau stays
  // below 1. For the plane, tau is 0.25 and four weights sum to less than 4.
  float tau = 1.0f / (2 * dims(c));
  std::vector<float> got = runStep(c, f, tau);
  float lo = *std::min_element(f.u.begin(), f.u.end());
  float hi = *std::max_element(f.u.begin(), f.u.end());
  for (size_t i = 0; i < got.size(); i++) {
    // The slack of 1e-6 allows for float rounding of a convex combination.
    EXPECT_GE(got[i], lo - 1e-6f) << "element " << i;
    EXPECT_LE(got[i], hi + 1e-6f) << "element " << i;
  }
}

// A tau of 100 would magnify any nonzero weight, so the data must come back bit for bit equal.
TEST_P(ExplicitStepTest, ZeroDiffusivitiesLeaveTheDataExactly) {
  const StepCase& c = GetParam();
  Field f = randomField(c, 15, 1.0f);
  for (auto& g : f.g) std::fill(g.begin(), g.end(), 0.0f);
  std::vector<float> got = runStep(c, f, 100.0f);
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], f.u[i]) << "element " << i;
}

// Each case's name becomes the suffix of its test name, so the names in kStepCases must be unique
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Shapes, ExplicitStepTest, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Hand-worked steps.

TEST(ExplicitExampleTest, LineBetweenPixel) {
  // Each of the two links takes 0.25 * 1 * (1 - 0) = 0.25 from the middle, giving (0.25, 0.5,
  // 0.25); all three values are exact in float.
  CDiffusion d;
  d.mTimeStep1D = 0.25f;
  CVector<float> u(3), g(3);
  u[0] = 0.0f, u[1] = 1.0f, u[2] = 0.0f;
  g[0] = 1.0f, g[1] = 1.0f, g[2] = std::numeric_limits<float>::quiet_NaN();  // no link: never read
  d.isotropicDiffuse(u, g);
  EXPECT_EQ(u[0], 0.25f);
  EXPECT_EQ(u[1], 0.5f);
  EXPECT_EQ(u[2], 0.25f);
}

// With all weights 1, the pixel-centred mean (1 + 1) / 2 equals the between-pixel weight, so the
// two forms must agree bit for bit.
TEST(ExplicitExampleTest, LinePixelCentredOnesEqualBetweenPixelOnes) {
  CVector<float> a(10), ones(10);
  fillRandom(a, 21, -5.0f, 5.0f);
  ones.fill(1.0f);
  CVector<float> b(a);
  CDiffusion d;
  d.mTimeStep1D = 0.4f;
  d.isotropicDiffuse(a, ones);
  d.mPresmoothing = 1;
  d.isotropicDiffuse(b, ones);
  EXPECT_TRUE(sameBits(a, b));
}

// With tau 0.25 and unit weights, each of the four links from the centre carries 0.25, leaving the
// centre at 1 - 4 * 0.25 = 0 and each direct neighbour at 0.25; diagonal pixels have no link to
// the centre and stay at 0.
TEST(ExplicitExampleTest, PlanePixelCentredImpulse) {
  CDiffusion d;
  d.mTimeStep2D = 0.25f;
  CMatrix<float> u(5, 5, 0.0f), g(5, 5, 1.0f);
  u(2, 2) = 1.0f;
  d.isotropicDiffuse(u, g);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      bool neighbour = std::abs(x - 2) + std::abs(y - 2) == 1;
      EXPECT_EQ(u(x, y), neighbour ? 0.25f : 0.0f) << x << "," << y;
    }
}

// The last column of gx and the last row of gy belong to no link.
TEST(ExplicitExampleTest, PlaneBetweenPixelIgnoresTheLinklessElements) {
  CMatrix<float> u(4, 3), gx(4, 3), gy(4, 3);
  fillRandom(u, 22, 0.0f, 1.0f);
  fillRandom(gx, 23, 0.0f, 1.0f);
  fillRandom(gy, 24, 0.0f, 1.0f);
  // The huge value and the NaNs would change the result if any of those elements were read, so
  // equal bits show that they are skipped.
  CMatrix<float> dirtyX(gx), dirtyY(gy), v(u);
  for (int y = 0; y < 3; y++) dirtyX(3, y) = 1e30f;
  for (int x = 0; x < 4; x++) dirtyY(x, 2) = std::numeric_limits<float>::quiet_NaN();
  CDiffusion d;
  d.isotropicDiffuse(u, gx, gy);
  d.isotropicDiffuse(v, dirtyX, dirtyY);
  EXPECT_TRUE(sameBits(u, v));
}

// A single row diffuses along x only, exactly as the line does.
TEST(ExplicitExampleTest, PlaneBetweenPixelRowIsTheLineStep) {
  // gy is 1e30 everywhere, but one row has no y links, so it must go unread; both 1D and 2D time
  // steps are set because each overload reads its own.
  CMatrix<float> row(7, 1), gx(7, 1), gy(7, 1, 1e30f);
  fillRandom(row, 25, -2.0f, 2.0f);
  fillRandom(gx, 26, 0.0f, 2.0f);
  CVector<float> line(7), g(7);
  std::memcpy(line.data(), row.data(), 7 * sizeof(float));
  std::memcpy(g.data(), gx.data(), 7 * sizeof(float));
  CDiffusion d;
  d.mTimeStep1D = d.mTimeStep2D = 0.3f;
  d.isotropicDiffuse(row, gx, gy);
  d.isotropicDiffuse(line, g);
  EXPECT_EQ(0, std::memcmp(row.data(), line.data(), 7 * sizeof(float)));
}

// Data of one pixel has no links: every form leaves it as it is (and reads
// nothing beyond it).
TEST(ExplicitExampleTest, SinglePixelIsUnchanged) {
  CDiffusion d;
  // Radius 1 makes the line step pixel-centred; it is reset to 0 below so that the between-pixel
  // line is tried as well.
  d.mPresmoothing = 1;
  CVector<float> line = filledVector(1, 3.5f), lineG = filledVector(1, 1.0f);
  CMatrix<float> plane(1, 1, 3.5f), planeG(1, 1, 1.0f);
  CTensor<float> volume(1, 1, 1, 3.5f), volumeG(1, 1, 1, 1.0f);
  d.isotropicDiffuse(line, lineG);
  d.isotropicDiffuse(plane, planeG);
  // The same one-element array serves as both gx and gy, since neither is read without links.
  d.isotropicDiffuse(plane, planeG, planeG);
  d.isotropicDiffuse(volume, volumeG);
  d.mPresmoothing = 0;
  d.isotropicDiffuse(line, lineG);
  EXPECT_EQ(line[0], 3.5f);
  EXPECT_EQ(plane[0], 3.5f);
  EXPECT_EQ(volume[0], 3.5f);
}

// A diffusivity array of another shape would be read past its end; the
// step refuses it and leaves the data alone.
TEST(ExplicitShapeTest, MismatchedDiffusivitiesThrow) {
  // Each rejected call must throw before writing, which the 7 still sitting in the data confirms.
  CDiffusion d;
  CVector<float> line = filledVector(5, 1.0f), lineG = filledVector(4, 1.0f);
  line[2] = 7.0f;
  EXPECT_THROW(d.isotropicDiffuse(line, lineG), ETensorIncompatibleSize);
  EXPECT_EQ(line[2], 7.0f);

  CMatrix<float> plane(4, 3, 1.0f), right(4, 3, 1.0f), narrow(3, 4, 1.0f);
  plane(1, 1) = 7.0f;
  // narrow has the same element count as plane, 12, but swapped extents, so the check compares
  // extents, not sizes.
  EXPECT_THROW(d.isotropicDiffuse(plane, narrow), ETensorIncompatibleSize);
  EXPECT_THROW(d.isotropicDiffuse(plane, narrow, right), ETensorIncompatibleSize);
  EXPECT_THROW(d.isotropicDiffuse(plane, right, narrow), ETensorIncompatibleSize);
  EXPECT_EQ(plane(1, 1), 7.0f);

  CTensor<float> volume(3, 3, 3, 1.0f), flat(3, 3, 2, 1.0f);
  volume(1, 1, 1) = 7.0f;
  // The volume overload reports the mismatch with the four-dimensional error type.
  EXPECT_THROW(d.isotropicDiffuse(volume, flat), ETensor4DIncompatibleSize);
  EXPECT_EQ(volume(1, 1, 1), 7.0f);
}

// ---------------------------------------------------------------------------
// Drivers: ceilf(T / tau) steps of the builder and the step, the member set
// to T when T is below it and restored afterwards.

TEST(ExplicitDriverTest, LinePlaneAndVolumeStepCount) {
  // The reference repeats c.steps times the building of the diffusivities and one step of length
  // c.stepLength, and must equal bit for bit a single driver call over time c.T, for both
  // presmoothing radii.
  for (int r : {0, 1}) {
    for (const DriverCase& c : kDriverCases) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", T " << c.T);
      CVector<float> line(8);
      fillRandom(line, 31, 0.0f, 4.0f);
      CMatrix<float> plane(6, 5);
      fillRandom(plane, 32, 0.0f, 4.0f);
      CTensor<float> volume(4, 3, 3);
      fillRandom(volume, 33, 0.0f, 4.0f);
      CVector<float> lineWant(line), g1 = filledVector(8, 0.0f);
      CMatrix<float> planeWant(plane), gx(6, 5, 0.0f), gy(6, 5, 0.0f);
      // g3 needs no fill value, since isotropicDiffTensor writes it before each step reads it.
      CTensor<float> volumeWant(volume), g3(4, 3, 3);

      CDiffusion manual;
      manual.mPresmoothing = r;
      manual.mDiffusivity = 2;  // g <= 1 keeps the values moderate
      // The manual object uses the step length of the case directly, so none of the driver's
      // shortening is involved here.
      manual.mTimeStep1D = manual.mTimeStep2D = manual.mTimeStep3D = c.stepLength;
      for (int s = 0; s < c.steps; s++) {
        manual.isotropicDiffVector(lineWant, g1);
        manual.isotropicDiffuse(lineWant, g1);
        if (r == 0) {
          manual.isotropicDiffMatrix(planeWant, gx, gy);
          manual.isotropicDiffuse(planeWant, gx, gy);
        } else {
          manual.isotropicDiffMatrix(planeWant, gx);
          manual.isotropicDiffuse(planeWant, gx);
        }
        // The volume is pixel-centred whatever r is.
        manual.isotropicDiffTensor(volumeWant, g3);
        manual.isotropicDiffuse(volumeWant, g3);
      }
      CDiffusion d;
      d.mPresmoothing = r;
      d.mDiffusivity = 2;
      d.isotropicDiffusion(line, c.T);
      d.isotropicDiffusion(plane, c.T);
      d.isotropicDiffusion(volume, c.T);
      EXPECT_TRUE(sameBits(line, lineWant));
      EXPECT_TRUE(sameBits(plane, planeWant));
      EXPECT_TRUE(sameBits(volume, volumeWant));
      // These checks assume default time steps of 1 and require them unchanged after the driver
      // returns.
      EXPECT_EQ(d.mTimeStep1D, 1.0f);
      EXPECT_EQ(d.mTimeStep2D, 1.0f);
      EXPECT_EQ(d.mTimeStep3D, 1.0f);
    }
  }
}

// One diffusivity from all channels per repetition, every channel stepped
// with it.
TEST(ExplicitDriverTest, MultiChannelStepsEveryChannelWithOneDiffusivity) {
  for (int r : {0, 1}) {
    for (const DriverCase& c : kDriverCases) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", T " << c.T);
      CTensor<float> planes(5, 4, 3);
      fillRandom(planes, 34, 0.0f, 4.0f);
      CTensor4D<float> volumes(3, 3, 2, 2);
      fillRandom(volumes, 35, 0.0f, 4.0f);
      CTensor<float> planesWant(planes);
      CTensor4D<float> volumesWant(volumes);

      CDiffusion manual;
      manual.mPresmoothing = r;
      manual.mDiffusivity = 2;
      manual.mTimeStep2D = manual.mTimeStep3D = c.stepLength;
      // gx, gy and g3 are built once per repetition and shared by every channel's step; channel
      // and volume are the per-channel buffers handed to forEachChannel.
      CMatrix<float> gx(5, 4), gy(5, 4), channel(5, 4);
      CTensor<float> g3(3, 3, 2), volume(3, 3, 2);
      for (int s = 0; s < c.steps; s++) {
        // Radius 0 builds separate x and y link weights; radius 1 builds one pixel-centred array,
        // and the matching step overload is chosen below.
        if (r == 0) manual.isotropicDiffMatrixMultiChannel(planesWant, gx, gy);
        else manual.isotropicDiffMatrixMultiChannel(planesWant, gx);
        forEachChannel(planesWant, channel, [&](CMatrix<float>& v) {
          if (r == 0) manual.isotropicDiffuse(v, gx, gy);
          else manual.isotropicDiffuse(v, gx);
        });
        manual.isotropicDiffTensorMultiChannel(volumesWant, g3);
        forEachChannel(volumesWant, volume, [&](CTensor<float>& v) { manual.isotropicDiffuse(v, g3); });
      }
      CDiffusion d;
      d.mPresmoothing = r;
      d.mDiffusivity = 2;
      d.isotropicDiffusionMultiChannel(planes, c.T);
      d.isotropicDiffusionMultiChannel(volumes, c.T);
      EXPECT_TRUE(sameBits(planes, planesWant));
      EXPECT_TRUE(sameBits(volumes, volumesWant));
      EXPECT_EQ(d.mTimeStep2D, 1.0f);
      EXPECT_EQ(d.mTimeStep3D, 1.0f);
    }
  }
}

// The nonlinear driver smooths an edge and keeps the mean.
TEST(ExplicitDriverTest, EdgeIsSmoothedAndMeanKept) {
  // An edge at x = 4 between 0 and 2 has a mean of exactly 1; after diffusing for time 4, the
  // columns beside the edge must have moved toward each other without crossing.
  CDiffusion d;
  d.mDiffusivity = 2;
  d.mTimeStep2D = 0.2f;
  CMatrix<float> u(8, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) u(x, y) = x < 4 ? 0.0f : 2.0f;
  d.isotropicDiffusion(u, 4.0f);
  double sum = 0.0;
  for (int i = 0; i < u.size(); i++) sum += u[i];
  EXPECT_NEAR(sum / u.size(), 1.0, 1e-5);
  EXPECT_GT(u(3, 2), 0.0f);
  EXPECT_LT(u(4, 2), 2.0f);
  EXPECT_LT(u(3, 2), u(4, 2));
  // T = 4 is not below 0.2, so the driver must leave the time step as it was.
  EXPECT_EQ(d.mTimeStep2D, 0.2f);
}

}  // namespace explicit_diffusion_test
