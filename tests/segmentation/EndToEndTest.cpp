// A whole run of the program on a small synthetic clip: a textured block
// moving over a textured background that moves differently, with the exact
// flow of every frame pair stored beforehand as ".flo" files. The run must
// find two segments, each holding the trajectories of one motion, and log
// its steps in order.
#include "tests/segmentation/SyntheticClip.h"

#include "numeric/CTensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace SyntheticClip;

struct Trajectory {
  int label;
  int firstFrame;
  std::vector<float> x, y;  // start point first
};

class EndToEndTest : public SyntheticClipTest {
protected:
  std::vector<Trajectory> readResult(const fs::path& p, int& length) {
    std::ifstream in(p);
    int count = 0;
    in >> length >> count;
    std::vector<Trajectory> result(count);
    for (Trajectory& t : result) {
      int points = 0;
      in >> t.label >> points;
      for (int k = 0; k < points; k++) {
        float x, y;
        int frame;
        in >> x >> y >> frame;
        if (k == 0) t.firstFrame = frame;
        EXPECT_EQ(frame, t.firstFrame + k);
        t.x.push_back(x);
        t.y.push_back(y);
      }
    }
    EXPECT_TRUE(in.good());
    return result;
  }
};

TEST_F(EndToEndTest, TwoMotionsGiveTwoSegments) {
  ASSERT_EQ(runClip(), 0) << mErr;

  std::string log = readFile(mRoot / "clip/MulticutResults/qarn/Status4.txt");
  std::smatch m;
  const std::regex expected(
      "Tracks are being computed\\.\\.\\.\n"
      "Flow files ForwardFlow000\\.flo and BackwardFlow000\\.flo taken without a record\n"
      "Flow files ForwardFlow001\\.flo and BackwardFlow001\\.flo taken without a record\n"
      "Flow files ForwardFlow002\\.flo and BackwardFlow002\\.flo taken without a record\n"
      "Compute clustering for ([0-9]+) tracks\n"
      "Compute Graph\n"
      "neirest spatial neighbors of each track computed\\.\\.\\.\n"
      "score by length computed\\.\\.\\.\n"
      "(?: [0-9]+)+Computed Graph with ([0-9]+) vertices and ([0-9]+) edges\n"
      "Compute optimal Multicut\n"
      "no edges ([0-9]+) no nodes ([0-9]+)\n"
      "Before Multi-Cut\\.\n"
      "After Multi-Cut\\.\n"
      "[0-9]+\n"
      "2\n"
      "Computation time: [-+.e0-9]+ seconds\n");
  ASSERT_TRUE(std::regex_match(log, m, expected)) << log;
  EXPECT_EQ(m[1], m[2]);  // one vertex per trajectory
  EXPECT_EQ(m[3], m[4]);  // every edge lies among the trajectories with an edge

  int length = 0;
  std::vector<Trajectory> tracks = readResult(mRoot / "clip/MulticutResults/qarn0.5000004/Tracks4.dat", length);
  EXPECT_EQ(length, kFrames);

  // Each labelled trajectory moves as the background or as the block; each
  // segment holds one motion, and the two segments hold different ones.
  std::map<int, std::set<int>> motionsOfSegment;  // 0 = background, 1 = block
  std::map<int, int> sizeOfSegment;
  for (const Trajectory& t : tracks) {
    ASSERT_GE(t.x.size(), 2u);
    float dx = t.x[1] - t.x[0], dy = t.y[1] - t.y[0];
    int motion = -1;
    if (dx == kBackgroundDx && dy == kBackgroundDy) motion = 0;
    if (dx == kBlockDx && dy == kBlockDy) motion = 1;
    ASSERT_NE(motion, -1) << "a trajectory moving by " << dx << ", " << dy;
    for (size_t k = 1; k < t.x.size(); k++) {
      EXPECT_EQ(t.x[k] - t.x[k - 1], dx);
      EXPECT_EQ(t.y[k] - t.y[k - 1], dy);
    }
    motionsOfSegment[t.label].insert(motion);
    sizeOfSegment[t.label]++;
  }
  ASSERT_EQ(motionsOfSegment.size(), 2u);
  ASSERT_EQ(motionsOfSegment.count(0), 1u);
  ASSERT_EQ(motionsOfSegment.count(1), 1u);
  EXPECT_EQ(motionsOfSegment[0].size(), 1u);
  EXPECT_EQ(motionsOfSegment[1].size(), 1u);
  EXPECT_NE(*motionsOfSegment[0].begin(), *motionsOfSegment[1].begin());
  EXPECT_GE(sizeOfSegment[0], 3);
  EXPECT_GE(sizeOfSegment[1], 3);

  // One segment image per frame, painted in the two segment colours.
  for (int t = 0; t < kFrames; t++) {
    char name[32];
    std::snprintf(name, sizeof(name), "Segments%03d.ppm", t);
    CTensor<float> image;
    image.readFromPPM((mRoot / "clip/MulticutResults/qarn0.5000004" / name).c_str());
    ASSERT_EQ(image.xSize(), kWidth);
    ASSERT_EQ(image.ySize(), kHeight);
    std::set<int> colours;
    for (int i = 0; i < kWidth * kHeight; i++)
      colours.insert(static_cast<int>(image(i % kWidth, i / kWidth, 0)) * 65536 +
                     static_cast<int>(image(i % kWidth, i / kWidth, 1)) * 256 +
                     static_cast<int>(image(i % kWidth, i / kWidth, 2)));
    if (t < kFrames - 1) {
      EXPECT_EQ(colours.count(255 * 65536 + 10 * 256 + 10), 1u) << name;  // segment 0
      EXPECT_EQ(colours.count(10 * 65536 + 10 * 256 + 255), 1u) << name;  // segment 1
    }
  }
}

