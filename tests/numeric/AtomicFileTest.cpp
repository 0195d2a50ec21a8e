#include "numeric/CAtomicFile.h"

#include "numeric/FileRule.h"
#include "tests/Processes.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace atomic_file_test {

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
    ASSERT_TRUE(file.open(CFolder(), target.string()));
    std::fputs("new", file.file());
    const std::vector<std::string> names = entries(mDir);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_NE(ownPlace(), "");
    ASSERT_NE(ownStartTime(), 0u);
    // out.txt.motionseg-<place>-<pid>-<start>-<serial>.tmp
    const std::string prefix = "out.txt.motionseg-" + ownPlace() + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(ownStartTime()) + "-";
    ASSERT_EQ(names[1].compare(0, prefix.size(), prefix), 0) << names[1];
    const std::string serial = names[1].substr(prefix.size());
    ASSERT_GT(serial.size(), 4u) << names[1];
    EXPECT_EQ(serial.substr(serial.size() - 4), ".tmp");
    EXPECT_EQ(serial.find_first_not_of("0123456789"), serial.size() - 4) << names[1];
    // The target is untouched until the commit.
    EXPECT_EQ(readFile(target), "old");
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.txt"});

  // Without a commit nothing changes and the temporary goes.
  {
    CAtomicFile file;
    ASSERT_TRUE(file.open(CFolder(), target.string()));
    std::fputs("lost", file.file());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFile, PermissionsOfAnExistingTargetAreKept) {
  const fs::path kept = mDir / "kept.txt", made = mDir / "made.txt";
  writeFile(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_TRUE(writeFileAtomically(CFolder(), kept.string(), "new"));
  ASSERT_TRUE(writeFileAtomically(CFolder(), made.string(), "new"));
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
  EXPECT_FALSE(writeFileAtomically(CFolder(), (mDir / "busy").string(), "data"));
  EXPECT_TRUE(fs::is_directory(mDir / "busy"));
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"busy"});
  // A directory that does not exist.
  EXPECT_FALSE(writeFileAtomically(CFolder(), (mDir / "none/file").string(), "data"));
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
    const CFileResult<std::string> target = replacedFile(CFolder(), path.string());
    ASSERT_TRUE(target) << target.fault().text();
    EXPECT_EQ(*target, c.links.back().second[0] == '/' ? c.links.back().second
                                                       : (mDir / "results" / c.links.back().second).string());
    {
      CAtomicFile file;
      ASSERT_TRUE(file.open(CFolder(), path.string()));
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
  const CFileResult<std::string> target = replacedFile(CFolder(), (mDir / "store/a.flo").string());
  ASSERT_TRUE(target) << target.fault().text();
  EXPECT_EQ(*target, (mDir / "store/a.flo").string());
}

std::vector<std::string> gReported;  // what the removals beside a link's target told

// A link followed to a target in another folder, where no run looks for
// leftovers: opening a temporary there first removes the temporaries of
// that target whose process has ended, and tells the report of each. Those
// of a running process, of other files, and those beside a target reached
// without a link, stay.
TEST_F(AtomicFile, TemporariesLeftBesideALinksTargetAreRemovedThroughTheLink) {
  ASSERT_NE(ownPlace(), "");
  const std::string ended = ownPlace() + "-" + std::to_string(endedProcess()) + "-99-";
  const std::string live = ownPlace() + "-" + std::to_string(getpid()) + "-" + std::to_string(ownStartTime()) + "-";
  fs::create_directories(mDir / "results");
  fs::create_directories(mDir / "store");
  fs::create_symlink("../store/seg.ppm", mDir / "results/seg.ppm");
  const std::vector<std::string> removed = {"seg.ppm.motionseg-" + ended + "0.tmp"};
  const std::vector<std::string> kept = {"seg.ppm.motionseg-" + live + "7.tmp",
                                         "other.ppm.motionseg-" + ended + "1.tmp", "seg.ppm.old"};
  for (const std::string& name : removed) writeFile(mDir / "store" / name, "partial");
  for (const std::string& name : kept) writeFile(mDir / "store" / name, "partial");
  gReported.clear();
  CAtomicFile::reportRemovedWith([](const std::string& path) { gReported.push_back(path); });
  // Written without the link: nothing beside it is looked at.
  EXPECT_TRUE(writeFileAtomically(CFolder((mDir / "store/").string()), "other.ppm", "new"));
  EXPECT_TRUE(gReported.empty());
  EXPECT_TRUE(writeFileAtomically(CFolder((mDir / "results/").string()), "seg.ppm", "new"));
  CAtomicFile::reportRemovedWith(nullptr);
  EXPECT_EQ(gReported, std::vector<std::string>{(mDir / "results/../store" / removed[0]).string()});
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"other.ppm", "seg.ppm"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(mDir / "store"), expected);
  EXPECT_EQ(readFile(mDir / "store/seg.ppm"), "new");
}

