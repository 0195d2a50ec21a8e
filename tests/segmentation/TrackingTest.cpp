#include "segmentation/Tracking.h"

#include "flow/CMatching.h"
#include "flow/COpticFlow.h"
#include "numeric/NFilter.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"
#include "tests/segmentation/TrackingReference.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tracking_test {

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
  // sample(x, y, c, t): channel c of pixel (x, y) in frame t, 0..255; by
  // default the noise moving one pixel right per frame.
  void makeClip(int length, int step, int width = kWidth, int height = kHeight,
                const std::function<int(int, int, int, int)>& sample = nullptr) {
    mDir = freshTestDirectory("TrackingTest").string() + "/";
    mInput.setSize(length);
    for (int t = 0; t < length; t++) {
      mInput[t] = mDir + "frame" + std::to_string(t) + ".ppm";
      if (sample)
        writeP6(mInput[t], width, height, [&](int x, int y, int c) { return sample(x, y, c, t); });
      else
        writeFrame(mInput[t], width, height, t);
    }
    mResultDir = mDir;
    mResultFolder = CFolder(mResultDir);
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
    CFileDigest digest;
    readFrame(mStartFrame, first, &digest);
    trackPoints(first, digest);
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

// ---------------------------------------------------------------------------
// Whole runs against the reference written from the tracking's steps.

// A frame-pair flow given pixel by pixel: sets (u, v) at (x, y) of pair k.
using PairFlow = std::function<void(int k, int x, int y, float& u, float& v)>;

struct ReferenceCase {
  const char* name;
  int width, height, frames, step;
  std::function<int(int x, int y, int c, int t)> frame;  // 0..255
  PairFlow forward, backward;
};

int clampedSample(float v) { return static_cast<int>(std::min(255.0f, std::max(0.0f, v))); }

// Noise of b .. b + a. On black the smoothing's start values at the frame's
// edges add little corner strength, and the mean follows the texture.
int noise(int x, int y, int c, int t, float a, float b = 0.0f) {
  return clampedSample(b + a * static_cast<float>(hashNoise(x, y, c, 0x51ed27u * t)) / 255.0f);
}

class TrackingReferenceTest : public TrackingTest {
public:
  // Runs the tracking on the case's clip and flow files and compares every
  // trajectory with the reference, the same ones in the same order, every
  // position, colour and accumulated variation bit for bit; also the corner
  // strength that the seeding and the structure test read. Returns the
  // reference's result.
  TrackingReference::Result compare(const ReferenceCase& c) {
    SCOPED_TRACE(c.name);
    makeClip(c.frames, c.step, c.width, c.height, c.frame);
    std::vector<CTensor<float>> frames(c.frames), forward(c.frames - 1), backward(c.frames - 1);
    for (int t = 0; t < c.frames; t++) readFrame(t, frames[t]);
    for (int k = 0; k + 1 < c.frames; k++) {
      forward[k].setSize(c.width, c.height, 2);
      backward[k].setSize(c.width, c.height, 2);
      for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
          c.forward(k, x, y, forward[k](x, y, 0), forward[k](x, y, 1));
          c.backward(k, x, y, backward[k](x, y, 0), backward[k](x, y, 1));
        }
      COpticFlow::writeMiddlebury(forward[k], forwardName(k).c_str());
      COpticFlow::writeMiddlebury(backward[k], backwardName(k).c_str());
    }
    track();
    TrackingReference::Result expected = TrackingReference::track(frames, forward, backward, c.step);

    for (int t = 0; t + 1 < c.frames; t++) {
      CTensor<float> prepared(frames[t]);
      TrackingReference::prepare(prepared);
      CMatrix<float> corner;
      CMatching::computeCorners(prepared, corner, 1.0f);
      const CMatrix<float> want = TrackingReference::cornerStrength(prepared, 1.0f);
      EXPECT_EQ(0, std::memcmp(corner.data(), want.data(), want.size() * sizeof(float))) << "corners of frame " << t;
    }

    EXPECT_EQ(mTracks.size(), expected.trajectories.size());
    for (size_t i = 0; i < std::min(mTracks.size(), expected.trajectories.size()); i++) {
      const CTrack& got = mTracks[i];
      const TrackingReference::Trajectory& want = expected.trajectories[i];
      if (got.mStartX == want.startX && got.mStartY == want.startY && got.mFirstFrame == want.firstFrame &&
          got.mLevel == want.level && got.mLabel == -1 && got.mStopped == want.stopped && got.mPositionX == want.x &&
          got.mPositionY == want.y && got.mColorL == want.L && got.mColorA == want.A && got.mColorB == want.B &&
          got.mVariation == want.variation)
        continue;
      // The first trajectory that differs, field by field.
      SCOPED_TRACE(testing::Message() << "trajectory " << i << " from (" << want.startX << ", " << want.startY
                                      << ") in frame " << want.firstFrame);
      EXPECT_EQ(got.mStartX, want.startX);
      EXPECT_EQ(got.mStartY, want.startY);
      EXPECT_EQ(got.mFirstFrame, want.firstFrame);
      EXPECT_EQ(got.mLevel, want.level);
      EXPECT_EQ(got.mLabel, -1);
      EXPECT_EQ(got.mStopped, want.stopped) << "reference stop reason " << want.stop;
      EXPECT_EQ(got.mPositionX, want.x);
      EXPECT_EQ(got.mPositionY, want.y);
      EXPECT_EQ(got.mColorL, want.L);
      EXPECT_EQ(got.mColorA, want.A);
      EXPECT_EQ(got.mColorB, want.B);
      EXPECT_EQ(got.mVariation, want.variation);
      break;
    }
    return expected;
  }
};

