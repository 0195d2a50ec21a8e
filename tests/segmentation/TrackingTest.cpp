#include "segmentation/Tracking.h"

#include "flow/COpticFlow.h"
#include "numeric/NFilter.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int kWidth = 40;
const int kHeight = 32;

// A frame of noise moved `shift` pixels to the right: strong corner strength
// everywhere, so that only the flow decides where a trajectory stops.
void writeFrame(const std::string& path, int width, int height, int shift) {
  writeP6(path, width, height, [shift](int x, int y, int c) { return hashNoise(x - shift, y, c); });
}

// A clip of `length` frames in a fresh directory, the globals set for a run
// over all of it, and the status log open.
class TrackingTest : public ::testing::Test {
public:
  void makeClip(int length, int step, int width = kWidth, int height = kHeight) {
    mDir = freshTestDirectory("TrackingTest").string() + "/";
    mInput.setSize(length);
    for (int t = 0; t < length; t++) {
      mInput[t] = mDir + "frame" + std::to_string(t) + ".ppm";
      writeFrame(mInput[t], width, height, t);
    }
    mResultDir = mDir;
    mStartFrame = 0;
    mSequenceLength = length;
    mStep = step;
    mXSize = width;
    mYSize = height;
    mTracks.clear();
    mStatus.close();
    mStatus.clear();
    mStatus.open((mDir + "Status.txt").c_str());
  }

  std::string forwardName(int k) const { return mDir + formatText("ForwardFlow%03d.flo", k); }
  std::string backwardName(int k) const { return mDir + formatText("BackwardFlow%03d.flo", k); }

  void writeFlows(int k, const FlowField& forward, const FlowField& backward) {
    writeFlow(forwardName(k), mXSize, mYSize, forward);
    writeFlow(backwardName(k), mXSize, mYSize, backward);
  }

  void track() {
    CTensor<float> first;
    readFrame(mStartFrame, first);
    trackPoints(first);
    mStatus.flush();
  }

  std::string statusLog() const { return readFile(mDir + "Status.txt"); }

  void TearDown() override {
    mStatus.close();
    if (!mDir.empty()) std::filesystem::remove_all(mDir);
  }

  std::string mDir;
};

// What the seeding gives a grid point: the lowest set bit of
// (x - 4) | (y - 4), at most 32.
int expectedLevel(int x, int y) {
  int b = (x - 4) | (y - 4);
  int level = 1;
  while (level < 32 && !(b & level)) level *= 2;
  return level;
}

// Under a constant flow every step adds exactly (u, v) (the values are exact
// in float), and a trajectory stops only where the flow would carry its
// rounded pixel across the last column or row, or its new position rounds
// outside the frame.
TEST_F(TrackingTest, ConstantMotionGivesExactPositions) {
  const float u = 2.5f, v = 1.5f;
  makeClip(4, 4);
  for (int k = 0; k < 3; k++) writeFlows(k, constantFlow(u, v), constantFlow(-u, -v));
  track();

  ASSERT_FALSE(mTracks.empty());
  int reachedEnd = 0, stoppedAtBorder = 0;
  for (const CTrack& t : mTracks) {
    EXPECT_EQ(t.mLabel, -1);
    EXPECT_EQ(t.mLevel, expectedLevel(t.mStartX, t.mStartY));
    EXPECT_EQ((t.mStartX - 4) % 4, 0);
    EXPECT_EQ((t.mStartY - 4) % 4, 0);
    // The expected run of this trajectory.
    float px = static_cast<float>(t.mStartX), py = static_cast<float>(t.mStartY);
    std::vector<float> xs, ys;
    bool stopped = false;
    for (int k = t.mFirstFrame; k < 3 && !stopped; k++) {
      const long cx = lroundf(px), cy = lroundf(py);
      if (cx + u >= kWidth - 1 || cy + v >= kHeight - 1) {
        stopped = true;
        break;
      }
      px += u;
      py += v;
      if (lroundf(px) >= kWidth || lroundf(py) >= kHeight) {
        stopped = true;
        break;
      }
      xs.push_back(px);
      ys.push_back(py);
    }
    EXPECT_EQ(t.mPositionX, xs) << "from (" << t.mStartX << ", " << t.mStartY << ") in frame " << t.mFirstFrame;
    EXPECT_EQ(t.mPositionY, ys);
    EXPECT_EQ(t.mStopped, stopped);
    EXPECT_EQ(t.mColorL.size(), xs.size() + 1);
    EXPECT_EQ(t.mColorA.size(), xs.size() + 1);
    EXPECT_EQ(t.mColorB.size(), xs.size() + 1);
    ASSERT_EQ(t.mVariation.size(), xs.size());
    for (size_t j = 0; j < t.mVariation.size(); j++) {
      EXPECT_GE(t.mVariation[j], 0.0f);
      if (j > 0) {
        EXPECT_GE(t.mVariation[j], t.mVariation[j - 1]);
      }
    }
    if (!stopped && t.mFirstFrame == 0) reachedEnd++;
    if (stopped) stoppedAtBorder++;
  }
  EXPECT_GT(reachedEnd, 10);
  EXPECT_GT(stoppedAtBorder, 0);
  // The flow files were written here, without records.
  EXPECT_EQ(statusLog(),
            "Flow files ForwardFlow000.flo and BackwardFlow000.flo taken without a record\n"
            "Flow files ForwardFlow001.flo and BackwardFlow001.flo taken without a record\n"
            "Flow files ForwardFlow002.flo and BackwardFlow002.flo taken without a record\n");
}