// Only temporaries of processes that have certainly ended go; the others,
// and every file that is not such a temporary, stay.
TEST_F(AtomicFile, OnlyTemporariesOfEndedProcessesAreRemoved) {
  ASSERT_NE(ownPlace(), "");
  const std::string here = ownPlace() + "-";
  const std::string self = std::to_string(getpid());
  const std::string start = std::to_string(ownStartTime());
  const std::string later = std::to_string(ownStartTime() + 1);
  const std::string ended = std::to_string(endedProcess());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"Segments001.ppm.motionseg-" + here + ended + "-12345-0.tmp", true},
      {"Tracks4.dat.motionseg-" + here + ended + "-0-7.tmp", true},
      // The same id, started at another time: the id went to a new process.
      {"ForwardFlow000.flo.motionseg-" + here + self + "-" + later + "-0.tmp", true},
      // A running process (this one), and one whose start time was not known.
      {"ForwardFlow000.flo.motionseg-" + here + self + "-" + start + "-2.tmp", false},
      {"BackwardFlow000.flo.motionseg-" + here + self + "-0-0.tmp", false},
      // Not this program's temporaries.
      {"a.motionseg-" + here + "0-5-0.tmp", false},
      {"a.motionseg-" + here + ended + "-5.tmp", false},
      {"a.motionseg-" + here + ended + "-x-0.tmp", false},
      {"a.motionseg-" + here + ended + "-5-0.tmp.old", false},
      {".motionseg-" + here + ended + "-5-0.tmp", false},
      {"ForwardFlow000.flo.Ab3xYz", false},
      {"notes.txt", false},
  };
  std::vector<std::string> expectedRemoved, expectedKept;
  for (const auto& c : cases) {
    writeFile(mDir / c.name, "x");
    (c.removed ? expectedRemoved : expectedKept).push_back(c.name);
  }
  // A directory with a temporary's name is not a temporary.
  const std::string directory = "dir.motionseg-" + here + ended + "-1-0.tmp";
  fs::create_directory(mDir / directory);
  expectedKept.push_back(directory);
  std::sort(expectedRemoved.begin(), expectedRemoved.end());
  std::sort(expectedKept.begin(), expectedKept.end());

  std::vector<std::string> removed = CAtomicFile::removeDeadTemporaries(CFolder(mDir.string() + "/"));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expectedRemoved);
  EXPECT_EQ(entries(mDir), expectedKept);
  // With or without the trailing '/'.
  EXPECT_TRUE(CAtomicFile::removeDeadTemporaries(CFolder(mDir.string() + "/")).empty());
}

