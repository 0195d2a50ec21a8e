/*
 * Builds per-test temporary paths from gtest's current test info and the process id.
 * freshTestDirectory relies on that uniqueness before it deletes anything.
 */
#include "tests/TestPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

std::string uniqueTestPath(const std::string& stem) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Stem "out", suite S, test T, pid 42 give "out_S_T_42".
  std::string name = stem + "_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid());
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised test names
  return ::testing::TempDir() + name;
}

std::filesystem::path freshTestDirectory(const std::string& stem) {
  const std::filesystem::path dir = uniqueTestPath(stem);
  // Clears leftovers first; a missing path is not an error.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
