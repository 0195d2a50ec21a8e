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
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace end_to_end_test {

using namespace SyntheticClip;

struct Trajectory {
  int label;
  int firstFrame;
  std::vector<float> x, y;  // start point first
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether line is pattern, in which '#' stands for one or more digits
// (appended to numbers) and '~' for a number in any notation (one or more of
// "-+.e0123456789").
bool matchesWithNumbers(const std::string& line, const std::string& pattern, std::vector<std::string>& numbers) {
  size_t at = 0;
  for (char p : pattern) {
    if (p != '#' && p != '~') {
      if (at >= line.size() || line[at] != p) return false;
      at++;
      continue;
    }
    const size_t begin = at;
    const std::string set = p == '#' ? "0123456789" : "-+.e0123456789";
    while (at < line.size() && set.find(line[at]) != std::string::npos) at++;
    if (at == begin) return false;
    if (p == '#') numbers.push_back(line.substr(begin, at - begin));
  }
  return at == line.size();
}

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
  // Each line as expected, numbers taken into `numbers` in order.
  const std::vector<std::string> expected = {
      "Tracks are being computed...",
      "Flow files ForwardFlow000.flo and BackwardFlow000.flo taken without a record",
      "Flow files ForwardFlow001.flo and BackwardFlow001.flo taken without a record",
      "Flow files ForwardFlow002.flo and BackwardFlow002.flo taken without a record",
      "Compute clustering for # tracks",
      "Compute Graph",
      "neirest spatial neighbors of each track computed...",
      "score by length computed...",
      "Computed Graph with # vertices and # edges",  // after one or more " <number>"
      "Compute optimal Multicut",
      "no edges # no nodes #",
      "Before Multi-Cut.",
      "After Multi-Cut.",
      "#",
      "2",
      "Computation time: ~ seconds",
  };
  const std::vector<std::string> lines = linesOf(log);
  ASSERT_TRUE(!log.empty() && log.back() == '\n') << log;
  ASSERT_EQ(lines.size(), expected.size()) << log;
  std::vector<std::string> numbers;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string line = lines[i];
    if (i == 8) {
      // First one or more numbers, each after a space.
      int leading = 0;
      while (line.size() > 1 && line[0] == ' ' && isDigit(line[1])) {
        size_t end = 1;
        while (end < line.size() && isDigit(line[end])) end++;
        line.erase(0, end);
        leading++;
      }
      EXPECT_GE(leading, 1) << lines[i];
    }
    ASSERT_TRUE(matchesWithNumbers(line, expected[i], numbers)) << "line " << i << ": " << line;
  }
  ASSERT_EQ(numbers.size(), 6u);
  EXPECT_EQ(numbers[0], numbers[1]);  // one vertex per trajectory
  EXPECT_EQ(numbers[2], numbers[3]);  // every edge lies among the trajectories with an edge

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

}  // namespace end_to_end_test
