// A whole run of the program on a small synthetic clip: a textured block
// moving over a textured background that moves differently, with the exact
// flow of every frame pair stored beforehand as ".flo" files. The run must
// find two segments, each holding the trajectories of one motion, and log
// its steps in order.
#include "flow/COpticFlow.h"
#include "numeric/CTensor.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int kWidth = 64;
const int kHeight = 48;
// Four frames: windows of the motion term span at most three frames. On an
// image this small the flow variation spreads over the whole frame (about
// 0.8 px per frame), and over longer windows the two motions would no longer
// stand apart from it.
const int kFrames = 4;

// Background: (+1, 0) per frame. Block: 18 x 14 pixels, at (34, 12) in frame
// 0, moving by (-2, +1) per frame.
const int kBackgroundDx = 1, kBackgroundDy = 0;
const int kBlockDx = -2, kBlockDy = 1;
const int kBlockX = 34, kBlockY = 12, kBlockWidth = 18, kBlockHeight = 14;

// Integer hash noise: a texture with strong gradients in every direction.
int texture(int x, int y, int channel, std::uint32_t salt) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(channel) * 83492791u ^ salt;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h & 255u);
}

bool inBlock(int x, int y, int t) {
  int bx = kBlockX + kBlockDx * t, by = kBlockY + kBlockDy * t;
  return x >= bx && x < bx + kBlockWidth && y >= by && y < by + kBlockHeight;
}

CTensor<float> frame(int t) {
  CTensor<float> image(kWidth, kHeight, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        int value = inBlock(x, y, t)
                        ? texture(x - (kBlockX + kBlockDx * t), y - (kBlockY + kBlockDy * t), c, 0x9e3779b9u)
                        : texture(x - kBackgroundDx * t, y - kBackgroundDy * t, c, 0x7f4a7c15u);
        image(x, y, c) = static_cast<float>(value);
      }
  return image;
}

// The flow from frame t to t + sign (sign +1 forward, -1 backward): the
// motion of whatever is at the pixel in frame t.
CTensor<float> flow(int t, int sign) {
  CTensor<float> field(kWidth, kHeight, 2);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      bool block = inBlock(x, y, t);
      field(x, y, 0) = static_cast<float>(sign * (block ? kBlockDx : kBackgroundDx));
      field(x, y, 1) = static_cast<float>(sign * (block ? kBlockDy : kBackgroundDy));
    }
  return field;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Trajectory {
  int label;
  int firstFrame;
  std::vector<float> x, y;  // start point first
};

class EndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/endtoend-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "clip/MulticutResults/qarn");
    std::ofstream list(root / "clip/clip.zsq");
    list << kFrames << " 0\n";
    for (int t = 0; t < kFrames; t++) {
      char name[32];
      std::snprintf(name, sizeof(name), "frame%03d.ppm", t);
      ASSERT_TRUE(frame(t).writeToPPM((root / "clip" / name).c_str()));
      list << name << "\n";
    }
    list.close();
    for (int t = 0; t + 1 < kFrames; t++) {
      char forward[32], backward[32];
      std::snprintf(forward, sizeof(forward), "ForwardFlow%03d.flo", t);
      std::snprintf(backward, sizeof(backward), "BackwardFlow%03d.flo", t);
      COpticFlow::writeMiddlebury(flow(t, 1), (root / "clip/MulticutResults/qarn" / forward).c_str());
      COpticFlow::writeMiddlebury(flow(t + 1, -1), (root / "clip/MulticutResults/qarn" / backward).c_str());
      ASSERT_TRUE(fs::exists(root / "clip/MulticutResults/qarn" / forward));
      ASSERT_TRUE(fs::exists(root / "clip/MulticutResults/qarn" / backward));
    }
  }
  void TearDown() override { fs::remove_all(root); }

  int run(const std::string& arguments) {
    std::string command = "cd " + shellQuoted(root.string()) + " && " + MOTIONSEG_BINARY + " " + arguments + " >" +
                          shellQuoted((root / "stdout.txt").string()) + " 2>" +
                          shellQuoted((root / "stderr.txt").string());
    int status = std::system(command.c_str());
    err = readFile(root / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  }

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

  fs::path root;
  std::string err;
};

TEST_F(EndToEndTest, TwoMotionsGiveTwoSegments) {
  ASSERT_EQ(run("clip/clip.zsq 0 4 4 0.5"), 0) << err;

  std::string log = readFile(root / "clip/MulticutResults/qarn/Status4.txt");
  std::smatch m;
  const std::regex expected(
      "Tracks are being computed\\.\\.\\.\n"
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
  std::vector<Trajectory> tracks = readResult(root / "clip/MulticutResults/qarn0.5000004/Tracks4.dat", length);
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
    image.readFromPPM((root / "clip/MulticutResults/qarn0.5000004" / name).c_str());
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

}  // namespace
