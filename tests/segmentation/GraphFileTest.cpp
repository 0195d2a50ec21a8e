// The graph file: exact bytes, a round trip, and files that are missing,
// short or corrupt (refused with the graph, mRegionNo and mEigVals left as
// they were). Also the flow images of a frame pair.
#include "segmentation/GraphFile.h"

#include "segmentation/Globals.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace graph_file_test {

using Graph = std::vector<std::vector<CEdge>>;

// The little-endian bytes of 4-byte fields, as the target stores them.
struct Bytes {
  std::string data;
  Bytes& i(std::int32_t value) {
    char b[4];
    std::memcpy(b, &value, 4);
    data.append(b, 4);
    return *this;
  }
  Bytes& f(float value) {
    char b[4];
    std::memcpy(b, &value, 4);
    data.append(b, 4);
    return *this;
  }
};

void setEigVals(const std::vector<float>& values) {
  mEigVals.setSize(static_cast<int>(values.size()));
  for (size_t k = 0; k < values.size(); k++) mEigVals[static_cast<int>(k)] = values[k];
}

std::vector<float> eigVals() { return std::vector<float>(mEigVals.data(), mEigVals.data() + mEigVals.size()); }

bool sameGraph(const Graph& a, const Graph& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); j++)
      if (a[i][j].node != b[i][j].node || std::memcmp(&a[i][j].weight, &b[i][j].weight, 4) != 0) return false;
  }
  return true;
}

class GraphFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = freshTestDirectory("GraphFileTest");
    mResultDir = dir.string() + "/";
    mResultFolder = CFolder(mResultDir);
    mFilename = "clip";
    mStartFrame = 3;
    mSequenceLength = 10;
    mStep = 8;
    mRegionNo = 0;
    setEigVals({});
  }
  void TearDown() override {
    fs::remove_all(dir);
    mRegionNo = 0;
    setEigVals({});
  }

  fs::path file() { return dir / "clipGraph_003_010_08.bin"; }
  void writeBytes(const std::string& bytes) { writeFile(file(), bytes); }

  fs::path dir;
};

TEST_F(GraphFileTest, Name) { EXPECT_EQ(graphFileName(), file().string()); }

TEST_F(GraphFileTest, ExactBytes) {
  // Two nodes, one edge of weight 0.5 stored in both lists, one region.
  Graph graph = {{{1, 0.5f}}, {{0, 0.5f}}};
  mRegionNo = 1;
  ASSERT_TRUE(writeGraphToFile(graph));
  EXPECT_EQ(readFile(file()), Bytes().i(2).i(1).i(1).f(0.5f).i(1).i(0).f(0.5f).i(1).i(0).data);
  EXPECT_EQ(fs::file_size(file()), 36u);

  Graph empty;
  mRegionNo = 0;
  ASSERT_TRUE(writeGraphToFile(empty));
  EXPECT_EQ(readFile(file()), Bytes().i(0).i(0).i(0).data);

  // Eigenvalues follow K as one block.
  setEigVals({1.5f, -2.0f});
  mRegionNo = 7;
  ASSERT_TRUE(writeGraphToFile(empty));
  EXPECT_EQ(readFile(file()), Bytes().i(0).i(7).i(2).f(1.5f).f(-2.0f).data);
}

TEST_F(GraphFileTest, RoundTrip) {
  Graph graph = {{{1, 0.25f}, {3, -1e-7f}}, {}, {{0, 0.25f}, {2, 3.0e30f}, {1, 0.1f}}, {{0, -1e-7f}}};
  mRegionNo = 5;
  setEigVals({0.5f, 1.0f / 3.0f, -7.25f});
  ASSERT_TRUE(writeGraphToFile(graph));

  Graph read = {{{9, 9.0f}}};
  mRegionNo = -4;
  setEigVals({42.0f});
  ASSERT_TRUE(readGraphFromFile(read));
  EXPECT_TRUE(sameGraph(read, graph));
  EXPECT_EQ(mRegionNo, 5);
  EXPECT_EQ(eigVals(), (std::vector<float>{0.5f, 1.0f / 3.0f, -7.25f}));

  // An empty graph replaces a full one.
  Graph empty;
  mRegionNo = 0;
  setEigVals({});
  ASSERT_TRUE(writeGraphToFile(empty));
  ASSERT_TRUE(readGraphFromFile(read));
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(mEigVals.size(), 0);
}

