// Isotropic diffusivity builders: between-pixel weights against a reference
// written from the definition, hand-worked ramps, the multichannel sums and
// the presmoothed derivatives.
#include "diffusion/CDiffusion.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/diffusion/DiffusionTestSupport.h"

namespace isotropic_diffusivity_test {

using namespace diffusion_test;

const float kSentinel = -7.0f;

float g(const CDiffusion& d, float s2) { return d.diffusivity(d.mDiffusivity, s2, 1.0f / (d.mContrast * d.mContrast)); }

// Central difference with the edge sample repeated beyond either end.
double central(const std::vector<double>& line, int p) {
  int n = static_cast<int>(line.size());
  double before = line[p > 0 ? p - 1 : 0];
  double after = line[p + 1 < n ? p + 1 : n - 1];
  return 0.5 * (after - before);
}

// Squared terms of the x and y links of a plane, from the definition.
struct LinkTerms2D {
  std::vector<double> sx, sy;
};

LinkTerms2D linkTerms(const CMatrix<float>& u) {
  int X = u.xSize(), Y = u.ySize();
  auto at = [&](int x, int y) { return static_cast<double>(u(x, y)); };
  auto cx = [&](int x, int y) {
    std::vector<double> row(X);
    for (int i = 0; i < X; i++) row[i] = at(i, y);
    return central(row, x);
  };
  auto cy = [&](int x, int y) {
    std::vector<double> column(Y);
    for (int j = 0; j < Y; j++) column[j] = at(x, j);
    return central(column, y);
  };
  LinkTerms2D t{std::vector<double>(X * Y, 0.0), std::vector<double>(X * Y, 0.0)};
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      if (x + 1 < X) {
        double d = at(x + 1, y) - at(x, y), a = 0.5 * (cy(x, y) + cy(x + 1, y));
        t.sx[x + X * y] = d * d + a * a;
      }
      if (y + 1 < Y) {
        double d = at(x, y + 1) - at(x, y), a = 0.5 * (cx(x, y) + cx(x, y + 1));
        t.sy[x + X * y] = d * d + a * a;
      }
    }
  return t;
}

void expectRelNear(float actual, double expected, const char* what, int index) {
  EXPECT_NEAR(actual, expected, 1e-5 * std::fabs(expected) + 1e-6) << what << " at element " << index;
}

TEST(BetweenPixelDiffusivityTest, RampGivesTheHandWorkedWeights) {
  // u(x, y) = x: every x link has d = 1, a = 0; every y link d = 0 and a the
  // x derivative, 1 inside and 0.5 in the first and last column.
  CDiffusion d;
  int X = 5, Y = 4;
  CMatrix<float> u(X, Y);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) u(x, y) = static_cast<float>(x);
  CMatrix<float> gx(X, Y, kSentinel), gy(X, Y, kSentinel);
  d.isotropicDiffMatrix(u, gx, gy);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
      EXPECT_EQ(gx(x, y), x + 1 < X ? g(d, 1.0f) : kSentinel);
      float border = (x == 0 || x == X - 1) ? g(d, 0.25f) : g(d, 1.0f);
      EXPECT_EQ(gy(x, y), y + 1 < Y ? border : kSentinel);
    }
}

TEST(BetweenPixelDiffusivityTest, ConstantDataGivesGOfZeroWhereWritten) {
  CDiffusion d;
  int X = 4, Y = 3;
  CMatrix<float> u(X, Y, 17.0f);
  CMatrix<float> gx(X, Y, kSentinel), gy(X, Y, kSentinel);
  d.isotropicDiffMatrix(u, gx, gy);
  EXPECT_FLOAT_EQ(g(d, 0.0f), 1000.0f);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      EXPECT_EQ(gx(x, y), x + 1 < X ? g(d, 0.0f) : kSentinel);
      EXPECT_EQ(gy(x, y), y + 1 < Y ? g(d, 0.0f) : kSentinel);
    }

  CTensor<float> v(X, Y, 2, 17.0f);
  CMatrix<float> mx(X, Y, kSentinel), my(X, Y, kSentinel);
  d.isotropicDiffMatrixMultiChannel(v, mx, my);
  for (int i = 0; i < X * Y; i++) {
    EXPECT_EQ(mx[i], g(d, 0.0f));
    EXPECT_EQ(my[i], g(d, 0.0f));
  }
}

