// The flow files as the cache of a run: a run over frames alone computes
// and stores the forward and backward flow of every pair, a second run
// reads them instead, and a pair with only one readable file is computed
// again and both its files rewritten.
#include "flow/COpticFlow.h"
#include "segmentation/StartUp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kWidth = 64;
const int kHeight = 48;
const int kFrames = 3;
// The content moves by (2, 1) pixels per frame.
const int kDx = 2, kDy = 1;

unsigned char texture(int x, int y, int c) {
  // Blocks of 2 x 2 pixels: texture that the smoothing of the frames keeps.
  unsigned h = static_cast<unsigned>(x >> 1) * 73856093u ^ static_cast<unsigned>(y >> 1) * 19349663u ^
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

// A clip of three frames and its list, without any flow file.
class FlowCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    mDir = ::testing::TempDir() + "FlowCacheTest_" + info->name() + "/";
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
          for (int c = 0; c < 3; c++) out.put(static_cast<char>(texture(x - kDx * t + 40, y - kDy * t + 40, c)));
    }
    mResults = mDir + "MulticutResults/qarn/";
  }
  void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }

  int run() {
    const std::string command = std::string("'") + MOTIONSEG_BINARY + "' '" + mDir + "clip.zsq' 0 " +
                                std::to_string(kFrames) + " 4 0.5 > '" + mDir + "stdout.txt' 2> '" + mDir +
                                "stderr.txt'";
    const int status = std::system(command.c_str());
    mErrors = readAll(mDir + "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The status log's "Compute optical flow" lines.
  std::vector<std::string> flowLines() const {
    std::vector<std::string> found;
    for (const std::string& line : lines(readAll(mResults + "Status3.txt")))
      if (line.find("Compute optical flow") != std::string::npos) found.push_back(line);
    return found;
  }

  std::string flowFile(const char* kind, int k) const { return mResults + formatText(kind, k); }
  std::string result() const { return readAll(mDir + "MulticutResults/qarn0.5000004/Tracks3.dat"); }

  std::string mDir, mResults, mErrors;
};

TEST_F(FlowCacheTest, FirstRunComputesAndStoresBothFilesSecondRunReadsThem) {
  ASSERT_EQ(run(), 0) << mErrors;
  EXPECT_EQ(flowLines(), (std::vector<std::string>{"Compute optical flow. Frame0", "Compute optical flow. Frame1"}));
  std::vector<std::string> stored;
  for (int k = 0; k + 1 < kFrames; k++) {
    SCOPED_TRACE("pair " + std::to_string(k));
    for (const char* kind : {"ForwardFlow%03d.flo", "BackwardFlow%03d.flo"}) {
      const bool forward = kind[0] == 'F';
      CTensor<float> flow;
      ASSERT_TRUE(COpticFlow::readMiddlebury(flowFile(kind, k).c_str(), flow, false)) << kind;
      ASSERT_EQ(flow.xSize(), kWidth);
      ASSERT_EQ(flow.ySize(), kHeight);
      // The frames went in the right order: forward the motion, backward its
      // opposite, in the interior.
      const float u = forward ? kDx : -kDx, v = forward ? kDy : -kDy;
      int close = 0, count = 0;
      for (int y = 10; y < kHeight - 10; y++)
        for (int x = 10; x < kWidth - 10; x++, count++)
          if (std::hypot(flow(x, y, 0) - u, flow(x, y, 1) - v) < 0.5) close++;
      EXPECT_GT(close, 0.8 * count) << kind;
      stored.push_back(readAll(flowFile(kind, k)));
    }
  }
  const std::string firstResult = result();
  ASSERT_FALSE(firstResult.empty());

  ASSERT_EQ(run(), 0) << mErrors;
  EXPECT_TRUE(flowLines().empty());
  int i = 0;
  for (int k = 0; k + 1 < kFrames; k++)
    for (const char* kind : {"ForwardFlow%03d.flo", "BackwardFlow%03d.flo"})
      EXPECT_EQ(readAll(flowFile(kind, k)), stored[i++]) << formatText(kind, k);
  // The files hold the computed flow bit for bit: the run is the same.
  EXPECT_EQ(result(), firstResult);
}

TEST_F(FlowCacheTest, PairWithOneReadableFileIsComputedAgainAndBothRewritten) {
  ASSERT_EQ(run(), 0) << mErrors;
  const std::string forward1 = readAll(flowFile("ForwardFlow%03d.flo", 1));
  const std::string backward1 = readAll(flowFile("BackwardFlow%03d.flo", 1));
  COpticFlow::writeMiddlebury(CTensor<float>(kWidth, kHeight, 2, 0.0f), flowFile("ForwardFlow%03d.flo", 1).c_str());
  std::remove(flowFile("BackwardFlow%03d.flo", 1).c_str());

  ASSERT_EQ(run(), 0) << mErrors;
  EXPECT_EQ(flowLines(), std::vector<std::string>{"Compute optical flow. Frame1"});
  EXPECT_EQ(readAll(flowFile("ForwardFlow%03d.flo", 1)), forward1);
  EXPECT_EQ(readAll(flowFile("BackwardFlow%03d.flo", 1)), backward1);
}

}  // namespace