class GraphFileRefusalTest : public GraphFileTest {
protected:
  // Reads the file into a graph that is already filled and checks that a
  // refusal leaves it, mRegionNo and mEigVals as they were.
  void expectRefused(const std::string& what) {
    Graph graph = {{{1, 2.0f}}, {{0, 2.0f}}};
    const Graph before = graph;
    mRegionNo = 11;
    setEigVals({3.0f});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readGraphFromFile(graph)) << what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("clipGraph_003_010_08.bin"), std::string::npos) << what;
    EXPECT_TRUE(sameGraph(graph, before)) << what;
    EXPECT_EQ(mRegionNo, 11) << what;
    EXPECT_EQ(eigVals(), std::vector<float>{3.0f}) << what;
  }
};

TEST_F(GraphFileRefusalTest, MissingFile) { expectRefused("no file"); }

TEST_F(GraphFileRefusalTest, EveryShortenedFile) {
  const std::string whole = Bytes().i(2).i(1).i(1).f(0.5f).i(2).i(0).f(0.5f).i(0).f(0.25f).i(1).i(1).f(9.0f).data;
  for (size_t length = 0; length < whole.size(); length++) {
    writeBytes(whole.substr(0, length));
    expectRefused(std::to_string(length) + " bytes");
  }
}

TEST_F(GraphFileRefusalTest, CorruptCounts) {
  struct Case {
    std::string bytes;
    const char* what;
  };
  const std::vector<Case> cases = {
      {Bytes().i(-1).i(0).i(0).data, "negative node count"},
      {Bytes().i(0x7fffffff).i(0).i(0).data, "node count far beyond the file"},
      {Bytes().i(1).i(-3).i(0).i(0).data, "negative entry count"},
      {Bytes().i(1).i(0x7fffffff).i(0).i(0).data, "entry count far beyond the file"},
      {Bytes().i(1).i(2).i(0).f(1.0f).i(0).i(0).data, "entry count beyond the file"},
      {Bytes().i(0).i(0).i(-1).data, "negative eigenvalue count"},
      {Bytes().i(0).i(0).i(0x7fffffff).f(1.0f).data, "eigenvalue count far beyond the file"},
  };
  for (const Case& c : cases) {
    writeBytes(c.bytes);
    expectRefused(c.what);
  }
}

TEST_F(GraphFileTest, WriteThatFailsIsReported) {
  mResultDir = (dir / "missing").string() + "/";
  mResultFolder = CFolder(mResultDir);
  Graph graph = {{}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeGraphToFile(graph));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("clipGraph_003_010_08.bin"), std::string::npos);
}

// The file is replaced whole: a write that fails part-way (a full disk)
// leaves the previous graph file as it was, and no temporary beside it.
TEST_F(GraphFileTest, WriteThatFailsPartWayKeepsThePreviousFile) {
  Graph small = {{{1, 0.5f}}, {}};
  ASSERT_TRUE(writeGraphToFile(small));
  const std::string before = readFile(graphFileName());
  Graph large(200, std::vector<CEdge>(10, CEdge{1, 0.25f}));
  std::string err;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeGraphToFile(large));
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "Could not write the graph file " + graphFileName() + ": File too large\n");
  EXPECT_EQ(readFile(graphFileName()), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"clipGraph_003_010_08.bin"});
}

TEST_F(GraphFileTest, FlowImagesOfAPair) {
  // The pair starting at relative frame 1 of a run starting at list frame
  // 3: images numbered 004. Saturated right is red; no motion is black.
  CTensor<float> forward(3, 2, 2, 0.0f), backward(3, 2, 2, 0.0f);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) forward(x, y, 0) = 12.0f;
  ASSERT_TRUE(showFlow(forward, backward, 1));
  CTensor<float> image;
  image.readFromPPM((dir / "ForwardFlow004.ppm").c_str());
  ASSERT_EQ(image.xSize(), 3);
  ASSERT_EQ(image.ySize(), 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(image(x, y, 0), 255.0f);
      EXPECT_EQ(image(x, y, 1), 0.0f);
      EXPECT_EQ(image(x, y, 2), 0.0f);
    }
  image.readFromPPM((dir / "BackwardFlow004.ppm").c_str());
  for (int i = 0; i < image.size(); i++) EXPECT_EQ(image[i], 0.0f);
}

}  // namespace graph_file_test
