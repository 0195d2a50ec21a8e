#include "segmentation/TrackCache.h"

#include "segmentation/Globals.h"
#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace track_cache_test {

// Each test's files in a fresh directory of its own.
class TrackFileTest : public ::testing::Test {
protected:
  void SetUp() override { mDir = freshTestDirectory("TrackCacheTest"); }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  std::string tempPath(const std::string& name) const { return (mDir / name).string(); }

  std::filesystem::path mDir;
};
using TrackRecordTest = TrackFileTest;
using TrackCacheTest = TrackFileTest;

// The trajectory of the record example: seeded at (12, 20) in frame 3, two
// steps, level 8, nothing else set.
CTrack exampleTrack() {
  CTrack t;
  t.mStartX = 12;
  t.mStartY = 20;
  t.mFirstFrame = 3;
  t.mLevel = 8;
  t.mPositionX = {13.5f, 14.75f};
  t.mPositionY = {20.25f, 21.0f};
  t.mVariation = {0.5f, 1.25f};
  t.mColorL = {1, 2, 3};
  t.mColorA = {4, 5, 6};
  t.mColorB = {7, 8, 9};
  return t;
}

std::string emptyNeighbours() {
  std::string s;
  for (int j = 0; j < 12; j++) s += "-1 1e+09 1e+09 ";
  return s;
}

TEST_F(TrackRecordTest, DefaultTrajectory) {
  CTrack t;
  EXPECT_EQ(t.mLabel, -1);
  EXPECT_FALSE(t.mStopped);
  EXPECT_EQ(t.mFeature.size(), 0);
  ASSERT_EQ(t.mNeighbour.size(), 12);
  ASSERT_EQ(t.mNeighbourDx.size(), 12);
  ASSERT_EQ(t.mNeighbourDy.size(), 12);
  for (int j = 0; j < 12; j++) {
    EXPECT_EQ(t.mNeighbour[j], -1);
    EXPECT_EQ(t.mNeighbourDx[j], 1e9f);
    EXPECT_EQ(t.mNeighbourDy[j], 1e9f);
  }
}

TEST_F(TrackRecordTest, ExampleRecordText) {
  const std::string path = tempPath("record.txt");
  {
    std::ofstream file(path.c_str());
    CTrack t = exampleTrack();
    t.writeToFile(file);
  }
  EXPECT_EQ(readFile(path), "12 20\n2\n13.5 20.25 0.5\n14.75 21 1.25\n-1 0 8 3\n0\n\n12\n" + emptyNeighbours());
}

TEST_F(TrackRecordTest, FloatsUseSixSignificantDigits) {
  const std::string path = tempPath("digits.txt");
  {
    std::ofstream file(path.c_str());
    CTrack t;
    t.mPositionX = {1.23456789f};
    t.mPositionY = {100.0f / 3.0f};
    t.mVariation = {1234567.0f};
    t.mStopped = true;
    t.mFeature.setSize(2);
    t.mFeature[0] = 0.25f;
    t.mFeature[1] = -3;
    t.writeToFile(file);
  }
  EXPECT_EQ(readFile(path), "0 0\n1\n1.23457 33.3333 1.23457e+06\n-1 1 0 0\n2\n0.25 -3 \n12\n" + emptyNeighbours());
}

