// Paths for the files a test writes. They are unique per test and process,
// so that ctest can run the tests of one program in parallel.
#ifndef TESTS_TESTPATHS_H
#define TESTS_TESTPATHS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

inline std::string uniqueTestPath(const std::string& stem) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = stem + "_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid());
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised test names
  return ::testing::TempDir() + name;
}

// An empty directory at uniqueTestPath(stem), made anew: whatever an earlier
// run of the same test left there is gone.
inline std::filesystem::path freshTestDirectory(const std::string& stem) {
  const std::filesystem::path dir = uniqueTestPath(stem);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

#endif
