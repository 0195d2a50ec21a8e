// Two-pixel scheme: which pairs each parity takes, the pair gradients
// against their formulas, the multichannel sums, the pair exchange worked
// by hand, arrays of another shape, and the drivers' step count, order and
// conservation of every channel's sum.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/Errors.h"
#include "tests/SameBits.h"
#include "tests/diffusion/DiffusionTestSupport.h"

namespace two_pixel_diffusion_test {

using namespace diffusion_test;

// Gradient arrays are prefilled with this wherever an element must be written or never read. A NaN
// fails every EXPECT_NEAR and spreads through any sum it enters, so an element the code under test
// skips or wrongly reads shows up as a failure.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the list into a CVector in order, so a hand-written line such as {0, 10} becomes elements
// 0 and 1.
CVector<float> vectorOf(std::initializer_list<float> values) {
  CVector<float> v(static_cast<int>(values.size()));
  int i = 0;
  for (float x : values) v[i++] = x;
  return v;
}

// A volume seen through (x, y, z) with its extents, for the references.
struct Grid {
  // The extents of the grid. For a plane, Z is 1 and only the first two axes are used.
  int X, Y, Z;
  // Linear index with x varying fastest, then y, then z. This is the element order that data()
  // exposes and that fillRandom and memcmp walk.
  int index(int x, int y, int z) const { return x + X * (y + Y * z); }
};

// Central difference along `axis` with the edge sample repeated, in double.
double centralRef(const float* u, const Grid& s, int x, int y, int z, int axis) {
  // Both neighbours start as copies of the pixel and are then clamped to the grid. At x = 0 on an
  // axis of 5 this gives p = 1 and m = 0, half the one-sided difference. On an axis of 1 both
  // clamp to 0 and the result is 0.
  int p[3] = {x, y, z}, m[3] = {x, y, z}, n[3] = {s.X, s.Y, s.Z};
  p[axis] = std::min(p[axis] + 1, n[axis] - 1);
  m[axis] = std::max(m[axis] - 1, 0);
  return 0.5 * (double(u[s.index(p[0], p[1], p[2])]) - u[s.index(m[0], m[1], m[2])]);
}

// Squared gradient at the middle of the pair starting at (x, y, z) along
// `axis`: d^2 plus the squared mean cross differences.
double pairGradientRef(const float* u, const Grid& s, int x, int y, int z, int axis, int dims) {
  // The second pixel of the pair, one step along the axis. Callers guard with isFirstPixel, so it
  // always lies inside the grid.
  int b[3] = {x, y, z};
  b[axis]++;
  double d = double(u[s.index(b[0], b[1], b[2])]) - u[s.index(x, y, z)];
  double g = d * d;
  // Each axis other than the pair's adds the square of the mean of its central differences at the
  // two pixels. dims limits this to x and y for planes, so their unused z never enters.
  for (int c = 0; c < dims; c++) {
    if (c == axis) continue;
    double mean = 0.5 * (centralRef(u, s, x, y, z, c) + centralRef(u, s, b[0], b[1], b[2], c));
    g += mean * mean;
  }
  return g;
}

// Parity 0 pairs (0,1), (2,3) and so on, and parity 1 pairs (1,2), (3,4) and so on. The last pixel
// never starts a pair. On an axis of 5, parity 0 gives first pixels 0 and 2, and 4 is left alone.
bool isFirstPixel(const Grid& s, int x, int y, int z, int axis, int parity) {
  int p[3] = {x, y, z}, n[3] = {s.X, s.Y, s.Z};
  return p[axis] % 2 == parity && p[axis] + 1 < n[axis];
}

// ---------------------------------------------------------------------------
// Pair gradients

TEST(TwoPixelGradientTest, LineParitiesTakeTheirPairs) {
  CVector<float> u = vectorOf({1, 4, 2, 7, 3});
  for (int parity : {0, 1}) {
    CVector<float> g(5);
    // -1 marks the elements the line form must not write. Only first pixels may change, so
    // non-first elements are expected to still hold -1.
    g.fill(-1.0f);
    CDiffusion().twoPixelGrad(u, g, parity);
    for (int i = 0; i < 5; i++) {
      bool first = i % 2 == parity && i + 1 < 5;
      float want = first ? (u[i + 1] - u[i]) * (u[i + 1] - u[i]) : -1.0f;
      EXPECT_EQ(g[i], want) << "parity " << parity << ", element " << i;
    }
  }
}

// Rows (0, 2) and (4, 6): along x the y differences are 2 at both pixels of
// a pair (half the one-sided 4), so the first pixels get 2^2 + 2^2 = 8 and
// the others keep the cross difference; along y the x difference is 1.
TEST(TwoPixelGradientTest, TwoByTwoExample) {
  CMatrix<float> u(2, 2);
  u(0, 0) = 0, u(1, 0) = 2, u(0, 1) = 4, u(1, 1) = 6;
  CMatrix<float> g(2, 2);
  CDiffusion d;
  d.twoPixelGradX(u, g, 0);
  EXPECT_EQ(g(0, 0), 8.0f);
  EXPECT_EQ(g(0, 1), 8.0f);
  EXPECT_EQ(g(1, 0), 2.0f);
  EXPECT_EQ(g(1, 1), 2.0f);
  // The same g is reused, so every element must be rewritten. At (0,0) the y difference is 4 and
  // the x central differences at both pixels are 0.5 * (2 - 0) = 1, giving 16 + 1 = 17. The second
  // row keeps that cross value 1.
  d.twoPixelGradY(u, g, 0);
  EXPECT_EQ(g(0, 0), 17.0f);
  EXPECT_EQ(g(1, 0), 17.0f);
  EXPECT_EQ(g(0, 1), 1.0f);
  EXPECT_EQ(g(1, 1), 1.0f);
}

// Every single-channel form on every axis and parity: the pair's squared
// gradient at its first pixel, the first cross difference elsewhere.
TEST(TwoPixelGradientTest, SingleChannelFormsFollowTheFormula) {
  // Odd and even extents leave each parity with an unpaired last pixel on some axis. An extent of
  // 5 with parity 0 leaves 4, and an extent of 4 with parity 1 leaves 3.
  const Grid plane{5, 4, 1}, volume{4, 5, 3};
  CMatrix<float> m(plane.X, plane.Y);
  fillRandom(m, 51, -3.0f, 3.0f);
  CTensor<float> t(volume.X, volume.Y, volume.Z);
  fillRandom(t, 52, -3.0f, 3.0f);
  CDiffusion d;
  // The cross axis that non-first pixels are checked against is the first axis other than the
  // pair's: y for x pairs, and x for y and z pairs.
  const int firstCross2D[2] = {1, 0}, firstCross3D[3] = {1, 0, 0};
  for (int parity : {0, 1}) {
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << "plane, axis " << axis << ", parity " << parity);
      CMatrix<float> g(plane.X, plane.Y);
      if (axis == 0) d.twoPixelGradX(m, g, parity);
      else d.twoPixelGradY(m, g, parity);
      for (int y = 0; y < plane.Y; y++)
        for (int x = 0; x < plane.X; x++) {
          double want = isFirstPixel(plane, x, y, 0, axis, parity)
                            ? pairGradientRef(m.data(), plane, x, y, 0, axis, 2)
                            : centralRef(m.data(), plane, x, y, 0, firstCross2D[axis]);
          EXPECT_NEAR(g(x, y), want, 1e-5) << x << "," << y;
        }
    }
    for (int axis = 0; axis < 3; axis++) {
      SCOPED_TRACE(testing::Message() << "volume, axis " << axis << ", parity " << parity);
      CTensor<float> g(volume.X, volume.Y, volume.Z);
      if (axis == 0) d.twoPixelGradX(t, g, parity);
      else if (axis == 1) d.twoPixelGradY(t, g, parity);
      else d.twoPixelGradZ(t, g, parity);
      for (int z = 0; z < volume.Z; z++)
        for (int y = 0; y < volume.Y; y++)
          for (int x = 0; x < volume.X; x++) {
            double want = isFirstPixel(volume, x, y, z, axis, parity)
                              ? pairGradientRef(t.data(), volume, x, y, z, axis, 3)
                              : centralRef(t.data(), volume, x, y, z, firstCross3D[axis]);
            EXPECT_NEAR(g(x, y, z), want, 1e-5) << x << "," << y << "," << z;
          }
    }
  }
}