// Temporaries are told apart by where their process lives too: a name of
// another machine or PID namespace is kept whatever its process id says,
// and so is anything under a temporary's name that is not a regular file.
TEST_F(AtomicFile, TemporariesOfOtherPlacesAndNonRegularFilesStay) {
  const std::string place = ownPlace();
  ASSERT_NE(place, "");
  const std::string ended = std::to_string(endedProcess());
  std::string otherMachine = place;
  otherMachine[0] = otherMachine[0] == 'a' ? 'b' : 'a';
  const std::size_t dash = place.find('-');
  const std::string otherNamespace =
      place.substr(0, dash + 1) + std::to_string(std::stoull(place.substr(dash + 1)) + 1);
  const std::string removed = "Segments000.ppm.motionseg-" + place + "-" + ended + "-99-0.tmp";
  const std::vector<std::string> kept = {
      "Segments001.ppm.motionseg-" + otherMachine + "-" + ended + "-99-0.tmp",
      "Segments002.ppm.motionseg-" + otherNamespace + "-" + ended + "-99-0.tmp",
      // A live process here, 1, started at another time than this one's.
      "Segments003.ppm.motionseg-" + otherNamespace + "-1-99-0.tmp",
      // Places that could not be told, and the name without any place.
      "Segments004.ppm.motionseg-0-" + place.substr(dash + 1) + "-" + ended + "-99-0.tmp",
      "Segments005.ppm.motionseg-" + place.substr(0, dash) + "-0-" + ended + "-99-0.tmp",
      "Segments006.ppm.motionseg-" + ended + "-99-0.tmp",
  };
  for (const std::string& name : kept) writeFile(mDir / name, "x");
  writeFile(mDir / removed, "x");
  // Links (to a file, and to nothing) and a FIFO under names of this place
  // and an ended process.
  writeFile(mDir / "target", "kept");
  const std::string link = "ForwardFlow000.flo.motionseg-" + place + "-" + ended + "-1-0.tmp";
  const std::string dangling = "ForwardFlow001.flo.motionseg-" + place + "-" + ended + "-1-0.tmp";
  const std::string fifo = "ForwardFlow002.flo.motionseg-" + place + "-" + ended + "-1-0.tmp";
  fs::create_symlink("target", mDir / link);
  fs::create_symlink("nothing", mDir / dangling);
  ASSERT_EQ(mkfifo((mDir / fifo).c_str(), 0600), 0);

  EXPECT_EQ(CAtomicFile::removeDeadTemporaries(CFolder(mDir.string() + "/")), std::vector<std::string>{removed});
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"target", link, dangling, fifo});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(mDir), expected);
  EXPECT_TRUE(fs::is_symlink(mDir / link));
  EXPECT_TRUE(fs::is_fifo(mDir / fifo));
  EXPECT_EQ(readFile(mDir / "target"), "kept");
}

// Two containers on one volume: a run that is process 1 of its own PID
// namespace, as the program is in a container, keeps its temporary while
// it runs, though this namespace's process 1 was started at another time.
TEST_F(AtomicFile, LiveTemporaryOfAnotherPidNamespaceStays) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string target = (mDir / "Tracks2.dat").string();
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    // Its own /proc too, so that it reads its own id and start time there.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(2);
    const pid_t first = fork();
    if (first == 0) {
      if (mount("proc", "/proc", "proc", 0, nullptr) != 0) _exit(2);
      CAtomicFile file;
      const char opened = file.open(CFolder(), target) ? 'y' : 'n';
      if (write(ready[1], &opened, 1) != 1) _exit(3);
      char go;
      if (read(done[0], &go, 1) < 0) _exit(3);
      _exit(0);
    }
    int status = 0;
    waitpid(first, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  close(ready[1]);
  close(done[0]);
  char opened = 0;
  const bool started = read(ready[0], &opened, 1) == 1;
  std::vector<std::string> names = entries(mDir);
  std::vector<std::string> removed;
  if (started) removed = CAtomicFile::removeDeadTemporaries(CFolder(mDir.string() + "/"));
  std::vector<std::string> after = entries(mDir);
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  if (!started) GTEST_SKIP() << "no new PID and mount namespace can be made here (needs root)";
  ASSERT_EQ(opened, 'y');
  ASSERT_EQ(names.size(), 1u);
  // Made by process 1 of a namespace that is not this one.
  EXPECT_EQ(names[0].find("Tracks2.dat.motionseg-" + ownPlace() + "-"), std::string::npos) << names[0];
  EXPECT_NE(names[0].find("-1-"), std::string::npos) << names[0];
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(after, names);
}

