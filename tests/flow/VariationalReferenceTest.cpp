// The optimised variational solver against its plain forms
// (flow/VariationalLevel.h) and against the tests' own pixel-by-pixel
// reference (VariationalReference.h), bit for bit, on every instruction-set
// path the machine runs and on inputs that reach every border case of the
// sweeps (groups of as many rows as a path has lanes, their tiles) and of
// the warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/VariationalLevel.h"
#include "tests/CpuPaths.h"
#include "tests/HashNoise.h"
#include "tests/SameBits.h"
#include "tests/flow/SiblingSolverTest.h"
#include "tests/flow/VariationalReference.h"

namespace variational_reference_test {

// Deterministic values in [lo, hi) from a seed and an index.
float noise(uint32_t seed, int i, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(hashNoise(i, 0, 0, seed) + 256 * hashNoise(i, 1, 0, seed)) / 65536.0f;
}

// The smooth texture of the sibling tests plus a few grey levels of noise,
// so that no derivative is the same at every pixel.
CTensor<float> textured(int w, int h, int channels, float sx, float sy, uint32_t seed) {
  CTensor<float> image = SiblingSolverTest::texture(w, h, channels, sx, sy);
  for (int i = 0; i < image.size(); i++) image[i] += noise(seed, i, -4.0f, 4.0f);
  return image;
}

// Matches on a sparse pattern per layer, with some weights 0 or negative
// (which must not count).
void matches(int w, int h, int layers, uint32_t seed, CTensor<float>& mu, CTensor<float>& mv, CTensor<float>& mw) {
  mu.setSize(w, h, layers);
  mv.setSize(w, h, layers);
  mw.setSize(w, h, layers);
  for (int i = 0; i < mu.size(); i++) {
    mu[i] = noise(seed, 3 * i, -2.0f, 3.0f);
    mv[i] = noise(seed, 3 * i + 1, -3.0f, 2.0f);
    const float r = noise(seed, 3 * i + 2, 0.0f, 1.0f);
    mw[i] = r < 0.15f ? r * 6.0f : (r < 0.2f ? -0.5f : 0.0f);
  }
}

// A level's inputs as COpticFlow::nonlinearIteration hands them to the
// level solver.
struct Level {
  NVariationalLevel::LevelInput in;
};
void levelInput(const CTensor<float>& a, const CTensor<float>& b, const CMatrix<float>& mask,
                const CTensor<float>& mu, const CTensor<float>& mv, const CTensor<float>& mw,
                const CMatrix<float>* confidence, Level& level) {
  const int w = a.xSize(), h = a.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  NVariationalLevel::LevelInput& in = level.in;
  in.w = w;
  in.h = h;
  for (int k = 0; k < a.zSize(); k++) {
    in.first.push_back(a.data() + n * k);
    in.second.push_back(b.data() + n * k);
  }
  in.mask = mask.data();
  for (int l = 0; l < mw.zSize(); l++) {
    in.matchU.push_back(mu.data() + n * l);
    in.matchV.push_back(mv.data() + n * l);
    in.matchWeight.push_back(mw.data() + n * l);
  }
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
}

// Makes the level solver write its terms past the caches (stream stores)
// on levels of more than `bytes` of sweep cells while it lives; 0: on
// every level, which otherwise only frames of about 480 x 360 and more
// reach.
class StreamStoresAbove {
public:
  explicit StreamStoresAbove(std::size_t bytes) : mSaved(NVariationalLevel::streamStoreBytes()) {
    NVariationalLevel::streamStoreBytes() = bytes;
  }
  ~StreamStoresAbove() { NVariationalLevel::streamStoreBytes() = mSaved; }
  StreamStoresAbove(const StreamStoresAbove&) = delete;
  StreamStoresAbove& operator=(const StreamStoresAbove&) = delete;

private:
  std::size_t mSaved;
};

TEST(VariationalReference, LevelSolverMatchesPlainSweeps) {
  struct Case {
    int w, h, channels, layers;
    bool confidence;
    int outer, sor;
    float omega;
  };
  // Widths and heights around the row groups of every path, single and
  // several sweeps, several match layers; 1 x 1; levels tall and wide
  // enough for the sweeps to run in several tiles.
  const Case cases[] = {
      {3, 3, 1, 1, false, 2, 3, 1.85f},   {3, 11, 2, 2, true, 2, 5, 1.85f},  {11, 3, 3, 1, false, 3, 1, 1.0f},
      {4, 4, 1, 3, true, 1, 9, 1.5f},     {5, 7, 3, 1, false, 3, 10, 1.85f}, {9, 8, 2, 1, true, 2, 2, 0.7f},
      {13, 5, 1, 2, false, 2, 7, 1.85f},  {17, 14, 3, 1, true, 3, 5, 1.85f}, {30, 9, 2, 1, false, 1, 20, 1.9f},
      {1, 9, 2, 1, false, 2, 5, 1.85f},   {9, 1, 1, 1, true, 2, 5, 1.85f},   {2, 6, 1, 2, false, 3, 4, 1.85f},
      {1, 1, 1, 1, true, 2, 3, 1.85f},    {1, 17, 1, 1, false, 2, 5, 1.85f}, {17, 1, 2, 1, false, 2, 5, 1.85f},
      {15, 16, 1, 1, true, 2, 4, 1.85f},  {16, 17, 2, 1, false, 2, 5, 1.85f}, {33, 31, 3, 2, false, 2, 5, 1.85f},
      {18, 40, 1, 1, false, 2, 10, 1.95f}, {47, 161, 2, 1, false, 2, 10, 1.85f}, {70, 130, 1, 1, true, 1, 5, 1.85f},
  };
  // Each level's terms stored as usual, and past the caches.
  for (const bool stream : {false, true}) {
    const StreamStoresAbove streaming(stream ? 0 : NVariationalLevel::streamStoreBytes());
    for (NCpu::Path path : supportedCpuPaths()) {
      NCpu::ForcePath force(path);
      uint32_t seed = 1;
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << cpuPathName(path) << (stream ? ", stream stores, " : ", ") << c.w << " x "
                                        << c.h);
        seed++;
        CTensor<float> a = textured(c.w, c.h, c.channels, 0.0f, 0.0f, seed);
        // One channel more in the second image: only the first image's count.
        CTensor<float> b = textured(c.w, c.h, c.channels + 1, 0.6f, -0.4f, seed + 100);
        CTensor<float> mu, mv, mw;
        matches(c.w, c.h, c.layers, seed, mu, mv, mw);
        CMatrix<float> mask(c.w, c.h);
        for (int i = 0; i < mask.size(); i++) mask[i] = noise(seed, i, 0.0f, 1.0f) < 0.2f ? 0.0f : 1.0f;
        CMatrix<float> confidence(c.w, c.h);
        for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(seed + 7, i, 0.0f, 1.0f);
        CTensor<float> flow(c.w, c.h, 2);
        for (int i = 0; i < flow.size(); i++) flow[i] = noise(seed + 3, i, -1.0f, 1.0f);
        CTensor<float> expected(flow);
        CMatrix<float>* conf = c.confidence ? &confidence : nullptr;
        VariationalReference::level(a, b, mask, mu, mv, mw, expected, conf, 100.0f, 400.0f, 4.0f, 0.5f, c.outer, c.sor,
                                    c.omega, 1.0f);
        Level level;
        levelInput(a, b, mask, mu, mv, mw, conf, level);
        CTensor<float> plain(flow);
        NVariationalLevel::solveLevelPlain(level.in, plain.data(),
                                           {100.0f, 400.0f, 4.0f, 0.5f, c.outer, c.sor, c.omega, 1.0f});
        EXPECT_TRUE(sameBits(plain, expected)) << "plain form";
        COpticFlow::nonlinearIteration(a, b, mask, mu, mv, mw, flow, conf, 100.0f, 400.0f, 4.0f, 0.5f, c.outer, c.sor,
                                       c.omega, 1.0f);
        EXPECT_TRUE(sameBits(flow, plain));
      }
    }
  }
}