// The multichannel gradient is the sum over the channels of the
// single-channel value at every first pixel, and 0 everywhere else.
TEST(TwoPixelGradientTest, MultiChannelFormsSumTheChannels) {
  const Grid plane{5, 4, 1}, volume{4, 3, 5};
  const int channels = 3;
  CTensor<float> planes(plane.X, plane.Y, channels);
  fillRandom(planes, 53, -2.0f, 2.0f);
  CTensor4D<float> volumes(volume.X, volume.Y, volume.Z, channels);
  fillRandom(volumes, 54, -2.0f, 2.0f);
  CDiffusion d;
  for (int parity : {0, 1}) {
    for (int axis = 0; axis < 2; axis++) {
      SCOPED_TRACE(testing::Message() << "planes, axis " << axis << ", parity " << parity);
      // Prefilled with NaN so a multichannel form that left any element unwritten would fail.
      // Non-first pixels are expected to hold exactly the 0 in want.
      CMatrix<float> g(plane.X, plane.Y, kNaN), channel(plane.X, plane.Y);
      if (axis == 0) d.twoPixelGradXMultiChannel(planes, g, parity);
      else d.twoPixelGradYMultiChannel(planes, g, parity);
      for (int y = 0; y < plane.Y; y++)
        for (int x = 0; x < plane.X; x++) {
          double want = 0.0;
          if (isFirstPixel(plane, x, y, 0, axis, parity))
            for (int c = 0; c < channels; c++) {
              // Copies channel c into the reused scratch matrix before the reference gradient
              // reads it.
              planes.getMatrix(channel, c);
              want += pairGradientRef(channel.data(), plane, x, y, 0, axis, 2);
            }
          EXPECT_NEAR(g(x, y), want, 2e-5) << x << "," << y;
        }
    }
    for (int axis = 0; axis < 3; axis++) {
      SCOPED_TRACE(testing::Message() << "volumes, axis " << axis << ", parity " << parity);
      CTensor<float> g(volume.X, volume.Y, volume.Z, kNaN), channel(volume.X, volume.Y, volume.Z);
      if (axis == 0) d.twoPixelGradXMultiChannel(volumes, g, parity);
      else if (axis == 1) d.twoPixelGradYMultiChannel(volumes, g, parity);
      else d.twoPixelGradZMultiChannel(volumes, g, parity);
      for (int z = 0; z < volume.Z; z++)
        for (int y = 0; y < volume.Y; y++)
          for (int x = 0; x < volume.X; x++) {
            double want = 0.0;
            if (isFirstPixel(volume, x, y, z, axis, parity))
              for (int c = 0; c < channels; c++) {
                // Copies channel c of the four-dimensional array into the scratch volume. The
                // per-channel reference values are then summed into want.
                volumes.getTensor3D(channel, c, 3);
                want += pairGradientRef(channel.data(), volume, x, y, z, axis, 3);
              }
            EXPECT_NEAR(g(x, y, z), want, 2e-5) << x << "," << y << "," << z;
          }
    }
  }
}