// A link planted under the exact name the next temporary takes (the name
// is known from the process, see CAtomicFile.h) is never written through:
// the open fails, or takes another name, and what the link leads to keeps
// its bytes and its permissions.
TEST_F(AtomicFile, LinkPlantedUnderTheNextTemporaryNameIsNotFollowed) {
  ASSERT_NE(ownPlace(), "");
  const fs::path target = mDir / "out.txt", outside = mDir / "elsewhere";
  writeFile(target, "old");
  writeFile(outside, "someone else's");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  const std::string prefix = "out.txt.motionseg-" + ownPlace() + "-" + std::to_string(getpid()) + "-" +
                             std::to_string(ownStartTime()) + "-";
  // The serial of this open's temporary; the next open takes the one after.
  unsigned long serial = 0;
  {
    CAtomicFile probe;
    ASSERT_TRUE(probe.open(CFolder(), target.string()));
    const std::vector<std::string> names = entries(mDir);
    ASSERT_EQ(names.size(), 3u);
    ASSERT_EQ(names[2].compare(0, prefix.size(), prefix), 0) << names[2];
    serial = std::stoul(names[2].substr(prefix.size()));
  }
  const fs::path planted = mDir / (prefix + std::to_string(serial + 1) + ".tmp");
  fs::create_symlink(outside, planted);

  CAtomicFile file;
  const CFileResult<void> opened = file.open(CFolder(), target.string());
  if (opened) {
    std::fputs("new", file.file());
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(readFile(target), "new");
  } else {
    EXPECT_EQ(opened.fault().error(), EEXIST);
    EXPECT_EQ(readFile(target), "old");
  }
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readFile(outside), "someone else's");
  struct stat info;
  ASSERT_EQ(stat(outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A write that failed (a file-size limit, as a full disk) fails the
// commit, also when the limit is lifted before it and the close writes
// the rest without error: the old file stays, and no truncated one is
// renamed over it.
TEST_F(AtomicFile, WriteThatFailedEarlierFailsTheCommit) {
  const fs::path target = mDir / "out.dat";
  writeFile(target, "old");
  // The limit and SIGXFSZ (which would end the test) as they were, however
  // the test ends.
  struct FileSizeLimit {
    rlimit saved{};
    void (*handler)(int) = nullptr;
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      handler = signal(SIGXFSZ, SIG_IGN);
    }
    bool set(rlim_t bytes) {
      const rlimit limit = {bytes, saved.rlim_max};
      return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    bool lift() { return setrlimit(RLIMIT_FSIZE, &saved) == 0; }
    ~FileSizeLimit() {
      lift();
      signal(SIGXFSZ, handler);
    }
  } limit;
  const std::string bytes(64 * 1024, 'x');  // beyond the stream's buffer
  CAtomicFile file;
  ASSERT_TRUE(file.open(CFolder(), target.string()));
  ASSERT_TRUE(limit.set(1000));
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.file());
  ASSERT_TRUE(limit.lift());
  EXPECT_LT(written, bytes.size()) << "the limit did not stop the writes";
  // Left in the buffer for the close, which can now write it.
  std::fputs("tail", file.file());
  const CFileResult<void> committed = file.commit();
  EXPECT_FALSE(committed);
  EXPECT_NE(committed.fault().error(), 0);
  const std::string now = readFile(target);
  EXPECT_TRUE(now == "old") << "replaced by " << now.size() << " bytes";
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.dat"});
}

// The cleanup asks the system whether a temporary's process still runs;
// of another user's process the answer is "no permission" (EPERM), not
// "no such process", and its temporary is kept. Staged by a child that
// becomes nobody and cleans up beside a temporary of this process (root's),
// and one of an ended process, which it may remove.
TEST_F(AtomicFile, TemporaryOfAnotherUsersRunningProcessStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the cleanup as another user against a process of root";
  ASSERT_NE(ownPlace(), "");
  const std::string here = ownPlace() + "-";
  const pid_t self = getpid();
  const std::string running =
      "Segments000.ppm.motionseg-" + here + std::to_string(self) + "-" + std::to_string(ownStartTime()) + "-0.tmp";
  const std::string ended = "Segments001.ppm.motionseg-" + here + std::to_string(endedProcess()) + "-1-0.tmp";
  writeFile(mDir / running, "x");
  writeFile(mDir / ended, "x");
  // So that nobody may remove files here.
  ASSERT_EQ(chmod(mDir.c_str(), 0777), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Exit codes tell why the case could not be staged.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (kill(self, 0) == 0 || errno != EPERM) _exit(3);
    if (access(mDir.c_str(), W_OK | X_OK) != 0) _exit(4);
    const std::vector<std::string> removed = CAtomicFile::removeDeadTemporaries(CFolder(mDir.string() + "/"));
    _exit(removed == std::vector<std::string>{ended} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 2) GTEST_SKIP() << "the child could not become nobody (65534)";
  if (code == 3) GTEST_SKIP() << "as nobody, the system did not answer EPERM about this process";
  if (code == 4) GTEST_SKIP() << "nobody cannot reach " << mDir;
  EXPECT_EQ(code, 0) << "the cleanup removed other than " << ended;
  EXPECT_EQ(entries(mDir), std::vector<std::string>{running});
}

// What an open of target did: "refused (<reason>)" or "made".
std::string openOf(CAtomicFile& file, const fs::path& target) {
  const CFileResult<void> opened = file.open(CFolder(), target.string());
  return opened ? "made" : "refused (" + opened.fault().text() + ")";
}

// What the target's directory holds besides the target: "; <name>" each,
// "; a temporary for this process" for a name that begins with ownPrefix.
std::string othersBeside(const fs::path& target, const std::string& ownPrefix) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name == target.filename().string()) continue;
    text += "; " + (!ownPrefix.empty() && name.compare(0, ownPrefix.size(), ownPrefix) == 0
                        ? "a temporary for this process"
                        : name);
  }
  return text;
}