TEST(VariationalReference, SmoothnessWeightsMatchPlainLoops) {
  struct Case {
    int w, h;
    bool special;  // infinities and -0 among the flow values
  };
  // Single pixels, rows and columns, widths below, at and past the lanes of
  // every path; the special values reach the derivatives' zero middle tap
  // (0 * inf is NaN) and their mirrored ends.
  const Case cases[] = {{1, 1, false}, {1, 9, false}, {9, 1, false},  {2, 5, false},  {3, 1, false},
                        {5, 3, false}, {7, 5, false}, {10, 8, false}, {16, 3, false}, {19, 17, false},
                        {33, 31, false}, {1, 6, true}, {6, 1, true},  {2, 2, true},   {21, 9, true}};
  const float inf = INFINITY;
  for (NCpu::Path path : supportedCpuPaths()) {
    NCpu::ForcePath force(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << cpuPathName(path) << ", " << c.w << " x " << c.h);
      const int w = c.w, h = c.h;
      CTensor<float> flow(w, h, 2), increment(w, h, 2);
      for (int i = 0; i < flow.size(); i++) {
        flow[i] = noise(5, i, -2.0f, 2.0f);
        increment[i] = noise(6, i, -0.5f, 0.5f);
        if (!c.special) continue;
        const float r = noise(8, i, 0.0f, 1.0f);
        if (r < 0.1f) flow[i] = r < 0.05f ? inf : -inf;
        if (r > 0.8f) flow[i] = increment[i] = -0.0f;
      }
      CMatrix<float> confidence(w, h);
      for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(7, i, 0.0f, 1.0f);
      for (CMatrix<float>* conf : {static_cast<CMatrix<float>*>(nullptr), &confidence}) {
        CMatrix<float> dx(w, h), dy(w, h), rx(w, h), ry(w, h), px(w, h), py(w, h);
        COpticFlow::diffusivity(flow, increment, dx, dy, conf, 0.3f);
        VariationalReference::diffusivity(flow, increment, rx, ry, conf, 0.3f);
        const size_t n = static_cast<size_t>(w) * h;
        NVariationalLevel::smoothnessWeightsPlain(flow.data(), flow.data() + n, increment.data(), increment.data() + n,
                                                  w, h, px.data(), py.data(),
                                                  conf != nullptr ? conf->data() : nullptr, 0.3f);
        EXPECT_EQ(std::memcmp(px.data(), rx.data(), sizeof(float) * px.size()), 0) << "plain form";
        EXPECT_EQ(std::memcmp(py.data(), ry.data(), sizeof(float) * py.size()), 0) << "plain form";
        EXPECT_EQ(std::memcmp(dx.data(), px.data(), sizeof(float) * dx.size()), 0);
        EXPECT_EQ(std::memcmp(dy.data(), py.data(), sizeof(float) * dy.size()), 0);
      }
    }
  }
}