TEST(BetweenPixelDiffusivityTest, PlaneMatchesTheDefinition) {
  CDiffusion d;
  for (int type : {7, 2}) {
    d.mDiffusivity = type;
    CMatrix<float> u = randomMatrix(6, 5, 11u, 0.0f, 10.0f);
    CMatrix<float> gx(6, 5, kSentinel), gy(6, 5, kSentinel);
    d.isotropicDiffMatrix(u, gx, gy);
    LinkTerms2D t = linkTerms(u);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 6; x++) {
        int i = x + 6 * y;
        if (x < 5) expectRelNear(gx[i], g(d, static_cast<float>(t.sx[i])), "gx", i);
        if (y < 4) expectRelNear(gy[i], g(d, static_cast<float>(t.sy[i])), "gy", i);
      }
  }
}

// Two channels give g of the summed squared terms, not a mix of the two
// channels' diffusivities; the link-less last column and row hold g(0).
TEST(BetweenPixelDiffusivityTest, ChannelsAreSummedBeforeG) {
  CDiffusion d;
  int X = 5, Y = 4;
  CMatrix<float> u0 = randomMatrix(X, Y, 3u, 0.0f, 4.0f), u1 = randomMatrix(X, Y, 4u, 0.0f, 4.0f);
  CTensor<float> u(X, Y, 2);
  u.putMatrix(u0, 0);
  u.putMatrix(u1, 1);
  CMatrix<float> gx(X, Y, kSentinel), gy(X, Y, kSentinel);
  d.isotropicDiffMatrixMultiChannel(u, gx, gy);
  LinkTerms2D t0 = linkTerms(u0), t1 = linkTerms(u1);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      int i = x + X * y;
      if (x + 1 < X) expectRelNear(gx[i], g(d, static_cast<float>(t0.sx[i] + t1.sx[i])), "gx", i);
      else EXPECT_EQ(gx[i], g(d, 0.0f));
      if (y + 1 < Y) expectRelNear(gy[i], g(d, static_cast<float>(t0.sy[i] + t1.sy[i])), "gy", i);
      else EXPECT_EQ(gy[i], g(d, 0.0f));
    }
}

// The form that the local flow variation runs, in its float arithmetic: the
// central difference (edge sample repeated) is half the difference of the
// two neighbours, a = (c + c') * 0.5, each channel adds (d^2 + a^2) for gx
// and (a^2 + d^2) for gy to the element, and g is applied after the last
// channel. Three channels, so that the order of the accumulation shows.
TEST(BetweenPixelDiffusivityTest, MultiChannelPlaneEqualsTheFloatDefinitionBitForBit) {
  CDiffusion d;
  int X = 7, Y = 6, Z = 3;
  std::mt19937 rng(21);
  CTensor<float> u = randomTensor(X, Y, Z, rng, -20.0f, 20.0f);
  CMatrix<float> gx(X, Y, kSentinel), gy(X, Y, kSentinel);
  d.isotropicDiffMatrixMultiChannel(u, gx, gy);

  std::vector<float> sx(X * Y, 0.0f), sy(X * Y, 0.0f);
  for (int z = 0; z < Z; z++) {
    auto at = [&](int x, int y) { return u(std::min(std::max(x, 0), X - 1), std::min(std::max(y, 0), Y - 1), z); };
    auto cx = [&](int x, int y) { return (at(x + 1, y) - at(x - 1, y)) * 0.5f; };
    auto cy = [&](int x, int y) { return (at(x, y + 1) - at(x, y - 1)) * 0.5f; };
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        if (x + 1 < X) {
          float dd = at(x + 1, y) - at(x, y), a = (cy(x, y) + cy(x + 1, y)) * 0.5f;
          sx[x + X * y] = sx[x + X * y] + (dd * dd + a * a);
        }
        if (y + 1 < Y) {
          float a = (cx(x, y) + cx(x, y + 1)) * 0.5f, dd = at(x, y + 1) - at(x, y);
          sy[x + X * y] = sy[x + X * y] + (a * a + dd * dd);
        }
      }
  }
  for (int i = 0; i < X * Y; i++) {
    EXPECT_EQ(gx[i], g(d, sx[i])) << "gx at element " << i;
    EXPECT_EQ(gy[i], g(d, sy[i])) << "gy at element " << i;
  }
}