// ---------------------------------------------------------------------------
// Pair updates

// The exchange of one pair (0, 10) for a given type, time step and gradient.
std::pair<float, float> exchangePair(int type, float tau, float gradient) {
  // A fresh object per call, so only the type and time step set here differ from the defaults.
  CDiffusion d;
  d.mDiffusivity = type;
  d.mTimeStep1D = tau;
  // A two-element line has only the pair (0,1) for the left update, so only g[0] may be read. The
  // NaN in g[1] would otherwise reach the results and break the exact checks below.
  CVector<float> u = vectorOf({0, 10}), g = vectorOf({gradient, kNaN});
  d.twoPixelDiffuseLeft(u, g);
  return {u[0], u[1]};
}

// The pair holds 0 and 10, so the difference is 10. Each case moves k times 10 from the second
// pixel to the first.
TEST(TwoPixelUpdateTest, HandWorkedPairs) {
  // Type 2, lambda 4: g = 1 / (1 + 100 / 16) = 4 / 29.
  std::pair<float, float> pm = exchangePair(2, 1.0f, 100.0f);
  // k = 1 * 4/29 stays under the cap, so u0 = 0 + 40/29 and u1 = 10 - 40/29 = 250/29.
  EXPECT_NEAR(pm.first, 40.0f / 29.0f, 1e-6f);
  EXPECT_NEAR(pm.second, 250.0f / 29.0f, 1e-5f);
  EXPECT_EQ(pm.first + pm.second, 10.0f);
  // Type 0: tau * 1 is capped at one half, so the pair meets at its mean.
  for (float tau : {0.5f, 0.7f, 100.0f}) {
    std::pair<float, float> mean = exchangePair(0, tau, 3.0f);
    EXPECT_EQ(mean.first, 5.0f) << "tau " << tau;
    EXPECT_EQ(mean.second, 5.0f) << "tau " << tau;
  }
  // Below the cap k is 0.2, moving 2: the pair becomes 2 and 8.
  std::pair<float, float> part = exchangePair(0, 0.2f, 3.0f);
  EXPECT_EQ(part.first, 2.0f);
  EXPECT_EQ(part.second, 8.0f);
}

