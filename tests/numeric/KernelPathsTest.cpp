// The optimised numeric kernels against their plain forms, bit for bit, on
// every instruction-set path this processor supports: odd extents (1 x 1 up
// to widths that are no multiple of any vector width), borders, masks of
// odd and even sizes with their origin anywhere, and values (signed zeros,
// infinities, NaN) that a reordered or skipped product would change.
#include "numeric/CpuFeatures.h"
#include "numeric/NFilter.h"
#include "numeric/NFilterKernels.h"
#include "numeric/Resample.h"
#include "numeric/ResampleKernels.h"
#include "tests/CpuPaths.h"
#include "tests/SameBits.h"
#include "tests/numeric/NumericTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace kernel_paths_test {

// Runs `check` once under every supported path.
template <class Check>
void onEveryPath(Check check) {
  for (NCpu::Path path : supportedCpuPaths()) {
    SCOPED_TRACE(cpuPathName(path));
    NCpu::ForcePath forced(path);
    check();
  }
}

// Every path gives the baseline's bits, so only the lanes of the table a
// forced path takes tell whether it runs that path's own kernels, not
// another's (a table pointing at the baseline's, say).
TEST(KernelPaths, EachPathTakesItsOwnKernels) {
  const struct {
    const char* unit;
    int (*lanes)();
  } units[] = {{"filters", NFilter::detail::kernelLanes}, {"resampling", NResample::detail::kernelLanes}};
  onEveryPath([&] {
    for (const auto& u : units) EXPECT_EQ(u.lanes(), cpuPathLanes(NCpu::current())) << u.unit;
  });
}

// Index of the first float that differs, for the failure message.
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); i++)
    if (!sameValue(a[i], b[i])) return i;
  return a.size();
}

// Random samples in [-100, 255) with a sprinkling of values whose bits a
// different order of operations would change: -0, +0, a subnormal,
// infinities and NaN (when `special`).
std::vector<float> samples(size_t n, unsigned seed, bool special) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-100.0f, 255.0f);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  if (special && n > 0) {
    const float odd[] = {-0.0f, 0.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::uniform_int_distribution<size_t> where(0, n - 1);
    for (int k = 0; k < 6; k++) v[where(rng)] = odd[k];
  }
  return v;
}

class TestMask : public CFilter<float> {
public:
  TestMask(std::vector<float> taps, int origin) : CFilter<float>(static_cast<int>(taps.size()), origin) {
    for (int k = 0; k < mSize; k++) mData[k] = taps[k];
  }
};

std::vector<std::shared_ptr<CFilter<float>>> masks() {
  std::vector<std::shared_ptr<CFilter<float>>> m;
  for (int n = 2; n <= 10; n++) m.push_back(std::make_shared<CDerivative<float>>(n));
  m.push_back(std::make_shared<CSmooth<float>>(0.8f, 1.0f));
  m.push_back(std::make_shared<CSmooth<float>>(2.5f, 3.0f));  // 17 taps
  m.push_back(std::make_shared<CGauss<float>>(6, 1));
  m.push_back(std::make_shared<TestMask>(std::vector<float>{0.75f}, 0));
  m.push_back(std::make_shared<TestMask>(std::vector<float>{0.5f, -1.25f, 3.0f, 0.0f}, 0));  // origin first
  m.push_back(std::make_shared<TestMask>(std::vector<float>{-0.0f, 2.0f, -3.5f, 1.0f, 0.25f}, 4));  // last
  m.push_back(std::make_shared<TestMask>(std::vector<float>{1.0f, 10.0f, 100.0f}, 7));  // past the end
  m.push_back(std::make_shared<TestMask>(std::vector<float>{0.5f, 2.0f}, -1));         // before the start
  return m;
}

struct Extent {
  int outer, n, inner;
};