// The warp of the pyramid passes on every path (the wide paths warp a
// vector of a row's pixels at a time, the rest of a row and the other
// paths pixel by pixel) against the plain warp, with flows that move pixels
// onto the bounds of the inside rule and next to them: onto x = -1, just
// outside and just inside it, into (-1, 0), onto -0 and +0, onto w - 2,
// just below w - 1, onto w - 1, just past it and onto w; likewise in y.
TEST(VariationalReference, WarpAtTheBoundsOfTheImageMatchesPlainWarp) {
  // Widths without a vector of any path, with vectors and tails, and single
  // pixels, rows and columns.
  const struct {
    int w, h, channels;
  } cases[] = {{1, 1, 1}, {1, 7, 1}, {7, 1, 2}, {2, 3, 1}, {5, 4, 2}, {16, 9, 1}, {37, 21, 3}, {64, 2, 1}};
  // Steps of 1/1024 keep x + u exact, so that the moved positions are the
  // targets themselves.
  const float step = 1.0f / 1024;
  auto targets = [step](int side) {
    const float s = static_cast<float>(side);
    return std::vector<float>{-1.0f - step, -1.0f,    -1.0f + step, -0.5f,    -0.0f,    0.0f,
                              0.5f,         s - 2.0f, s - 1.0f - step, s - 1.0f, s - 1.0f + step, s};
  };
  for (const auto& c : cases) {
    const int w = c.w, h = c.h;
    const std::vector<float> tx = targets(w), ty = targets(h);
    CTensor<float> flow(w, h, 2);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Every x target beside inside and outside y targets, and the
        // other way round, at every column.
        flow(x, y, 0) = tx[(x + 5 * y) % tx.size()] - static_cast<float>(x);
        flow(x, y, 1) = ty[(7 * x + y) % ty.size()] - static_cast<float>(y);
      }
    const CTensor<float> i1 = textured(w, h, c.channels, 0.0f, 0.0f, 71);
    const CTensor<float> i2 = textured(w, h, c.channels, 0.3f, -0.2f, 72);
    CTensor<float> expected;
    CMatrix<float> expectedMask(w, h, 1.0f);
    VariationalReference::warp(i1, i2, flow, expected, expectedMask);
    std::vector<const float*> firstPlanes;
    std::vector<const float*> secondPlanes;
    for (int k = 0; k < c.channels; k++) {
      firstPlanes.push_back(i1.data() + k * w * h);
      secondPlanes.push_back(i2.data() + k * w * h);
    }
    CTensor<float> plain(w, h, c.channels, -7.0f);
    CMatrix<float> plainMask(w, h, -7.0f);
    NVariationalLevel::warpSecondImagePlain(w, h, firstPlanes, secondPlanes, flow.data(), flow.data() + w * h,
                                            plain.data(), plainMask.data());
    EXPECT_TRUE(sameBits(plain, expected)) << "plain form";
    EXPECT_EQ(std::memcmp(plainMask.data(), expectedMask.data(), sizeof(float) * plainMask.size()), 0) << "plain form";
    for (NCpu::Path path : supportedCpuPaths()) {
      SCOPED_TRACE(testing::Message() << cpuPathName(path) << ", " << w << " x " << h);
      NCpu::ForcePath force(path);
      CTensor<float> warped(w, h, c.channels, -7.0f);
      CMatrix<float> mask(w, h, -7.0f);
      NVariationalLevel::warpSecondImage(w, h, firstPlanes, secondPlanes, flow.data(), warped.data(), mask.data());
      EXPECT_TRUE(sameBits(warped, plain));
      EXPECT_EQ(std::memcmp(mask.data(), plainMask.data(), sizeof(float) * mask.size()), 0);
    }
  }
}

