// The result file and the segment images: exact lines, painted squares and
// their clipping, colours, file names, and outputs that cannot be written.
#include "segmentation/Results.h"

#include "numeric/CTensor.h"
#include "segmentation/Globals.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace results_test {

// A sub-pixel position of a trajectory, as makeTrack takes it.
struct Point {
  float x, y;
};

// A trajectory that starts at (startX, startY) in frame first and takes each of positions in the
// frames after it, one by one; each variation is zero, so only the positions and the label reach
// the outputs.
CTrack makeTrack(int first, int startX, int startY, const std::vector<Point>& positions, int label) {
  CTrack track;
  track.mFirstFrame = first;
  track.mStartX = startX;
  track.mStartY = startY;
  for (const Point& p : positions) {
    track.mPositionX.push_back(p.x);
    track.mPositionY.push_back(p.y);
    track.mVariation.push_back(0.0f);
  }
  track.mLabel = label;
  return track;
}

// An image pixel as whole channel values, comparable and printable in test messages.
struct Colour {
  int r, g, b;
  bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Colour& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The background of a segment image; paintedCount counts every other pixel.
const Colour kWhite{255, 255, 255};

class ResultsTest : public ::testing::Test {
protected:
  // Sets the globals the writers read: outputs go to a fresh directory, and with step 8 a square
  // has radius 8 / 4 = 2 on a 12 x 8 frame.
  void SetUp() override {
    dir = freshTestDirectory("ResultsTest");
    mSegResultDir = dir.string() + "/";
    mSegResultFolder = CFolder(mSegResultDir);
    mStartFrame = 0;
    mSequenceLength = 4;
    mStep = 8;
    mXSize = 12;
    mYSize = 8;
    mTracks.clear();
  }
  void TearDown() override {
    mTracks.clear();
    fs::remove_all(dir);
  }

  CTensor<float> readImage(const std::string& name) {
    CTensor<float> image;
    image.readFromPPM((dir / name).string().c_str());
    return image;
  }

  // Channels are read as floats and truncated to int.
  static Colour at(const CTensor<float>& image, int x, int y) {
    return {static_cast<int>(image(x, y, 0)), static_cast<int>(image(x, y, 1)), static_cast<int>(image(x, y, 2))};
  }

  // Pixels not of the background.
  static int paintedCount(const CTensor<float>& image) {
    int count = 0;
    for (int y = 0; y < image.ySize(); y++)
      for (int x = 0; x < image.xSize(); x++)
        if (!(at(image, x, y) == kWhite)) count++;
    return count;
  }