// The correlation along every axis: lines along x (inner 1), rows combined
// along y or z (inner > 1), each with lines shorter than the mask.
TEST(KernelPaths, CorrelationMatchesPlainForm) {
  const std::vector<Extent> extents = {
      {1, 1, 1},  {3, 1, 1},  {1, 2, 1},  {2, 3, 1},   {5, 7, 1},   {1, 16, 1},  {2, 17, 1}, {3, 31, 1},
      {1, 47, 1}, {2, 64, 1}, {2, 65, 1}, {1, 133, 1}, {1, 1, 5},   {1, 2, 17},  {3, 3, 1},  {1, 5, 3},
      {2, 7, 15}, {1, 9, 16}, {1, 4, 33}, {2, 6, 47},  {1, 11, 64}, {1, 3, 129}, {1, 13, 70}};
  for (const auto& mask : masks()) {
    SCOPED_TRACE(testing::Message() << "taps " << mask->size() << " origin " << mask->origin());
    for (const Extent& e : extents) {
      SCOPED_TRACE(testing::Message() << e.outer << " x " << e.n << " x " << e.inner);
      const size_t count = static_cast<size_t>(e.outer) * e.n * e.inner;
      const std::vector<float> in = samples(count, 100 + e.n * e.inner, e.n * e.inner > 20);
      std::vector<float> expected(count);
      NFilter::detail::correlatePlain(in.data(), expected.data(), e.outer, e.n, e.inner, *mask);
      onEveryPath([&] {
        std::vector<float> out(count, 12345.0f);
        NFilter::detail::correlate(in.data(), out.data(), e.outer, e.n, e.inner, *mask);
        ASSERT_TRUE(sameValues(out, expected)) << "first difference at " << firstDifference(out, expected);
      });
    }
  }
}

// A band of output rows filtered from a copy of only the source rows that
// rowsRead names (the rest of the array never exists), against the same
// rows of the plain correlation of the whole array; bands at both ends,
// inside, single rows and the whole array, with arrays shorter than the
// mask.
TEST(KernelPaths, CorrelationOfRowBandsMatchesPlainForm) {
  const std::vector<Extent> extents = {{1, 1, 5}, {1, 2, 17}, {1, 3, 3}, {1, 5, 16}, {1, 9, 33}, {1, 20, 47}};
  for (const auto& mask : masks()) {
    SCOPED_TRACE(testing::Message() << "taps " << mask->size() << " origin " << mask->origin());
    for (const Extent& e : extents) {
      const size_t count = static_cast<size_t>(e.n) * e.inner;
      const std::vector<float> in = samples(count, 200 + e.n * e.inner, e.n * e.inner > 20);
      std::vector<float> whole(count);
      NFilter::detail::correlatePlain(in.data(), whole.data(), 1, e.n, e.inner, *mask);
      for (int p0 = 0; p0 < e.n; p0 += 2)
        for (int p1 : {p0 + 1, std::min(e.n, p0 + 3), e.n}) {
          SCOPED_TRACE(testing::Message() << e.n << " x " << e.inner << ", rows " << p0 << " .. " << p1 - 1);
          const NFilter::detail::RowRange read = NFilter::detail::rowsRead(p0, p1, e.n, *mask);
          ASSERT_LE(read.first, p0);
          ASSERT_GE(read.end, p1);
          ASSERT_GE(read.first, 0);
          ASSERT_LE(read.end, e.n);
          const std::vector<float> band(in.begin() + static_cast<std::ptrdiff_t>(read.first) * e.inner,
                                        in.begin() + static_cast<std::ptrdiff_t>(read.end) * e.inner);
          const std::vector<float> expected(whole.begin() + static_cast<std::ptrdiff_t>(p0) * e.inner,
                                            whole.begin() + static_cast<std::ptrdiff_t>(p1) * e.inner);
          onEveryPath([&] {
            std::vector<float> out(expected.size(), 12345.0f);
            NFilter::detail::correlateRows(band.data(), read.first, out.data(), p0, p1, e.n, e.inner, *mask);
            ASSERT_TRUE(sameValues(out, expected)) << "first difference at " << firstDifference(out, expected);
          });
        }
    }
  }
}

