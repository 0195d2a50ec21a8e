// Resampling members of CMatrix<float> and CTensor<float>.
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/Resample.h"
#include "tests/SameBits.h"
#include "tests/numeric/NumericTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace resample_test {

// Tags which resampling member apply calls; its integer value is what the scoped traces print to
// name a failing case.
enum class Op { Down, Up, Bilinear };

// Resizes m in place to nx by ny with the member chosen by op; exactly one of the three branches
// runs for each Op value.
void apply(CMatrix<float>& m, Op op, int nx, int ny) {
  if (op == Op::Down) m.downsample(nx, ny);
  if (op == Op::Up) m.upsample(nx, ny);
  if (op == Op::Bilinear) m.upsampleBilinear(nx, ny);
}

// One line resampled as a row and as a column: the same values both ways.
TEST(Resample, HandWorkedLines) {
  // One hand-worked line: the input samples, the target length n and the n expected outputs.
  struct Case {
    Op op;
    std::vector<float> in;
    int n;
    std::vector<float> out;
  };
  const float a = 3.0f, b = 11.0f;
  // The Down and Up rows fit area weighting, where output i covers source [i*len/n, (i+1)*len/n):
  // {3, 6, 9} to 2 gives (3 + 0.5*6)/1.5 = 4 and (0.5*6 + 9)/1.5 = 8. The Bilinear rows fit u = (i
  // + 0.5)*len/n - 0.5, clamped at both ends: {0, 10, 20} to 5 has u = 0.4, 1.0, 1.6 for i = 1..3,
  // so 4, 10, 16.
  std::vector<Case> cases = {
      {Op::Down, {2, 6, 4, 8}, 2, {4, 6}},
      {Op::Down, {3, 6, 9}, 2, {(3 + 3) / 1.5f, (3 + 9) / 1.5f}},
      {Op::Down, {1, 2, 3, 4, 5}, 2, {1.8f, 4.2f}},
      {Op::Down, {1, 2, 3, 4, 5}, 1, {3}},
      {Op::Up, {a, b}, 3, {a, (a + b) / 2, b}},
      {Op::Up, {a, b}, 4, {a, a, b, b}},
      {Op::Up, {a}, 3, {a, a, a}},
      {Op::Up, {6, 12, 18}, 6, {6, 6, 12, 12, 18, 18}},
      {Op::Bilinear, {a, b}, 4, {a, 0.75f * a + 0.25f * b, 0.25f * a + 0.75f * b, b}},
      {Op::Bilinear, {0, 10, 20}, 5, {0, 4, 10, 16, 20}},
      {Op::Bilinear, {2, 6, 4, 8}, 2, {4, 6}},  // the resize also shrinks
      {Op::Bilinear, {a}, 3, {a, a, a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << ": " << c.in.size() << " -> " << c.n);
    int n = static_cast<int>(c.in.size());
    // The same samples as a single row and as a single column, so each case checks both axes.
    CMatrix<float> r = row(c.in), col = column(c.in);
    // The row is resized along x only and the column along y only; the other extent must stay 1.
    apply(r, c.op, c.n, 1);
    apply(col, c.op, 1, c.n);
    ASSERT_EQ(r.xSize(), c.n);
    ASSERT_EQ(r.ySize(), 1);
    ASSERT_EQ(col.xSize(), 1);
    ASSERT_EQ(col.ySize(), c.n);
    for (int i = 0; i < c.n; i++) {
      EXPECT_NEAR(r[i], c.out[i], 1e-5f * 20) << i;
      // Exact equality: the y pass must give the x pass's bits, not just close values.
      EXPECT_EQ(col[i], r[i]) << i;
    }
    (void)n;
  }
}

TEST(Resample, TwoDimensionalBlocks) {
  // 4 x 4 to 2 x 2: the mean of each 2 x 2 block.
  CMatrix<float> m(4, 4);
  // Squares make every 2 x 2 block's mean different.
  for (int i = 0; i < 16; i++) m[i] = static_cast<float>(i * i);
  CMatrix<float> down(m);
  down.downsample(2, 2);
  ASSERT_EQ(down.xSize(), 2);
  ASSERT_EQ(down.ySize(), 2);
  for (int by = 0; by < 2; by++)
    for (int bx = 0; bx < 2; bx++) {
      float mean = (m(2 * bx, 2 * by) + m(2 * bx + 1, 2 * by) + m(2 * bx, 2 * by + 1) + m(2 * bx + 1, 2 * by + 1)) / 4;
      EXPECT_FLOAT_EQ(down(bx, by), mean);
    }
  // And back up: every block takes its mean.
  CMatrix<float> up(down);
  up.upsample(4, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(up(x, y), down(x / 2, y / 2));
  // Bilinear on a 2 x 2 grid is the product of the two line weights.
  CMatrix<float> corners(2, 2);
  corners(0, 0) = 1;
  corners(1, 0) = 5;
  corners(0, 1) = 9;
  corners(1, 1) = 33;
  corners.upsampleBilinear(4, 4);
  // Blend weights for 2 to 4: u = -0.25 clamps to 0, then 0.25, 0.75, and u = 1.25 reads sample 1
  // on both taps, which acts as weight 1.
  const float w[4] = {0.0f, 0.25f, 0.75f, 1.0f};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      float top = 1 * (1 - w[x]) + 5 * w[x];
      float bottom = 9 * (1 - w[x]) + 33 * w[x];
      // For (1, 1): top = 0.75*1 + 0.25*5 = 2, bottom = 0.75*9 + 0.25*33 = 15, and the result is
      // 0.75*2 + 0.25*15 = 5.25.
      EXPECT_FLOAT_EQ(corners(x, y), top * (1 - w[y]) + bottom * w[y]) << x << "," << y;
    }
}

TEST(Resample, SameSizeAndConstants) {
  CMatrix<float> m = randomMatrix(7, 5, 2, 0.0f, 255.0f);
  for (Op op : {Op::Down, Op::Up, Op::Bilinear}) {
    CMatrix<float> same(m);
    // Asking for the current size must leave every value bit-identical, for all three members.
    apply(same, op, 7, 5);
    for (int i = 0; i < m.size(); i++) ASSERT_EQ(same[i], m[i]) << static_cast<int>(op);
  }
  struct Case {
    Op op;
    int nx, ny;
  };
  // The reductions include sizes that do not divide 7 x 5, and one reduces to 1 x 1. A constant
  // surviving to 1e-4 shows that each output's weights sum to one.
  for (Case c : {Case{Op::Down, 3, 2}, Case{Op::Down, 7, 1}, Case{Op::Down, 1, 1}, Case{Op::Up, 16, 13},
                 Case{Op::Up, 8, 5}, Case{Op::Bilinear, 19, 11}, Case{Op::Bilinear, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " " << c.nx << "x" << c.ny);
    CMatrix<float> k(7, 5, 42.5f);
    apply(k, c.op, c.nx, c.ny);
    ASSERT_EQ(k.xSize(), c.nx);
    ASSERT_EQ(k.ySize(), c.ny);
    for (int i = 0; i < k.size(); i++) ASSERT_NEAR(k[i], 42.5f, 1e-4) << i;
  }
}

// The area reduction keeps the mean of the whole array when the new sizes
// divide the old ones.
TEST(Resample, AreaReductionKeepsTheMean) {
  // 12 x 9 to 4 x 3 averages exact 3 x 3 blocks, so the mean of the block means equals the overall
  // mean; both sums are taken in double.
  CMatrix<float> m = randomMatrix(12, 9, 4, 0.0f, 255.0f);
  double mean = 0.0;
  for (int i = 0; i < m.size(); i++) mean += m[i];
  mean /= m.size();
  m.downsample(4, 3);
  double after = 0.0;
  for (int i = 0; i < m.size(); i++) after += m[i];
  EXPECT_NEAR(after / m.size(), mean, 1e-3);
}

TEST(Resample, WeightedReduction) {
  // 4 -> 2: source x lands on x / 2 and spreads bilinearly.
  CMatrix<float> m = row({4, 8, 16, 32});
  CMatrix<float> w = row({1, 3, 2, 5});
  CMatrix<float> r(m);
  // The weights are read from the source grid: output cell = sum(weight * bilinear share * sample)
  // / sum(weight * bilinear share).
  r.downsample(2, 1, w);
  ASSERT_EQ(r.xSize(), 2);
  // Source 0 lands on 0 and source 1 on 0.5: (4 + 12) / 2.5 = 6.4.
  EXPECT_FLOAT_EQ(r[0], (1 * 4 + 0.5f * 3 * 8) / (1 + 0.5f * 3));
  // Source 3 lands on 1.5, so only half of it reaches cell 1; the other half falls past the last
  // cell: 124 / 6.
  EXPECT_FLOAT_EQ(r[1], (0.5f * 3 * 8 + 2 * 16 + 0.5f * 5 * 32) / (0.5f * 3 + 2 + 0.5f * 5));

  // Every weight 0: zeros.
  CMatrix<float> zeros(m);
  // With every weight zero the result is 0 rather than 0/0.
  zeros.downsample(2, 1, CMatrix<float>(4, 1, 0.0f));
  EXPECT_EQ(zeros[0], 0.0f);
  EXPECT_EQ(zeros[1], 0.0f);

  // Same size: positive weights keep their samples; zero, negative and NaN
  // weights are skipped.
  CMatrix<float> same = row({4, 8, 16, 32, 64});
  CMatrix<float> mixed = row({2, 0, -1, std::numeric_limits<float>::quiet_NaN(), 0.5f});
  // At the same size each sample has its own cell, and the weight 0.5 returns 64 unchanged.
  same.downsample(5, 1, mixed);
  EXPECT_FLOAT_EQ(same[0], 4.0f);
  EXPECT_EQ(same[1], 0.0f);
  EXPECT_EQ(same[2], 0.0f);
  EXPECT_EQ(same[3], 0.0f);
  EXPECT_FLOAT_EQ(same[4], 64.0f);

  // Two dimensions: 2 x 2 -> 1 x 1 puts everything in the one corner cell
  // with the weights (1 - fx)(1 - fy) of coordinates 0 and 0.5.
  CMatrix<float> sq(2, 2);
  sq(0, 0) = 10;
  sq(1, 0) = 20;
  sq(0, 1) = 30;
  sq(1, 1) = 40;
  // The cell weights are 1, 0.5, 0.5 and 0.25, which sum to 2.25: 45 / 2.25 = 20.
  sq.downsample(1, 1, CMatrix<float>(2, 2, 1.0f));
  EXPECT_FLOAT_EQ(sq[0], (10 + 0.5f * 20 + 0.5f * 30 + 0.25f * 40) / 2.25f);
}

TEST(Resample, TensorFormsWorkChannelByChannel) {
  CTensor<float> t(9, 7, 3);
  CTensor<float> weights(9, 7, 3);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  for (int i = 0; i < t.size(); i++) {
    t[i] = value(rng);
    // The weights lie in [-60, 195], so about a quarter of them are negative.
    weights[i] = value(rng) - 60.0f;
  }
  CMatrix<float> w0(9, 7);
  // w0 is channel 0 of weights; kind 1 applies this one matrix to every channel.
  weights.getMatrix(w0, 0);
  struct Case {
    int kind, nx, ny;
  };
  // Kind 0 is the area reduction, 1 the tensor form with shared matrix weights, 2 the form with
  // per-channel weights, and 3 the bilinear resize, both enlarging and shrinking.
  for (Case c : {Case{0, 4, 3}, Case{1, 5, 4}, Case{2, 5, 4}, Case{3, 20, 15}, Case{3, 4, 2}}) {
    SCOPED_TRACE(c.kind);
    CTensor<float> r(t);
    if (c.kind == 0) r.downsample(c.nx, c.ny);
    if (c.kind == 1) r.downsample(c.nx, c.ny, w0);
    if (c.kind == 2) r.downsample(c.nx, c.ny, weights);
    if (c.kind == 3) r.upsampleBilinear(c.nx, c.ny);
    ASSERT_EQ(r.xSize(), c.nx);
    ASSERT_EQ(r.ySize(), c.ny);
    ASSERT_EQ(r.zSize(), 3);
    for (int z = 0; z < 3; z++) {
      CMatrix<float> channel(9, 7), wz(9, 7);
      t.getMatrix(channel, z);
      weights.getMatrix(wz, z);
      if (c.kind == 0) channel.downsample(c.nx, c.ny);
      if (c.kind == 1) channel.downsample(c.nx, c.ny, w0);
      if (c.kind == 2) channel.downsample(c.nx, c.ny, wz);
      if (c.kind == 3) channel.upsampleBilinear(c.nx, c.ny);
      for (int y = 0; y < c.ny; y++)
        for (int x = 0; x < c.nx; x++) ASSERT_EQ(r(x, y, z), channel(x, y)) << x << "," << y << "," << z;
    }
  }
}

// The bilinear resize written out with its precision: coordinates in double
// rounded to float, each blend in double with the second product in float.
TEST(Resample, BilinearPrecisionBitForBit) {
  CMatrix<float> m = randomMatrix(11, 7, 6, 0.0f, 255.0f);
  struct Size {
    int nx, ny;
  };
  // The sizes include the identity 11 x 7, a 1 x 1 target, and 33 x 2, which enlarges x while it
  // shrinks y.
  for (Size s : {Size{29, 13}, Size{6, 5}, Size{11, 7}, Size{1, 1}, Size{33, 2}}) {
    SCOPED_TRACE(testing::Message() << s.nx << "x" << s.ny);
    CMatrix<float> r(m);
    r.upsampleBilinear(s.nx, s.ny);
    float sx = 11.0f / static_cast<float>(s.nx), sy = 7.0f / static_cast<float>(s.ny);
    // Returns the two taps and the fraction for output index i. u is formed in double and rounded
    // to float. Negative u clamps to tap 0 with f = 0; otherwise u is truncated, and the upper tap
    // is clamped to the last sample.
    auto axis = [](int i, float scale, int size, int& low, int& high, float& f) {
      float u = static_cast<float>((i + 0.5) * scale - 0.5);
      if (u < 0) {
        low = 0;
        // For a one-sample axis both taps are 0.
        high = std::min(1, size - 1);
        f = 0;
        return;
      }
      low = static_cast<int>(u);
      f = u - low;
      high = std::min(low + 1, size - 1);
    };
    for (int j = 0; j < s.ny; j++)
      for (int i = 0; i < s.nx; i++) {
        int x0, x1, y0, y1;
        float f, g;
        axis(i, sx, 11, x0, x1, f);
        axis(j, sy, 7, y0, y1, g);
        // m(x0, y0) * (1.0 - f) is formed in double, while m(x1, y0) * f is a float product that
        // is then widened; this is the stated precision.
        float top = static_cast<float>(m(x0, y0) * (1.0 - f) + m(x1, y0) * f);
        float bottom = static_cast<float>(m(x0, y1) * (1.0 - f) + m(x1, y1) * f);
        float expected = static_cast<float>(top * (1.0 - g) + bottom * g);
        ASSERT_EQ(r(i, j), expected) << i << "," << j;
      }
  }
}

// The forms on planes held elsewhere, which a pyramid's buffers kept from
// level to level use: the bits of the matrix members, written within the
// new extents only, and the same requests refused before anything is
// written.
TEST(Resample, PlaneFormsGiveTheMatrixMembersBits) {
  const CMatrix<float> m = randomMatrix(13, 9, 21, -40.0f, 255.0f);
  const CMatrix<float> second = randomMatrix(13, 9, 22, 0.0f, 9.0f);
  CMatrix<float> weights = randomMatrix(13, 9, 23, -1.0f, 3.0f);
  struct Case {
    Op op;  // Down: the area reduction, Up: the weighted one, Bilinear: the resize
    int nx, ny;
  };
  for (Case c : {Case{Op::Down, 5, 4}, Case{Op::Down, 13, 2}, Case{Op::Down, 13, 9}, Case{Op::Up, 6, 5},
                 Case{Op::Up, 13, 9}, Case{Op::Bilinear, 29, 11}, Case{Op::Bilinear, 4, 3}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " " << c.nx << "x" << c.ny);
    // The number of cells in one output plane.
    const size_t n = static_cast<size_t>(c.nx) * c.ny;
    // Room for two planes and a guard after them that must stay untouched.
    std::vector<float> planes(2 * n + 8, -3.0f);
    NResample::Workspace workspace;
    CMatrix<float> expected(m), expectedSecond(second);
    if (c.op == Op::Down) {
      // The area reduction on raw planes reads a 13 x 9 source and writes nx by ny.
      NResample::downsample(m.data(), 13, 9, planes.data(), c.nx, c.ny, workspace);
      expected.downsample(c.nx, c.ny);
    } else if (c.op == Op::Up) {
      const float* sources[] = {m.data(), second.data()};
      float* const dests[] = {planes.data(), planes.data() + n};
      // Two sources and two destinations share one weight plane, and each result must match the
      // matrix member given the same weights.
      NResample::downsample(sources, dests, 2, weights.data(), 13, 9, c.nx, c.ny, workspace);
      expected.downsample(c.nx, c.ny, weights);
      expectedSecond.downsample(c.nx, c.ny, weights);
      EXPECT_TRUE(sameBits(planes.data() + n, expectedSecond.data(), n));
    } else {
      NResample::upsampleBilinear(m.data(), 13, 9, planes.data(), c.nx, c.ny);
      expected.upsampleBilinear(c.nx, c.ny);
    }
    EXPECT_TRUE(sameBits(planes.data(), expected.data(), n));
    // The check starts after the last written plane: at 2n for the weighted form and at n
    // otherwise, so the unused second plane is also checked.
    for (size_t i = (c.op == Op::Up ? 2 : 1) * n; i < planes.size(); i++) ASSERT_EQ(planes[i], -3.0f) << i;
  }

  std::vector<float> room(4, -3.0f);
  NResample::Workspace workspace;
  // 14 exceeds the source width of 13, 10 exceeds the height of 9, and the third request has a
  // source of zero width.
  EXPECT_THROW(NResample::downsample(m.data(), 13, 9, room.data(), 14, 1, workspace), std::invalid_argument);
  EXPECT_THROW(NResample::downsample(m.data(), 13, 9, room.data(), 1, 10, workspace), std::invalid_argument);
  EXPECT_THROW(NResample::upsampleBilinear(m.data(), 0, 9, room.data(), 2, 2), std::invalid_argument);
  for (float v : room) EXPECT_EQ(v, -3.0f);
}

// Refused requests leave the array as it was.
TEST(Resample, RefusedRequests) {
  CMatrix<float> m = randomMatrix(4, 3, 1, 0.0f, 255.0f);
  CMatrix<float> copy(m);
  auto unchanged = [&](const CMatrix<float>& a) {
    ASSERT_EQ(a.xSize(), 4);
    ASSERT_EQ(a.ySize(), 3);
    for (int i = 0; i < a.size(); i++) ASSERT_EQ(a[i], copy[i]);
  };
  // downsample refuses to enlarge either axis, and upsample refuses to shrink either axis; (4, 4)
  // and (4, 2) change only y.
  EXPECT_THROW(m.downsample(5, 3), std::invalid_argument);
  EXPECT_THROW(m.downsample(4, 4), std::invalid_argument);
  EXPECT_THROW(m.upsample(3, 3), std::invalid_argument);
  EXPECT_THROW(m.upsample(4, 2), std::invalid_argument);
  unchanged(m);

  // The expected text shows the exception writing its sizes to stderr.
  testing::internal::CaptureStderr();
  EXPECT_THROW(m.downsample(2, 2, CMatrix<float>(3, 3, 1.0f)), ETensorIncompatibleSize);
  // In the matrix form the weight extent comes first, as in 3:4.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 3:4, y = 3:3\n");
  unchanged(m);

  CTensor<float> t(4, 3, 2, 1.0f);
  testing::internal::CaptureStderr();
  EXPECT_THROW(t.downsample(2, 2, CTensor<float>(5, 3, 2, 1.0f)), ETensorIncompatibleSize);
  // In the tensor form the weight extent comes second, as in 4:5.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception ETensorIncompatibleSize: x = 4:5, y = 3:3\n");
  // A channel-count mismatch raises std::invalid_argument instead, with no stderr check.
  EXPECT_THROW(t.downsample(2, 2, CTensor<float>(4, 3, 1, 1.0f)), std::invalid_argument);
  EXPECT_EQ(t.xSize(), 4);
  EXPECT_EQ(t.ySize(), 3);
  EXPECT_EQ(t.zSize(), 2);
  // The tensor's last element still holds its fill value.
  EXPECT_EQ(t(3, 2, 1), 1.0f);
}

}  // namespace resample_test
