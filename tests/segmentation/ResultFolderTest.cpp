// The result folders under the rule for links that the outputs follow: a
// folder that is another user's link is refused by name and nothing is
// written through it; the user's own links, and the folder owner's, work.
// And a folder, once the run has made or taken it, is held: swapped for a
// link while the run goes on, it redirects nothing.
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace result_folder_test {

const char kSegments[] = "MulticutResults/qarn0.5000004";

class ResultFolderTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(3, 64, 48, movingNoise(2, 1));
  }

  int runWhole() { return run({"clip.zsq", "0", "3", "4", "0.5"}); }

  // The outputs of a whole run in qarn and segments, with what they hold.
  static void expectOutputs(const fs::path& qarn, const fs::path& segments) {
    const std::vector<std::string> log = linesOf(readFile(qarn / "Status3.txt"));
    ASSERT_FALSE(log.empty()) << qarn;
    EXPECT_EQ(log.back().rfind("Computation time: ", 0), 0u) << log.back();
    for (const char* name : {"FlowRecord000.txt", "ForwardFlow001.flo", "BackwardFlow001.flo", "FlowFiles.lock"})
      EXPECT_TRUE(fs::is_regular_file(qarn / name)) << qarn / name;
    EXPECT_EQ(readFile(segments / "Tracks3.dat").substr(0, 2), "3\n") << segments;
    for (int t = 0; t < 3; t++) EXPECT_TRUE(fs::is_regular_file(segments / formatText("Segments%03d.ppm", t)));
  }
};

// Each of the three folders as a link, of another user or the run's own,
// in a folder of the run's user or of the link's owner, to a folder of the
// run's user that holds a file of its own (an earlier run's log, say).
TEST_F(ResultFolderTest, FolderThatIsALinkOfAnotherUserIsRefusedByName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const uid_t other = 4242;
  const fs::path victim = mRoot / "victim";
  const struct {
    const char* what;
    const char* folder;       // the link, under mRoot
    uid_t owner;              // of the link
    const char* hop;          // a link of another user between it and the victim, or nullptr
    bool folderIsTheOthers;   // the link's folder belongs to the other user
    const char* refused;      // the message, or nullptr: followed
  } cases[] = {
      {"results root", "MulticutResults", other, nullptr, false,
       "Cannot create the directory MulticutResults: it is a symbolic link made by another user\n"},
      {"qarn", "MulticutResults/qarn", other, nullptr, false,
       "Cannot create the directory MulticutResults/qarn: it is a symbolic link made by another user\n"},
      {"segment results", kSegments, other, nullptr, false,
       "Cannot create the directory MulticutResults/qarn0.5000004: it is a symbolic link made by another user\n"},
      {"the user's own link to another user's", "MulticutResults/qarn", 0, "hop", false,
       "Cannot create the directory MulticutResults/qarn: it is a symbolic link made by another user\n"},
      {"the user's own link", "MulticutResults/qarn", 0, nullptr, false, nullptr},
      {"the folder owner's link", kSegments, other, nullptr, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::remove_all(victim);
    fs::create_directories(victim);
    writeFile(victim / "Status3.txt", "a line of the folder's own\n");
    const fs::path link = mRoot / c.folder;
    fs::create_directories(link.parent_path());
    // Shared with others, as such folders often are.
    ASSERT_EQ(chmod(link.parent_path().c_str(), 0777), 0);
    fs::path to = victim;
    if (c.hop != nullptr) {
      fs::create_symlink(victim, link.parent_path() / c.hop);
      ASSERT_EQ(lchown((link.parent_path() / c.hop).c_str(), other, other), 0);
      to = link.parent_path() / c.hop;
    }
    fs::create_symlink(to, link);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    if (c.folderIsTheOthers) {
      ASSERT_EQ(chown(link.parent_path().c_str(), other, other), 0);
    }
    const auto before = snapshot(victim);

    const int status = runWhole();
    EXPECT_EQ(fs::read_symlink(link), to);
    if (c.refused == nullptr) {
      EXPECT_EQ(status, 0) << mErr;
      EXPECT_EQ(mErr, "");
      const fs::path root = mRoot / "MulticutResults";
      expectOutputs(std::string(c.folder) == "MulticutResults/qarn" ? victim : root / "qarn",
                    std::string(c.folder) == kSegments ? victim : root / "qarn0.5000004");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(mErr, c.refused);
      EXPECT_EQ(snapshot(victim), before) << "written through the link";
    }
  }
}

// A run stopped while it waits for the flow files' lock, after it has made
// or taken its folders, meets one of them renamed and the user's own link
// to another folder put in its place: it goes on in the folder it holds,
// now under the new name, and writes nothing where the link leads.
TEST_F(ResultFolderTest, FolderSwappedForALinkWhileTheRunGoesOnRedirectsNothing) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  const fs::path root = mRoot / "MulticutResults", elsewhere = mRoot / "elsewhere";
  const struct {
    const char* what;
    fs::path swapped;               // renamed to <swapped>.moved and replaced by a link
    fs::path qarn, segments;        // where the outputs are then
  } cases[] = {
      {"results root", root, mRoot / "MulticutResults.moved/qarn", mRoot / "MulticutResults.moved/qarn0.5000004"},
      {"qarn", root / "qarn", root / "qarn.moved", root / "qarn0.5000004"},
      {"segment results", root / "qarn0.5000004", root / "qarn", root / "qarn0.5000004.moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::remove_all(mRoot / "MulticutResults.moved");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(root / "qarn0.5000004");
    fs::create_directories(root / "qarn");
    LockHold hold(root / "qarn/FlowFiles.lock", LOCK_EX);
    const pid_t run = startProgram(mRoot, {"clip.zsq", "0", "3", "4", "0.5"});
    // The run asks for the lock once its folders are held and its log open.
    const bool waiting = waitsForALock(run);
    fs::path moved = c.swapped;
    moved += ".moved";
    fs::rename(c.swapped, moved);
    fs::create_symlink(elsewhere, c.swapped);
    hold.release();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waitForExit(run), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
    expectOutputs(c.qarn, c.segments);
  }
}

}  // namespace result_folder_test