// The area walk in both directions, along x (W lines at a time, the rest
// one by one) and along y (whole rows), with and without the final factor.
TEST(KernelPaths, AreaWalkMatchesPlainForm) {
  struct Sizes {
    int n, m;
  };
  const std::vector<Sizes> shrink = {{1, 1},  {5, 3},  {7, 7},    {16, 15},  {37, 36}, {33, 1},
                                     {100, 7}, {640, 21}, {480, 456}, {65, 17}, {9, 2}, {12, 4}, {64, 16}};
  const std::vector<Sizes> enlarge = {{1, 5}, {3, 7}, {15, 16}, {21, 22}, {7, 100}, {2, 3}, {17, 65}, {4, 8}, {5, 15}};
  const std::vector<int> lines = {1, 3, 4, 8, 15, 16, 17, 33};
  const std::vector<int> rowWidths = {2, 3, 7, 16, 17, 31, 40};
  for (bool isShrink : {true, false}) {
    for (const Sizes& s : isShrink ? shrink : enlarge) {
      SCOPED_TRACE(testing::Message() << (isShrink ? "shrink " : "enlarge ") << s.n << " -> " << s.m);
      std::vector<Extent> extents;
      for (int outer : lines) extents.push_back({outer, s.n, 1});
      for (int inner : rowWidths) extents.push_back({isShrink ? 1 : 2, s.n, inner});
      for (const Extent& e : extents) {
        SCOPED_TRACE(testing::Message() << e.outer << " x " << e.n << " x " << e.inner);
        const std::vector<float> in =
            samples(static_cast<size_t>(e.outer) * e.n * e.inner, 7 * e.n + e.outer + e.inner, true);
        const size_t count = static_cast<size_t>(e.outer) * s.m * e.inner;
        std::vector<float> expected(count, 0.0f), scaled(count);
        NResample::detail::areaWalkPlain(in.data(), expected.data(), e.outer, e.n, s.m, e.inner, isShrink);
        const float factor = 0.3712f;
        for (size_t i = 0; i < count; i++) scaled[i] = expected[i] * factor;
        onEveryPath([&] {
          std::vector<float> out(count, -777.0f);
          NResample::Workspace workspace;
          NResample::detail::areaWalk(in.data(), out.data(), e.outer, e.n, s.m, e.inner, isShrink, false, factor,
                                      workspace);
          ASSERT_TRUE(sameValues(out, expected)) << "first difference at " << firstDifference(out, expected);
          NResample::detail::areaWalk(in.data(), out.data(), e.outer, e.n, s.m, e.inner, isShrink, true, factor,
                                      workspace);
          ASSERT_TRUE(sameValues(out, scaled)) << "scaled, first difference at " << firstDifference(out, scaled);
        });
      }
    }
  }
}

// The bilinear resize, up and down, with both sides not a multiple of any
// vector width and the single-sample edge cases.
TEST(KernelPaths, BilinearResizeMatchesPlainForm) {
  struct Case {
    int x, y, nx, ny;
  };
  const std::vector<Case> cases = {{1, 1, 1, 1},  {1, 1, 5, 3},    {2, 2, 4, 4},     {11, 7, 29, 13},
                                   {21, 16, 23, 17}, {578, 43, 608, 46}, {33, 9, 17, 5},  {5, 40, 3, 41},
                                   {1, 9, 19, 10}, {17, 1, 35, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " -> " << c.nx << "x" << c.ny);
    const std::vector<float> in = samples(static_cast<size_t>(c.x) * c.y, c.x * 31 + c.y, c.x * c.y > 30);
    std::vector<float> expected(static_cast<size_t>(c.nx) * c.ny);
    NResample::detail::resizePlain(in.data(), c.x, c.y, expected.data(), c.nx, c.ny);
    onEveryPath([&] {
      std::vector<float> out(expected.size(), 99.0f);
      NResample::detail::resize(in.data(), c.x, c.y, out.data(), c.nx, c.ny);
      ASSERT_TRUE(sameValues(out, expected)) << "first difference at " << firstDifference(out, expected);
    });
  }
}

