// The evaluation against ground truth: counts and percentages worked by
// hand, the greedy matching of regions to segments, samples without a
// trajectory, the painted squares and their clipping, region colours, runs
// that do not start at list frame 0, and ground-truth files or frames that
// cannot be used (nothing written, result -1).
#include "segmentation/Evaluation.h"

#include "numeric/CTensor.h"
#include "segmentation/ColorCode.h"
#include "segmentation/Globals.h"
#include "tests/HangGuard.h"
#include "tests/HashNoise.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"
#include "tests/segmentation/EvaluationReference.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace evaluation_test {

struct Colour {
  int r, g, b;
  bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Colour& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

const Colour kFrameGrey{100, 100, 100};  // every input frame is this grey
const Colour kRegion0{0, 0, 255};        // ramp row 0: the largest region
const Colour kRegion1{0, 255, 111};      // ramp row 400: the second region

struct Sample {
  int x, y, label;
};

// A trajectory that exists in relative frame `frame` only, at (x, y).
CTrack trackAt(int frame, int x, int y, int label) {
  CTrack track;
  track.mFirstFrame = frame;
  track.mStartX = x;
  track.mStartY = y;
  track.mLabel = label;
  return track;
}

class EvaluationTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = freshTestDirectory("EvaluationTest");
    fs::create_directory(dir / "results");
    mInputDir = dir.string() + "/";
    mFilename = "clip";
    mResultDir = mInputDir + "results/";
    mResultFolder = CFolder(mResultDir);
    mStartFrame = 0;
    mSequenceLength = 2;
    mXSize = 64;
    mYSize = 16;
    mRegionNo = 2;
    buildColorCode();
    writeFrames(3);
    tracks.clear();
  }
  void TearDown() override { fs::remove_all(dir); }

  void writeFrames(int count) {
    mInput.setSize(count);
    for (int f = 0; f < count; f++) {
      char name[32];
      std::snprintf(name, sizeof(name), "frame%03d.ppm", f);
      mInput[f] = mInputDir + name;
      ASSERT_TRUE(CTensor<float>(mXSize, mYSize, 3, 100.0f).writeToPPM(mInput[f].c_str()));
    }
  }

  // N, T and F, then one line of triples per row.
  void writeTruth(int firstFrame, const std::vector<std::vector<Sample>>& rows) {
    std::ostringstream text;
    text << (rows.empty() ? 0 : rows[0].size()) << " " << rows.size() << " " << firstFrame << "\n";
    for (const std::vector<Sample>& row : rows) {
      for (const Sample& s : row) text << s.x << " " << s.y << " " << s.label << " ";
      text << "\n";
    }
    writeTruthText(text.str());
  }
  void writeTruthText(const std::string& text) { writeFile(dir / "clip_truth.txt", text); }

  std::string errorFile() { return readFile(dir / "results/error.txt"); }

  // error.txt and the Truth images of the first `length` frames as the
  // reference made them.
  void expectOutputsOf(const EvaluationReference::Result& expected, int length) {
    std::ostringstream counts;
    counts << expected.correct << " " << expected.errors << " " << static_cast<double>(expected.percent) << "\n";
    EXPECT_EQ(errorFile(), counts.str());
    for (int f = 0; f < length; f++) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      const fs::path path = dir / "expected.ppm";
      ASSERT_TRUE(expected.images[f].writeToPPM(path.c_str()));
      char name[32];
      std::snprintf(name, sizeof(name), "Truth%03d.ppm", f);
      EXPECT_TRUE(readFile(dir / "results" / name) == readFile(path));
    }
  }

  CTensor<float> truthImage(int listFrame) {
    char name[32];
    std::snprintf(name, sizeof(name), "Truth%03d.ppm", listFrame);
    CTensor<float> image;
    image.readFromPPM((dir / "results" / name).c_str());
    return image;
  }

  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "results")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static Colour at(const CTensor<float>& image, int x, int y) {
    return {static_cast<int>(image(x, y, 0)), static_cast<int>(image(x, y, 1)), static_cast<int>(image(x, y, 2))};
  }
  static int countOf(const CTensor<float>& image, const Colour& colour) {
    int count = 0;
    for (int y = 0; y < image.ySize(); y++)
      for (int x = 0; x < image.xSize(); x++)
        if (at(image, x, y) == colour) count++;
    return count;
  }

  fs::path dir;
  std::vector<CTrack> tracks;
};