// Colour sample i of a trajectory is the CIELab value of frame
// mFirstFrame + i (smoothed, clamped) at its rounded position there.
TEST_F(TrackingTest, ColoursComeFromTheFrameOfEachPosition) {
  makeClip(3, 8);
  for (int k = 0; k < 2; k++) writeFlows(k, constantFlow(1, 1), constantFlow(-1, -1));
  track();
  std::vector<CTensor<float>> lab(3);
  for (int t = 0; t < 3; t++) {
    readFrame(t, lab[t]);
    NFilter::recursiveSmoothX(lab[t], 0.8f);
    NFilter::recursiveSmoothY(lab[t], 0.8f);
    for (int i = 0; i < lab[t].size(); i++) lab[t][i] = std::min(255.0f, std::max(0.0f, lab[t][i]));
    lab[t].rgbToCielab();
  }
  int checked = 0;
  for (const CTrack& t : mTracks) {
    for (size_t i = 0; i < t.mColorL.size(); i++) {
      const int x = i == 0 ? t.mStartX : static_cast<int>(lroundf(t.mPositionX[i - 1]));
      const int y = i == 0 ? t.mStartY : static_cast<int>(lroundf(t.mPositionY[i - 1]));
      const CTensor<float>& frame = lab[t.mFirstFrame + i];
      EXPECT_EQ(t.mColorL[i], frame(x, y, 0));
      EXPECT_EQ(t.mColorA[i], frame(x, y, 1));
      EXPECT_EQ(t.mColorB[i], frame(x, y, 2));
      checked++;
    }
  }
  EXPECT_GT(checked, 20);
}

// Positions are rounded half away from zero to pick the flow pixel and to
// decide whether a new position is inside the frame; a flow target between
// -1 and 0 still passes the frame test (truncation toward zero gives 0).
TEST_F(TrackingTest, RoundingOfPositions) {
  // Leftward motion from column 4: -4.4 ends at -0.4 (rounds to column 0),
  // -4.5 at -0.5 (rounds to -1: outside).
  for (float u : {-4.4f, -4.5f}) {
    makeClip(2, 4);
    writeFlows(0, constantFlow(u, 0), constantFlow(-u, 0));
    track();
    bool sawColumn4 = false;
    for (const CTrack& t : mTracks) {
      if (t.mStartX != 4) continue;
      sawColumn4 = true;
      if (u == -4.4f) {
        EXPECT_FALSE(t.mStopped);
        EXPECT_EQ(t.mPositionX, std::vector<float>{4.0f + u});
      } else {
        EXPECT_TRUE(t.mStopped);
        EXPECT_TRUE(t.mPositionX.empty());
      }
    }
    EXPECT_TRUE(sawColumn4) << u;
  }

  // Half a pixel to the right, then a flow of 1 on odd and 2 on even
  // columns: x + 0.5 rounds up to the odd column and moves by 1. Even
  // columns fail the forward-backward test, so truncating instead of
  // rounding would stop these trajectories.
  makeClip(3, 4);
  writeFlows(0, constantFlow(0.5f, 0), constantFlow(-0.5f, 0));
  FlowField alternating = [](int x, int, float& u, float& v) {
    u = x % 2 == 1 ? 1.0f : 2.0f;
    v = 0.0f;
  };
  writeFlows(1, alternating, constantFlow(-1, 0));
  track();
  int checked = 0;
  for (const CTrack& t : mTracks) {
    if (t.mFirstFrame != 0) continue;
    const float x = static_cast<float>(t.mStartX);
    EXPECT_EQ(t.mPositionX, (std::vector<float>{x + 0.5f, x + 1.5f})) << t.mStartX;
    checked++;
  }
  EXPECT_GT(checked, 10);
}

