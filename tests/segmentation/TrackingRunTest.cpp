// Runs of the program on a small clip whose flow files are present.
#include "segmentation/StartUp.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tracking_run_test {

const int kWidth = 40;
const int kHeight = 32;
const int kFrames = 3;

// A clip of three frames moving one pixel right per frame, with its list
// "clip.zsq" and the flow files of both pairs in MulticutResults/qarn/.
class TrackingRunTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(kFrames, kWidth, kHeight, [](int x, int y, int c, int t) { return hashNoise(x - t, y, c); });
    std::filesystem::create_directories(mResults);
    for (int k = 0; k + 1 < kFrames; k++) {
      writeFlow(flowFile("ForwardFlow%03d.flo", k), kWidth, kHeight, constantFlow(1.0f, 0.0f));
      writeFlow(flowFile("BackwardFlow%03d.flo", k), kWidth, kHeight, constantFlow(-1.0f, 0.0f));
    }
  }
};

// The number N of the line "Compute clustering for N tracks", or -1.
long clusteringCount(const std::vector<std::string>& log, size_t& at) {
  const std::string prefix = "Compute clustering for ", suffix = " tracks";
  for (at = 0; at < log.size(); at++) {
    const std::string& line = log[at];
    if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
      return std::stol(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
  }
  return -1;
}

TEST_F(TrackingRunTest, StoredFlowGivesTrajectories) {
  const std::string forward0 = readFile(mResults + "ForwardFlow000.flo");
  ASSERT_EQ(runClip(), 0) << mErr;
  const std::vector<std::string> log = statusLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "Tracks are being computed...");
  size_t at = 0;
  const long count = clusteringCount(log, at);
  EXPECT_GT(count, 10);
  // Both pairs' flow was read, none computed: between the two lines only
  // that the files, made by hand, have no record.
  ASSERT_EQ(at, 3u);
  EXPECT_EQ(log[1], "Flow files ForwardFlow000.flo and BackwardFlow000.flo taken without a record");
  EXPECT_EQ(log[2], "Flow files ForwardFlow001.flo and BackwardFlow001.flo taken without a record");
  for (const std::string& line : log) EXPECT_EQ(line.find("Compute optical flow"), std::string::npos) << line;
  EXPECT_EQ(readFile(mResults + "ForwardFlow000.flo"), forward0);
}

// A valid cache replaces the tracking; a malformed one is reported in the
// status log and the frames are tracked instead.
TEST_F(TrackingRunTest, TrajectoryCacheIsLoadedOrIgnored) {
  const std::string cache = mResults + "clipTracks_000_003_04.txt";
  std::string neighbours;
  for (int j = 0; j < 12; j++) neighbours += "-1 1e+09 1e+09 ";
  const std::string record = "12 20\n2\n13 20 0\n14 20 0\n-1 0 8 0\n0\n\n12\n" + neighbours;
  std::ofstream(cache.c_str()) << "2\n" << record << record;
  ASSERT_EQ(runClip(), 0) << mErr;
  std::vector<std::string> log = statusLog();
  size_t at = 0;
  EXPECT_EQ(clusteringCount(log, at), 2);
  EXPECT_EQ(at, 0u);

  // One position beyond the run of three frames.
  std::ofstream(cache.c_str()) << "1\n12 20\n3\n13 20 0\n14 20 0\n15 20 0\n-1 0 8 0\n0\n\n12\n" << neighbours;
  ASSERT_EQ(runClip(), 0) << mErr;
  log = statusLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Ignoring trajectory cache " + cache + ": record 0: frames outside the run");
  EXPECT_EQ(log[1], "Tracks are being computed...");
  EXPECT_GT(clusteringCount(log, at), 10);
  // After the two lines of the flow files without a record.
  EXPECT_EQ(at, 4u);
}

}  // namespace tracking_run_test
