// The evaluation in a whole run on the synthetic clip: with a ground-truth
// file of points that follow the two motions exactly, the run writes
// "error.txt" with few errors and a "Truth" image for every frame; with a
// ground-truth file it cannot use, the run reports it and goes on.
#include "tests/segmentation/SyntheticClip.h"

#include "numeric/CTensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace evaluation_end_to_end_test {

using namespace SyntheticClip;

struct Point {
  int x, y;     // in frame 0
  bool block;   // moves with the block, else with the background
};

// Away from the block's edges and from the image border in every frame.
const std::vector<Point> kPoints = {
    {6, 6, false}, {6, 38, false}, {20, 40, false}, {56, 40, false},
    {kBlockX + 5, kBlockY + 7, true}, {kBlockX + 9, kBlockY + 7, true}, {kBlockX + 13, kBlockY + 7, true},
};

class EvaluationEndToEndTest : public SyntheticClipTest {
protected:
  // Label 1 for the background, 2 for the block; one row per frame.
  void writeGroundTruth() {
    std::ofstream truth(mRoot / "clip/clip_truth.txt");
    truth << kPoints.size() << " " << kFrames << " 0\n";
    for (int t = 0; t < kFrames; t++) {
      for (const Point& p : kPoints) {
        int x = p.x + t * (p.block ? kBlockDx : kBackgroundDx);
        int y = p.y + t * (p.block ? kBlockDy : kBackgroundDy);
        truth << x << " " << y << " " << (p.block ? 2 : 1) << " ";
      }
      truth << "\n";
    }
  }

  fs::path results() { return mRoot / "clip/MulticutResults/qarn"; }
  fs::path truthImage(int f) {
    char name[32];
    std::snprintf(name, sizeof(name), "Truth%03d.ppm", f);
    return results() / name;
  }
};

TEST_F(EvaluationEndToEndTest, GroundTruthGivesFewErrorsAndAnImagePerFrame) {
  writeGroundTruth();
  ASSERT_EQ(runClip(), 0) << mErr;

  std::istringstream line(readFile(results() / "error.txt"));
  int correct = -1, errors = -1;
  float percent = -1.0f;
  line >> correct >> errors >> percent;
  ASSERT_FALSE(line.fail()) << readFile(results() / "error.txt");
  EXPECT_EQ(correct + errors, static_cast<int>(kPoints.size()) * kFrames);
  EXPECT_LE(errors, 2);
  EXPECT_FLOAT_EQ(percent, errors * 100.0f / (correct + errors));

  // Each frame shows the points in their region's colour: the background
  // (16 samples) takes ramp row 0, the block (12) row 400.
  for (int t = 0; t < kFrames; t++) {
    CTensor<float> image;
    image.readFromPPM(truthImage(t).c_str());
    ASSERT_EQ(image.xSize(), kWidth);
    ASSERT_EQ(image.ySize(), kHeight);
    const Point& background = kPoints[0];
    EXPECT_EQ(image(background.x + t, background.y, 0), 0.0f) << t;
    EXPECT_EQ(image(background.x + t, background.y, 1), 0.0f) << t;
    EXPECT_EQ(image(background.x + t, background.y, 2), 255.0f) << t;
    const Point& block = kPoints[5];
    EXPECT_EQ(image(block.x + t * kBlockDx, block.y + t * kBlockDy, 0), 0.0f) << t;
    EXPECT_EQ(image(block.x + t * kBlockDx, block.y + t * kBlockDy, 1), 255.0f) << t;
    EXPECT_EQ(image(block.x + t * kBlockDx, block.y + t * kBlockDy, 2), 111.0f) << t;
  }
  EXPECT_FALSE(fs::exists(truthImage(kFrames)));
}

TEST_F(EvaluationEndToEndTest, UnusableGroundTruthIsReportedAndTheRunGoesOn) {
  std::ofstream(mRoot / "clip/clip_truth.txt") << "2 4 0\n1 1 1\n";
  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_NE(mErr.find("clip_truth.txt"), std::string::npos) << mErr;
  EXPECT_FALSE(fs::exists(results() / "error.txt"));
  EXPECT_FALSE(fs::exists(truthImage(0)));
  for (int t = 0; t < kFrames; t++) {
    char name[32];
    std::snprintf(name, sizeof(name), "Segments%03d.ppm", t);
    EXPECT_TRUE(fs::exists(mRoot / "clip/MulticutResults/qarn0.5000004" / name)) << name;
  }
}

TEST_F(EvaluationEndToEndTest, WithoutGroundTruthNothingIsWritten) {
  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_FALSE(fs::exists(results() / "error.txt"));
  EXPECT_FALSE(fs::exists(truthImage(0)));
}

}  // namespace evaluation_end_to_end_test