// Descriptors that run out while a temporary is named (`ulimit -n`): the
// lookups of the place and start time fail, and so does the open, with
// their reason and no file made. A failed lookup is not kept: once
// descriptors are free again, the next temporary carries this process's
// place, id and start time, so that a later run can tell when it is left
// over.
TEST_F(AtomicFile, LookupsThatFailAreTriedAgainAtTheNextTemporary) {
  ASSERT_NE(ownPlace(), "");
  const fs::path target = mDir / "out.txt";
  writeFile(target, "old");
  const std::string report = reportOfChild([&] {
    const std::string prefix = "out.txt.motionseg-" + ownPlace() + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(ownStartTime()) + "-";
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    if (errno != EMFILE || taken.empty()) return std::string("descriptors not taken");
    CAtomicFile first;
    std::string text = "none free: " + openOf(first, target);
    for (int fd : taken) close(fd);
    text += othersBeside(target, prefix);
    CAtomicFile second;
    text += "\nfree again: " + openOf(second, target);
    text += othersBeside(target, prefix);
    if (second.file() != nullptr) {
      std::fputs("new", second.file());
      text += second.commit() ? "; committed" : "; not committed";
    }
    return text;
  });
  EXPECT_EQ(report, "none free: refused (" + std::string(std::strerror(EMFILE)) +
                        ")\nfree again: made; a temporary for this process; committed");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(mDir), std::vector<std::string>{"out.txt"});
}

// A part of the name that cannot be read at all (here the boot id, hidden
// under an empty file system in a mount namespace of a child) names no
// temporary: the open fails with the lookup's reason and makes nothing,
// rather than a name with "0" in it that no run would ever remove.
TEST_F(AtomicFile, NoTemporaryIsNamedWithAPartThatCannotBeRead) {
  ASSERT_NE(ownPlace(), "");
  const fs::path target = mDir / "out.txt";
  const std::string report = reportOfChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc/sys/kernel/random", "tmpfs", 0, nullptr) != 0)
      return std::string("no mount");
    CAtomicFile file;
    const std::string opened = openOf(file, target);
    return opened + othersBeside(target, "");
  });
  if (report == "no mount") GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  EXPECT_EQ(report, "refused (" + std::string(std::strerror(ENOENT)) + ")");
  EXPECT_TRUE(entries(mDir).empty());
}