TEST_F(EvaluationTest, SevenCorrectThreeWrong) {
  // One object of five points over two frames: 7 samples lie on segment 1
  // and 3 on segment 0.
  std::vector<std::vector<Sample>> rows(2);
  for (int i = 0; i < 5; i++) {
    rows[0].push_back({4 + 8 * i, 4, 1});
    rows[1].push_back({4 + 8 * i, 11, 1});
  }
  writeTruth(0, rows);
  for (int i = 0; i < 3; i++) {
    // Trajectories that move with their point: position 0 is frame 1.
    CTrack track = trackAt(0, 4 + 8 * i, 4, 1);
    track.mPositionX.push_back(4.0f + 8 * i);
    track.mPositionY.push_back(11.0f);
    tracks.push_back(track);
  }
  tracks.push_back(trackAt(0, 28, 4, 1));
  tracks.push_back(trackAt(1, 28, 11, 0));
  CTrack fourth = trackAt(0, 36, 4, 0);
  fourth.mPositionX.push_back(36.0f);
  fourth.mPositionY.push_back(11.0f);
  tracks.push_back(fourth);
  // An unlabelled trajectory right on a point does not count.
  tracks.push_back(trackAt(0, 36, 4, -1));

  EXPECT_EQ(computeError(tracks), 30.0f);
  EXPECT_EQ(errorFile(), "7 3 30\n");

  // Correct samples get 3 x 3 squares, wrong ones 7 x 7.
  CTensor<float> frame0 = truthImage(0);
  EXPECT_EQ(countOf(frame0, kRegion0), 4 * 9 + 49);
  EXPECT_EQ(at(frame0, 5, 5), kRegion0);
  EXPECT_EQ(at(frame0, 6, 6), kFrameGrey);
  EXPECT_EQ(at(frame0, 39, 7), kRegion0);  // the wrong sample at (36, 4)
  CTensor<float> frame1 = truthImage(1);
  EXPECT_EQ(countOf(frame1, kRegion0), 3 * 9 + 2 * 49);
  EXPECT_EQ(at(frame1, 25, 8), kRegion0);  // the wrong sample at (28, 11)
  EXPECT_EQ(at(frame1, 23, 11), kFrameGrey);
  EXPECT_EQ(outputs(), (std::vector<std::string>{"Truth000.ppm", "Truth001.ppm", "error.txt"}));
}

TEST_F(EvaluationTest, LargerRegionTakesTheSegmentFirst) {
  // Objects 1 (4 samples), 2 (3) and 3 (1) over one frame, three segments.
  mSequenceLength = 1;
  mRegionNo = 3;
  const int segmentOf[8] = {2, 2, 2, 0, 2, 2, 1, 2};
  const int labelOf[8] = {1, 1, 1, 1, 2, 2, 2, 3};
  std::vector<std::vector<Sample>> rows(1);
  for (int i = 0; i < 8; i++) {
    rows[0].push_back({4 + 8 * i, 8, labelOf[i]});
    tracks.push_back(trackAt(0, 4 + 8 * i, 8, segmentOf[i]));
  }
  writeTruth(0, rows);
  // Object 1 takes segment 2 (3 correct, 1 wrong); object 2 takes segment 1,
  // the best remaining one (1 correct, 2 wrong); object 3 finds no remaining
  // segment with a positive count (1 wrong).
  EXPECT_EQ(computeError(tracks), 50.0f);
  EXPECT_EQ(errorFile(), "4 4 50\n");
  CTensor<float> image = truthImage(0);
  // Object 1's wrong sample at (28, 8) and object 2's at (36, 8) and (44, 8)
  // get large squares; object 3's at (60, 8) too.
  EXPECT_EQ(at(image, 31, 11), kRegion0);
  EXPECT_EQ(at(image, 20, 11), kFrameGrey);
  EXPECT_EQ(at(image, 39, 11), kRegion1);
  EXPECT_EQ(at(image, 47, 11), kRegion1);
  EXPECT_EQ(at(image, 55, 11), kFrameGrey);
  EXPECT_EQ(at(image, 63, 11), (Colour{255, 223, 0}));  // the third region: ramp row 800
}

