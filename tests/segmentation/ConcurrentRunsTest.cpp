// Several runs of the built program at once over one folder, as users run
// the pairs of a long clip on several cores: whatever the interleaving, the
// stored flow files, their records and the result files are each whole and
// from one run, every record describes the files beside it, and a later
// run takes the stored flow only where it was computed from its frames.
#include "segmentation/FlowRecord.h"

#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace concurrent_runs_test {

const int kWidth = 64;
const int kHeight = 48;


class ConcurrentRunsTest : public ClipRunTest {
protected:
  // The status log's lines about stored and computed flow.
  std::vector<std::string> flowLines(const std::string& log) const {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(readFile(mResults + log)))
      if (line.rfind("Flow ", 0) == 0 || line.rfind("Compute optical flow", 0) == 0) found.push_back(line);
    return found;
  }

  // No temporary is left anywhere under mRoot.
  void expectNoTemporaries() const {
    for (const auto& entry : fs::recursive_directory_iterator(mRoot))
      EXPECT_EQ(entry.path().filename().string().find(".motionseg-"), std::string::npos) << entry.path();
  }

  // The bytes of the pair's forward file, backward file and record.
  std::vector<std::string> pairFiles(const fs::path& results, int k) const {
    return {readFile(results / formatText("ForwardFlow%03d.flo", k)),
            readFile(results / formatText("BackwardFlow%03d.flo", k)), readFile(results / flowRecordName(k))};
  }
};

// Two runs each over overlapping ranges of one clip of six frames (pairs
// 0-2 and 2-4; both write Tracks4.dat and Segments002/003.ppm), then the
// whole clip, which must find every pair stored and recorded.
TEST_F(ConcurrentRunsTest, OverlappingRangesOfOneListLeaveWholeRecordedFiles) {
  writeClip(6, kWidth, kHeight, movingNoise(2, 1, 0));
  const std::vector<std::string> a = {"clip.zsq", "0", "4", "4", "0.5"}, b = {"clip.zsq", "2", "4", "4", "0.5"};
  EXPECT_EQ(runTogether({a, b, a, b}), (std::vector<int>{0, 0, 0, 0}));
  expectNoTemporaries();
  for (int k = 0; k < 5; k++)
    EXPECT_EQ(readFile(mResults + flowRecordName(k)),
              recordOfFiles(mResults, k, mRoot, formatText("frame%d.ppm", k), formatText("frame%d.ppm", k + 1)))
        << k;
  const fs::path segments = mRoot / "MulticutResults/qarn0.5000004";
  std::vector<std::string> together;  // Tracks4.dat, then Segments000 ... 005
  together.push_back(readFile(segments / "Tracks4.dat"));
  for (int t = 0; t < 6; t++) together.push_back(readFile(segments / formatText("Segments%03d.ppm", t)));

  // Each run alone, from the stored flow, gives the files each run must
  // have written.
  ASSERT_EQ(run(a), 0) << mErr;
  std::vector<std::string> alone[2];
  alone[0].push_back(readFile(segments / "Tracks4.dat"));
  for (int t = 0; t < 4; t++) alone[0].push_back(readFile(segments / formatText("Segments%03d.ppm", t)));
  ASSERT_EQ(run(b), 0) << mErr;
  alone[1].push_back(readFile(segments / "Tracks4.dat"));
  for (int t = 2; t < 6; t++) alone[1].push_back(readFile(segments / formatText("Segments%03d.ppm", t)));
  EXPECT_TRUE(flowLines("Status4.txt").empty());
  EXPECT_TRUE(together[0] == alone[0][0] || together[0] == alone[1][0]) << "Tracks4.dat";
  for (int t = 0; t < 6; t++) {
    const bool fromA = t < 4 && together[1 + t] == alone[0][1 + t];
    const bool fromB = t >= 2 && together[1 + t] == alone[1][t - 1];
    EXPECT_TRUE(fromA || fromB) << "Segments" << t;
  }

  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_TRUE(flowLines("Status6.txt").empty());
  expectNoTemporaries();
}