TEST(VariationalReference, DriverMatchesPlainPyramid) {
  struct Case {
    int w, h, channels, layers;
    float sigma, shiftX, shiftY;
    bool confidence;
    float pullU, pullV;  // nonzero: a match of this displacement at every pixel
  };
  // 16 x 16: one pass at full size; 100 x 10: level 0 and the warped extra
  // passes; 17 x 23 and 41 x 33: whole pyramids with skipped levels; a
  // shift of several pixels leaves the image along the borders. Frames one
  // or two pixels wide or high, with matches pulling the moved positions
  // into (-1, 0): such a position truncates to 0, and on a side of one
  // pixel the sample after it does not exist.
  const Case cases[] = {
      {16, 16, 1, 1, 0.0f, 0.5f, -0.3f, false, 0.0f, 0.0f}, {100, 10, 2, 1, 0.0f, 1.5f, 0.4f, true, 0.0f, 0.0f},
      {17, 23, 3, 2, 0.8f, -0.7f, 0.9f, true, 0.0f, 0.0f},  {41, 33, 3, 1, 0.0f, 3.5f, -2.5f, false, 0.0f, 0.0f},
      {26, 21, 1, 1, 1.2f, 0.3f, 0.2f, false, 0.0f, 0.0f},  {1, 40, 2, 1, 0.0f, 0.0f, 0.3f, false, -0.5f, 0.0f},
      {40, 1, 1, 1, 0.0f, 0.3f, 0.0f, true, 0.0f, -0.5f},   {2, 30, 1, 1, 0.0f, 0.0f, 0.2f, false, -0.5f, -0.25f},
      {30, 2, 3, 1, 0.0f, 0.2f, 0.0f, false, -0.25f, -0.5f},
  };
  for (const Case& c : cases) {
    const uint32_t seed = static_cast<uint32_t>(41 + (&c - cases));
    const CTensor<float> a = textured(c.w, c.h, c.channels, 0.0f, 0.0f, seed);
    const CTensor<float> b = textured(c.w, c.h, c.channels, c.shiftX, c.shiftY, seed + 100);
    CTensor<float> mu, mv, mw;
    matches(c.w, c.h, c.layers, seed, mu, mv, mw);
    if (c.pullU != 0.0f || c.pullV != 0.0f) {
      mu.fill(c.pullU);
      mv.fill(c.pullV);
      mw.fill(1.0f);
    }
    CMatrix<float> confidence(c.w, c.h);
    for (int i = 0; i < confidence.size(); i++) confidence[i] = noise(seed + 7, i, 0.0f, 1.0f);
    CMatrix<float>* conf = c.confidence ? &confidence : nullptr;
    CTensor<float> expected;
    VariationalReference::driver(a, b, expected, mu, mv, mw, conf, c.sigma, 100.0f, 400.0f, 5.0f, 0.4f, 0.95f, 3, 5, 1.85f, 1.0f);
    for (NCpu::Path path : supportedCpuPaths()) {
      SCOPED_TRACE(testing::Message() << cpuPathName(path) << ", " << c.w << " x " << c.h);
      NCpu::ForcePath force(path);
      CTensor<float> flow(2, 2, 1, 5.0f);
      COpticFlow::warpingGeometric(a, b, flow, mu, mv, mw, conf, c.sigma, 100.0f, 400.0f, 5.0f, 0.4f, 0.95f, 3, 5,
                                   1.85f, 1.0f);
      EXPECT_TRUE(sameBits(flow, expected));
    }
  }
}

}  // namespace variational_reference_test