TEST_F(EndToEndTest, OutputsThatCannotBeWrittenAreReportedAndTheOthersWritten) {
  // A directory where an output file belongs: the run reports that file on
  // stderr, still writes every other output, ends with 1 and does not log
  // its computation time. A ground truth of one point makes the evaluation
  // write its outputs too.
  std::ofstream(mRoot / "clip/clip_truth.txt") << "1 4 0\n6 6 1\n7 6 1\n8 6 1\n9 6 1\n";
  const fs::path results = mRoot / "clip/MulticutResults/qarn";
  const fs::path segments = mRoot / "clip/MulticutResults/qarn0.5000004";
  std::vector<fs::path> outputs = {segments / "Tracks4.dat", results / "error.txt"};
  for (int t = 0; t < kFrames; t++) {
    char name[32];
    std::snprintf(name, sizeof(name), "Segments%03d.ppm", t);
    outputs.push_back(segments / name);
    std::snprintf(name, sizeof(name), "Truth%03d.ppm", t);
    outputs.push_back(results / name);
  }
  const std::vector<std::vector<fs::path>> cases = {
      {segments / "Tracks4.dat"},
      {segments / "Segments002.ppm"},
      {segments / "Segments000.ppm", segments / "Segments003.ppm"},
      {results / "error.txt"},
      {results / "Truth001.ppm", segments / "Tracks4.dat"},
  };
  for (const std::vector<fs::path>& blocked : cases) {
    SCOPED_TRACE(blocked[0].filename().string() + (blocked.size() > 1 ? " and more" : ""));
    for (const fs::path& output : outputs) fs::remove_all(output);
    for (const fs::path& output : blocked) fs::create_directories(output);
    EXPECT_EQ(runClip(), 1) << mErr;
    for (const fs::path& output : blocked)
      EXPECT_NE(mErr.find(output.filename().string()), std::string::npos) << mErr;
    for (const fs::path& output : outputs) {
      if (std::find(blocked.begin(), blocked.end(), output) != blocked.end()) continue;
      ASSERT_TRUE(fs::is_regular_file(output)) << output;
      if (output.extension() == ".ppm") {
        CTensor<float> image;
        image.readFromPPM(output.c_str());
        EXPECT_EQ(image.xSize(), kWidth) << output;
      } else {
        EXPECT_FALSE(readFile(output).empty()) << output;
      }
    }
    std::string log = readFile(results / "Status4.txt");
    EXPECT_NE(log.find("Compute optimal Multicut"), std::string::npos) << log;
    EXPECT_EQ(log.find("Computation time"), std::string::npos) << log;
  }
}

}  // namespace
