// Runs of the program on a small clip whose flow files are present.
#include "flow/COpticFlow.h"
#include "segmentation/StartUp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kWidth = 40;
const int kHeight = 32;
const int kFrames = 3;

unsigned char texture(int x, int y, int c) {
  unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
               static_cast<unsigned>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<unsigned char>(h & 255);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// A clip of three frames moving one pixel right per frame, with its list
// "clip.zsq" and the flow files of both pairs in MulticutResults/qarn/.
class TrackingRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    mDir = ::testing::TempDir() + "TrackingRunTest_" + info->name() + "/";
    std::system(("rm -rf '" + mDir + "'").c_str());
    mkdir(mDir.c_str(), 0755);
    std::ofstream list((mDir + "clip.zsq").c_str());
    list << kFrames << " 0\n";
    for (int t = 0; t < kFrames; t++) {
      const std::string name = "frame" + std::to_string(t) + ".ppm";
      list << name << "\n";
      std::ofstream out((mDir + name).c_str(), std::ios::binary);
      out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
          for (int c = 0; c < 3; c++) out.put(static_cast<char>(texture(x - t, y, c)));
    }
    mResults = mDir + "MulticutResults/qarn/";
    mkdir((mDir + "MulticutResults").c_str(), 0755);
    mkdir(mResults.c_str(), 0755);
    for (int k = 0; k + 1 < kFrames; k++) {
      CTensor<float> forward(kWidth, kHeight, 2), backward(kWidth, kHeight, 2);
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
          forward(x, y, 0) = 1.0f;
          forward(x, y, 1) = 0.0f;
          backward(x, y, 0) = -1.0f;
          backward(x, y, 1) = 0.0f;
        }
      COpticFlow::writeMiddlebury(forward, (mResults + formatText("ForwardFlow%03d.flo", k)).c_str());
      COpticFlow::writeMiddlebury(backward, (mResults + formatText("BackwardFlow%03d.flo", k)).c_str());
    }
  }

  // The exit status of the program on the clip; its stderr in mErrors.
  int run() {
    const std::string command = std::string("'") + MOTIONSEG_BINARY + "' '" + mDir + "clip.zsq' 0 " +
                                std::to_string(kFrames) + " 4 0.5 > '" + mDir + "stdout.txt' 2> '" + mDir +
                                "stderr.txt'";
    const int status = std::system(command.c_str());
    mErrors = readAll(mDir + "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> statusLog() const { return lines(readAll(mResults + "Status3.txt")); }

  std::string mDir, mResults, mErrors;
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
  const std::string forward0 = readAll(mResults + "ForwardFlow000.flo");
  ASSERT_EQ(run(), 0) << mErrors;
  const std::vector<std::string> log = statusLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "Tracks are being computed...");
  size_t at = 0;
  const long count = clusteringCount(log, at);
  EXPECT_GT(count, 10);
  // Both pairs' flow was read, none computed: nothing between the two lines.
  EXPECT_EQ(at, 1u);
  for (const std::string& line : log) EXPECT_EQ(line.find("Compute optical flow"), std::string::npos) << line;
  EXPECT_EQ(readAll(mResults + "ForwardFlow000.flo"), forward0);
}

// A valid cache replaces the tracking; a malformed one is reported in the
// status log and the frames are tracked instead.
TEST_F(TrackingRunTest, TrajectoryCacheIsLoadedOrIgnored) {
  const std::string cache = mResults + "clipTracks_000_003_04.txt";
  std::string neighbours;
  for (int j = 0; j < 12; j++) neighbours += "-1 1e+09 1e+09 ";
  const std::string record = "12 20\n2\n13 20 0\n14 20 0\n-1 0 8 0\n0\n\n12\n" + neighbours;
  std::ofstream(cache.c_str()) << "2\n" << record << record;
  ASSERT_EQ(run(), 0) << mErrors;
  std::vector<std::string> log = statusLog();
  size_t at = 0;
  EXPECT_EQ(clusteringCount(log, at), 2);
  EXPECT_EQ(at, 0u);

  // One position beyond the run of three frames.
  std::ofstream(cache.c_str()) << "1\n12 20\n3\n13 20 0\n14 20 0\n15 20 0\n-1 0 8 0\n0\n\n12\n" << neighbours;
  ASSERT_EQ(run(), 0) << mErrors;
  log = statusLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Ignoring trajectory cache " + cache + ": record 0: frames outside the run");
  EXPECT_EQ(log[1], "Tracks are being computed...");
  EXPECT_GT(clusteringCount(log, at), 10);
  EXPECT_EQ(at, 2u);
}

}  // namespace