// The whole area reduction from a const source against the steps written
// out with the plain walk: x walk, y walk, then the float factor of the two
// element counts. The source is left untouched.
TEST(KernelPaths, ReductionFromConstSourceMatchesPlainSteps) {
  struct Case {
    int x, y, nx, ny;
  };
  const std::vector<Case> cases = {{1, 1, 1, 1},     {9, 7, 9, 7},   {9, 7, 4, 7},     {9, 7, 9, 3},
                                   {640, 48, 21, 2}, {47, 33, 45, 31}, {100, 17, 99, 16}, {33, 65, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " -> " << c.nx << "x" << c.ny);
    const CMatrix<float> source = randomMatrix(c.x, c.y, c.x + c.y, -50.0f, 300.0f);
    CMatrix<float> expected(source);
    if (c.nx < c.x) {
      std::vector<float> next(static_cast<size_t>(c.nx) * expected.ySize(), 0.0f);
      NResample::detail::areaWalkPlain(expected.data(), next.data(), expected.ySize(), c.x, c.nx, 1, true);
      expected = CMatrix<float>(c.nx, expected.ySize());
      std::memcpy(expected.data(), next.data(), sizeof(float) * next.size());
    }
    if (c.ny < c.y) {
      std::vector<float> next(static_cast<size_t>(expected.xSize()) * c.ny, 0.0f);
      NResample::detail::areaWalkPlain(expected.data(), next.data(), 1, c.y, c.ny, expected.xSize(), true);
      expected = CMatrix<float>(expected.xSize(), c.ny);
      std::memcpy(expected.data(), next.data(), sizeof(float) * next.size());
    }
    const float factor = static_cast<float>(c.nx * c.ny) / static_cast<float>(c.x * c.y);
    for (int i = 0; i < expected.size(); i++) expected[i] *= factor;
    onEveryPath([&] {
      CMatrix<float> dest(3, 2, -1.0f);
      NResample::Workspace workspace;
      NResample::downsample(source, dest, c.nx, c.ny, workspace);
      ASSERT_EQ(dest.xSize(), c.nx);
      ASSERT_EQ(dest.ySize(), c.ny);
      ASSERT_EQ(std::memcmp(dest.data(), expected.data(), sizeof(float) * dest.size()), 0);
      CMatrix<float> inPlace(source);
      inPlace.downsample(c.nx, c.ny);
      ASSERT_EQ(std::memcmp(inPlace.data(), expected.data(), sizeof(float) * dest.size()), 0);
    });
  }
  CMatrix<float> source(4, 3, 1.0f), dest(2, 2, 5.0f);
  NResample::Workspace workspace;
  EXPECT_THROW(NResample::downsample(source, dest, 5, 3, workspace), std::invalid_argument);
  EXPECT_EQ(dest.xSize(), 2);
  EXPECT_EQ(dest[0], 5.0f);
}