// Values with at most six significant digits survive the text exactly.
TEST_F(TrackCacheTest, RoundTrip) {
  std::vector<CTrack> tracks;
  tracks.push_back(exampleTrack());
  CTrack second;
  second.mStartX = 0;
  second.mStartY = 7;
  second.mFirstFrame = 0;
  second.mLevel = 32;
  second.mLabel = 4;
  second.mStopped = true;
  second.mPositionX = {0.5f, -0.25f, 19.5f};
  second.mPositionY = {6.75f, 7.125f, 0.0f};
  second.mVariation = {0.0f, 0.03125f, 2.5f};
  second.mFeature.setSize(3);
  second.mFeature[0] = 1.5f;
  second.mFeature[1] = -2;
  second.mFeature[2] = 1e-05f;
  second.mNeighbour[0] = 0;
  second.mNeighbourDx[0] = 12.5f;
  second.mNeighbourDy[0] = -13.25f;
  second.mNeighbour[1] = 1;
  second.mNeighbourDx[1] = 0;
  second.mNeighbourDy[1] = 0;
  tracks.push_back(second);
  tracks.push_back(CTrack());  // a trajectory without positions

  const std::string path = tempPath("roundtrip.txt");
  writeTrackCache(CFolder(), path, tracks);
  std::vector<CTrack> loaded(1);
  std::ostringstream status;
  ASSERT_TRUE(readTrackCache(CFolder(), path, {6, 20, 25}, loaded, status));
  EXPECT_EQ(status.str(), "");
  ASSERT_EQ(loaded.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); i++) {
    const CTrack& a = tracks[i];
    const CTrack& b = loaded[i];
    EXPECT_EQ(b.mStartX, a.mStartX);
    EXPECT_EQ(b.mStartY, a.mStartY);
    EXPECT_EQ(b.mPositionX, a.mPositionX);
    EXPECT_EQ(b.mPositionY, a.mPositionY);
    EXPECT_EQ(b.mVariation, a.mVariation);
    EXPECT_EQ(b.mLabel, a.mLabel);
    EXPECT_EQ(b.mStopped, a.mStopped);
    EXPECT_EQ(b.mLevel, a.mLevel);
    EXPECT_EQ(b.mFirstFrame, a.mFirstFrame);
    ASSERT_EQ(b.mFeature.size(), a.mFeature.size());
    for (int j = 0; j < a.mFeature.size(); j++) EXPECT_EQ(b.mFeature[j], a.mFeature[j]);
    for (int j = 0; j < 12; j++) {
      EXPECT_EQ(b.mNeighbour[j], a.mNeighbour[j]);
      EXPECT_EQ(b.mNeighbourDx[j], a.mNeighbourDx[j]);
      EXPECT_EQ(b.mNeighbourDy[j], a.mNeighbourDy[j]);
    }
    // The record holds no colours.
    EXPECT_TRUE(b.mColorL.empty());
    EXPECT_TRUE(b.mColorA.empty());
    EXPECT_TRUE(b.mColorB.empty());
  }
}

TEST_F(TrackCacheTest, FewerNeighboursKeepDefaultSlots) {
  const std::string path = tempPath("fewneighbours.txt");
  writeFile(path, "1\n3 4\n0\n-1 0 1 0\n0\n\n2\n0 1.5 2.5 0 -1 -2 ");
  std::vector<CTrack> loaded;
  std::ostringstream status;
  ASSERT_TRUE(readTrackCache(CFolder(), path, {4, 10, 8}, loaded, status));
  ASSERT_EQ(loaded.size(), 1u);
  const CTrack& t = loaded[0];
  EXPECT_EQ(t.mNeighbour[0], 0);
  EXPECT_EQ(t.mNeighbourDx[0], 1.5f);
  EXPECT_EQ(t.mNeighbourDy[1], -2.0f);
  for (int j = 2; j < 12; j++) {
    EXPECT_EQ(t.mNeighbour[j], -1);
    EXPECT_EQ(t.mNeighbourDx[j], 1e9f);
    EXPECT_EQ(t.mNeighbourDy[j], 1e9f);
  }
}

TEST_F(TrackCacheTest, ZeroTrajectoriesLoad) {
  const std::string path = tempPath("zero.txt");
  writeFile(path, "0\n");
  std::vector<CTrack> tracks(2);
  std::ostringstream status;
  EXPECT_TRUE(readTrackCache(CFolder(), path, {4, 10, 8}, tracks, status));
  EXPECT_TRUE(tracks.empty());
  EXPECT_EQ(status.str(), "");
}

TEST_F(TrackCacheTest, MissingFileIsSilent) {
  std::vector<CTrack> tracks(1);
  tracks[0].mStartX = 77;
  std::ostringstream status;
  EXPECT_FALSE(readTrackCache(CFolder(), tempPath("does-not-exist.txt"), {4, 10, 8}, tracks, status));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].mStartX, 77);
  EXPECT_EQ(status.str(), "");
}

