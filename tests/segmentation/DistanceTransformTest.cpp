/*
 * Checks the squared distance transforms: dt, whose d[q] is the minimum over p of f[p] + (q -
 * p)^2, and euclideanDistanceTransform, which turns each matrix entry into the squared distance to
 * the nearest zero entry. Both are tested on hand-worked lines, edge cases and a brute-force
 * search.
 */
#include "segmentation/DistanceTransform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace distance_transform_test {

// Copies the values into a CVector of the same length, the form dt takes.
CVector<float> vectorOf(const std::vector<float>& values) {
  CVector<float> v(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); i++) v[static_cast<int>(i)] = values[i];
  return v;
}

TEST(DistanceTransformTest, LineCases) {
  const float inf = 1e20f;
  struct Case {
    std::vector<float> f, expected;
  };
  // In the fifth case, q = 2 chooses among 0+4, 10+1, 10 and 0.5+1, giving 1.5. In the all-inf
  // case, adding 1 or 4 to 1e20 is lost to float rounding.
  const std::vector<Case> cases = {
      {{0, inf, inf, inf}, {0, 1, 4, 9}},
      {{inf, 0, inf, inf, 0}, {1, 0, 1, 1, 0}},
      {{7.5f}, {7.5f}},
      {{5, 0, 5}, {1, 0, 1}},
      {{0, 10, 10, 0.5f}, {0, 1, 1.5f, 0.5f}},
      {{inf, inf, inf}, {inf, inf, inf}},
  };
  for (const Case& c : cases) {
    CVector<float> f = vectorOf(c.f);
    CVector<float> d(2);  // dt must resize it
    // The length argument, not the starting size of d, sets the output length.
    dt(f, d, f.size());
    ASSERT_EQ(d.size(), static_cast<int>(c.expected.size()));
    for (int i = 0; i < d.size(); i++) EXPECT_EQ(d[i], c.expected[i]) << "case of size " << f.size() << ", q = " << i;
  }
}

TEST(DistanceTransformTest, EmptyLineGivesEmptyOutput) {
  CVector<float> f(3), d(5);
  f.fill(0);
  // Length 0 must shrink d from five entries to none, whatever f holds.
  dt(f, d, 0);
  EXPECT_EQ(d.size(), 0);
}

TEST(DistanceTransformTest, SinglePointGivesSquaredDistance) {
  CMatrix<float> m(5, 4, 1e20f);
  m(2, 1) = 0;
  euclideanDistanceTransform(m);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(m(x, y), static_cast<float>((x - 2) * (x - 2) + (y - 1) * (y - 1)));
  // m(x, y) takes the column first, so corner (4, 3) lies 2^2 + 2^2 = 8 from the zero at (2, 1).
  EXPECT_EQ(m(4, 3), 8.0f);
  EXPECT_EQ(m(4, 0), 5.0f);
}

TEST(DistanceTransformTest, NothingMarkedStaysLarge) {
  CMatrix<float> m(6, 3, 1e20f);
  euclideanDistanceTransform(m);
  for (int i = 0; i < m.size(); i++) EXPECT_EQ(m[i], 1e20f);
}

// Random masks of many shapes, including single rows and columns, against
// the minimum over all marked points.
TEST(DistanceTransformTest, MatchesBruteForceOnRandomMasks) {
  std::mt19937 random(12345);
  for (int trial = 0; trial < 300; trial++) {
    const int width = 1 + static_cast<int>(random() % 13);
    const int height = 1 + static_cast<int>(random() % 11);
    // A trial can mark no point. Then every expected value stays 1e20.
    const unsigned density = 1 + random() % 40;  // percent of marked points
    CMatrix<float> m(width, height, 1e20f);
    for (int i = 0; i < m.size(); i++)
      if (random() % 100 < density) m[i] = 0;
    // The brute force checks every point against every marked point, which is cheap at 13 by 11 at
    // most.
    CMatrix<float> expected(width, height, 1e20f);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        for (int py = 0; py < height; py++)
          for (int px = 0; px < width; px++)
            if (m(px, py) == 0) {
              float d = static_cast<float>((x - px) * (x - px) + (y - py) * (y - py));
              if (d < expected(x, y)) expected(x, y) = d;
            }
    euclideanDistanceTransform(m);
    for (int i = 0; i < m.size(); i++)
      ASSERT_EQ(m[i], expected[i]) << "trial " << trial << " (" << width << " x " << height << "), element " << i;
  }
}

}  // namespace distance_transform_test