// An equal pair is not touched, so even a NaN gradient does no harm.
TEST(TwoPixelUpdateTest, EqualPairIgnoresItsGradient) {
  // Left pairs (0,1) and (2,3) are (3,3) and (5,5). Right pairs (1,2) and (3,4) are (3,3) and
  // (7,7). Every pair is equal, so no NaN gradient may be read.
  CDiffusion d;
  d.mDiffusivity = 2;
  CVector<float> g = vectorOf({kNaN, kNaN, kNaN, kNaN, kNaN});
  CVector<float> left = vectorOf({3, 3, 5, 5, 1}), right = vectorOf({2, 3, 3, 7, 7});
  d.twoPixelDiffuseLeft(left, g);
  d.twoPixelDiffuseRight(right, g);
  EXPECT_TRUE(sameBits(left, vectorOf({3, 3, 5, 5, 1})));
  EXPECT_TRUE(sameBits(right, vectorOf({2, 3, 3, 7, 7})));
}

// Type 0 with g = 1 and tau 0.25 gives k = 0.25.
TEST(TwoPixelUpdateTest, LineParitiesTakeTheirPairs) {
  CDiffusion d;
  d.mDiffusivity = 0;
  d.mTimeStep1D = 0.25f;
  CVector<float> g(5);
  g.fill(1.0f);
  CVector<float> left = vectorOf({0, 4, 8, 16, 32}), right(left);
  d.twoPixelDiffuseLeft(left, g);
  // Left: (0,4) moves 1 to give (1,3), and (8,16) moves 2 to give (10,14). The 32 has no partner.
  EXPECT_TRUE(sameBits(left, vectorOf({1, 3, 10, 14, 32})));
  d.twoPixelDiffuseRight(right, g);
  // Right: (4,8) gives (5,7) and (16,32) gives (20,28). The 0 has no partner.
  EXPECT_TRUE(sameBits(right, vectorOf({0, 5, 7, 20, 28})));
}