// The weighted reduction passes over rows of +0 weights; every other
// weight (-0, negative, NaN, tiny, positive), alone in a row, at its ends or
// in the last lane of a vector, must be treated as the plain loop treats it.
// Several sources that share the weights, reduced in one pass, each get the
// bits of their own reduction.
TEST(KernelPaths, WeightedReductionMatchesPlainLoop) {
  const int X = 45, Y = 9, nx = 20, ny = 4;
  CMatrix<float> weights(X, Y, 0.0f);
  const float odd[] = {-0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f, 0.5f, 3.0f};
  int k = 0;
  for (int y = 0; y < Y; y += 2)
    for (int x : {0, 7, 8, 15, 16, 23, 39, 40, 44})
      if ((x + y) % 3 != 0) weights(x, y) = odd[k++ % 6];
  weights(44, 7) = 2.0f;  // alone at the end of a row
  // Alone in the last lane of a vector, with 4, 8 or 16 lanes (the last
  // vector of the row for 16).
  weights(31, 3) = 1.5f;
  weights(0, 5) = -0.0f;  // a row with nothing positive in it
  const CMatrix<float> first = randomMatrix(X, Y, 5, -20.0f, 200.0f);
  const CMatrix<float> second = randomMatrix(X, Y, 6, -20.0f, 200.0f);
  // The plain loop of the weighted reduction.
  auto plain = [&](const CMatrix<float>& values) {
    std::vector<float> num(nx * ny, 0.0f), den(nx * ny, 0.0f);
    const float rx = static_cast<float>(nx) / X, ry = static_cast<float>(ny) / Y;
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) {
        const float w = weights(x, y);
        if (!(w > 0.0f)) continue;
        const float px = rx * x, py = ry * y;
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        const float fx = px - ix, fy = py - iy, v = values(x, y) * w;
        auto spread = [&](int a, int b, float f) {
          num[a + nx * b] += f * v;
          den[a + nx * b] += f * w;
        };
        spread(ix, iy, (1.0f - fx) * (1.0f - fy));
        if (ix + 1 < nx) spread(ix + 1, iy, fx * (1.0f - fy));
        if (iy + 1 < ny) spread(ix, iy + 1, (1.0f - fx) * fy);
        if (ix + 1 < nx && iy + 1 < ny) spread(ix + 1, iy + 1, fx * fy);
      }
    std::vector<float> result(nx * ny);
    for (int i = 0; i < nx * ny; i++) result[i] = den[i] > 0.0f ? num[i] / den[i] : 0.0f;
    return result;
  };
  const std::vector<float> expected[] = {plain(first), plain(second), plain(weights)};
  // The product's plain form gives the same bits.
  {
    std::vector<float> a(nx * ny), b(nx * ny), c(nx * ny), den(nx * ny);
    const float* sources[] = {first.data(), second.data(), weights.data()};
    float* nums[] = {a.data(), b.data(), c.data()};
    NResample::detail::weightedPlanesPlain(sources, nums, 3, weights.data(), X, Y, nx, ny, den.data());
    EXPECT_TRUE(sameValues(a, expected[0]));
    EXPECT_TRUE(sameValues(b, expected[1]));
    EXPECT_TRUE(sameValues(c, expected[2]));
  }
  auto contents = [](const CMatrix<float>& m) { return std::vector<float>(m.data(), m.data() + m.size()); };
  onEveryPath([&] {
    NResample::Workspace workspace;
    CMatrix<float> single;
    NResample::downsample(first, single, nx, ny, weights, workspace);
    ASSERT_EQ(single.xSize(), nx);
    ASSERT_EQ(single.ySize(), ny);
    EXPECT_TRUE(sameValues(contents(single), expected[0]));
    CMatrix<float> a(2, 2), b, c;
    NResample::downsample({&first, &second, &weights}, {&a, &b, &c}, nx, ny, weights, workspace);
    EXPECT_TRUE(sameValues(contents(a), expected[0]));
    EXPECT_TRUE(sameValues(contents(b), expected[1]));
    EXPECT_TRUE(sameValues(contents(c), expected[2]));
  });
}

// Each path's recursive Gaussian and cut box mean against their plain
// forms, line by line, along rows and down columns of several planes, the
// matrix and the tensor start values, extents narrower and wider than every
// vector and lines of one sample.
TEST(KernelPaths, RecursiveAndBoxFiltersMatchPlainForms) {
  struct Size {
    int x, y, z;
  };
  const std::vector<Size> sizes = {{1, 1, 1}, {1, 7, 2}, {6, 1, 1}, {5, 9, 1}, {16, 3, 2}, {17, 18, 1}, {45, 33, 2}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.x << " x " << s.y << " x " << s.z);
    const int plane = s.x * s.y;
    const std::vector<float> in = samples(static_cast<size_t>(plane) * s.z, 3 + plane, plane > 30);
    for (bool alongX : {true, false}) {
      SCOPED_TRACE(alongX ? "along x" : "along y");
      const int lines = alongX ? s.y : s.x, lineStep = alongX ? s.x : 1;
      const int n = alongX ? s.x : s.y, stride = alongX ? 1 : s.x;
      for (float sigma : {0.8f, 2.5f})
        for (bool doubleStart : {false, true}) {
          std::vector<float> expected = in;
          NFilter::detail::recursivePlanesPlain(expected.data(), s.z, plane, lines, lineStep, n, stride, sigma,
                                                doubleStart);
          onEveryPath([&] {
            std::vector<float> out = in;
            NFilter::detail::kernels().recursivePlanes(out.data(), s.z, plane, lines, lineStep, n, stride, sigma,
                                                       doubleStart);
            ASSERT_TRUE(sameValues(out, expected)) << "sigma " << sigma << (doubleStart ? ", double start" : "");
          });
        }
      for (int r : {0, 1, 3, 20}) {
        // The reciprocals of the sample counts up to the window or the line.
        std::vector<float> reciprocal(std::min(2 * r + 1, n) + 1, 1.0f);
        for (size_t c = 1; c < reciprocal.size(); c++) reciprocal[c] = static_cast<float>(1.0 / c);
        std::vector<float> expected(in.size());
        for (int z = 0; z < s.z; z++)
          NFilter::detail::boxCutPlanePlain(in.data() + z * plane, expected.data() + z * plane, s.x, s.y, r,
                                            reciprocal, alongX);
        onEveryPath([&] {
          std::vector<float> out(in.size(), 12345.0f);
          for (int z = 0; z < s.z; z++)
            NFilter::detail::kernels().boxCutPlane(in.data() + z * plane, out.data() + z * plane, s.x, s.y, r,
                                                   reciprocal, alongX);
          ASSERT_TRUE(sameValues(out, expected)) << "reach " << r;
        });
      }
    }
  }
}