TEST_F(TrackCacheTest, CacheFileName) {
  EXPECT_EQ(trackCacheName("seq/MulticutResults/qarn/", "clip", 3, 10, 8),
            "seq/MulticutResults/qarn/clipTracks_003_010_08.txt");
  EXPECT_EQ(trackCacheName("", "cars1", 0, 1234, 123), "cars1Tracks_000_1234_123.txt");
}

// A one-record cache whose fields are given as text; the bounds of the
// table are 4 frames of 10 x 8 pixels.
std::string oneRecord(const std::string& start, const std::string& positions, const std::string& flags,
                      const std::string& features = "0\n\n", const std::string& neighbours = "0\n") {
  return "1\n" + start + "\n" + positions + flags + "\n" + features + neighbours;
}

TEST_F(TrackCacheTest, MalformedCachesAreIgnored) {
  std::string thirteen = "13\n";
  for (int j = 0; j < 13; j++) thirteen += "-1 1e+09 1e+09 ";
  const std::string parse = "is truncated or malformed";
  const std::string outside = "position not finite or outside the frame";
  const std::string run = "frames outside the run";
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // part of the warning
  };
  const std::vector<Case> cases = {
      {"empty file", "", "no trajectory count"},
      {"no count", "abc\n", "no trajectory count"},
      {"negative count", "-1\n", "negative trajectory count"},
      {"count beyond int", "99999999999999999999\n", "no trajectory count"},
      {"more records announced than present", "2\n" + oneRecord("3 4", "0\n", "-1 0 1 0").substr(2), "more trajectories announced"},
      {"huge trajectory count", "2000000000\n3 4\n0\n-1 0 1 0\n0\n\n0\n", "more trajectories announced"},
      {"huge position count", oneRecord("3 4", "2000000000\n1 1 0\n", "-1 0 1 0"), parse},
      {"negative position count", oneRecord("3 4", "-2\n", "-1 0 1 0"), parse},
      {"huge feature count", oneRecord("3 4", "0\n", "-1 0 1 0", "2000000000\n1 2 \n"), parse},
      {"feature count beyond int", oneRecord("3 4", "0\n", "-1 0 1 0", "3000000000\n1 2 \n"), parse},
      {"too many neighbour slots", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", thirteen), parse},
      {"negative neighbour count", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", "-1\n"), parse},
      {"neighbour index outside the cache", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", "1\n1 0 0 "), "neighbour index outside the cache"},
      {"neighbour index below -1", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", "1\n-2 0 0 "), "neighbour index outside the cache"},
      {"stopped flag not 0 or 1", oneRecord("3 4", "0\n", "-1 2 1 0"), parse},
      {"NaN position", oneRecord("3 4", "1\nnan 4 0\n", "-1 0 1 0"), parse},
      {"infinite position", oneRecord("3 4", "1\ninf 4 0\n", "-1 0 1 0"), parse},
      {"position beyond float", oneRecord("3 4", "1\n1e39 4 0\n", "-1 0 1 0"), parse},
      {"position right of the frame", oneRecord("3 4", "1\n9.6 4 0\n", "-1 0 1 0"), outside},
      {"position left of the frame", oneRecord("3 4", "1\n-0.6 4 0\n", "-1 0 1 0"), outside},
      {"position below the frame", oneRecord("3 4", "1\n3 7.51 0\n", "-1 0 1 0"), outside},
      {"start point outside the frame", oneRecord("10 4", "0\n", "-1 0 1 0"), "start point outside the frame"},
      {"negative start point", oneRecord("3 -1", "0\n", "-1 0 1 0"), "start point outside the frame"},
      {"negative first frame", oneRecord("3 4", "0\n", "-1 0 1 -1"), run},
      {"first frame beyond the run", oneRecord("3 4", "0\n", "-1 0 1 4"), run},
      {"positions beyond the run", oneRecord("3 4", "2\n3 4 0\n3 4 0\n", "-1 0 1 2"), run},
      {"letters in a position", oneRecord("3 4", "1\n3 x 0\n", "-1 0 1 0"), parse},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("malformed.txt");
    writeFile(path, c.text);
    std::vector<CTrack> tracks(1);
    tracks[0].mStartX = 77;
    std::ostringstream status;
    EXPECT_FALSE(readTrackCache(CFolder(), path, {4, 10, 8}, tracks, status)) << c.name;
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(tracks[0].mStartX, 77) << c.name;
    EXPECT_EQ(status.str().rfind("Ignoring trajectory cache " + path + ": ", 0), 0u) << c.name << ": " << status.str();
    EXPECT_NE(status.str().find(c.fault), std::string::npos) << c.name << ": " << status.str();
    EXPECT_EQ(status.str().find('\n'), status.str().size() - 1) << c.name << ": one line";
  }
}

// The fields at the edges of what a run can produce are accepted.
TEST_F(TrackCacheTest, PositionsAtTheFrameEdgesLoad) {
  const std::string path = tempPath("edges.txt");
  writeFile(path, oneRecord("9 7", "3\n-0.5 7.5 0\n9.5 -0.5 0.25\n0 0 1\n", "-1 0 1 0"));
  std::vector<CTrack> tracks;
  std::ostringstream status;
  EXPECT_TRUE(readTrackCache(CFolder(), path, {4, 10, 8}, tracks, status)) << status.str();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].mPositionX[1], 9.5f);
}

// Every prefix of a valid cache that ends before its last number is
// refused: a cut there leaves a record short. (A cut inside the last number
// can leave a shorter number, which a reader of tokens cannot tell.)
TEST_F(TrackCacheTest, EveryTruncationIsRefused) {
  std::vector<CTrack> tracks(2, exampleTrack());
  tracks[1].mFeature.setSize(1);
  tracks[1].mFeature[0] = 2;
  const std::string path = tempPath("full.txt");
  writeTrackCache(CFolder(), path, tracks);
  const std::string full = readFile(path);
  std::vector<CTrack> loaded;
  std::ostringstream status;
  ASSERT_TRUE(readTrackCache(CFolder(), path, {6, 20, 25}, loaded, status));
  const std::string lastNumber = "1e+09 ";
  ASSERT_EQ(full.compare(full.size() - lastNumber.size(), lastNumber.size(), lastNumber), 0);
  const std::string cutPath = tempPath("cut.txt");
  for (size_t length = 0; length + lastNumber.size() <= full.size(); length++) {
    writeFile(cutPath, full.substr(0, length));
    std::vector<CTrack> none;
    std::ostringstream log;
    EXPECT_FALSE(readTrackCache(CFolder(), cutPath, {6, 20, 25}, none, log)) << "prefix of " << length << " characters";
    EXPECT_TRUE(none.empty());
  }
}

// A complete cache whose last number ends the file, without white space
// after it, loads like the same file with a line end.
TEST_F(TrackCacheTest, LastNumberAtTheEndOfTheFileLoads) {
  std::vector<CTrack> two(2, exampleTrack());
  const std::string written = tempPath("written.txt");
  writeTrackCache(CFolder(), written, two);
  std::string cache = readFile(written);
  ASSERT_EQ(cache.back(), ' ');
  cache.pop_back();
  const struct {
    const char* name;
    std::string text;
    size_t tracks;
    float lastNeighbourDy;  // of the last trajectory's slot 0
  } cases[] = {
      {"no trajectories", "0", 0, 0.0f},
      {"no trajectories, blanks before the count", " \n0", 0, 0.0f},
      {"neighbour count 0 last", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", "0"), 1, 1e9f},
      {"one neighbour", oneRecord("3 4", "0\n", "-1 0 1 0", "0\n\n", "1\n0 1.5 -2"), 1, -2.0f},
      {"written cache without its last blank", cache, 2, 1e9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("ends.txt");
    writeFile(path, c.text);
    std::vector<CTrack> tracks(1);
    std::ostringstream status;
    ASSERT_TRUE(readTrackCache(CFolder(), path, {6, 20, 25}, tracks, status)) << status.str();
    EXPECT_EQ(status.str(), "");
    ASSERT_EQ(tracks.size(), c.tracks);
    if (c.tracks > 0) {
      EXPECT_EQ(tracks.back().mNeighbourDy[0], c.lastNeighbourDy);
    }
  }
}

// The run's cache: named from the globals, bounded by the run, warnings in
// the status log.
TEST_F(TrackCacheTest, RunCacheUsesTheGlobals) {
  mResultDir = mDir.string() + "/";
  mResultFolder = CFolder(mResultDir);
  mFilename = "TrackCacheTest_clip";
  mStartFrame = 2;
  mSequenceLength = 5;
  mStep = 8;
  mXSize = 20;
  mYSize = 25;
  const std::string name = mResultDir + "TrackCacheTest_clipTracks_002_005_08.txt";
  std::vector<CTrack> tracks(1, exampleTrack());
  tracks[0].mFirstFrame = 2;
  writeTrackToFile(tracks);
  std::vector<CTrack> loaded;
  ASSERT_TRUE(readTrackFromFile(loaded));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].mPositionX, tracks[0].mPositionX);

  // From frame 3, two positions reach relative frame 5, outside a run of 5
  // frames.
  const std::string logName = tempPath("status.txt");
  mStatus.open(logName.c_str());
  tracks[0].mFirstFrame = 3;
  writeTrackToFile(tracks);
  loaded.clear();
  EXPECT_FALSE(readTrackFromFile(loaded));
  EXPECT_TRUE(loaded.empty());
  mStatus.close();
  EXPECT_EQ(readFile(logName), "Ignoring trajectory cache " + name + ": record 0: frames outside the run\n");
}

// The writer replaces the cache whole: one that fails part-way (a full
// disk) says so and leaves the previous cache as it was, no temporary
// beside it.
TEST_F(TrackCacheTest, WriteThatFailsPartWayKeepsThePreviousCache) {
  const std::string path = tempPath("cache.txt");
  std::vector<CTrack> one(1, exampleTrack());
  ASSERT_TRUE(writeTrackCache(CFolder(), path, one));
  const std::string before = readFile(path);
  std::vector<CTrack> many(50, exampleTrack());
  std::string err;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeTrackCache(CFolder(), path, many));
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "Could not write the trajectory cache " + path + ": File too large\n");
  EXPECT_EQ(readFile(path), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mDir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cache.txt"});
}