// Smooth motion whose variation grows down the frame, drifting by a
// different (u0, v0) in each pair; the third pair carries trajectories out
// at the right and to the bottom rows.
void wavyFlow(int k, int x, int y, float& u, float& v) {
  const float a = 0.6f * static_cast<float>(y) / 47.0f;
  const float u0[] = {-1.2f, 0.9f, 5.5f}, v0[] = {0.4f, -0.8f, 3.2f};
  u = u0[k] + a * std::sin(0.3f * static_cast<float>(x) + 0.2f * static_cast<float>(y) + static_cast<float>(k));
  v = v0[k] + a * std::cos(0.25f * static_cast<float>(x) - 0.15f * static_cast<float>(y) + static_cast<float>(k));
}

// Its inverse, off by an error that grows to the right.
void wavyBack(int k, int x, int y, float& u, float& v) {
  wavyFlow(k, x, y, u, v);
  const float e = 0.7f * static_cast<float>(x) / 63.0f;
  u = -u + e * static_cast<float>(hashNoise(x, y, 5) - 128) / 128.0f;
  v = -v + e * static_cast<float>(hashNoise(x, y, 6) - 128) / 128.0f;
}

// Pair 0: the left part moves by (-4.5, 0.5) on every eighth row and by
// (-4.4, 0.5) elsewhere, the right part by (0.5, 0.5), so positions end on
// half pixels, and column 4 ends at -0.5 (outside) or -0.4 (column 0).
// Pair 1: a flow of 1 on odd columns and 2 on even ones (no gradient
// energy: the central difference skips a column), which only the odd
// columns' backward flow undoes.
void halfPixelFlow(int k, int x, int y, float& u, float& v) {
  if (k == 0) {
    u = x < 20 ? (y % 8 == 0 ? -4.5f : -4.4f) : 0.5f;
    v = 0.5f;
  } else {
    u = x % 2 == 1 ? 1.0f : 2.0f;
    v = y % 2 == 1 ? 0.25f : -0.25f;
  }
}

void halfPixelBack(int k, int x, int, float& u, float& v) {
  if (k == 0) {
    u = x < 16 ? 4.5f : -0.5f;
    v = -0.5f;
  } else {
    u = -1.0f;
    v = 0.25f;
  }
}

