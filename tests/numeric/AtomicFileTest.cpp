#include "numeric/CAtomicFile.h"
#include "tests/Processes.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
protected:
  void SetUp() override { mDir = freshTestDirectory("AtomicFile"); }
  void TearDown() override { fs::remove_all(mDir); }

  std::vector<std::string> entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path mDir;
};

TEST_F(AtomicFile, TemporaryIsNamedAfterTheTargetAndTheProcess) {
  const fs::path target = mDir / "out.txt";
  writeFile(target, "old");
  {
    CAtomicFile file;
    ASSERT_TRUE(file.open(target.string()));
    std::fputs("new", file.file());
    const std::vector<std::string> names = entries(mDir);
    ASSERT_EQ(names.size(), 2u);
    // out.txt.motionseg-<process id>-<start time>-<counter>.tmp
    ASSERT_NE(ownStartTime(), 0u);
    const std::string prefix =
        "out.txt.motionseg-" + std::to_string(getpid()) + "-" + std::to_string(ownStartTime()) + "-";
    ASSERT_EQ(names[1].compare(0, prefix.size(), prefix), 0) << names[1];
    const std::string counter = names[1].substr(prefix.size());
    const size_t digits = counter.find_first_not_of("0123456789");
    EXPECT_TRUE(digits > 0 && digits != std::string::npos && counter.substr(digits) == ".tmp") << names[1];
    // The target is untouched until the commit.
    EXPECT_EQ(readFile(target), "old");
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.txt"});

  // Without a commit nothing changes and the temporary goes.
  {
    CAtomicFile file;
    ASSERT_TRUE(file.open(target.string()));
    std::fputs("lost", file.file());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFile, PermissionsOfAnExistingTargetAreKept) {
  const fs::path kept = mDir / "kept.txt", made = mDir / "made.txt";
  writeFile(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_TRUE(writeFileAtomically(kept.string(), "new"));
  ASSERT_TRUE(writeFileAtomically(made.string(), "new"));
  struct stat info;
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

TEST_F(AtomicFile, FailedCommitLeavesTheTargetAndNoTemporary) {
  // A directory in the way of the rename.
  fs::create_directory(mDir / "busy");
  EXPECT_FALSE(writeFileAtomically((mDir / "busy").string(), "data"));
  EXPECT_TRUE(fs::is_directory(mDir / "busy"));
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"busy"});
  // A directory that does not exist.
  EXPECT_FALSE(writeFileAtomically((mDir / "none/file").string(), "data"));
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"busy"});
}

// A symbolic link at the path stays a link: its target is replaced, through
// a temporary beside the target.
TEST_F(AtomicFile, LinksAreFollowedToTheirTarget) {
  fs::create_directories(mDir / "store");
  fs::create_directories(mDir / "results");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in results) -> what it holds
    const char* target;                                     // in mDir, replaced
  } cases[] = {
      {"relative link", {{"a.flo", "../store/a.flo"}}, "store/a.flo"},
      {"absolute link", {{"b.flo", (mDir / "store/b.flo").string()}}, "store/b.flo"},
      {"dangling link", {{"c.flo", "../store/new.flo"}}, "store/new.flo"},
      {"chain of links", {{"d.flo", "d2.flo"}, {"d2.flo", "../store/d.flo"}}, "store/d.flo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "dangling link") writeFile(mDir / c.target, "old");
    for (const auto& link : c.links) fs::create_symlink(link.second, mDir / "results" / link.first);
    const fs::path path = mDir / "results" / c.links[0].first;
    EXPECT_EQ(CAtomicFile::resolveLinks(path.string()),
              c.links.back().second[0] == '/' ? c.links.back().second
                                              : (mDir / "results" / c.links.back().second).string());
    {
      CAtomicFile file;
      ASSERT_TRUE(file.open(path.string()));
      // The temporary is beside the target, so that the rename stays on its
      // file system.
      const std::string prefix = fs::path(c.target).filename().string() + ".motionseg-";
      int temporaries = 0;
      for (const std::string& name : entries(mDir / "store")) temporaries += name.rfind(prefix, 0) == 0;
      EXPECT_EQ(temporaries, 1);
      std::fputs("new", file.file());
      ASSERT_TRUE(file.commit());
    }
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(mDir / "results" / link.first));
    EXPECT_EQ(readFile(mDir / c.target), "new");
    EXPECT_EQ(readFile(path), "new");
  }
  EXPECT_EQ(CAtomicFile::resolveLinks((mDir / "store/a.flo").string()), (mDir / "store/a.flo").string());
}

// Only temporaries of processes that have certainly ended go; the others,
// and every file that is not such a temporary, stay.
TEST_F(AtomicFile, OnlyTemporariesOfEndedProcessesAreRemoved) {
  const std::string self = std::to_string(getpid());
  const std::string start = std::to_string(ownStartTime());
  const std::string later = std::to_string(ownStartTime() + 1);
  const std::string ended = std::to_string(endedProcess());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"Segments001.ppm.motionseg-" + ended + "-12345-0.tmp", true},
      {"Tracks4.dat.motionseg-" + ended + "-0-7.tmp", true},
      // The same id, started at another time: the id went to a new process.
      {"ForwardFlow000.flo.motionseg-" + self + "-" + later + "-0.tmp", true},
      // A running process (this one), and one whose start time was not known.
      {"ForwardFlow000.flo.motionseg-" + self + "-" + start + "-2.tmp", false},
      {"BackwardFlow000.flo.motionseg-" + self + "-0-0.tmp", false},
      // Not this program's temporaries.
      {"a.motionseg-0-5-0.tmp", false},
      {"a.motionseg-" + ended + "-5.tmp", false},
      {"a.motionseg-" + ended + "-x-0.tmp", false},
      {"a.motionseg-" + ended + "-5-0.tmp.old", false},
      {".motionseg-" + ended + "-5-0.tmp", false},
      {"ForwardFlow000.flo.Ab3xYz", false},
      {"notes.txt", false},
  };
  std::vector<std::string> expectedRemoved, expectedKept;
  for (const auto& c : cases) {
    writeFile(mDir / c.name, "x");
    (c.removed ? expectedRemoved : expectedKept).push_back(c.name);
  }
  // A directory with a temporary's name is not a temporary.
  const std::string directory = "dir.motionseg-" + ended + "-1-0.tmp";
  fs::create_directory(mDir / directory);
  expectedKept.push_back(directory);
  std::sort(expectedRemoved.begin(), expectedRemoved.end());
  std::sort(expectedKept.begin(), expectedKept.end());

  std::vector<std::string> removed = CAtomicFile::removeDeadTemporaries(mDir.string());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expectedRemoved);
  EXPECT_EQ(entries(mDir), expectedKept);
  // With or without the trailing '/'.
  EXPECT_TRUE(CAtomicFile::removeDeadTemporaries(mDir.string() + "/").empty());
}

}  // namespace