// Each matrix and volume update against pairs found from coordinates: the
// same exchange, bit for bit, on exactly the pairs of its axis and parity.
TEST(TwoPixelUpdateTest, PlaneAndVolumeUpdatesTakeTheirPairs) {
  CDiffusion d;
  d.mDiffusivity = 2;
  d.mContrast = 1.0f;
  d.mTimeStep2D = 0.8f;
  d.mTimeStep3D = 0.6f;
  // The contrast enters the diffusivity as 1 / contrast^2, passed as the same factor the reference
  // exchange uses.
  float factor = 1.0f / (d.mContrast * d.mContrast);
  // The reference exchange reads the gradient at the first pixel a. It skips equal pairs, caps k
  // at 0.5, and computes both new values from the difference taken before either changes.
  auto exchange = [&](std::vector<float>& u, const float* g, int a, int b, float tau) {
    float diff = u[b] - u[a];
    if (diff == 0.0f) return;
    float k = std::min(tau * d.diffusivity(d.mDiffusivity, g[a], factor), 0.5f);
    u[a] = u[a] + k * diff;
    u[b] = u[b] - k * diff;
  };
  using PlaneUpdate = void (CDiffusion::*)(CMatrix<float>&, const CMatrix<float>&) const;
  using VolumeUpdate = void (CDiffusion::*)(CTensor<float>&, const CTensor<float>&) const;
  // The updates are ordered so that which / 2 is the axis and which % 2 the parity: Left and Right
  // on x, Up and Down on y, Inner and Outer on z.
  const PlaneUpdate planeUpdates[4] = {&CDiffusion::twoPixelDiffuseLeft, &CDiffusion::twoPixelDiffuseRight,
                                       &CDiffusion::twoPixelDiffuseUp, &CDiffusion::twoPixelDiffuseDown};
  const VolumeUpdate volumeUpdates[6] = {&CDiffusion::twoPixelDiffuseLeft, &CDiffusion::twoPixelDiffuseRight,
                                         &CDiffusion::twoPixelDiffuseUp,   &CDiffusion::twoPixelDiffuseDown,
                                         &CDiffusion::twoPixelDiffuseInner, &CDiffusion::twoPixelDiffuseOuter};
  // The 2x3 plane has no x pair for parity 1, and the 1x4 plane has no x pair at all. Those
  // updates must leave the data bit for bit as it was.
  for (Grid s : {Grid{5, 4, 1}, Grid{2, 3, 1}, Grid{1, 4, 1}}) {
    for (int which = 0; which < 4; which++) {
      int axis = which / 2, parity = which % 2;
      SCOPED_TRACE(testing::Message() << "plane " << s.X << "x" << s.Y << ", update " << which);
      CMatrix<float> u(s.X, s.Y), g(s.X, s.Y);
      fillRandom(u, 55, 0.0f, 4.0f);
      fillRandom(g, 56, 0.0f, 3.0f);
      std::vector<float> want(u.data(), u.data() + u.size());
      for (int y = 0; y < s.Y; y++)
        for (int x = 0; x < s.X; x++)
          if (isFirstPixel(s, x, y, 0, axis, parity))
            exchange(want, g.data(), s.index(x, y, 0), s.index(x + (axis == 0), y + (axis == 1), 0), 0.8f);
      double before = sum(u);
      (d.*planeUpdates[which])(u, g);
      // Compares the bits of the whole array, so pixels outside every pair must also come back
      // unchanged.
      EXPECT_EQ(0, std::memcmp(u.data(), want.data(), want.size() * sizeof(float)));
      EXPECT_NEAR(sum(u), before, 1e-5);
    }
  }
  // The 2x3x1 volume has no z pairs, so Inner and Outer must leave it as it was.
  for (Grid s : {Grid{4, 3, 5}, Grid{3, 2, 2}, Grid{2, 3, 1}}) {
    for (int which = 0; which < 6; which++) {
      int axis = which / 2, parity = which % 2;
      SCOPED_TRACE(testing::Message() << "volume " << s.X << "x" << s.Y << "x" << s.Z << ", update " << which);
      CTensor<float> u(s.X, s.Y, s.Z), g(s.X, s.Y, s.Z);
      fillRandom(u, 57, 0.0f, 4.0f);
      fillRandom(g, 58, 0.0f, 3.0f);
      std::vector<float> want(u.data(), u.data() + u.size());
      for (int z = 0; z < s.Z; z++)
        for (int y = 0; y < s.Y; y++)
          for (int x = 0; x < s.X; x++)
            if (isFirstPixel(s, x, y, z, axis, parity))
              exchange(want, g.data(), s.index(x, y, z),
                       s.index(x + (axis == 0), y + (axis == 1), z + (axis == 2)), 0.6f);
      double before = sum(u);
      (d.*volumeUpdates[which])(u, g);
      EXPECT_EQ(0, std::memcmp(u.data(), want.data(), want.size() * sizeof(float)));
      EXPECT_NEAR(sum(u), before, 1e-5);
    }
  }
}

// ---------------------------------------------------------------------------
// Arrays of another shape and unknown parities