// The same in turn for the other parts a name needs: the PID namespace
// (/proc/<pid>/ns hidden under an empty file system) and then, once that
// can be read again, the process's start time (its /proc/<pid>/stat
// covered by an empty file). Neither names a temporary; a start time that
// could not be read is asked again at the next temporary, which carries it
// once it can be read, never 0.
TEST_F(AtomicFile, NoTemporaryIsNamedWithoutItsPidNamespaceOrStartTime) {
  ASSERT_NE(ownPlace(), "");
  fs::create_directory(mDir / "out");
  const fs::path target = mDir / "out/out.txt", empty = mDir / "empty";
  writeFile(empty, "");
  const std::string report = reportOfChild([&] {
    const std::string self = "/proc/" + std::to_string(getpid());
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", (self + "/ns").c_str(), "tmpfs", 0, nullptr) != 0)
      return std::string("no mount");
    CAtomicFile first, second, third;
    std::string text = "namespace hidden: " + openOf(first, target);
    text += othersBeside(target, "");
    if (umount((self + "/ns").c_str()) != 0 ||
        mount(empty.c_str(), (self + "/stat").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("no mount");
    text += "\nstart time hidden: " + openOf(second, target);
    text += othersBeside(target, "");
    if (umount((self + "/stat").c_str()) != 0) return std::string("no mount");
    const std::string prefix = "out.txt.motionseg-" + ownPlace() + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(ownStartTime()) + "-";
    text += "\nboth there: " + openOf(third, target);
    text += othersBeside(target, prefix);
    return text;
  });
  if (report == "no mount") GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  EXPECT_EQ(report, "namespace hidden: refused (" + std::string(std::strerror(ENOENT)) +
                        ")\nstart time hidden: refused (" + std::strerror(EIO) +
                        ")\nboth there: made; a temporary for this process");
  EXPECT_TRUE(fs::is_empty(mDir / "out"));
}

// A link in a result folder is followed only to a regular file or to
// nothing yet: a device node, a FIFO or a directory it leads to, or one
// that stands under the name itself, is left as it is and the open fails.
TEST_F(AtomicFile, NonRegularTargetsAreLeftAlone) {
  ASSERT_EQ(mkfifo((mDir / "fifo").c_str(), 0600), 0);
  fs::create_directory(mDir / "dir");
  const bool device = mknod((mDir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const struct {
    const char* name;
    const char* linkTo;  // nullptr: the name itself is the file
    int error;
  } cases[] = {
      {"fifo", nullptr, EEXIST},
      {"dir", nullptr, EISDIR},
      {"toFifo", "fifo", EEXIST},
      {"toDir", "dir", EISDIR},
      {"toNull", "null", EEXIST},
      {"loop", "loop", EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!device && std::string(c.name) == "toNull") continue;
    if (c.linkTo) fs::create_symlink(c.linkTo, mDir / c.name);
    const std::vector<std::string> before = entries(mDir);
    CAtomicFile file;
    const CFileResult<void> opened = file.open(CFolder(), (mDir / c.name).string());
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.fault().error(), c.error);
    EXPECT_FALSE(writeFileAtomically(CFolder(), (mDir / c.name).string(), "data"));
    EXPECT_EQ(entries(mDir), before);
  }
  EXPECT_TRUE(fs::is_fifo(mDir / "fifo"));
  EXPECT_TRUE(fs::is_directory(mDir / "dir"));
  EXPECT_TRUE(fs::is_empty(mDir / "dir"));
  if (!device) GTEST_SKIP() << "mknod is not permitted here (needs root): the link to a device was not tried";
  struct stat info;
  ASSERT_EQ(stat((mDir / "null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, makedev(1, 3));
}

}  // namespace atomic_file_test