TEST_F(EvaluationTest, LabelsOneAndThree) {
  // No point carries label 2: its entry selects nothing and takes no colour
  // before label 3. Label 3's square overlaps label 1's and covers it.
  mSequenceLength = 1;
  writeTruth(0, {{{4, 4, 1}, {12, 4, 1}, {14, 4, 3}}});
  tracks = {trackAt(0, 4, 4, 0), trackAt(0, 12, 4, 0), trackAt(0, 14, 4, 1)};
  EXPECT_EQ(computeError(tracks), 0.0f);
  EXPECT_EQ(errorFile(), "3 0 0\n");
  CTensor<float> image = truthImage(0);
  EXPECT_EQ(countOf(image, kRegion0), 9 + 6);
  EXPECT_EQ(countOf(image, kRegion1), 9);
  EXPECT_EQ(at(image, 13, 4), kRegion1);
  EXPECT_EQ(at(image, 11, 4), kRegion0);
}

TEST_F(EvaluationTest, SampleWithoutTrajectoryFallsOnSegmentZero) {
  // Object 1 has no labelled trajectory near any of its samples: all of
  // them count for segment 0, which it takes. Object 2's lone sample also
  // falls on segment 0, now taken, and segment 1 has no count: an error.
  writeTruth(0, {{{4, 4, 1}, {12, 4, 1}, {40, 4, 2}}, {{4, 8, 1}, {12, 8, 1}, {40, 8, 2}}});
  tracks = {trackAt(0, 4, 4, -1)};
  EXPECT_EQ(computeError(tracks), 2.0f * 100.0f / 6.0f);
  EXPECT_EQ(errorFile(), "4 2 33.3333\n");
}

TEST_F(EvaluationTest, NearestTrajectoryDecides) {
  // The sample at (10, 6) is nearer to segment 1 at (13, 6) (9) than to
  // segment 0 at (10, 10) (16); a tie keeps the earlier trajectory.
  mSequenceLength = 1;
  writeTruth(0, {{{10, 6, 1}, {30, 6, 1}}});
  tracks = {trackAt(0, 10, 10, 0), trackAt(0, 13, 6, 1), trackAt(0, 30, 8, 1), trackAt(0, 30, 4, 0)};
  EXPECT_EQ(computeError(tracks), 0.0f);
  EXPECT_EQ(errorFile(), "2 0 0\n");
}

TEST_F(EvaluationTest, SquaresAreClippedAtTheBorder) {
  // The point at (0, 0) is wrong in frame 0 and right in frame 1; the one
  // at the far corner is right in both.
  const int w = mXSize, h = mYSize;
  writeTruth(0, {{{0, 0, 1}, {w - 1, h - 1, 1}}, {{0, 0, 1}, {w - 1, h - 1, 1}}});
  tracks = {trackAt(0, 0, 0, 1), trackAt(1, 0, 0, 0), trackAt(0, w - 1, h - 1, 0), trackAt(1, w - 1, h - 1, 0)};
  EXPECT_EQ(computeError(tracks), 25.0f);
  CTensor<float> frame0 = truthImage(0);
  EXPECT_EQ(countOf(frame0, kRegion0), 16 + 4);  // columns and rows 0 ... 3; the corner 2 x 2
  EXPECT_EQ(at(frame0, 3, 3), kRegion0);
  EXPECT_EQ(at(frame0, 4, 0), kFrameGrey);
  EXPECT_EQ(at(frame0, 0, 4), kFrameGrey);
  EXPECT_EQ(at(frame0, w - 2, h - 2), kRegion0);
  EXPECT_EQ(at(frame0, w - 3, h - 1), kFrameGrey);
  CTensor<float> frame1 = truthImage(1);
  EXPECT_EQ(countOf(frame1, kRegion0), 4 + 4);  // columns and rows 0 ... 1
  EXPECT_EQ(at(frame1, 1, 1), kRegion0);
  EXPECT_EQ(at(frame1, 2, 0), kFrameGrey);
}