// The README's recipe: every pair as a run of its own, several at once,
// then the whole clip, which computes nothing.
TEST_F(ConcurrentRunsTest, PairRunsThenTheWholeClip) {
  writeClip(5, kWidth, kHeight, movingNoise(2, 1, 0));
  const std::string recipe = "cd " + shellQuoted(mRoot.string()) + " && n=$(awk '{print $1; exit}' clip.zsq) && " +
                             "seq 0 $((n - 2)) | xargs -P 4 -I{} " + shellQuoted(MOTIONSEG_BINARY) +
                             " clip.zsq {} 2 4 0.5 >/dev/null 2>&1";
  ASSERT_EQ(std::system(("sh -c " + shellQuoted(recipe)).c_str()), 0);
  expectNoTemporaries();
  ASSERT_EQ(runClip(), 0) << mErr;
  EXPECT_TRUE(flowLines("Status5.txt").empty());
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(readFile(mResults + flowRecordName(k)),
              recordOfFiles(mResults, k, mRoot, formatText("frame%d.ppm", k), formatText("frame%d.ppm", k + 1)));
}

// Runs of two lists over other frames with the same pair numbers: each
// pair ends up as the forward file, backward file and record of one list,
// never a mix, and a later run of either list computes again exactly the
// pairs the other list left.
TEST_F(ConcurrentRunsTest, ListsOfOtherFramesNeverLeaveAMixedPair) {
  writeListedClip(mRoot, "a.zsq", "a", 3, kWidth, kHeight, movingNoise(2, 1, 1));
  writeListedClip(mRoot, "b.zsq", "b", 3, kWidth, kHeight, movingNoise(-1, 2, 2));
  mResults = (mRoot / "MulticutResults/qarn/").string();
  const std::vector<std::string> a = {"a.zsq", "0", "3", "4", "0.5"}, b = {"b.zsq", "0", "3", "4", "0.5"};
  // What each list alone stores, moved aside.
  std::vector<std::string> stored[2][2];  // [list][pair]
  for (int list = 0; list < 2; list++) {
    ASSERT_EQ(run(list == 0 ? a : b), 0) << mErr;
    for (int k = 0; k < 2; k++) stored[list][k] = pairFiles(mResults, k);
    fs::remove_all(mRoot / "MulticutResults");
  }

  EXPECT_EQ(runTogether({a, b, a, b}), (std::vector<int>{0, 0, 0, 0}));
  expectNoTemporaries();
  int pairsOfB = 0;
  std::vector<std::string> expected;
  for (int k = 0; k < 2; k++) {
    const std::vector<std::string> files = pairFiles(mResults, k);
    const bool ofA = files == stored[0][k], ofB = files == stored[1][k];
    EXPECT_TRUE(ofA || ofB) << "pair " << k << " mixes the lists' files";
    if (ofB) {
      pairsOfB++;
      expected.push_back(formatText("Flow record FlowRecord%03d.txt does not match: the first frame is a%d.ppm, "
                                    "the record names b%d.ppm",
                                    k, k, k));
      expected.push_back(formatText("Compute optical flow. Frame%d", k));
    }
  }
  ASSERT_EQ(run(a), 0) << mErr;
  EXPECT_EQ(flowLines("Status3.txt"), expected) << pairsOfB << " pairs of b";
  for (int k = 0; k < 2; k++) EXPECT_EQ(pairFiles(mResults, k), stored[0][k]) << k;
}

// Waits for the file to hold text, which the running child must write
// before it waits for a lock; false if the child ends or waits for a lock
// without it, or it has not come after five minutes. The child is left to
// be reaped by waitForExit.
bool waitForText(const fs::path& file, const std::string& text, pid_t child) {
  for (int i = 0; i < 30000; i++) {
    if (readFile(file).find(text) != std::string::npos) return true;
    if (hasEnded(child) || blockedOnALock(child)) return readFile(file).find(text) != std::string::npos;
    usleep(10000);
  }
  return false;
}