TEST(TwoPixelShapeTest, MismatchedArraysAndParitiesThrow) {
  CDiffusion d;
  CVector<float> line(5), shortLine(4);
  fillRandom(line, 59, 0.0f, 1.0f);
  // The narrow array has the same twelve elements as plane but transposed extents, so only the
  // extents tell them apart.
  CMatrix<float> plane(4, 3), narrow(3, 4);
  fillRandom(plane, 60, 0.0f, 1.0f);
  // flat differs from volume only in its z extent. planes holds two channels of 4x3.
  CTensor<float> volume(3, 3, 3), flat(3, 3, 2), planes(4, 3, 2);
  fillRandom(volume, 61, 0.0f, 1.0f);
  fillRandom(planes, 62, 0.0f, 1.0f);
  CTensor4D<float> volumes(3, 3, 3, 2);
  fillRandom(volumes, 63, 0.0f, 1.0f);
  // Copies taken before the throwing calls, to show afterwards that no input was changed.
  CVector<float> lineBefore(line);
  CMatrix<float> planeBefore(plane);
  CTensor<float> volumeBefore(volume);

  // Each form is pinned to its own exception type. The plane and volume gradients throw the filter
  // type, while the multichannel gradients and every update throw the tensor types.
  EXPECT_THROW(d.twoPixelGrad(line, shortLine, 0), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradX(plane, narrow, 0), EFilterIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradY(plane, narrow, 1), EFilterIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradX(volume, flat, 0), EFilterIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradZ(volume, flat, 1), EFilterIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradXMultiChannel(planes, narrow, 0), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradYMultiChannel(planes, narrow, 0), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradXMultiChannel(volumes, flat, 0), ETensor4DIncompatibleSize);
  EXPECT_THROW(d.twoPixelGradZMultiChannel(volumes, flat, 1), ETensor4DIncompatibleSize);

  EXPECT_THROW(d.twoPixelDiffuseLeft(line, shortLine), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelDiffuseRight(line, shortLine), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelDiffuseUp(plane, narrow), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelDiffuseLeft(plane, narrow), ETensorIncompatibleSize);
  EXPECT_THROW(d.twoPixelDiffuseOuter(volume, flat), ETensor4DIncompatibleSize);
  EXPECT_THROW(d.twoPixelDiffuseRight(volume, flat), ETensor4DIncompatibleSize);

  CVector<float> g(5);
  CMatrix<float> gm(4, 3);
  CTensor<float> gt(3, 3, 3);
  // Values just outside 0 and 1 on both sides must be rejected as invalid arguments.
  for (int parity : {-1, 2}) {
    EXPECT_THROW(d.twoPixelGrad(line, g, parity), std::invalid_argument);
    EXPECT_THROW(d.twoPixelGradY(plane, gm, parity), std::invalid_argument);
    EXPECT_THROW(d.twoPixelGradXMultiChannel(planes, gm, parity), std::invalid_argument);
    EXPECT_THROW(d.twoPixelGradZ(volume, gt, parity), std::invalid_argument);
    EXPECT_THROW(d.twoPixelGradYMultiChannel(volumes, gt, parity), std::invalid_argument);
  }
  // None of the rejected calls may have written into the data.
  EXPECT_TRUE(sameBits(line, lineBefore));
  EXPECT_TRUE(sameBits(plane, planeBefore));
  EXPECT_TRUE(sameBits(volume, volumeBefore));
}

// ---------------------------------------------------------------------------
// Drivers

TEST(TwoPixelDriverTest, LineExamples) {
  // Type 0 with the default time step. The two-element line ends at 2.5 and 7.5, a quarter of its
  // difference exchanged.
  CDiffusion d;
  d.mDiffusivity = 0;
  CVector<float> two = vectorOf({0, 10}), three = vectorOf({0, 10, 0}), one = vectorOf({4});
  d.twoPixelFlow(two, 1.0f);
  d.twoPixelFlow(three, 1.0f);
  // A single pixel has no pair on either parity, so even T = 5 leaves it unchanged.
  d.twoPixelFlow(one, 5.0f);
  EXPECT_TRUE(sameBits(two, vectorOf({2.5f, 7.5f})));
  EXPECT_TRUE(sameBits(three, vectorOf({2.5f, 5, 2.5f})));
  EXPECT_TRUE(sameBits(one, vectorOf({4})));
}

// Rows (0, 8) and (0, 0): x pairs of parity 0 give rows (4, 4) and (0, 0),
// parity 1 has no pair, and the y pairs give (2, 2) twice.
TEST(TwoPixelDriverTest, PlaneExample) {
  CDiffusion d;
  d.mDiffusivity = 0;
  CMatrix<float> u(2, 2, 0.0f);
  u(1, 0) = 8.0f;
  // T equal to the default step of 1 makes exactly one step.
  d.twoPixelFlow(u, 1.0f);
  for (int i = 0; i < 4; i++) EXPECT_EQ(u[i], 2.0f) << "element " << i;
}