// The filters down the columns (a vector of columns at a time) against the
// same filters along the rows of the transposed array, which take each
// line by itself: extents narrower and wider than every vector, with a
// remainder of columns, single rows and columns, the matrix forms and the
// tensor forms (whose recursive start is in double).
TEST(KernelPaths, FiltersDownColumnsMatchTheFiltersAlongRows) {
  struct Size {
    int x, y, z;
  };
  const std::vector<Size> sizes = {{1, 1, 1}, {1, 6, 1}, {5, 1, 2}, {3, 9, 1}, {16, 4, 1},
                                   {17, 13, 2}, {37, 2, 1}, {69, 40, 1}};
  // Plane by plane, (x, y) to (y, x).
  auto transposed = [](const CTensor<float>& t) {
    CTensor<float> r(t.ySize(), t.xSize(), t.zSize());
    for (int z = 0; z < t.zSize(); z++)
      for (int y = 0; y < t.ySize(); y++)
        for (int x = 0; x < t.xSize(); x++) r(y, x, z) = t(x, y, z);
    return r;
  };
  auto contents = [](const CTensor<float>& t) { return std::vector<float>(t.data(), t.data() + t.size()); };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.x << " x " << s.y << " x " << s.z);
    const std::vector<float> values = samples(static_cast<size_t>(s.x) * s.y * s.z, 7 + s.x * s.y, s.x * s.y > 30);
    CTensor<float> t(s.x, s.y, s.z);
    std::copy(values.begin(), values.end(), t.data());
    CMatrix<float> m(s.x, s.y);
    t.getMatrix(m, 0);
    for (float sigma : {0.8f, 2.5f}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma);
      CTensor<float> alongRows = transposed(t);
      NFilter::recursiveSmoothX(alongRows, sigma);
      const std::vector<float> expected = contents(transposed(alongRows));
      CMatrix<float> rowsOfM(s.y, s.x);  // m transposed, then smoothed along its rows
      for (int y = 0; y < s.y; y++)
        for (int x = 0; x < s.x; x++) rowsOfM(y, x) = m(x, y);
      NFilter::recursiveSmoothX(rowsOfM, sigma);
      onEveryPath([&] {
        CTensor<float> down = t;
        NFilter::recursiveSmoothY(down, sigma);
        EXPECT_TRUE(sameValues(contents(down), expected)) << "tensor";
        CMatrix<float> mDown = m;
        NFilter::recursiveSmoothY(mDown, sigma);
        bool same = true;
        for (int y = 0; y < s.y; y++)
          for (int x = 0; x < s.x; x++) same = same && sameValue(mDown(x, y), rowsOfM(y, x));
        EXPECT_TRUE(same) << "matrix";
      });
    }
    for (int width : {1, 3, 7, 41}) {
      SCOPED_TRACE(testing::Message() << "box width " << width);
      const CTensor<float> across = transposed(t);
      CTensor<float> alongRows(across.xSize(), across.ySize(), across.zSize());
      NFilter::boxFilterX(across, alongRows, width);
      const std::vector<float> expected = contents(transposed(alongRows));
      onEveryPath([&] {
        CTensor<float> down(s.x, s.y, s.z, 12345.0f);
        NFilter::boxFilterY(t, down, width);
        EXPECT_TRUE(sameValues(contents(down), expected));
      });
    }
  }
}

}  // namespace kernel_paths_test