  fs::path dir;
};

// The expected text is the sequence length, then the count of labelled trajectories (the label -1
// one is left out), then for each its label and length and one "x y frame" line per frame;
// 123.456789 prints as 123.457.
TEST_F(ResultsTest, ResultFileLines) {
  mTracks.push_back(makeTrack(1, 12, 20, {{13, 20.5f}, {14.25f, 21}}, 0));
  mTracks.push_back(makeTrack(0, 5, 5, {{6, 6}}, -1));  // not written
  mTracks.push_back(makeTrack(0, 3, 4, {{123.456789f, 4.125f}}, 2));
  ASSERT_TRUE(writeTracks());
  EXPECT_EQ(readFile(dir / "Tracks4.dat"),
            "4\n2\n"
            "0 3\n12 20 1\n13 20.5 2\n14.25 21 3\n"
            "2 2\n3 4 0\n123.457 4.125 1\n");
}

// The folder is never made, so the open fails; the writer returns false, names the file on
// standard error and creates nothing.
TEST_F(ResultsTest, ResultFileThatCannotBeWrittenIsReported) {
  mSegResultDir = (dir / "missing").string() + "/";
  mSegResultFolder = CFolder(mSegResultDir);
  mTracks.push_back(makeTrack(0, 3, 4, {{3, 4}}, 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeTracks());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Tracks4.dat"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ResultsTest, SquareIsClippedAtTheBorder) {
  // r = 8 / 4 = 2; the point (1.9, 0.7) is truncated to (1, 0).
  mTracks.push_back(makeTrack(0, 6, 5, {{1.9f, 0.7f}}, 3));
  ASSERT_TRUE(showSegments(mTracks, 1, -1, false));
  CTensor<float> image = readImage("Segments001.ppm");
  ASSERT_EQ(image.xSize(), 12);
  ASSERT_EQ(image.ySize(), 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 12; x++) {
      // The square around (1, 0) spans x -1 ... 3 and y -2 ... 2, clipped to x 0 ... 3, y 0 ... 2;
      // label 3 is green.
      Colour expected = x <= 3 && y <= 2 ? Colour{0, 180, 0} : kWhite;
      EXPECT_EQ(at(image, x, y), expected) << x << ", " << y;
    }
  // Frame 0 shows the start pixel (6, 5): x 4 ... 8, y 3 ... 7.
  ASSERT_TRUE(showSegments(mTracks, 0, -1, false));
  image = readImage("Segments000.ppm");
  EXPECT_EQ(paintedCount(image), 25);
  EXPECT_EQ(at(image, 4, 3), (Colour{0, 180, 0}));
  EXPECT_EQ(at(image, 8, 7), (Colour{0, 180, 0}));
}

TEST_F(ResultsTest, SquareSizeFollowsTheStep) {
  struct Case {
    int step, painted;
  };
  // The radius is step / 4 in integers: 3 gives 0 (one pixel), 4 and 7 give 1 (3 x 3 = 9), 8 gives
  // 2 (5 x 5 = 25).
  for (const Case& c : {Case{3, 1}, Case{4, 9}, Case{8, 25}, Case{7, 9}}) {
    mStep = c.step;
    // A trajectory without positions exists only in its first frame, here frame 0.
    mTracks.assign(1, makeTrack(0, 6, 4, {}, 0));
    ASSERT_TRUE(showSegments(mTracks, 0, -1, false));
    EXPECT_EQ(paintedCount(readImage("Segments000.ppm")), c.painted) << "step " << c.step;
  }
}

TEST_F(ResultsTest, ColoursByLabel) {
  struct Case {
    int label;
    Colour colour;
  };
  // Labels 16 and 19 share the colours of 0 and 3, so colours repeat every 16 labels; -1 is light
  // grey.
  const Case cases[] = {{-1, {230, 230, 230}}, {0, {255, 10, 10}},  {1, {10, 10, 255}}, {3, {0, 180, 0}},
                        {11, {170, 170, 170}}, {15, {255, 140, 0}}, {16, {255, 10, 10}}, {19, {0, 180, 0}}};
  for (const Case& c : cases) {
    mTracks.assign(1, makeTrack(0, 6, 4, {}, c.label));
    ASSERT_TRUE(showSegments(mTracks, 0, -1, false));
    EXPECT_EQ(at(readImage("Segments000.ppm"), 6, 4), c.colour) << "label " << c.label;
  }
  // A later trajectory paints over an earlier one.
  mTracks = {makeTrack(0, 6, 4, {}, 0), makeTrack(0, 7, 4, {}, 1)};
  ASSERT_TRUE(showSegments(mTracks, 0, -1, false));
  CTensor<float> image = readImage("Segments000.ppm");
  // (6, 4) lies in both squares and takes the second one's blue; (4, 4) lies only in the first.
  EXPECT_EQ(at(image, 6, 4), (Colour{10, 10, 255}));
  EXPECT_EQ(at(image, 4, 4), (Colour{255, 10, 10}));
}

TEST_F(ResultsTest, TrajectoryAppearsInTheFramesItExists) {
  // First frame 2 and three positions: frames 2, 3, 4 and 5.
  mSequenceLength = 7;
  mTracks.push_back(makeTrack(2, 6, 4, {{6, 4}, {6, 4}, {6, 4}}, 0));
  for (int t = 0; t < 7; t++) {
    ASSERT_TRUE(showSegments(mTracks, t, -1, false));
    char name[32];
    std::snprintf(name, sizeof(name), "Segments%03d.ppm", t);
    EXPECT_EQ(paintedCount(readImage(name)), t >= 2 && t <= 5 ? 25 : 0) << "frame " << t;
  }
}

TEST_F(ResultsTest, ImageNamesCountFromTheFirstFrame) {
  mStartFrame = 10;
  mSequenceLength = 3;
  // Names are mStartFrame + t in three digits; t = 3 lies past the sequence length of 3, returns
  // true and adds no file.
  for (unsigned int t = 0; t < 4; t++) EXPECT_TRUE(showSegments(mTracks, t, -1, false));
  // A non-negative third argument gives a name with it before the frame number.
  EXPECT_TRUE(showSegments(mTracks, 1, 5, false));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Segments010.ppm", "Segments011.ppm", "Segments012.ppm",
                                             "Segments_005_011.ppm"}));
}

TEST_F(ResultsTest, HalvedImage) {
  // The last argument true writes the image at half size: 12 x 8 becomes 6 x 4.
  ASSERT_TRUE(showSegments(mTracks, 0, -1, true));
  CTensor<float> image = readImage("Segments000.ppm");
  EXPECT_EQ(image.xSize(), 6);
  EXPECT_EQ(image.ySize(), 4);
}

TEST_F(ResultsTest, SegmentImageThatCannotBeWrittenIsReported) {
  mSegResultDir = (dir / "missing").string() + "/";
  mSegResultFolder = CFolder(mSegResultDir);
  testing::internal::CaptureStderr();
  // As with the result file, a failed image write returns false, names the file and makes no
  // folder.
  EXPECT_FALSE(showSegments(mTracks, 0, -1, false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Segments000.ppm"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace results_test