// u = x + 2y + 3z: inside, every link sees the squared slopes 1 + 4 + 9; in
// a border slice of another axis that axis' central difference is halved.
TEST(BetweenPixelDiffusivityTest, VolumeLinksUseTheirOwnAxis) {
  CDiffusion d;
  int X = 4, Y = 5, Z = 3;
  CTensor<float> u(X, Y, Z);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) u(x, y, z) = static_cast<float>(x + 2 * y + 3 * z);
  CTensor<float> gx(X, Y, Z, kSentinel), gy(X, Y, Z, kSentinel), gz(X, Y, Z, kSentinel);
  d.isotropicDiffTensor(u, gx, gy, gz);
  auto slope = [](int p, int n, float s) { return (p == 0 || p == n - 1) ? 0.5f * s : s; };
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        SCOPED_TRACE(testing::Message() << x << ", " << y << ", " << z);
        float ax = slope(x, X, 1.0f), ay = slope(y, Y, 2.0f), az = slope(z, Z, 3.0f);
        EXPECT_EQ(gx(x, y, z), x + 1 < X ? g(d, 1.0f + ay * ay + az * az) : kSentinel);
        EXPECT_EQ(gy(x, y, z), y + 1 < Y ? g(d, ax * ax + 4.0f + az * az) : kSentinel);
        EXPECT_EQ(gz(x, y, z), z + 1 < Z ? g(d, ax * ax + ay * ay + 9.0f) : kSentinel);
      }

  // As two channels of a four-dimensional array the squared terms double.
  CTensor4D<float> v(X, Y, Z, 2);
  v.putTensor3D(u, 0, 3);
  v.putTensor3D(u, 1, 3);
  CTensor<float> mx(X, Y, Z, kSentinel), my(X, Y, Z, kSentinel), mz(X, Y, Z, kSentinel);
  d.isotropicDiffTensorMultiChannel(v, mx, my, mz);
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        float ax = slope(x, X, 1.0f), ay = slope(y, Y, 2.0f), az = slope(z, Z, 3.0f);
        EXPECT_EQ(mx(x, y, z), g(d, x + 1 < X ? 2.0f * (1.0f + ay * ay + az * az) : 0.0f));
        EXPECT_EQ(my(x, y, z), g(d, y + 1 < Y ? 2.0f * (ax * ax + 4.0f + az * az) : 0.0f));
        EXPECT_EQ(mz(x, y, z), g(d, z + 1 < Z ? 2.0f * (ax * ax + ay * ay + 9.0f) : 0.0f));
      }
}

TEST(BetweenPixelDiffusivityTest, VectorLinksAndTheOneElementVector) {
  CDiffusion d;
  CVector<float> u(4);
  u(0) = 0.0f; u(1) = 1.0f; u(2) = 3.0f; u(3) = 3.0f;
  CVector<float> gv(4);
  gv.fill(kSentinel);
  d.isotropicDiffVector(u, gv);
  EXPECT_EQ(gv(0), g(d, 1.0f));
  EXPECT_EQ(gv(1), g(d, 4.0f));
  EXPECT_EQ(gv(2), g(d, 0.0f));
  EXPECT_EQ(gv(3), kSentinel);

  CVector<float> one(1), gone(1);
  one(0) = 5.0f;
  gone(0) = kSentinel;
  d.isotropicDiffVector(one, gone);
  EXPECT_EQ(gone(0), kSentinel);
}

// With r = 1 the derivative is the central difference: u = x gives g(1)
// inside and g(0.25) in the first and last column, in every form.
TEST(PixelCentredDiffusivityTest, RampWithRadiusOne) {
  CDiffusion d;
  d.mPresmoothing = 1;
  int X = 5, Y = 4, Z = 3;
  CMatrix<float> u(X, Y);
  CTensor<float> uv(X, Y, Z), channels(X, Y, 2);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      u(x, y) = static_cast<float>(x);
      channels(x, y, 0) = static_cast<float>(x);
      channels(x, y, 1) = static_cast<float>(2 * x);
      for (int z = 0; z < Z; z++) uv(x, y, z) = static_cast<float>(x);
    }
  CMatrix<float> gm(X, Y), gc(X, Y);
  CTensor<float> gt(X, Y, Z);
  d.isotropicDiffMatrix(u, gm);
  d.isotropicDiffTensor(uv, gt);
  d.isotropicDiffMatrixMultiChannel(channels, gc);
  for (int y = 0; y < Y; y++)
    for (int x = 0; x < X; x++) {
      bool border = x == 0 || x == X - 1;
      float s2 = border ? 0.25f : 1.0f;
      EXPECT_EQ(gm(x, y), g(d, s2));
      EXPECT_EQ(gc(x, y), g(d, 5.0f * s2));
      for (int z = 0; z < Z; z++) EXPECT_EQ(gt(x, y, z), g(d, s2));
    }

  CTensor4D<float> v(X, Y, Z, 2);
  v.putTensor3D(uv, 0, 3);
  v.putTensor3D(uv, 1, 3);
  CTensor<float> g4(X, Y, Z);
  d.isotropicDiffTensorMultiChannel(v, g4);
  for (int z = 0; z < Z; z++)
    for (int x = 0; x < X; x++) EXPECT_EQ(g4(x, 0, z), g(d, (x == 0 || x == X - 1) ? 0.5f : 2.0f));

  CVector<float> line(X), gl(X);
  for (int x = 0; x < X; x++) line(x) = static_cast<float>(x);
  d.isotropicDiffVector(line, gl);
  for (int x = 0; x < X; x++) EXPECT_EQ(gl(x), g(d, (x == 0 || x == X - 1) ? 0.25f : 1.0f));
}

