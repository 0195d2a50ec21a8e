// Paths for the files a test writes. They are unique per test and process,
// so that ctest can run the tests of one program in parallel.
#ifndef TESTS_TESTPATHS_H
#define TESTS_TESTPATHS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

inline std::string uniqueTestPath(const std::string& stem) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = stem + "_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid());
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised test names
  return ::testing::TempDir() + name;
}

#endif