TEST_F(EvaluationTest, RunStartingAfterListFrameZero) {
  // List frames 1 and 2 are the run's trajectory frames 0 and 1.
  mStartFrame = 1;
  writeTruth(1, {{{4, 4, 1}}, {{4, 4, 1}}});
  tracks = {trackAt(0, 4, 4, 1), trackAt(1, 4, 4, 1)};
  EXPECT_EQ(computeError(tracks), 0.0f);
  EXPECT_EQ(errorFile(), "2 0 0\n");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"Truth001.ppm", "Truth002.ppm", "error.txt"}));

  // Ground truth from list frame 0 on: that frame lies before the run, so
  // its sample has no trajectory and falls on segment 0, which wins the tie
  // with segment 1.
  writeTruth(0, {{{4, 4, 1}}, {{4, 4, 1}}});
  EXPECT_EQ(computeError(tracks), 50.0f);
  EXPECT_EQ(errorFile(), "1 1 50\n");
  EXPECT_EQ(countOf(truthImage(1), kRegion0), 49);  // trajectory frame 0: segment 1, wrong

  // Ground truth from list frame 1 on in a run from list frame 0: list frame
  // 2 is past the run's two frames, so a trajectory there does not count.
  mStartFrame = 0;
  writeTruth(1, {{{4, 4, 1}}, {{4, 4, 1}}});
  tracks = {trackAt(1, 4, 4, 1), trackAt(2, 4, 4, 1)};
  EXPECT_EQ(computeError(tracks), 50.0f);
  EXPECT_EQ(errorFile(), "1 1 50\n");
}

TEST_F(EvaluationTest, NoSegmentsMakesEverySampleAnError) {
  mRegionNo = 0;
  writeTruth(0, {{{4, 4, 1}}, {{4, 4, 1}}});
  tracks = {trackAt(0, 4, 4, 0), trackAt(1, 4, 4, 0)};
  EXPECT_EQ(computeError(tracks), 100.0f);
  EXPECT_EQ(errorFile(), "0 2 100\n");
  EXPECT_EQ(countOf(truthImage(0), kRegion0), 49);
}

TEST_F(EvaluationTest, NoPointsGiveUnchangedImagesAndNotANumber) {
  writeTruthText("0 2 0\n");
  EXPECT_TRUE(std::isnan(computeError(tracks)));
  std::istringstream counts(errorFile());
  int correct = -1, errors = -1;
  std::string percent;
  counts >> correct >> errors >> percent;
  EXPECT_EQ(correct, 0);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(percent == "nan" || percent == "-nan") << percent;
  for (int f = 0; f < 2; f++) EXPECT_EQ(countOf(truthImage(f), kFrameGrey), mXSize * mYSize);
}

