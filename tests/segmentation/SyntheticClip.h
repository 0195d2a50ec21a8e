// A small synthetic clip for whole runs of the program: a textured block
// moving over a textured background that moves differently, with the exact
// flow of every frame pair stored beforehand as ".flo" files, so that a run
// needs no flow computation. SyntheticClipTest lays the clip out in a fresh
// directory and runs the program on it.
#ifndef TESTS_SEGMENTATION_SYNTHETICCLIP_H
#define TESTS_SEGMENTATION_SYNTHETICCLIP_H

#include "flow/COpticFlow.h"
#include "numeric/CTensor.h"
#include "tests/HashNoise.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace SyntheticClip {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Four frames: windows of the motion term span at most three frames. On an
// image this small the flow variation spreads over the whole frame (about
// 0.8 px per frame), and over longer windows the two motions would no longer
// stand apart from it.
constexpr int kFrames = 4;

// Background: (+1, 0) per frame. Block: 18 x 14 pixels, at (34, 12) in frame
// 0, moving by (-2, +1) per frame.
constexpr int kBackgroundDx = 1, kBackgroundDy = 0;
constexpr int kBlockDx = -2, kBlockDy = 1;
constexpr int kBlockX = 34, kBlockY = 12, kBlockWidth = 18, kBlockHeight = 14;

inline bool inBlock(int x, int y, int t) {
  int bx = kBlockX + kBlockDx * t, by = kBlockY + kBlockDy * t;
  return x >= bx && x < bx + kBlockWidth && y >= by && y < by + kBlockHeight;
}

inline CTensor<float> frame(int t) {
  CTensor<float> image(kWidth, kHeight, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        int value = inBlock(x, y, t)
                        ? hashNoise(x - (kBlockX + kBlockDx * t), y - (kBlockY + kBlockDy * t), c, 0x9e3779b9u)
                        : hashNoise(x - kBackgroundDx * t, y - kBackgroundDy * t, c, 0x7f4a7c15u);
        image(x, y, c) = static_cast<float>(value);
      }
  return image;
}

// The flow from frame t to t + sign (sign +1 forward, -1 backward): the
// motion of whatever is at the pixel in frame t.
inline CTensor<float> flow(int t, int sign) {
  CTensor<float> field(kWidth, kHeight, 2);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      bool block = inBlock(x, y, t);
      field(x, y, 0) = static_cast<float>(sign * (block ? kBlockDx : kBackgroundDx));
      field(x, y, 1) = static_cast<float>(sign * (block ? kBlockDy : kBackgroundDy));
    }
  return field;
}

}  // namespace SyntheticClip

// The clip in mRoot/clip: the frame list clip.zsq, frame000.ppm ... and the
// flow files in clip/MulticutResults/qarn.
class SyntheticClipTest : public ProgramRunTest {
protected:
  void SetUp() override {
    using namespace SyntheticClip;
    ProgramRunTest::SetUp();
    std::filesystem::create_directories(mRoot / "clip/MulticutResults/qarn");
    std::ofstream list(mRoot / "clip/clip.zsq");
    list << kFrames << " 0\n";
    for (int t = 0; t < kFrames; t++) {
      char name[32];
      std::snprintf(name, sizeof(name), "frame%03d.ppm", t);
      ASSERT_TRUE(frame(t).writeToPPM((mRoot / "clip" / name).c_str()));
      list << name << "\n";
    }
    list.close();
    for (int t = 0; t + 1 < kFrames; t++) {
      char forward[32], backward[32];
      std::snprintf(forward, sizeof(forward), "ForwardFlow%03d.flo", t);
      std::snprintf(backward, sizeof(backward), "BackwardFlow%03d.flo", t);
      COpticFlow::writeMiddlebury(flow(t, 1), (mRoot / "clip/MulticutResults/qarn" / forward).c_str());
      COpticFlow::writeMiddlebury(flow(t + 1, -1), (mRoot / "clip/MulticutResults/qarn" / backward).c_str());
      ASSERT_TRUE(std::filesystem::exists(mRoot / "clip/MulticutResults/qarn" / forward));
      ASSERT_TRUE(std::filesystem::exists(mRoot / "clip/MulticutResults/qarn" / backward));
    }
  }

  // The whole clip, step 4, prior 0.5, from mRoot.
  int runClip() { return run({"clip/clip.zsq", "0", std::to_string(SyntheticClip::kFrames), "4", "0.5"}); }
};

#endif
