// The inputs a run reads besides its frames and stored flow, in a whole
// run: the trajectory cache and the ground truth are only read when they
// are regular files, never waited on, and no further or into more memory
// than a sane file of their kind can need; what cannot be used is said and
// the run goes on without it. A stored flow file of another size than the
// frames is refused on its header, and so is a later frame.
#include "tests/HangGuard.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace hostile_inputs_test {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Three frames of 64 x 48 pixels, run whole from mRoot with step 4: the
// tracking can seed 2 x 14 x 10 = 280 trajectories.
class HostileInputsTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(3, 64, 48, movingNoise(2, 1));
    fs::create_directories(mResults);
    ASSERT_EQ(mkfifo((mRoot / "fifo").c_str(), 0600), 0);
  }

  // A whole run from mRoot that takes no more than 256 MB of memory of its
  // own.
  int runWhole() {
    long long peak = 0;
    const int status = run({"clip.zsq", "0", "3", "4", "0.5"}, peak);
    EXPECT_LT(peak, 256LL << 20);
    return status;
  }

  // Every output of the run but the evaluation's is there.
  void expectResults() {
    EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004/Tracks3.dat"));
    for (int t = 0; t < 3; t++)
      EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004" / formatText("Segments%03d.ppm", t)));
  }

  // What to put under a name. The guard of a run watches the name itself
  // when it is made a FIFO, else the fixture's FIFO that links lead to.
  struct Hostile {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool fifo = false;  // the name itself becomes a FIFO
  };

  std::vector<Hostile> notRegularFiles() {
    return {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
        {"link to a FIFO", [&](const fs::path& p) { fs::create_symlink(mRoot / "fifo", p); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
    };
  }
};

// N records of trajectories without positions, as the cache of the clip.
std::string emptyRecords(long long n) {
  std::string text = std::to_string(n) + "\n";
  for (long long i = 0; i < n; i++) text += "4 4\n0\n-1 0 1 0\n0\n\n0\n";
  return text;
}

// Whatever is under the cache's name, the run ends as it would without a
// cache: what it cannot use is ignored with the reason in the status log,
// and the tracking runs. A cache of as many trajectories as the frames can
// seed is taken, one of more is not even read.
TEST_F(HostileInputsTest, TrajectoryCacheThatCannotBeUsedIsIgnored) {
  const std::string name = "MulticutResults/qarn/clipTracks_000_003_04.txt";
  const std::string ignoring = "Ignoring trajectory cache " + name + ": ";
  std::vector<Hostile> cases = notRegularFiles();
  struct Expected {
    std::string line;  // in the status log
    bool loaded;
  };
  std::vector<Expected> expected(cases.size(), {ignoring + "it is not a regular file", false});
  cases.push_back({"one trajectory more than the frames can seed", [](const fs::path& p) {
                     writeFile(p, emptyRecords(281));
                   }});
  expected.push_back({ignoring + "281 trajectories announced, more than the 280 the run's frames can seed", false});
  cases.push_back({"a million empty records", [](const fs::path& p) { writeFile(p, emptyRecords(1000000)); }});
  expected.push_back(
      {ignoring + "1000000 trajectories announced, more than the 280 the run's frames can seed", false});
  cases.push_back({"a count, then a gigabyte of NUL bytes", [](const fs::path& p) {
                     writeFile(p, "200\n");
                     fs::resize_file(p, std::uintmax_t(1) << 30);
                   }});
  expected.push_back({ignoring + "record 0 is truncated or malformed", false});
  cases.push_back({"as many trajectories as the frames can seed", [](const fs::path& p) {
                     writeFile(p, emptyRecords(280));
                   }});
  expected.push_back({"Compute clustering for 280 tracks", true});
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    const fs::path cache = mRoot / name;
    fs::remove_all(cache);
    cases[i].make(cache);
    HangGuard guard(cases[i].fifo ? cache.string() : (mRoot / "fifo").string());
    EXPECT_EQ(runWhole(), 0) << mErr;
    EXPECT_EQ(guard.released(), 0) << "the run waited for a writer of the FIFO";
    const std::vector<std::string> log = statusLog();
    EXPECT_TRUE(contains(log, expected[i].line)) << readFile(mResults + "Status3.txt");
    EXPECT_EQ(contains(log, "Tracks are being computed..."), !expected[i].loaded);
    expectResults();
  }
}