// The fixtures reach every stop test, positions rounding outside the frame,
// seeds blocked by live trajectories and by both structure thresholds,
// positions on half pixels and at -0.5, the last grid row and column, and
// frames of nine rows (one grid row).
TEST_F(TrackingReferenceTest, RunsEqualTheReference) {
  const ReferenceCase cases[] = {
      // Texture from weak (left) to strong (right); in frame 1 also weak at
      // the top; frame 3 bright, so that the smoothing's end values pass 255.
      {"textured", 62, 48, 4, 3,
       [](int x, int y, int c, int t) {
         if (t == 3) return noise(x, y, c, t, 75.0f, 180.0f);
         float a = 4.0f + 60.0f * static_cast<float>(x) / 63.0f;
         if (t == 1) a *= static_cast<float>(y) / 47.0f;
         return noise(x, y, c, t, a);
       },
       wavyFlow, wavyBack},
      // Low contrast, so that the mean corner strength is small and the
      // fixed threshold decides as well; frame 1 weaker on the right.
      {"low contrast", 41, 33, 3, 4,
       [](int x, int y, int c, int t) {
         const float a = (t == 1 && x >= 20 ? 8.0f : 24.0f) * static_cast<float>(y) / 32.0f;
         return noise(x, y, c, t, 2.0f + a);
       },
       halfPixelFlow, halfPixelBack},
      {"nine rows", 24, 9, 2, 4, [](int x, int y, int c, int t) { return noise(x, y, c, t, 255.0f); },
       [](int, int, int, float& u, float& v) {
         u = 0.5f;
         v = 0.25f;
       },
       [](int, int, int, float& u, float& v) {
         u = -0.5f;
         v = -0.25f;
       }},
  };
  int stops[TrackingReference::kStopKinds] = {};
  int skips[TrackingReference::kSkipKinds] = {};
  for (const ReferenceCase& c : cases) {
    const TrackingReference::Result expected = compare(c);
    for (int i = 0; i < TrackingReference::kSkipKinds; i++) skips[i] += expected.skipped[i];
    for (const TrackingReference::Trajectory& t : expected.trajectories) stops[t.stop]++;
  }
  // Every branch reached: trajectories that live to the end, stop for each
  // reason, and grid points that each test keeps from being seeded.
  for (int i = 0; i < TrackingReference::kStopKinds; i++) EXPECT_GT(stops[i], 0) << "stop reason " << i;
  for (int i = 0; i < TrackingReference::kSkipKinds; i++) EXPECT_GT(skips[i], 0) << "seeding test " << i;
}

// Single pixels whose flow puts a stop test exactly at, or within a rounding
// step of, its threshold or limit: the comparisons and the precision of each
// side decide. Elsewhere the flow is 0 and every trajectory stays where it
// is.
struct CraftedPixel {
  const char* what;
  int x, y;
  float u, v;
  // Central differences at the pixel, made by its four neighbours (the
  // neighbours along x hold -/+ du and -/+ dv, along y -/+ eu and -/+ ev).
  float du, dv, eu, ev;
  // The backward flow at the target (x + u, y + v) and, for a target off the
  // grid, at the three pixels the interpolation also reads.
  float ub, vb;
  TrackingReference::Stop stop;  // what the reference decides
};

const CraftedPixel kCrafted[] = {
    // Energy ((du^2 + dv^2) + 0) + 0 equal to its threshold 0.005f: > fails.
    {"energy at the threshold", 12, 12, 0.0f, 0.0f, 0x1.f408a8p-6f, 0x1.0543ap-4f, 0.0f, 0.0f, 0.0f, 0.0f,
     TrackingReference::kLive},
    // Energy just above 0.01 u^2 + 0.005f widened, and below it with 0.005.
    {"energy above the widened 0.005f", 28, 12, 0x1.48p-5f, 0.0f, 0x1.22184ap-4f, 0.0f, 0.0f, 0.0f, -0x1.48p-5f,
     0.0f, TrackingReference::kMotionBoundary},
    // Energy above the threshold in double and not above it in float.
    {"energy between the double and the float threshold", 44, 12, 0x1p-7f, 0.0f, 0x1.21a60cp-4f, 0.0f, 0.0f, 0.0f,
     -0x1p-7f, 0.0f, TrackingReference::kMotionBoundary},
    // Summed in its order the energy stays at or below 0.005f; summed as
    // ((du^2 + ev^2) + eu^2) + dv^2 it would pass it.
    {"energy summed in order", 12, 28, 0.0f, 0.0f, 0x1.559fdap-6f, 0x1.987268p-5f, 0x1.270b8p-5f, 0x1.ca3392p-6f,
     0.0f, 0.0f, TrackingReference::kLive},
    // Mismatch (0, -1): 1 = 0.01 * (25 + 9 + 25 + 16) + 0.25 exactly: >= holds.
    {"mismatch at the threshold", 28, 28, 5.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, -5.0f, -4.0f,
     TrackingReference::kMismatch},
    // Targets in the last column and the last row: their successor lies
    // outside, so the flow leaves the frame, although the rounded new
    // position would still be inside.
    {"target in the last column", 52, 20, 11.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -11.0f, 0.0f,
     TrackingReference::kLeavesFrame},
    {"target in the last row", 20, 36, 0.0f, 11.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -11.0f,
     TrackingReference::kLeavesFrame},
    // Mismatch below the double threshold and not below the float one.
    {"mismatch between the double and the float threshold", 44, 28, 3.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     -0x1.3bd9b8p+1f, -0x1.3bcddp+1f, TrackingReference::kLive},
};