// From the second pair on, a grid point is seeded only when no live
// trajectory is closer than the step (squared distance to its truncated
// position).
TEST_F(TrackingTest, NewSeedsKeepAwayFromLiveTrajectories) {
  makeClip(3, 4);
  writeFlows(0, constantFlow(3, 2), constantFlow(-3, -2));
  writeFlows(1, constantFlow(3, 2), constantFlow(-3, -2));
  track();
  int later = 0;
  for (const CTrack& seed : mTracks) {
    if (seed.mFirstFrame != 1) continue;
    later++;
    for (const CTrack& t : mTracks) {
      // Live at the start of pair 1: seeded in frame 0 and given a position
      // in frame 1.
      if (t.mFirstFrame != 0 || t.mPositionX.empty()) continue;
      const float dx = static_cast<float>(seed.mStartX - static_cast<int>(t.mPositionX[0]));
      const float dy = static_cast<float>(seed.mStartY - static_cast<int>(t.mPositionY[0]));
      EXPECT_GE(dx * dx + dy * dy, 16.0f) << "seed (" << seed.mStartX << ", " << seed.mStartY << ")";
    }
  }
  // The motion uncovers the top and left of the frame.
  EXPECT_GT(later, 0);
}

// Where the backward flow does not lead back, trajectories stop in their
// first step; elsewhere they run through the clip.
TEST_F(TrackingTest, ForwardBackwardMismatchStopsTrajectories) {
  makeClip(4, 4);
  const int half = kWidth / 2;
  // A target pixel x + 1 reads the backward flow of column x + 1 exactly.
  FlowField backward = [half](int x, int, float& u, float& v) {
    u = x >= half ? -1.0f : 0.0f;
    v = 0.0f;
  };
  for (int k = 0; k < 3; k++) writeFlows(k, constantFlow(1, 0), backward);
  track();
  int stoppedLeft = 0, trackedRight = 0;
  for (const CTrack& t : mTracks) {
    if (t.mStartX + 1 < half) {
      EXPECT_TRUE(t.mStopped) << t.mStartX;
      EXPECT_TRUE(t.mPositionX.empty());
      EXPECT_EQ(t.mColorL.size(), 1u);
      EXPECT_TRUE(t.mVariation.empty());
      stoppedLeft++;
    } else if (t.mStartX >= half) {
      EXPECT_FALSE(t.mStopped) << t.mStartX;
      EXPECT_EQ(t.mPositionX.size(), static_cast<size_t>(3 - t.mFirstFrame));
      trackedRight++;
    }
  }
  EXPECT_GT(stoppedLeft, 0);
  EXPECT_GT(trackedRight, 0);
  // The left half is empty again in every pair, so it is seeded every time.
  bool seededLeftLater = false;
  for (const CTrack& t : mTracks) seededLeftLater |= t.mFirstFrame == 2 && t.mStartX + 1 < half;
  EXPECT_TRUE(seededLeftLater);
}

// A flow with a step in it: the pixels at the motion boundary stop.
TEST_F(TrackingTest, MotionBoundaryStopsTrajectories) {
  makeClip(2, 4);
  FlowField forward = [](int, int y, float& u, float& v) {
    u = 0.0f;
    v = y >= 16 ? 1.0f : 0.0f;
  };
  FlowField backward = [](int, int y, float& u, float& v) {
    u = 0.0f;
    v = y >= 17 ? -1.0f : 0.0f;
  };
  writeFlows(0, forward, backward);
  track();
  bool sawBoundary = false;
  for (const CTrack& t : mTracks) {
    // The central difference is 0.5 on rows 15 and 16: energy 0.25 beats
    // the threshold of either side.
    const bool atBoundary = t.mStartY == 15 || t.mStartY == 16;
    if (t.mStartY == 16) sawBoundary = true;
    EXPECT_EQ(t.mStopped, atBoundary) << t.mStartY;
  }
  EXPECT_TRUE(sawBoundary);
}

TEST_F(TrackingTest, ExistingFlowFilesAreReadAndNotRewritten) {
  makeClip(3, 8);
  for (int k = 0; k < 2; k++) writeFlows(k, constantFlow(1, 0.5f), constantFlow(-1, -0.5f));
  // Old modification times show any rewrite.
  std::vector<std::string> files = {forwardName(0), backwardName(0), forwardName(1), backwardName(1)};
  std::vector<std::string> contents;
  for (const std::string& f : files) {
    contents.push_back(readFile(f));
    std::system(("touch -d '2001-01-01' '" + f + "'").c_str());
  }
  track();
  EXPECT_FALSE(mTracks.empty());
  for (size_t i = 0; i < files.size(); i++) {
    struct stat info;
    ASSERT_EQ(stat(files[i].c_str(), &info), 0);
    EXPECT_LT(info.st_mtime, 1000000000 + 100000000) << files[i];
    EXPECT_EQ(readFile(files[i]), contents[i]);
  }
  EXPECT_EQ(statusLog().find("Compute optical flow"), std::string::npos);
}