TEST_F(EvaluationTest, MoreRegionsThanRampRowsWrapAround) {
  // 39 objects, object l with l samples: object 1 is sorted last (g = 38)
  // and takes ramp row 15200 mod 15000 = 200.
  mSequenceLength = 1;
  mRegionNo = 1;
  std::vector<std::vector<Sample>> rows(1);
  for (int label = 2; label <= 39; label++)
    for (int k = 0; k < label; k++) rows[0].push_back({0, 0, label});
  rows[0].push_back({30, 8, 1});
  writeTruth(0, rows);
  EXPECT_EQ(computeError(tracks), 95.0f);  // object 39 takes segment 0; 741 of 780 wrong
  EXPECT_EQ(errorFile(), "39 741 95\n");
  EXPECT_EQ(at(truthImage(0), 33, 11), (Colour{0, 200, 255}));
}

TEST_F(EvaluationTest, MissingGroundTruthWritesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(computeError(tracks), -1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(outputs().empty());
}

TEST_F(EvaluationTest, UnusableGroundTruthIsRefusedBeforeAnythingIsWritten) {
  // Two run frames, three frames in the list.
  struct Case {
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {"", "empty"},
      {"x 2 0\n", "a count that is not a number"},
      {"-1 2 0\n", "negative number of points"},
      {"3000000000 2 0\n", "number of points beyond an int"},
      {"1 1 0\n4 4 1\n", "fewer rows than the run has frames"},
      {"1 2 -1\n4 4 1\n4 4 1\n", "first frame before the list"},
      {"1 2 2\n4 4 1\n4 4 1\n", "frames beyond the list"},
      // F + L must not be formed where it overflows.
      {"1 2 9223372036854775807\n4 4 1\n4 4 1\n", "first frame far beyond the list"},
      {"1 2 0\n4 4 0\n4 4 1\n", "label 0"},
      {"1 2 0\n4 4 1\n4 4 -2\n", "negative label"},
      {"1 2 0\n4 4 1\n4 4\n", "ends inside a triple"},
      {"2 2 0\n4 4 1 5 5 1\n4 4 1\n", "fewer triples than the counts"},
      {"100000 100000 0\n4 4 1\n", "counts far beyond the file"},
      {"1 2 0\n4 4 1\n4.5 4 1\n", "a position that is not an int"},
      {"1 2 0\n4 4 1\n4 99999999999 1\n", "a position beyond an int"},
  };
  for (const Case& c : cases) {
    writeTruthText(c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(computeError(tracks), -1.0f) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("clip_truth.txt"), std::string::npos) << c.what;
    EXPECT_TRUE(outputs().empty()) << c.what;
  }
}

TEST_F(EvaluationTest, UnusableFrameIsRefusedBeforeAnythingIsWritten) {
  writeTruth(0, {{{4, 4, 1}}, {{4, 4, 1}}});
  // A frame of another size.
  ASSERT_TRUE(CTensor<float>(8, 8, 3, 0.0f).writeToPPM(mInput[1].c_str()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(computeError(tracks), -1.0f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("frame001.ppm"), std::string::npos);
  EXPECT_TRUE(outputs().empty());
  // A missing frame.
  fs::remove(mInput[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(computeError(tracks), -1.0f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("frame001.ppm"), std::string::npos);
  EXPECT_TRUE(outputs().empty());
  // A frame that is there but cannot be read: the reason, and the run goes
  // on without its evaluation.
  fs::create_symlink(fs::path(mInput[1]).filename(), mInput[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(computeError(tracks), -1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read image " + mInput[1] + ": it cannot be read: Too many levels of symbolic links\n"
            "The frame " + mInput[1] + " cannot be read; the evaluation is skipped\n");
  EXPECT_TRUE(outputs().empty());
}

TEST_F(EvaluationTest, OutputsThatCannotBeWrittenAreReported) {
  writeTruth(0, {{{4, 4, 1}}, {{4, 4, 1}}});
  mResultDir = (dir / "missing").string() + "/";
  mResultFolder = CFolder(mResultDir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(computeError(tracks), -1.0f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("Truth000.ppm"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A whole evaluation against the reference written from its steps: counts,
// percentage and every painted image. Points change their label from row to
// row (only the label in row 0 selects them), labels differ within every
// frame, label 4 never occurs, two regions want the same segment, one region
// finds no segment left, trajectories start late, end early or carry no
// label, and the last frame has only one, 1e5 pixels away: its squared
// distance is beyond the 1e9 to beat, so that frame's samples fall on
// segment 0.
TEST_F(EvaluationTest, EqualsTheReference) {
  const int L = 4, N = 26;
  mXSize = 48;
  mYSize = 32;
  mSequenceLength = L;
  mRegionNo = 4;
  mInput.setSize(L);
  std::vector<CTensor<float>> frames(L);
  for (int f = 0; f < L; f++) {
    frames[f].setSize(mXSize, mYSize, 3);
    for (int i = 0; i < frames[f].size(); i++) frames[f][i] = static_cast<float>(hashNoise(i, f, 0));
    mInput[f] = (dir / ("frame" + std::to_string(f) + ".ppm")).string();
    ASSERT_TRUE(frames[f].writeToPPM(mInput[f].c_str()));
    frames[f].readFromPPM(mInput[f].c_str());
  }

  // Labels in row 0: 1 (10 points), 2 (8), 3 (6), 5 (2); every fifth point
  // takes the next label from row 1 on. Row 4 lies beyond the run, all of
  // it label 5, but it counts for the regions' sizes: 1 (46 samples), 2
  // (38), 5 (34), 3 (12); over rows 0 to 3 alone region 3 would come
  // before 5.
  const int firstLabel[N] = {1, 2, 3, 1, 2, 1, 3, 1, 2, 1, 3, 1, 2, 1, 2, 3, 1, 2, 5, 1, 3, 2, 1, 5, 2, 3};
  // The segment that the trajectories of each label carry: regions 1, 2
  // and 5 all want segment 2.
  const int segmentOf[6] = {0, 2, 2, 0, 0, 2};
  EvaluationReference::Truth truth;
  truth.N = N;
  truth.T = L + 1;
  truth.F = 0;
  for (int r = 0; r < truth.T; r++)
    for (int i = 0; i < N; i++) {
      int label = firstLabel[i];
      if (r > 0 && i % 5 == 0) label = label == 5 ? 1 : label % 3 + 1;
      if (r == L) label = 5;
      // Three points on the frame's border, the others scattered and drifting.
      int x = (hashNoise(i, 0, 1) * (mXSize - 1)) / 255 + r, y = (hashNoise(i, 0, 2) * (mYSize - 1)) / 255 - r;
      if (i == 0) x = 0;
      if (i == 1) y = 0;
      if (i == 2) x = mXSize - 1, y = mYSize - 1;
      truth.x.push_back(std::min(std::max(x, 0), mXSize - 1));
      truth.y.push_back(std::min(std::max(y, 0), mYSize - 1));
      truth.label.push_back(label);
    }
  std::ostringstream text;
  text << truth.N << " " << truth.T << " " << truth.F << "\n";
  for (size_t k = 0; k < truth.label.size(); k++)
    text << truth.x[k] << " " << truth.y[k] << " " << truth.label[k] << " ";
  writeTruthText(text.str());

  // One trajectory near each point in frames 0 ... 2, with the segment of
  // the point's label in that row, every seventh the next segment instead;
  // some start in frame 1 or end after frame 1, every eleventh is unlabelled.
  tracks.clear();
  for (int i = 0; i < N; i++) {
    CTrack track;
    track.mFirstFrame = i % 6 == 4 ? 1 : 0;
    const int last = i % 6 == 5 ? 1 : 2;
    for (int r = track.mFirstFrame; r <= last; r++) {
      const int k = N * r + i;
      const float dx = static_cast<float>(hashNoise(i, r, 3) % 5) * 0.5f - 1.0f;
      const float dy = static_cast<float>(hashNoise(i, r, 4) % 5) * 0.5f - 1.0f;
      if (r == track.mFirstFrame) {
        track.mStartX = truth.x[k];
        track.mStartY = truth.y[k];
      } else {
        track.mPositionX.push_back(static_cast<float>(truth.x[k]) + dx);
        track.mPositionY.push_back(static_cast<float>(truth.y[k]) + dy);
      }
    }
    track.mLabel = segmentOf[truth.label[N * track.mFirstFrame + i]];
    if (i % 7 == 3) track.mLabel = (track.mLabel + 1) % mRegionNo;
    if (i % 11 == 10) track.mLabel = -1;
    tracks.push_back(track);
  }
  // Alone in frame 3, too far away to count.
  CTrack far = trackAt(3, 100000, 5, 3);
  tracks.push_back(far);

  // The fixture keeps the regions' sizes apart, so that their order is fixed.
  std::vector<int> sizes(6, 0);
  for (int label : truth.label) sizes[label]++;
  for (int a = 1; a < 6; a++)
    for (int b = a + 1; b < 6; b++)
      if (sizes[a] > 0) {
        ASSERT_NE(sizes[a], sizes[b]) << a << " " << b;
      }

  const float percent = computeError(tracks);
  const EvaluationReference::Result expected =
      EvaluationReference::evaluate(truth, tracks, L, mRegionNo, mColorCode, frames);
  // The branches the fixture is meant to reach: region 1 takes segment 2,
  // region 2 (most of it on segment 2 as well) takes segment 0, regions 5
  // and 3 find no segment left, and label 4 has no samples.
  std::vector<int> order, taken;
  for (const EvaluationReference::Result::Match& m : expected.matches) {
    order.push_back(m.label);
    taken.push_back(m.segment);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 3, 4}));
  EXPECT_EQ(taken, (std::vector<int>{2, 0, -1, -1, -1}));
  EXPECT_GT(expected.matches[1].counts[2], expected.matches[1].counts[0]);
  EXPECT_EQ(percent, expected.percent);
  expectOutputsOf(expected, L);
}

// Random evaluations against the reference, counts and every image: few
// labels or as many as points (equal counts, whose order is std::sort's,
// and more regions than ramp rows), points that change their label from
// row to row, points outside the frame, distances that tie, samples that
// no labelled trajectory is near, trajectories without a label or beyond
// the segments' count.
TEST_F(EvaluationTest, RandomCasesEqualTheReference) {
  std::mt19937 random(26);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int L = 1 + below(4), T = L + below(3), N = round == 0 ? 0 : below(160);
    const int labels = round % 3 == 0 ? N + 1 : 1 + below(8);
    mXSize = 20 + below(30);
    mYSize = 10 + below(20);
    mSequenceLength = L;
    mRegionNo = 1 + below(6);
    mInput.setSize(L + below(2));
    std::vector<CTensor<float>> frames(L);
    for (int f = 0; f < mInput.size(); f++) {
      CTensor<float> frame(mXSize, mYSize, 3);
      for (int i = 0; i < frame.size(); i++) frame[i] = static_cast<float>(hashNoise(i, f, round));
      mInput[f] = (dir / ("frame" + std::to_string(f) + ".ppm")).string();
      ASSERT_TRUE(frame.writeToPPM(mInput[f].c_str()));
      if (f < L) frames[f].readFromPPM(mInput[f].c_str());
    }

    EvaluationReference::Truth truth;
    truth.N = N;
    truth.T = T;
    truth.F = 0;
    for (int r = 0; r < T; r++)
      for (int i = 0; i < N; i++) {
        truth.x.push_back(below(mXSize + 6) - 3);
        truth.y.push_back(below(mYSize + 6) - 3);
        const int first = r == 0 ? 1 + below(labels) : truth.label[i];
        truth.label.push_back(r > 0 && below(5) == 0 ? 1 + below(labels) : first);
      }
    std::ostringstream text;
    text << truth.N << " " << truth.T << " " << truth.F << "\n";
    for (size_t k = 0; k < truth.label.size(); k++)
      text << truth.x[k] << " " << truth.y[k] << " " << truth.label[k] << (k % 7 == 6 ? "\n" : " ");
    writeTruthText(text.str());

    // Whole-pixel positions on a coarse grid, so that distances tie.
    tracks.clear();
    for (int j = below(30); j > 0; j--) {
      CTrack track;
      track.mFirstFrame = below(L);
      track.mStartX = 2 * below(mXSize / 2);
      track.mStartY = 2 * below(mYSize / 2);
      for (int n = below(L - track.mFirstFrame); n > 0; n--) {
        track.mPositionX.push_back(below(3) == 0 ? 0.5f * below(2 * mXSize) : 2.0f * below(mXSize / 2));
        track.mPositionY.push_back(2.0f * below(mYSize / 2));
      }
      track.mLabel = below(mRegionNo + 1) - 1;
      tracks.push_back(track);
    }

    const float percent = computeError(tracks);
    const EvaluationReference::Result expected =
        EvaluationReference::evaluate(truth, tracks, L, mRegionNo, mColorCode, frames);
    if (std::isnan(expected.percent)) {
      EXPECT_TRUE(std::isnan(percent));
    } else {
      EXPECT_EQ(percent, expected.percent);
    }
    expectOutputsOf(expected, L);
    for (const auto& entry : fs::directory_iterator(dir / "results")) fs::remove(entry.path());
  }
}

// 200000 samples of as many labels: every region but one finds no
// segment. With no trajectory, every sample falls on segment 0, which the
// first region takes. (What such a ground truth costs, which grows with the
// samples alone, evaluation_benchmark measures.)
TEST_F(EvaluationTest, ManyLabelsEachOfOneSample) {
  mSequenceLength = 1;
  mRegionNo = 1;
  const int N = 200000;
  std::string text = std::to_string(N) + " 1 0\n";
  for (int i = 0; i < N; i++) text += std::to_string(i % 64) + " " + std::to_string(i / 64 % 16) + " " + std::to_string(i + 1) + " ";
  writeTruthText(text);
  const float percent = computeError(tracks);
  EXPECT_EQ(percent, 199999.0f * 100.0f / 200000.0f);
  EXPECT_EQ(errorFile(), "1 199999 99.9995\n");
}

// A ground truth that is not a regular file is neither waited on nor read,
// and one whose counts a sparse file seems to hold takes no memory for
// them: each is refused by name, and nothing is written.
TEST_F(EvaluationTest, GroundTruthThatIsNotARegularTextFileIsRefused) {
  const fs::path truth = dir / "clip_truth.txt", fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(truth.c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to a FIFO", [&] { fs::create_symlink(fifo, truth); }, "it is not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", truth); }, "it is not a regular file"},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", truth); }, "it is not a regular file"},
      {"directory", [&] { fs::create_directory(truth); }, "it is not a regular file"},
      // 3 x 10^9 triples announced, 20 GB to hold them, none there.
      {"sparse file of 20 GB",
       [&] {
         writeTruthText("1000000 3000 0\n");
         fs::resize_file(truth, std::uintmax_t(20) << 30);
       },
       "it ends early or holds a value that is not an int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(truth);
    c.make();
    HangGuard guard(c.what == std::string("FIFO") ? truth.string() : fifo.string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(computeError(tracks), -1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The ground truth " + truth.string() + " is not used: " + c.reason + "; the evaluation is skipped\n");
    EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";
    EXPECT_TRUE(outputs().empty());
  }
}

TEST(CSizeStructTest, SortsByDescendingCount) {
  std::vector<CSizeStruct> regions = {{3, 1}, {0, 2}, {7, 3}, {5, 4}};
  std::sort(regions.begin(), regions.end());
  std::vector<int> labels;
  for (const CSizeStruct& r : regions) labels.push_back(r.mLabel);
  EXPECT_EQ(labels, (std::vector<int>{3, 4, 1, 2}));
}

}  // namespace evaluation_test