void craftedFlow(int, int x, int y, float& u, float& v) {
  u = v = 0.0f;
  for (const CraftedPixel& p : kCrafted) {
    if (x == p.x && y == p.y) u = p.u, v = p.v;
    if (y == p.y && std::abs(x - p.x) == 1) u = (x - p.x) * p.du, v = (x - p.x) * p.dv;
    if (x == p.x && std::abs(y - p.y) == 1) u = (y - p.y) * p.eu, v = (y - p.y) * p.ev;
  }
}

void craftedBack(int, int x, int y, float& u, float& v) {
  u = v = 0.0f;
  for (const CraftedPixel& p : kCrafted) {
    const int tx = p.x + static_cast<int>(p.u), ty = p.y + static_cast<int>(p.v);
    if ((x == tx || x == tx + 1) && (y == ty || y == ty + 1)) u = p.ub, v = p.vb;
  }
}

TEST_F(TrackingReferenceTest, CraftedFlowAtTheThresholdsEqualsTheReference) {
  const ReferenceCase crafted = {"crafted", 64, 48, 2, 8,
                                 [](int x, int y, int c, int t) { return noise(x, y, c, t, 255.0f); }, craftedFlow,
                                 craftedBack};
  const TrackingReference::Result expected = compare(crafted);
  for (const CraftedPixel& p : kCrafted) {
    SCOPED_TRACE(p.what);
    int found = 0;
    for (const TrackingReference::Trajectory& t : expected.trajectories)
      if (t.startX == p.x && t.startY == p.y) {
        found++;
        EXPECT_EQ(t.stop, p.stop);
      }
    EXPECT_EQ(found, 1) << "the pixel must be seeded";
  }
}

// Seeds of a strongly textured frame carried by the first pair's flow to
// chosen pixels of a second frame with weaker texture, where the structure
// test of the second pair decides within a small margin.
struct Route {
  int x, y, tx, ty;              // from the grid point (x, y) to (tx, ty)
  TrackingReference::Stop stop;  // what the reference decides at (tx, ty)
};

struct RouteCase {
  const char* name;
  std::function<float(int x, int y)> contrast;  // of the second frame
  int salt;                                     // of its noise
  std::vector<Route> routes;
};