// Without a flow computation, a pair whose flow cannot be read ends the run
// with the file's name, and no flow file is made up.
// A pair whose flow files are not both readable at the frames' size is
// computed again and both of its files are rewritten; the other pair's files
// are read and left alone.
TEST_F(TrackingTest, UnreadableFlowIsComputedAgain) {
  struct Case {
    const char* name;
    std::function<void(TrackingTest&)> damage;
    int pair;  // the pair whose flow must be recomputed
  };
  const std::vector<Case> cases = {
      {"forward missing", [](TrackingTest& t) { std::remove(t.forwardName(1).c_str()); }, 1},
      {"backward missing", [](TrackingTest& t) { std::remove(t.backwardName(0).c_str()); }, 0},
      {"forward of another size",
       [](TrackingTest& t) { writeFlow(t.forwardName(0), kWidth, kHeight - 1, constantFlow(0, 0)); }, 0},
      {"backward truncated",
       [](TrackingTest& t) {
         std::string data = readFile(t.backwardName(1));
         std::ofstream(t.backwardName(1).c_str(), std::ios::binary) << data.substr(0, data.size() - 4);
       },
       1},
  };
  for (const Case& c : cases) {
    makeClip(3, 8);
    for (int k = 0; k < 2; k++) writeFlows(k, constantFlow(0, 0), constantFlow(0, 0));
    c.damage(*this);
    const int other = 1 - c.pair;
    const std::string otherForward = readFile(forwardName(other));
    const std::string otherBackward = readFile(backwardName(other));
    track();
    for (const std::string& name : {forwardName(c.pair), backwardName(c.pair)}) {
      CTensor<float> flow;
      ASSERT_TRUE(COpticFlow::readMiddlebury(name.c_str(), flow, false)) << c.name << ": " << name;
      EXPECT_EQ(flow.xSize(), kWidth) << c.name;
      EXPECT_EQ(flow.ySize(), kHeight) << c.name;
    }
    EXPECT_EQ(readFile(forwardName(other)), otherForward) << c.name;
    EXPECT_EQ(readFile(backwardName(other)), otherBackward) << c.name;
  }
}

TEST_F(TrackingTest, SingleFrameGivesNoTrajectories) {
  makeClip(1, 4);
  mTracks.resize(3);
  track();
  EXPECT_TRUE(mTracks.empty());
  EXPECT_FALSE(std::filesystem::exists(forwardName(0)));
}

TEST_F(TrackingTest, FramesOfEightRowsGiveNoSeeds) {
  makeClip(2, 2, kWidth, 8);
  writeFlows(0, constantFlow(0, 0), constantFlow(0, 0));
  track();
  EXPECT_TRUE(mTracks.empty());
}

// Frames one pixel wide or high: a flow target between -1 and 0 truncates
// to pixel 0, whose successor lies outside, so the pixel stops instead of
// interpolating the backward flow past the last column or row (which the
// sanitizer build reports as a read outside the flow).
TEST_F(TrackingTest, FramesOfOnePixelStopAtTheFirstTest) {
  struct Case {
    int width, height;
    float u, v;
  };
  for (const Case& c : {Case{kWidth, 1, 0.0f, -0.5f}, Case{1, kHeight, -0.5f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    makeClip(2, 4, c.width, c.height);
    writeFlows(0, constantFlow(c.u, c.v), constantFlow(-c.u, -c.v));
    track();
    EXPECT_TRUE(mTracks.empty());
  }
}

TEST_F(TrackingTest, GridColumnsStopFourPixelsFromTheBorder) {
  makeClip(2, 8, 20, kHeight);
  writeFlows(0, constantFlow(0, 0), constantFlow(0, 0));
  track();
  ASSERT_FALSE(mTracks.empty());
  for (const CTrack& t : mTracks) EXPECT_TRUE(t.mStartX == 4 || t.mStartX == 12) << t.mStartX;
}

// The grid of a step larger than the frame is the single point (4, 4)
// (seeded or not, depending on its corner strength); the grid loop must end
// without overflowing.
TEST_F(TrackingTest, HugeStepGridIsOnePoint) {
  makeClip(2, INT_MAX);
  writeFlows(0, constantFlow(0, 0), constantFlow(0, 0));
  track();
  ASSERT_LE(mTracks.size(), 1u);
  for (const CTrack& t : mTracks) {
    EXPECT_EQ(t.mStartX, 4);
    EXPECT_EQ(t.mStartY, 4);
    EXPECT_EQ(t.mLevel, 32);
  }
}

TEST_F(TrackingTest, FrameOfAnotherSizeEndsTheRun) {
  makeClip(3, 8);
  writeFrame(mInput[2], kWidth + 2, kHeight, 2);
  for (int k = 0; k < 2; k++) writeFlows(k, constantFlow(0, 0), constantFlow(0, 0));
  EXPECT_THROW(track(), std::runtime_error);
}

}  // namespace