// The bound on a cache's trajectories against the seeding done step by
// step: one trajectory per grid point and frame pair, the grid starting 4
// pixels in and stopping 4 before the far edge, none in frames of 8 pixels
// or fewer along an axis.
TEST_F(TrackCacheTest, SeedableTrajectoriesAreThoseOfTheSeedingGrid) {
  auto seeded = [](int length, int width, int height, int step) {
    long long count = 0;
    for (int k = 0; k + 1 < length; k++) {
      if (!(height > 8 && width > 8)) continue;
      for (long long y = 4; y < height - 4; y += step)
        for (long long x = 4; x < width - 4; x += step) count++;
    }
    return count;
  };
  const struct {
    int length, width, height, step;
  } cases[] = {
      {3, 64, 48, 4},  {2, 64, 48, 4},  {1, 64, 48, 4},   {8, 320, 240, 8}, {4, 9, 9, 1},    {4, 8, 100, 1},
      {4, 100, 8, 1},  {5, 10, 8, 2},   {5, 13, 14, 5},   {5, 13, 14, 4},   {6, 20, 25, 100}, {3, 640, 480, 1},
      {7, 33, 17, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " frames of " << c.width << " x " << c.height << ", step " << c.step);
    EXPECT_EQ(seedableTracks(c.length, c.width, c.height, c.step), seeded(c.length, c.width, c.height, c.step));
  }
  // The clip of the whole-run tests and the example clip.
  EXPECT_EQ(seedableTracks(3, 64, 48, 4), 280);
  EXPECT_EQ(seedableTracks(8, 320, 240, 8), 7 * 39 * 29);
  // Beyond 32 bits: 999 pairs of a 100000 x 100000 frame, step 1.
  EXPECT_EQ(seedableTracks(1000, 100000, 100000, 1), 999LL * 99992 * 99992);
}