// A ground truth the run cannot use is named on stderr with the reason;
// the run writes every other output and exits with 0, as it does without
// a ground truth. A sparse file whose header announces 3 x 10^9 triples
// takes no memory for them.
TEST_F(HostileInputsTest, GroundTruthThatCannotBeUsedIsSkipped) {
  std::vector<Hostile> cases = notRegularFiles();
  std::vector<std::string> reasons(cases.size(), "it is not a regular file");
  cases.push_back({"sparse file of 20 GB", [](const fs::path& p) {
                     writeFile(p, "1000000 3000 0\n");
                     fs::resize_file(p, std::uintmax_t(20) << 30);
                   }});
  reasons.push_back("it ends early or holds a value that is not an int");
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    const fs::path truth = mRoot / "clip_truth.txt";
    fs::remove_all(truth);
    cases[i].make(truth);
    HangGuard guard(cases[i].fifo ? truth.string() : (mRoot / "fifo").string());
    EXPECT_EQ(runWhole(), 0) << mErr;
    EXPECT_EQ(guard.released(), 0) << "the run waited for a writer of the FIFO";
    EXPECT_EQ(mErr, "The ground truth clip_truth.txt is not used: " + reasons[i] + "; the evaluation is skipped\n");
    expectResults();
    EXPECT_FALSE(fs::exists(mResults + "error.txt"));
    EXPECT_FALSE(fs::exists(mResults + "Truth000.ppm"));
  }
}

// A stored flow file whose header announces 20000 x 20000 pixels, with the
// length to match (sparse: nothing on disk), is refused on its header: the
// pair is computed again, the log says why, and the run neither reads the
// 3.2 GB nor fails.
TEST_F(HostileInputsTest, FlowFileOfAnotherSizeIsRefusedOnItsHeader) {
  ASSERT_EQ(runWhole(), 0) << mErr;
  const std::string forward = mResults + "ForwardFlow000.flo";
  std::string header = readFile(forward).substr(0, 12);
  const std::int32_t size = 20000;
  header.replace(4, 4, reinterpret_cast<const char*>(&size), 4);
  header.replace(8, 4, reinterpret_cast<const char*>(&size), 4);
  writeFile(forward, header);
  fs::resize_file(forward, 12 + 8 * std::uintmax_t(size) * size);
  EXPECT_EQ(runWhole(), 0) << mErr;
  const std::vector<std::string> log = statusLog();
  const auto at = std::find(log.begin(), log.end(),
                            "Flow file ForwardFlow000.flo cannot be used: its flow is 20000 x 20000 pixels, the frames "
                            "are 64 x 48");
  ASSERT_NE(at, log.end()) << readFile(mResults + "Status3.txt");
  ASSERT_NE(at + 1, log.end());
  EXPECT_EQ(*(at + 1), "Compute optical flow. Frame0");
  EXPECT_FALSE(contains(log, "Compute optical flow. Frame1"));
  EXPECT_EQ(fs::file_size(forward), 12u + 8u * 64 * 48);
  expectResults();
}

// A later frame whose header announces 26000 x 26000 pixels, with the
// length to match (sparse: nothing on disk), is refused on its header by
// name, as a frame of another size than the first: the run reads none of
// its 2 GB of samples and ends with status 1.
TEST_F(HostileInputsTest, LaterFrameOfAnotherSizeIsRefusedOnItsHeader) {
  const std::string header = "P6\n26000 26000\n255\n";
  writeFile(mRoot / "frame2.ppm", header);
  fs::resize_file(mRoot / "frame2.ppm", header.size() + std::uintmax_t(26000) * 26000 * 3);
  EXPECT_EQ(runWhole(), 1);
  EXPECT_EQ(mErr, "The frame frame2.ppm is 26000 x 26000 pixels, but the first frame, frame0.ppm, is 64 x 48\n");
}

}  // namespace hostile_inputs_test