// Slope of u = x seen by the binomial derivative mask of 2r + 1 taps away
// from the borders: 1 for r = 1, 4/3 for (-1, -2, 0, 2, 1)/6, 8/5 for
// (-1, -4, -5, 0, 5, 4, 1)/20.
TEST(PresmoothedDerivativeTest, RampSlopeByRadius) {
  struct Case { int r; float slope; };
  for (Case c : {Case{1, 1.0f}, Case{2, 4.0f / 3.0f}, Case{3, 1.6f}}) {
    SCOPED_TRACE(testing::Message() << "r " << c.r);
    CDiffusion d;
    d.mPresmoothing = c.r;
    int X = 12, Y = 9;
    CMatrix<float> u(X, Y), dx(X, Y), dy(X, Y);
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) u(x, y) = static_cast<float>(x);
    d.presmoothedDerivative(u, dx, dy);
    for (int y = 0; y < Y; y++)
      for (int x = c.r; x < X - c.r; x++) {
        EXPECT_FLOAT_EQ(dx(x, y), c.slope) << x << ", " << y;
        // Taps such as 1/6 are not exact in float, so the sum of a constant
        // column cancels only up to rounding.
        EXPECT_NEAR(dy(x, y), 0.0f, 1e-5f);
      }
  }
}

// Mirrored correlation in double, the reference for the wide presmoothing.
std::vector<double> correlate(const std::vector<double>& in, const std::vector<double>& taps) {
  int n = static_cast<int>(in.size()), size = static_cast<int>(taps.size()), origin = size / 2;
  std::vector<double> out(n, 0.0);
  for (int p = 0; p < n; p++)
    for (int k = 0; k < size; k++) {
      int j = p + k - origin;
      if (j < 0) j = -1 - j;
      if (j >= n) j = 2 * n - 1 - j;
      out[p] += taps[k] * in[j];
    }
  return out;
}

// r = 10 is beyond the widest derivative mask: two 9-tap binomial passes,
// then the 5-tap derivative.
TEST(PresmoothedDerivativeTest, WideRadiusSmoothsFirst) {
  CDiffusion d;
  d.mPresmoothing = 10;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(0.0f, 255.0f);
  int n = 24;
  CVector<float> u(n), du(n);
  std::vector<double> ref(n);
  for (int i = 0; i < n; i++) ref[i] = u(i) = dist(rng);
  d.presmoothedDerivative(u, du);

  std::vector<double> binomial = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  for (double& t : binomial) t /= 256.0;
  std::vector<double> derivative = {-1.0 / 6, -2.0 / 6, 0.0, 2.0 / 6, 1.0 / 6};
  ref = correlate(correlate(correlate(ref, binomial), binomial), derivative);
  for (int i = 0; i < n; i++) EXPECT_NEAR(du(i), ref[i], 1e-3) << i;

  // The plane form does the same along x and, for data constant along y,
  // gives no y derivative.
  CMatrix<float> m(n, 10), dx(n, 10), dy(n, 10);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < n; x++) m(x, y) = u(x);
  d.presmoothedDerivative(m, dx, dy);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < n; x++) {
      EXPECT_NEAR(dx(x, y), ref[x], 1e-3);
      EXPECT_NEAR(dy(x, y), 0.0f, 1e-4);
    }
}