// A cache may hold as many trajectories as the run's frames can seed, not
// one more: the count is refused before any record is read.
TEST_F(TrackCacheTest, CacheOfMoreTrajectoriesThanTheFramesCanSeedIsIgnored) {
  const std::string record = "3 4\n0\n-1 0 1 0\n0\n\n0\n";
  for (long long count : {5LL, 6LL}) {
    SCOPED_TRACE(count);
    std::string text = std::to_string(count) + "\n";
    for (long long i = 0; i < count; i++) text += record;
    const std::string path = tempPath("bounded.txt");
    writeFile(path, text);
    std::vector<CTrack> tracks(1);
    std::ostringstream status;
    TrackCacheBounds bounds{4, 10, 8};
    bounds.maxTracks = 5;
    EXPECT_EQ(readTrackCache(CFolder(), path, bounds, tracks, status), count <= 5);
    if (count <= 5) {
      EXPECT_EQ(tracks.size(), 5u);
      EXPECT_EQ(status.str(), "");
    } else {
      EXPECT_EQ(tracks.size(), 1u);
      EXPECT_EQ(status.str(), "Ignoring trajectory cache " + path +
                                  ": 6 trajectories announced, more than the 5 the run's frames can seed\n");
    }
  }
}

// Whatever stands under the cache's name that is not a regular file is
// neither waited on nor read: the tracking runs, and the log says why.
TEST_F(TrackCacheTest, CacheThatIsNotARegularFileIsIgnoredWithoutWaiting) {
  const std::filesystem::path fifo = mDir / "fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo.txt", mDir / "toFifo.txt");
  std::filesystem::create_symlink("/dev/zero", mDir / "toZero.txt");
  std::filesystem::create_symlink("/dev/null", mDir / "toNull.txt");
  std::filesystem::create_directory(mDir / "dir.txt");
  std::filesystem::create_symlink("nowhere.txt", mDir / "dangling.txt");
  const struct {
    const char* name;
    const char* logged;  // empty: nothing, as for a missing cache
  } cases[] = {
      {"fifo.txt", "it is not a regular file"},  {"toFifo.txt", "it is not a regular file"},
      {"toZero.txt", "it is not a regular file"}, {"toNull.txt", "it is not a regular file"},
      {"dir.txt", "it is not a regular file"},   {"dangling.txt", ""},
  };
  HangGuard guard(fifo.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CTrack> tracks(1);
    std::ostringstream status;
    EXPECT_FALSE(readTrackCache(CFolder(), tempPath(c.name), {4, 10, 8}, tracks, status));
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_EQ(status.str(), *c.logged ? "Ignoring trajectory cache " + tempPath(c.name) + ": " + c.logged + "\n" : "");
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A cache the memory cannot hold, within the bounds (a run of large frames
// and a small step can seed millions), is ignored with the reason like any
// other: the run goes on and tracks. Staged with a data limit 64 MB above
// what this process holds; AddressSanitizer cannot work under such a limit.
TEST_F(TrackCacheTest, CacheThatDoesNotFitInMemoryIsIgnored) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs an unlimited data segment";
#endif
  std::string text = "300000\n";
  for (int i = 0; i < 300000; i++) text += "3 4\n0\n-1 0 1 0\n0\n\n0\n";
  const std::string path = tempPath("large.txt");
  writeFile(path, text);
  std::string status = readFile("/proc/self/status");
  const std::size_t at = status.find("VmData:");
  ASSERT_NE(at, std::string::npos);
  const rlim_t data = std::stoull(status.substr(at + 7)) * 1024;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = data + (64 << 20);
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &limit), 0);
  std::vector<CTrack> tracks(1);
  std::ostringstream log;
  const bool loaded = readTrackCache(CFolder(), path, {4, 10, 8}, tracks, log);
  setrlimit(RLIMIT_DATA, &saved);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(tracks.size(), 1u);
  EXPECT_EQ(log.str(), "Ignoring trajectory cache " + path + ": its trajectories do not fit in memory\n");
}

}  // namespace track_cache_test