TEST_F(TrackingReferenceTest, SeedsCarriedToTheStructureThresholdsEqualTheReference) {
  const RouteCase cases[] = {
      // Weak texture by the side borders: at (4, 18) the test holds, and
      // would not with the border weight of the pixel to its right; at
      // (58, 18) it does not, and would with it. Three patches at the bottom
      // set the mean so that at (1, 22) the test does not hold in float and
      // would in double.
      {"weak by the side borders",
       [](int x, int y) {
         if (x < 10 || x >= 54) return 60.0f + 4.0f * static_cast<float>(y - 10);
         if (y >= 40 && y < 46 && x >= 14 && x < 20) return 223.0f;
         if (y >= 40 && y < 46 && x >= 24 && x < 30) return 136.0f;
         if (y >= 40 && y < 46 && x >= 34 && x < 40) return 212.0f;
         return 255.0f;
       },
       1,
       {{4, 20, 4, 18, TrackingReference::kWeakStructure},
        {52, 20, 58, 18, TrackingReference::kLive},
        {4, 28, 1, 22, TrackingReference::kLive}}},
      // A weak block 12 pixels from the left border: at (12, 25) the test
      // holds with the border weight rounded from double, and would not with
      // exp taken in float.
      {"weak block",
       [](int x, int y) { return x >= 10 && x < 27 && y >= 14 && y < 35 ? 48.0f : 255.0f; },
       37618,
       {{12, 28, 12, 25, TrackingReference::kWeakStructure}}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto flow = [&c](int sign) {
      return [&c, sign](int k, int x, int y, float& u, float& v) {
        u = v = 0.0f;
        for (const Route& r : c.routes) {
          if (k == 0 && sign > 0 && x == r.x && y == r.y) u = r.tx - r.x, v = r.ty - r.y;
          if (k == 0 && sign < 0 && x == r.tx && y == r.ty) u = r.x - r.tx, v = r.y - r.ty;
        }
      };
    };
    const ReferenceCase run = {c.name, 64, 48, 3, 8,
                               [&c](int x, int y, int ch, int t) {
                                 return t == 1 ? noise(x, y, ch, c.salt, c.contrast(x, y)) : noise(x, y, ch, t, 255.0f);
                               },
                               flow(1), flow(-1)};
    const TrackingReference::Result expected = compare(run);
    for (const Route& r : c.routes) {
      SCOPED_TRACE(testing::Message() << "from (" << r.x << ", " << r.y << ")");
      int found = 0;
      for (const TrackingReference::Trajectory& t : expected.trajectories)
        if (t.startX == r.x && t.startY == r.y && t.firstFrame == 0) {
          found++;
          ASSERT_FALSE(t.x.empty());
          EXPECT_EQ(t.x[0], static_cast<float>(r.tx));
          EXPECT_EQ(t.y[0], static_cast<float>(r.ty));
          EXPECT_EQ(t.stop, r.stop);
        }
      EXPECT_EQ(found, 1);
    }
  }
}

// Grid points seeded within a rounding step of a structure threshold. In
// the first two the contrast of three patches far from the point sets the
// mean corner strength so that the point's threshold lies just below its
// corner strength (by less than 1e-6 of it): a mean over one element fewer
// (of 1536) would not seed it, nor, in the first, the sum taken in another
// order, nor, in the second, the threshold formed in float. In the third the
// corner strength reaches e + 1 in float but not in double.
TEST_F(TrackingReferenceTest, SeedsJustAboveTheirThresholdsEqualTheReference) {
  struct SeedCase {
    float top, middle, bottom;  // contrast of the patches at rows 4, 12 and 22 of columns 38 ... 43
    int salt;                   // of the noise
    bool lowContrast;           // 2 + 24 y / 31 everywhere else, instead of 255
    int x, y;                   // the grid point
  };
  const SeedCase cases[] = {{127.0f, 255.0f, 147.0f, 7, false, 4, 12},
                            {16.0f, 50.0f, 15.0f, 7, false, 28, 8},
                            {0.0f, 0.0f, 0.0f, 316534, true, 28, 20}};
  for (const SeedCase& m : cases) {
    SCOPED_TRACE(testing::Message() << "grid point (" << m.x << ", " << m.y << ")");
    auto contrast = [m](int x, int y) {
      if (m.lowContrast) return 2.0f + 24.0f * static_cast<float>(y) / 31.0f;
      if (x >= 38 && x < 44 && y >= 4 && y < 10) return m.top;
      if (x >= 38 && x < 44 && y >= 12 && y < 18) return m.middle;
      if (x >= 38 && x < 44 && y >= 22 && y < 28) return m.bottom;
      return 255.0f;
    };
    const ReferenceCase run = {"seed just above its threshold", 48, 32, 2, 4,
                               [m, contrast](int x, int y, int c, int t) {
                                 return noise(x, y, c, m.salt + t, contrast(x, y));
                               },
                               [](int, int, int, float& u, float& v) { u = v = 0.0f; },
                               [](int, int, int, float& u, float& v) { u = v = 0.0f; }};
    const TrackingReference::Result seeded = compare(run);
    bool found = false;
    for (const TrackingReference::Trajectory& t : seeded.trajectories) found |= t.startX == m.x && t.startY == m.y;
    EXPECT_TRUE(found);

    CTensor<float> frame;
    readFrame(0, frame);
    TrackingReference::prepare(frame);
    const CMatrix<float> corner = TrackingReference::cornerStrength(frame, 1.0f);
    const float e = TrackingReference::borderWeight(m.x, m.y, 48, 32);
    if (m.lowContrast) {
      EXPECT_LT(static_cast<double>(corner(m.x, m.y)), static_cast<double>(e) + 1.0);
    } else {
      const double threshold = static_cast<double>(TrackingReference::mean(corner)) * (e + 0.1);
      EXPECT_LT(corner(m.x, m.y), threshold * (1.0 + 1e-6));
    }
  }
}

}  // namespace tracking_test