// T / tau truncated: tau = 1 and T = 2.5 is two steps of T = 1; T below
// tau, negative or not a number is none. The time-step member never moves.
TEST(TwoPixelDriverTest, StepCountAndTimeStep) {
  struct Case {
    float T;
    int steps;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity, like NaN and the values at or below zero that are not a whole step, must also give
  // no step.
  for (Case c : {Case{0.9f, 0}, Case{2.5f, 2}, Case{1.0f, 1}, Case{0.0f, 0}, Case{-1.0f, 0}, Case{kNaN, 0},
                 Case{inf, 0}}) {
    SCOPED_TRACE(testing::Message() << "T " << c.T);
    CDiffusion d;
    d.mDiffusivity = 2;
    CVector<float> line(7);
    fillRandom(line, 64, 0.0f, 9.0f);
    CMatrix<float> plane(5, 4);
    fillRandom(plane, 65, 0.0f, 9.0f);
    CTensor<float> volume(3, 4, 3), planes(5, 4, 2);
    fillRandom(volume, 66, 0.0f, 9.0f);
    fillRandom(planes, 67, 0.0f, 9.0f);
    CTensor4D<float> volumes(3, 3, 4, 2);
    fillRandom(volumes, 68, 0.0f, 9.0f);
    CVector<float> lineWant(line);
    CMatrix<float> planeWant(plane);
    CTensor<float> volumeWant(volume), planesWant(planes);
    CTensor4D<float> volumesWant(volumes);
    // The reference runs whole steps with T = 1, which the member checks below show to be the
    // default step on a fresh object.
    for (int s = 0; s < c.steps; s++) {
      d.twoPixelFlow(lineWant, 1.0f);
      d.twoPixelFlow(planeWant, 1.0f);
      d.twoPixelFlow(volumeWant, 1.0f);
      d.twoPixelFlowMultiChannel(planesWant, 1.0f);
      d.twoPixelFlowMultiChannel(volumesWant, 1.0f);
    }
    d.twoPixelFlow(line, c.T);
    d.twoPixelFlow(plane, c.T);
    d.twoPixelFlow(volume, c.T);
    d.twoPixelFlowMultiChannel(planes, c.T);
    d.twoPixelFlowMultiChannel(volumes, c.T);
    EXPECT_TRUE(sameBits(line, lineWant));
    EXPECT_TRUE(sameBits(plane, planeWant));
    EXPECT_TRUE(sameBits(volume, volumeWant));
    EXPECT_TRUE(sameBits(planes, planesWant));
    EXPECT_TRUE(sameBits(volumes, volumesWant));
    EXPECT_EQ(d.mTimeStep1D, 1.0f);
    EXPECT_EQ(d.mTimeStep2D, 1.0f);
    EXPECT_EQ(d.mTimeStep3D, 1.0f);
  }
}

// One step of the volume drivers: parity 0 along x, y, z, then parity 1,
// each gradient taken from the data the previous update left.
TEST(TwoPixelDriverTest, VolumeStepOrder) {
  CDiffusion d;
  d.mDiffusivity = 2;
  d.mTimeStep3D = 0.7f;
  CTensor<float> u(4, 3, 5);
  fillRandom(u, 69, 0.0f, 6.0f);
  CTensor<float> want(u), g(4, 3, 5);
  // The comma pairs keep gradient and update in order. g is reused, so each gradient sees the data
  // the previous update left.
  d.twoPixelGradX(want, g, 0), d.twoPixelDiffuseLeft(want, g);
  d.twoPixelGradY(want, g, 0), d.twoPixelDiffuseUp(want, g);
  d.twoPixelGradZ(want, g, 0), d.twoPixelDiffuseInner(want, g);
  d.twoPixelGradX(want, g, 1), d.twoPixelDiffuseRight(want, g);
  d.twoPixelGradY(want, g, 1), d.twoPixelDiffuseDown(want, g);
  d.twoPixelGradZ(want, g, 1), d.twoPixelDiffuseOuter(want, g);
  // T equal to the step of 0.7 makes exactly one step.
  d.twoPixelFlow(u, 0.7f);
  EXPECT_TRUE(sameBits(u, want));

  CTensor4D<float> v(3, 4, 3, 2);
  fillRandom(v, 70, 0.0f, 6.0f);
  CTensor4D<float> vWant(v);
  // h holds the gradient summed over both channels, and channel is the scratch that forEachChannel
  // passes each channel through.
  CTensor<float> h(3, 4, 3), channel(3, 4, 3);
  using Grad = void (CDiffusion::*)(const CTensor4D<float>&, CTensor<float>&, int) const;
  using Update = void (CDiffusion::*)(CTensor<float>&, const CTensor<float>&) const;
  const Grad grads[3] = {&CDiffusion::twoPixelGradXMultiChannel, &CDiffusion::twoPixelGradYMultiChannel,
                         &CDiffusion::twoPixelGradZMultiChannel};
  const Update updates[2][3] = {
      {&CDiffusion::twoPixelDiffuseLeft, &CDiffusion::twoPixelDiffuseUp, &CDiffusion::twoPixelDiffuseInner},
      {&CDiffusion::twoPixelDiffuseRight, &CDiffusion::twoPixelDiffuseDown, &CDiffusion::twoPixelDiffuseOuter}};
  for (int parity : {0, 1})
    for (int axis = 0; axis < 3; axis++) {
      (d.*grads[axis])(vWant, h, parity);
      // Every channel is updated with the same summed gradient h.
      forEachChannel(vWant, channel, [&](CTensor<float>& c) { (d.*updates[parity][axis])(c, h); });
    }
  d.twoPixelFlowMultiChannel(v, 0.7f);
  EXPECT_TRUE(sameBits(v, vWant));
}

// The image driver with one channel is the plane driver: its gradient
// sums the same terms into 0.
TEST(TwoPixelDriverTest, OneChannelImageIsThePlane) {
  CDiffusion d;
  d.mDiffusivity = 1;
  CMatrix<float> plane(6, 5);
  fillRandom(plane, 71, 0.0f, 8.0f);
  CTensor<float> image(6, 5, 1);
  // Stores the plane as the only channel of the image, so both drivers start from the same bits.
  image.putMatrix(plane, 0);
  d.twoPixelFlow(plane, 3.0f);
  d.twoPixelFlowMultiChannel(image, 3.0f);
  CMatrix<float> channel(6, 5);
  image.getMatrix(channel, 0);
  EXPECT_TRUE(sameBits(channel, plane));
}

TEST(TwoPixelDriverTest, EveryDriverKeepsEachChannelsSum) {
  CDiffusion d;
  d.mDiffusivity = 2;
  // The time steps are below the T of 2, so each driver runs several steps before the sums are
  // compared.
  d.mTimeStep1D = d.mTimeStep2D = d.mTimeStep3D = 0.4f;
  CVector<float> line(9);
  fillRandom(line, 72, 0.0f, 10.0f);
  CMatrix<float> plane(7, 6);
  fillRandom(plane, 73, 0.0f, 10.0f);
  CTensor<float> volume(4, 5, 3), planes(6, 5, 3);
  fillRandom(volume, 74, 0.0f, 10.0f);
  fillRandom(planes, 75, 0.0f, 10.0f);
  CTensor4D<float> volumes(4, 3, 3, 2);
  fillRandom(volumes, 76, 0.0f, 10.0f);

  double lineSum = sum(line), planeSum = sum(plane), volumeSum = sum(volume);
  std::vector<double> planesSums, volumesSums;
  // Scratch arrays sized to one channel, used to read back each channel's sum.
  CMatrix<float> channel(6, 5);
  CTensor<float> slice(4, 3, 3);
  for (int z = 0; z < 3; z++) planes.getMatrix(channel, z), planesSums.push_back(sum(channel));
  for (int w = 0; w < 2; w++) volumes.getTensor3D(slice, w, 3), volumesSums.push_back(sum(slice));
  CVector<float> lineBefore(line);

  d.twoPixelFlow(line, 2.0f);
  d.twoPixelFlow(plane, 2.0f);
  d.twoPixelFlow(volume, 2.0f);
  d.twoPixelFlowMultiChannel(planes, 2.0f);
  d.twoPixelFlowMultiChannel(volumes, 2.0f);

  // Guards that the driver actually moved data, so equal sums are not a trivial pass.
  EXPECT_FALSE(sameBits(line, lineBefore));
  EXPECT_NEAR(sum(line), lineSum, 1e-4);
  EXPECT_NEAR(sum(plane), planeSum, 1e-4);
  EXPECT_NEAR(sum(volume), volumeSum, 1e-4);
  // Checked per channel: the gradient is shared, but every exchange stays within one channel, so
  // each channel's own sum is kept.
  for (int z = 0; z < 3; z++) {
    planes.getMatrix(channel, z);
    EXPECT_NEAR(sum(channel), planesSums[z], 1e-4) << "channel " << z;
  }
  for (int w = 0; w < 2; w++) {
    volumes.getTensor3D(slice, w, 3);
    EXPECT_NEAR(sum(slice), volumesSums[w], 1e-4) << "channel " << w;
  }
}

}  // namespace two_pixel_diffusion_test
