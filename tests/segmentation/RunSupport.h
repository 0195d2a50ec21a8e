// Fixtures of the tests that run the pipeline's steps or the whole program
// on files of their own.
#ifndef TESTS_SEGMENTATION_RUNSUPPORT_H
#define TESTS_SEGMENTATION_RUNSUPPORT_H

#include "segmentation/Globals.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The status log mStatus open on a file of this test's own; the deriving
// fixture sets the other globals of its run.
class StatusLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    mLogPath = uniqueTestPath("Status.txt");
    mStatus.close();
    mStatus.clear();
    openStatusLog();
    ASSERT_TRUE(mStatus.is_open());
  }
  void TearDown() override {
    if (mStatus.is_open()) mStatus.close();
    std::filesystem::remove(mLogPath);
  }

  // Opens the log anew, empty, unless it is open.
  void openStatusLog() {
    if (!mStatus.is_open()) mStatus.open(mLogPath.string().c_str());
  }

  // Everything logged since the log was opened; closes it.
  std::string statusText() {
    mStatus.close();
    return readFile(mLogPath);
  }

  std::filesystem::path mLogPath;
};

#endif