// Taps of the binomial derivative mask of n + 1 taps: the binomial row of
// length n differenced once, divided by its absolute sum, stored reversed.
std::vector<double> binomialDerivative(int n) {
  std::vector<double> row = {1.0};
  while (static_cast<int>(row.size()) < n) {
    std::vector<double> next(row.size() + 1, 1.0);
    for (size_t k = 1; k < row.size(); k++) next[k] = row[k] + row[k - 1];
    row = next;
  }
  std::vector<double> diff(row.size() + 1);
  diff[0] = row[0];
  for (size_t k = 1; k < row.size(); k++) diff[k] = row[k] - row[k - 1];
  diff[row.size()] = -row.back();
  double s = 0.0;
  for (double t : diff) s += std::fabs(t);
  std::vector<double> taps(diff.size());
  for (size_t k = 0; k < diff.size(); k++) taps[diff.size() - 1 - k] = diff[k] / s;
  return taps;
}

// A volume of X x Y x Z doubles (x fastest; Y = Z = 1 for a line, Z = 1 for
// a plane) correlated along one axis by `correlate`.
std::vector<double> correlateAlong(const std::vector<double>& volume, const int size[3], int axis,
                                   const std::vector<double>& taps) {
  const int stride = axis == 0 ? 1 : axis == 1 ? size[0] : size[0] * size[1];
  const int n = size[axis];
  std::vector<double> result(volume.size());
  for (int start = 0; start < static_cast<int>(volume.size()); start++) {
    if ((start / stride) % n != 0) continue;  // not the first sample of a line along the axis
    std::vector<double> line(n);
    for (int p = 0; p < n; p++) line[p] = volume[start + p * stride];
    const std::vector<double> out = correlate(line, taps);
    for (int p = 0; p < n; p++) result[start + p * stride] = out[p];
  }
  return result;
}

// Radii of 10 and more are beyond the widest derivative mask: 9-tap binomial
// passes along every axis lower the order 2r by 8 until it is at most 9,
// then the derivative mask of the order left. r = 13 takes three passes and
// ends at order 2; r = 10, 11 and 12 two passes and orders 4, 6, 8. Data
// that varies along every axis shows every pass.
TEST(PresmoothedDerivativeTest, WideRadiiSmoothFirst) {
  std::vector<double> binomial = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  for (double& t : binomial) t /= 256.0;
  std::mt19937 rng(5);
  CTensor<float> data = randomTensor(13, 12, 11, rng, 0.0f, 255.0f);
  for (int r : {10, 11, 12, 13}) {
    for (int axes = 1; axes <= 3; axes++) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", " << axes << " axes");
      CDiffusion d;
      d.mPresmoothing = r;
      const int size[3] = {data.xSize(), axes >= 2 ? data.ySize() : 1, axes >= 3 ? data.zSize() : 1};
      const int count = size[0] * size[1] * size[2];
      // The first `count` samples of the data, as a line, plane or volume.
      std::vector<double> work(data.data(), data.data() + count);
      int n = 2 * r;
      while (n > 9) {
        for (int axis = 0; axis < axes; axis++) work = correlateAlong(work, size, axis, binomial);
        n -= 8;
      }
      std::vector<std::vector<double>> want;
      for (int axis = 0; axis < axes; axis++) want.push_back(correlateAlong(work, size, axis, binomialDerivative(n)));

      std::vector<std::vector<float>> got;
      if (axes == 1) {
        CVector<float> u(count), du(count);
        for (int i = 0; i < count; i++) u(i) = data[i];
        d.presmoothedDerivative(u, du);
        got = {std::vector<float>(du.data(), du.data() + count)};
      } else if (axes == 2) {
        CMatrix<float> u(size[0], size[1]), dx(size[0], size[1]), dy(size[0], size[1]);
        for (int i = 0; i < count; i++) u[i] = data[i];
        d.presmoothedDerivative(u, dx, dy);
        for (const CMatrix<float>* a : {&dx, &dy}) got.push_back(std::vector<float>(a->data(), a->data() + count));
      } else {
        CTensor<float> dx(size[0], size[1], size[2]), dy(size[0], size[1], size[2]), dz(size[0], size[1], size[2]);
        d.presmoothedDerivative(data, dx, dy, dz);
        for (const CTensor<float>* a : {&dx, &dy, &dz}) got.push_back(std::vector<float>(a->data(), a->data() + count));
      }
      for (int axis = 0; axis < axes; axis++)
        for (int i = 0; i < count; i++)
          EXPECT_NEAR(got[axis][i], want[axis][i], 1e-3) << "axis " << axis << ", element " << i;
    }
  }
}

}  // namespace isotropic_diffusivity_test
