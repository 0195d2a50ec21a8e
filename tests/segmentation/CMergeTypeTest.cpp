// The ordering of CMergeType: ascending by the float in its third 4-byte
// field, whatever the first two hold.
#include "segmentation/CMergeType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace c_merge_type_test {

TEST(CMergeTypeTest, OrderedByTheThirdFieldAscending) {
  static_assert(std::is_standard_layout<CMergeType>::value, "a plain record");
  static_assert(sizeof(CMergeType) == 12, "three 4-byte fields");
  static_assert(offsetof(CMergeType, mValue) == 8, "the value is the third field");

  struct Case {
    CMergeType a, b;
    bool aLess, bLess;
  };
  const Case cases[] = {
      {{9, 9, 1.0f}, {0, 0, 2.0f}, true, false},     // the indices do not count
      {{0, 1, -3.5f}, {0, 1, -3.0f}, true, false},
      {{1, 2, 0.5f}, {7, 3, 0.5f}, false, false},    // equal values: neither is less
      {{0, 0, 0.0f}, {5, 5, -0.0f}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.aLess) << c.a.mValue << " < " << c.b.mValue;
    EXPECT_EQ(c.b < c.a, c.bLess) << c.b.mValue << " < " << c.a.mValue;
  }

  std::vector<CMergeType> records = {{0, 5, 3.0f}, {1, 4, -1.0f}, {2, 3, 2.5f}, {3, 2, 0.0f}, {4, 1, 2.5f}};
  std::stable_sort(records.begin(), records.end());
  std::vector<float> values;
  std::vector<int> firsts;
  for (const CMergeType& r : records) {
    values.push_back(r.mValue);
    firsts.push_back(r.mFirst);
  }
  EXPECT_EQ(values, (std::vector<float>{-1.0f, 0.0f, 2.5f, 2.5f, 3.0f}));
  EXPECT_EQ(firsts, (std::vector<int>{1, 3, 2, 4, 0}));
}

}  // namespace c_merge_type_test
