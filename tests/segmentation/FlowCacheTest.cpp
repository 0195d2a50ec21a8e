// The flow files as the cache of a run: a run over frames alone computes
// and stores the forward and backward flow of every pair, a second run
// reads them instead, and a pair with only one readable file is computed
// again and both its files rewritten.
#include "flow/COpticFlow.h"
#include "segmentation/StartUp.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace flow_cache_test {

const int kWidth = 64;
const int kHeight = 48;
const int kFrames = 3;
// The content moves by (2, 1) pixels per frame.
const int kDx = 2, kDy = 1;

// A clip of three frames and its list, without any flow file.
class FlowCacheTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(kFrames, kWidth, kHeight,
              [](int x, int y, int c, int t) { return blockNoise(x - kDx * t + 40, y - kDy * t + 40, c); });
  }

  // The status log's "Compute optical flow" lines.
  std::vector<std::string> flowLines() const {
    std::vector<std::string> found;
    for (const std::string& line : statusLog())
      if (line.find("Compute optical flow") != std::string::npos) found.push_back(line);
    return found;
  }

  std::string result() const { return readFile(mRoot / "MulticutResults/qarn0.5000004/Tracks3.dat"); }
};

TEST_F(FlowCacheTest, FirstRunComputesAndStoresBothFilesSecondRunReadsThem) {
  ASSERT_EQ(runClip(), 0) << mErr;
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
      stored.push_back(readFile(flowFile(kind, k)));
    }
  }
  const std::string firstResult = result();
  ASSERT_FALSE(firstResult.empty());

  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_TRUE(flowLines().empty());
  int i = 0;
  for (int k = 0; k + 1 < kFrames; k++)
    for (const char* kind : {"ForwardFlow%03d.flo", "BackwardFlow%03d.flo"})
      EXPECT_EQ(readFile(flowFile(kind, k)), stored[i++]) << formatText(kind, k);
  // The files hold the computed flow bit for bit: the run is the same.
  EXPECT_EQ(result(), firstResult);
}

TEST_F(FlowCacheTest, PairWithOneReadableFileIsComputedAgainAndBothRewritten) {
  ASSERT_EQ(runClip(), 0) << mErr;
  const std::string forward1 = readFile(flowFile("ForwardFlow%03d.flo", 1));
  const std::string backward1 = readFile(flowFile("BackwardFlow%03d.flo", 1));
  COpticFlow::writeMiddlebury(CTensor<float>(kWidth, kHeight, 2, 0.0f), flowFile("ForwardFlow%03d.flo", 1).c_str());
  std::remove(flowFile("BackwardFlow%03d.flo", 1).c_str());

  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_EQ(flowLines(), std::vector<std::string>{"Compute optical flow. Frame1"});
  EXPECT_EQ(readFile(flowFile("ForwardFlow%03d.flo", 1)), forward1);
  EXPECT_EQ(readFile(flowFile("BackwardFlow%03d.flo", 1)), backward1);
}

}  // namespace flow_cache_test