// A run does not read a pair while another run replaces it, and does not
// replace a pair while another run reads it.
TEST_F(ConcurrentRunsTest, RunsWaitForARunThatReplacesOrReadsFlowFiles) {
  writeClip(3, kWidth, kHeight, movingNoise(2, 1, 0));
  const fs::path log = mResults + "Status3.txt";
  // What a run logs just before it waits.
  const std::string waiting = "Waiting for the lock on MulticutResults/qarn/FlowFiles.lock, held by another run\n";
  {
    SCOPED_TRACE("reading waits for a replacement");
    ASSERT_EQ(runClip(), 0) << mErr;
    // The first run's log holds every line waited for below.
    fs::remove(log);
    LockHold replacing(mResults + "FlowFiles.lock", LOCK_EX);
    const pid_t reader = startProgram(mRoot, {"clip.zsq", "0", "3", "4", "0.5"});
    ASSERT_TRUE(waitForText(log, waiting, reader));
    EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0);
    EXPECT_EQ(readFile(log), "Tracks are being computed...\n" + waiting);
    // What "another run" leaves: the pair's flow files without a record.
    fs::remove(mResults + flowRecordName(0));
    replacing.release();
    EXPECT_EQ(waitForExit(reader), 0);
    EXPECT_EQ(flowLines("Status3.txt"),
              std::vector<std::string>{"Flow files ForwardFlow000.flo and BackwardFlow000.flo taken without a record"});
  }
  {
    SCOPED_TRACE("replacing waits for a reader");
    fs::remove_all(mRoot / "MulticutResults");
    LockHold reading(mResults + "FlowFiles.lock", LOCK_SH);
    const pid_t writer = startProgram(mRoot, {"clip.zsq", "0", "3", "4", "0.5"});
    ASSERT_TRUE(waitForText(log, "Compute optical flow. Frame0\n" + waiting, writer));
    EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0);
    EXPECT_FALSE(fs::exists(mResults + "ForwardFlow000.flo"));
    EXPECT_EQ(readFile(log).find("Frame1"), std::string::npos);
    reading.release();
    EXPECT_EQ(waitForExit(writer), 0);
    for (int k = 0; k < 2; k++)
      EXPECT_EQ(readFile(mResults + flowRecordName(k)),
                recordOfFiles(mResults, k, mRoot, formatText("frame%d.ppm", k), formatText("frame%d.ppm", k + 1)));
  }
}

// A lock held by another process (another user of a shared folder, a run
// stopped with Ctrl-Z while it stores its flow) is waited for: the run says
// so once, on stderr and in its log, naming the file, before it waits, and
// says when the wait ends.
TEST_F(ConcurrentRunsTest, ALockHeldElsewhereIsWaitedForAndSaidSo) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  writeClip(3, kWidth, kHeight, movingNoise(2, 1, 0));
  const struct {
    const char* what;
    const char* file;  // in qarn, held here
    int operation;     // of the hold
    bool stored;       // the clip's flow stored before
  } cases[] = {
      {"reading stored flow while another run replaces it", "FlowFiles.lock", LOCK_EX, true},
      {"storing flow while another run reads it", "FlowFiles.lock", LOCK_SH, false},
      {"opening the status log while another run empties it", "Status3.txt", LOCK_EX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    if (c.stored) {
      ASSERT_EQ(runClip(), 0) << mErr;
    }
    const std::string name = std::string("MulticutResults/qarn/") + c.file;
    const std::string waiting = "Waiting for the lock on " + name + ", held by another run";
    const std::string got = "Got the lock on " + name;
    LockHold hold(mRoot / name, c.operation);
    OutputPipe err;
    const pid_t run = startProgram(mRoot, {"clip.zsq", "0", "3", "4", "0.5"}, {}, {}, RLIM_INFINITY, -1,
                                   err.writingEnd());
    err.closeWritingEnd();
    // The line comes before the wait: once the run waits, it is there.
    const bool told = err.readUntil(waiting + "\n", [&] { return blockedOnALock(run) || hasEnded(run); });
    const bool stillWaiting = !hasEnded(run);
    hold.release();
    const std::string said = err.readToEnd();
    EXPECT_EQ(waitForExit(run), 0);
    EXPECT_TRUE(told) << said;
    EXPECT_TRUE(stillWaiting);
    EXPECT_EQ(said, waiting + "\n" + got + "\n");
    const std::vector<std::string> log = statusLog();
    const auto waitingAt = std::find(log.begin(), log.end(), waiting);
    EXPECT_EQ(std::count(log.begin(), log.end(), waiting), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), got), 1);
    EXPECT_TRUE(waitingAt != log.end() && waitingAt + 1 != log.end() && waitingAt[1] == got);
    for (int k = 0; k < 2; k++)
      EXPECT_EQ(readFile(mResults + flowRecordName(k)),
                recordOfFiles(mResults, k, mRoot, formatText("frame%d.ppm", k), formatText("frame%d.ppm", k + 1)));
    EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004/Segments002.ppm"));
  }
}

}  // namespace concurrent_runs_test
