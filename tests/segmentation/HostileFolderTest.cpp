// A result folder that cannot be turned against its user: whatever stands
// under a stored file's name or the status log's (a link to a device, a
// FIFO, a directory, a huge sparse file) is neither trusted, nor waited on,
// nor replaced; writes that fail reach the exit status, and a log that
// fails a write loses no line; a pair's record is written before its flow
// files and describes the frame bytes its flow was computed from; the
// folder's lock needs no write access; runs that share a status log lose
// none of each other's lines; and a standard output that goes away costs
// no result.
#include "segmentation/FlowRecord.h"

#include "numeric/FileRule.h"

#include "tests/HangGuard.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace hostile_folder_test {

const int kWidth = 64;
const int kHeight = 48;

// A run of the built program from mRoot, its standard output and error in
// files of its own.
struct StartedRun {
  pid_t pid = -1;
  fs::path out, err;
};

class HostileFolderTest : public ClipRunTest {
protected:
  void SetUp() override {
    ClipRunTest::SetUp();
    writeClip(3, kWidth, kHeight, movingNoise(2, 1));
  }

  // Starts the program from mRoot with the arguments; a file size limit,
  // if given, makes writes fail as on a full disk. Its standard output goes
  // to outFd when that is given, its standard error to errFd.
  StartedRun start(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY, int outFd = -1,
                   int errFd = -1) {
    StartedRun run;
    run.out = mRoot / ("stdout" + std::to_string(mRuns));
    run.err = mRoot / ("stderr" + std::to_string(mRuns++));
    run.pid = startProgram(mRoot, arguments, run.out, run.err, fileSizeLimit, outFd, errFd);
    return run;
  }

  // Its exit status (-1000 for one that hangs, see waitForExit); its output
  // in mOut and mErr.
  int finish(const StartedRun& run) {
    const int status = waitForExit(run.pid);
    mOut = readFile(run.out);
    mErr = readFile(run.err);
    fs::remove(run.out);
    fs::remove(run.err);
    return status;
  }

  int runWhole(rlim_t fileSizeLimit = RLIM_INFINITY) {
    return finish(start({"clip.zsq", "0", "3", "4", "0.5"}, fileSizeLimit));
  }

  // The status log's lines about stored and computed flow.
  std::vector<std::string> flowLines() const {
    std::vector<std::string> found;
    for (const std::string& line : statusLog())
      if (line.rfind("Flow ", 0) == 0 || line.rfind("Compute optical flow", 0) == 0) found.push_back(line);
    return found;
  }

  std::string recordOfPair(int k) const {
    return recordOfFiles(mResults, k, mRoot, formatText("frame%d.ppm", k), formatText("frame%d.ppm", k + 1));
  }

  int mRuns = 0;
};

// The type and device number of what is at path, links not followed.
struct FileKind {
  mode_t type = 0;
  dev_t device = 0;
  bool operator==(const FileKind& other) const { return type == other.type && device == other.device; }
};

FileKind kindOf(const fs::path& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<mode_t>(info.st_mode & S_IFMT), info.st_rdev};
}

// A character device like /dev/null made in the test's directory; false
// where mknod is not permitted.
bool makeNullDevice(const fs::path& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

// Something other than a regular file (or a file that cannot be used)
// under the name of pair 0's stored files. The pair is computed again and
// the status log says why; what stands there is left as it is (a link stays
// a link to the same thing). Where it cannot be replaced either, the run
// names it on stderr and exits with 1 after writing its other outputs.
TEST_F(HostileFolderTest, StoredFilesThatCannotBeUsedAreNeitherTrustedNorReplaced) {
  ASSERT_EQ(runWhole(), 0) << mErr;
  const fs::path results = mRoot / "MulticutResults", pristine = mRoot / "pristine";
  fs::copy(results, pristine, fs::copy_options::recursive);
  const std::string qarn = mResults;
  const fs::path others = mRoot / "others";  // what the links lead to
  // A link at p to a character device like /dev/null in others.
  auto linkToDevice = [&](const fs::path& p) {
    fs::create_symlink(others / "null", p);
    return makeNullDevice(others / "null");
  };
  const struct {
    const char* what;
    const char* file;  // of pair 0, in qarn
    bool keep;         // make starts from the stored file, else from nothing
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    const char* reason;
    bool replaced;  // a regular file of the pair afterwards
  } cases[] = {
      {"record linked to a device", "FlowRecord000.txt", false, linkToDevice,
       "Flow record FlowRecord000.txt does not match: it is not a regular file", false},
      {"record linked to a FIFO", "FlowRecord000.txt", false,
       [&](const fs::path& p) {
         fs::create_symlink(others / "fifo", p);
         return mkfifo((others / "fifo").c_str(), 0600) == 0;
       },
       "Flow record FlowRecord000.txt does not match: it is not a regular file", false},
      {"record that is a FIFO", "FlowRecord000.txt", false, [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "Flow record FlowRecord000.txt does not match: it is not a regular file", false},
      {"record of a gigabyte", "FlowRecord000.txt", true,
       [](const fs::path& p) {
         fs::resize_file(p, std::uintmax_t(1) << 30);
         return true;
       },
       "Flow record FlowRecord000.txt does not match: it is larger than 65536 bytes", true},
      {"forward file linked to a device", "ForwardFlow000.flo", false, linkToDevice,
       "Flow file ForwardFlow000.flo cannot be used: it is not a regular file", false},
      {"forward file that is a FIFO", "ForwardFlow000.flo", false,
       [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "Flow file ForwardFlow000.flo cannot be used: it is not a regular file", false},
      {"backward file that is a directory", "BackwardFlow000.flo", false,
       [](const fs::path& p) { return fs::create_directory(p); },
       "Flow file BackwardFlow000.flo cannot be used: it is not a regular file", false},
      {"backward file missing", "BackwardFlow000.flo", false, [](const fs::path&) { return true; },
       "Flow file BackwardFlow000.flo cannot be used: it is missing", true},
      {"forward file linked to nothing yet", "ForwardFlow000.flo", false,
       [&](const fs::path& p) {
         fs::create_symlink(others / "new.flo", p);
         return true;
       },
       "Flow file ForwardFlow000.flo cannot be used: it is missing", true},
      {"forward file cut short", "ForwardFlow000.flo", true,
       [](const fs::path& p) {
         fs::resize_file(p, 1000);
         return true;
       },
       "Flow file ForwardFlow000.flo cannot be used: it is not a complete Middlebury flow file", true},
      {"forward file of another size", "ForwardFlow000.flo", true,
       [](const fs::path& p) {
         writeFlow(p.string(), 32, 24, constantFlow(2, 1));
         return true;
       },
       "Flow file ForwardFlow000.flo cannot be used: its flow is 32 x 24 pixels, the frames are 64 x 48", true},
  };
  std::vector<std::string> notMade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(results);
    fs::remove_all(others);
    fs::copy(pristine, results, fs::copy_options::recursive);
    fs::create_directory(others);
    const fs::path file = qarn + c.file;
    if (!c.keep) fs::remove(file);
    if (!c.make(file)) {
      notMade.push_back(c.what);
      continue;
    }
    const FileKind before = kindOf(file);
    const fs::path linkTarget = fs::is_symlink(file) ? fs::read_symlink(file) : fs::path();
    const FileKind targetBefore = linkTarget.empty() ? FileKind() : kindOf(linkTarget);

    const int status = runWhole();
    ASSERT_NE(status, -1000) << "the run did not end";
    EXPECT_EQ(flowLines(), (std::vector<std::string>{c.reason, "Compute optical flow. Frame0"}));
    EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004/Tracks3.dat"));
    EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004/Segments002.ppm"));
    EXPECT_EQ(mOut.find(c.file), std::string::npos) << mOut;
    if (c.replaced) {
      EXPECT_EQ(status, 0) << mErr;
      EXPECT_EQ(readFile(qarn + flowRecordName(0)), recordOfPair(0));
      if (!linkTarget.empty()) {
        EXPECT_EQ(fs::read_symlink(file), linkTarget);
        EXPECT_TRUE(fs::is_regular_file(linkTarget));
      }
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(mErr.find(std::string("MulticutResults/qarn/") + c.file), std::string::npos) << mErr;
      EXPECT_TRUE(kindOf(file) == before);
      if (!linkTarget.empty()) {
        EXPECT_EQ(fs::read_symlink(file), linkTarget);
        EXPECT_TRUE(kindOf(linkTarget) == targetBefore);
      }
      // Still not trusted by the next run.
      ASSERT_EQ(runWhole(), 1);
      EXPECT_EQ(flowLines(), (std::vector<std::string>{c.reason, "Compute optical flow. Frame0"}));
    }
    EXPECT_EQ(readFile(qarn + flowRecordName(1)), recordOfPair(1));
  }
  if (!notMade.empty()) GTEST_SKIP() << "mknod is not permitted here (needs root): " << notMade.size() << " rows not run";
}

// A record or flow file that cannot be written (a directory in the way, a
// full disk) is named on stderr, never on stdout; the run still writes its
// other outputs, exits with 1 and does not log its computation time. A pair
// whose record cannot be written gets no flow files either, so that no
// flow file is left for a later run to take without a record.
TEST_F(HostileFolderTest, FlowThatCannotBeStoredFailsTheRun) {
  const fs::path segments = mRoot / "MulticutResults/qarn0.5000004";
  const struct {
    const char* what;
    const char* blocked;        // made a directory in qarn, or nullptr
    rlim_t fileSizeLimit;       // bytes a file may grow to
    std::vector<std::string> named;    // on stderr
    std::vector<std::string> missing;  // pair files not written
  } cases[] = {
      {"directory in the way of a flow file", "ForwardFlow001.flo", RLIM_INFINITY, {"ForwardFlow001.flo"}, {}},
      {"directory in the way of a record", "FlowRecord001.txt", RLIM_INFINITY, {"FlowRecord001.txt"},
       {"ForwardFlow001.flo", "BackwardFlow001.flo"}},
      // Flow files of 64 x 48 take 24588 bytes, the images 9229.
      {"full disk", nullptr, 20000, {"ForwardFlow000.flo", "BackwardFlow001.flo"},
       {"ForwardFlow000.flo", "BackwardFlow000.flo", "ForwardFlow001.flo", "BackwardFlow001.flo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    if (c.blocked) fs::create_directory(mResults + c.blocked);
    EXPECT_EQ(runWhole(c.fileSizeLimit), 1) << mErr;
    for (const std::string& name : c.named) {
      EXPECT_NE(mErr.find("MulticutResults/qarn/" + name), std::string::npos) << mErr;
      EXPECT_EQ(mOut.find(name), std::string::npos) << mOut;
    }
    for (const std::string& name : c.missing) EXPECT_FALSE(fs::is_regular_file(mResults + name)) << name;
    EXPECT_TRUE(fs::is_regular_file(segments / "Tracks3.dat"));
    for (int t = 0; t < 3; t++) EXPECT_TRUE(fs::is_regular_file(segments / formatText("Segments%03d.ppm", t)));
    EXPECT_EQ(readFile(mResults + "Status3.txt").find("Computation time"), std::string::npos);
  }
}

// The order of a pair's writes, seen as the files are renamed into place:
// the record first, then the two flow files, and nothing removed before.
// A run killed at any point thus leaves the pair with a record that
// describes its files, or one that does not (computed again), never flow
// files without a record that a later run would take as they are.
TEST_F(HostileFolderTest, RecordIsWrittenBeforeTheFlowFiles) {
  ASSERT_EQ(runWhole(), 0) << mErr;
  // Frame 1 extracted again with other content: both pairs are computed
  // again over the stored files.
  writeP6((mRoot / "frame1.ppm").string(), kWidth, kHeight, [](int x, int y, int c) { return blockNoise(x, y, c, 5); });
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, mResults.c_str(), IN_MOVED_TO | IN_DELETE), 0);
  ASSERT_EQ(runWhole(), 0) << mErr;
  std::vector<std::string> renamed, deleted;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t got; (got = read(watch, buffer, sizeof(buffer))) > 0;)
    for (char* at = buffer; at < buffer + got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      if (name.find(".motionseg-") == std::string::npos && name.find("Status") == std::string::npos)
        ((event->mask & IN_MOVED_TO) ? renamed : deleted).push_back(name);
      at += sizeof(inotify_event) + event->len;
    }
  close(watch);
  EXPECT_EQ(renamed, (std::vector<std::string>{"FlowRecord000.txt", "ForwardFlow000.flo", "BackwardFlow000.flo",
                                               "FlowRecord001.txt", "ForwardFlow001.flo", "BackwardFlow001.flo"}));
  EXPECT_TRUE(deleted.empty()) << deleted.front();
  for (int k = 0; k < 2; k++) EXPECT_EQ(readFile(mResults + flowRecordName(k)), recordOfPair(k));
}

// A frame replaced while the run works: the record describes the bytes the
// flow was computed from, so the next run computes the pair again.
TEST_F(HostileFolderTest, RecordDescribesTheFrameBytesTheFlowWasComputedFrom) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  fs::create_directories(mResults);
  LockHold hold(mResults + "FlowFiles.lock", LOCK_EX);
  const StartedRun run = start({"clip.zsq", "0", "3", "4", "0.5"});
  // Frames 0 and 1 are read before the run asks for pair 0's flow files.
  const bool waiting = waitsForALock(run.pid);
  const std::string read1 = readFile(mRoot / "frame1.ppm");
  writeFile(mRoot / "read1.ppm", read1);
  writeP6((mRoot / "frame1.ppm").string(), kWidth, kHeight, [](int x, int y, int c) { return blockNoise(x, y, c, 9); });
  hold.release();
  ASSERT_TRUE(waiting);
  ASSERT_EQ(finish(run), 0) << mErr;
  EXPECT_EQ(linesOf(readFile(mResults + flowRecordName(0)))[1],
            linesOf(recordLine("second", "frame1.ppm", mRoot / "read1.ppm"))[0]);
  EXPECT_EQ(linesOf(readFile(mResults + flowRecordName(1)))[0],
            linesOf(recordLine("first", "frame1.ppm", mRoot / "read1.ppm"))[0]);
  ASSERT_EQ(runWhole(), 0) << mErr;
  EXPECT_EQ(flowLines(), (std::vector<std::string>{
                             "Flow record FlowRecord000.txt does not match: the frame frame1.ppm has changed since the "
                             "flow was computed",
                             "Compute optical flow. Frame0",
                             "Flow record FlowRecord001.txt does not match: the frame frame1.ppm has changed since the "
                             "flow was computed",
                             "Compute optical flow. Frame1"}));
}

// Two runs of one length at once share qarn/Status2.txt: the one that opens
// it alone empties it, the other appends, and every line of both is there
// whole.
TEST_F(HostileFolderTest, RunsSharingAStatusLogLoseNoLine) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  ASSERT_EQ(runWhole(), 0) << mErr;
  const std::vector<std::string> a = {"clip.zsq", "0", "2", "4", "0.5"}, b = {"clip.zsq", "1", "2", "4", "0.5"};
  const std::string waiting = "Waiting for the lock on MulticutResults/qarn/FlowFiles.lock, held by another run";
  const std::string got = "Got the lock on MulticutResults/qarn/FlowFiles.lock";
  // Each run's lines alone; the timing lines differ from run to run, and
  // only the runs held up below wait for the lock.
  auto untimed = [&](std::vector<std::string> lines, int& timed) {
    timed = 0;
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
      const bool timing = line.rfind("Computation time: ", 0) == 0 &&
                          line.size() > 26 && line.compare(line.size() - 8, 8, " seconds") == 0;
      timed += timing;
      if (!timing && line != waiting && line != got) kept.push_back(line);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  const fs::path log = mResults + "Status2.txt";
  std::vector<std::string> alone;
  for (const auto& arguments : {a, b}) {
    ASSERT_EQ(finish(start(arguments)), 0) << mErr;
    const std::vector<std::string> lines = linesOf(readFile(log));
    alone.insert(alone.end(), lines.begin(), lines.end());
  }
  int timed = 0;
  const std::vector<std::string> expected = untimed(alone, timed);

  writeFile(log, "a line of an earlier run\n");
  LockHold hold(mResults + "FlowFiles.lock", LOCK_EX);
  const StartedRun first = start(a);
  const bool firstWaits = waitsForALock(first.pid);
  const StartedRun second = start(b);
  const bool secondWaits = waitsForALock(second.pid);
  // Both have the log open and have written their first line.
  const std::string before = readFile(log);
  hold.release();
  EXPECT_EQ(finish(first), 0) << mErr;
  EXPECT_EQ(finish(second), 0) << mErr;
  ASSERT_TRUE(firstWaits && secondWaits);
  EXPECT_EQ(before, "Tracks are being computed...\n" + waiting + "\nTracks are being computed...\n" + waiting + "\n");
  const std::vector<std::string> lines = linesOf(readFile(log));
  EXPECT_EQ(untimed(lines, timed), expected);
  EXPECT_EQ(timed, 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), waiting), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), got), 2);
}

// The folder's lock needs no write access, and a run that can have no lock
// at all says so and goes on.
TEST_F(HostileFolderTest, LockWithoutWriteAccessAndWithout) {
  fs::create_directories(mResults);
  // True while a hold taken by another process keeps this one from an
  // exclusive lock on path.
  auto excluded = [](const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return busy;
  };
  // A hold taken in a child process, which as root first becomes nobody:
  // the lock file is then another user's file it cannot write.
  auto heldByAnother = [&](const fs::path& lockFile) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return std::string("no pipe");
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(done[1]);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
      CFlowFilesLock lock(CFolder(mResults), CFlowFilesLock::kShared);
      const char held = lock.held() ? 'y' : 'n';
      char go;
      if (write(ready[1], &held, 1) != 1 || read(done[0], &go, 1) < 0) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char held = 0;
    const bool told = read(ready[0], &held, 1) == 1;
    const bool busy = excluded(lockFile);
    close(done[1]);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    return std::string(told && held == 'y' ? "held" : "not held") + (busy ? ", excluding" : "");
  };
  const fs::path lockFile = mResults + "FlowFiles.lock";
  writeFile(lockFile, "");
  ASSERT_EQ(chmod(lockFile.c_str(), 0444), 0);
  // The directories must let nobody reach the file, whatever the umask.
  for (const fs::path& dir : {mRoot, mRoot / "MulticutResults", fs::path(mResults)})
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
  EXPECT_EQ(heldByAnother(lockFile), "held, excluding") << "a lock file that cannot be written";
  fs::remove(lockFile);
  fs::create_directory(lockFile);
  ASSERT_EQ(chmod(lockFile.c_str(), 0755), 0);
  EXPECT_EQ(heldByAnother(lockFile), "held, excluding") << "a directory in the lock file's place";
  fs::remove(lockFile);

  ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
  {
    HangGuard guard(lockFile.string());
    CFlowFilesLock onFifo(CFolder(mResults), CFlowFilesLock::kExclusive);
    EXPECT_FALSE(onFifo.held());
    EXPECT_EQ(guard.released(), 0) << "the lock's open of the FIFO waited for a writer";
  }
  EXPECT_TRUE(fs::is_fifo(lockFile));
  fs::remove(lockFile);

  // No lock can be had: the lock file leads into a directory that is not
  // there.
  fs::create_symlink("missing/FlowFiles.lock", lockFile);
  ASSERT_EQ(runWhole(), 0) << mErr;
  const std::vector<std::string> log = statusLog();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "No lock on FlowFiles.lock: No such file or directory; runs that share this folder at the same "
                       "time are not kept from each other's flow files"),
            1);
  for (int k = 0; k < 2; k++) EXPECT_EQ(readFile(mResults + flowRecordName(k)), recordOfPair(k));
}

// The status log is an output like the others: only a regular file is
// written, or a name where nothing is yet, and a link is followed only to
// such a file. Anything else is neither opened (a device) nor waited on (a
// FIFO) nor written, and stays as it is; the run names the log on stderr,
// still writes every other output, and exits with 1.
TEST_F(HostileFolderTest, StatusLogIsWrittenOnlyAsARegularFile) {
  const fs::path log = mResults + "Status3.txt", others = mRoot / "others";
  int reader = -1;  // of the FIFO the log leads to, in one case
  const struct {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    const char* refusal;         // why the log is refused; nullptr: it is written
  } cases[] = {
      {"nothing yet", [] { return true; }, nullptr},
      {"link to a regular file",
       [&] {
         writeFile(others / "log.txt", "a line of an earlier run\n");
         fs::create_symlink(others / "log.txt", log);
         return true;
       },
       nullptr},
      {"link to nothing yet",
       [&] {
         fs::create_symlink(others / "log.txt", log);
         return true;
       },
       nullptr},
      {"directory", [&] { return fs::create_directory(log); }, "it is not a regular file"},
      {"FIFO without a reader", [&] { return mkfifo(log.c_str(), 0600) == 0; }, "it is not a regular file"},
      {"link to a FIFO that a reader holds open",
       [&] {
         fs::create_symlink(others / "fifo", log);
         if (mkfifo((others / "fifo").c_str(), 0600) != 0) return false;
         reader = open((others / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return reader >= 0;
       },
       "it is not a regular file"},
      {"link to a device",
       [&] {
         fs::create_symlink(others / "null", log);
         return makeNullDevice(others / "null");
       },
       "it is not a regular file"},
      {"link into a missing directory",
       [&] {
         fs::create_symlink(others / "missing/log.txt", log);
         return true;
       },
       "No such file or directory"},
  };
  std::vector<std::string> notMade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::remove_all(others);
    fs::create_directories(mResults);
    fs::create_directory(others);
    if (!c.make()) {
      notMade.push_back(c.what);
      continue;
    }
    const FileKind before = kindOf(log);
    const fs::path linkTarget = fs::is_symlink(log) ? fs::read_symlink(log) : fs::path();
    const FileKind targetBefore = linkTarget.empty() ? FileKind() : kindOf(linkTarget);

    const int status = runWhole();
    ASSERT_NE(status, -1000) << "the run did not end";
    EXPECT_TRUE(fs::is_regular_file(mRoot / "MulticutResults/qarn0.5000004/Tracks3.dat"));
    for (int t = 0; t < 3; t++)
      EXPECT_TRUE(fs::is_regular_file(mRoot / formatText("MulticutResults/qarn0.5000004/Segments%03d.ppm", t)));
    for (int k = 0; k < 2; k++) EXPECT_EQ(readFile(mResults + flowRecordName(k)), recordOfPair(k));
    if (c.refusal == nullptr) {
      EXPECT_EQ(status, 0) << mErr;
      EXPECT_EQ(mErr, "");
      const std::vector<std::string> lines = statusLog();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "Tracks are being computed...");
      EXPECT_EQ(lines.back().rfind("Computation time: ", 0), 0u) << lines.back();
      if (!linkTarget.empty()) {
        EXPECT_EQ(fs::read_symlink(log), linkTarget);
        EXPECT_TRUE(fs::is_regular_file(linkTarget));
      }
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(mErr, "Cannot open the status log MulticutResults/qarn/Status3.txt: " + std::string(c.refusal) + "\n");
      EXPECT_TRUE(kindOf(log) == before);
      if (!linkTarget.empty()) {
        EXPECT_EQ(fs::read_symlink(log), linkTarget);
        EXPECT_TRUE(kindOf(linkTarget) == targetBefore);
      }
    }
    if (reader >= 0) {
      EXPECT_FALSE(fifoWasOpenedForWriting(reader)) << "the FIFO was opened";
      close(reader);
      reader = -1;
    }
  }
  if (!notMade.empty()) GTEST_SKIP() << "mknod is not permitted here (needs root): " << notMade.size() << " rows not run";
}

// In a folder shared with other users, a symbolic link among the run's
// outputs, its log or its lock is followed only when it is the run's user's
// own or the folder owner's: another user's link would make the run replace,
// empty or create any file its user may write. Such a link is refused by
// name and left as it is, and so is what it leads to; the run writes its
// other outputs and exits with 1 (for the lock: it goes on without one).
TEST_F(HostileFolderTest, LinksOfAnotherUserAreNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const uid_t other = 4242;
  const fs::path victims = mRoot / "victims";
  const std::string segments = "MulticutResults/qarn0.5000004/";
  const std::string refused = ": it is a symbolic link made by another user";
  const struct {
    const char* what;
    std::string link;                        // under mRoot
    bool dangling;                           // to victims/new rather than victims/notes.txt
    std::vector<std::string> hops;           // links in between, each another user's, or none
    bool folderIsTheOthers;                  // the link's folder belongs to the link's owner
    int status;
    std::string said;                        // on stderr, or in the log for the lock
  } cases[] = {
      {"segment image", segments + "Segments000.ppm", false, {}, false, 1,
       "Could not write image file " + segments + "Segments000.ppm" + refused},
      {"result file, dangling", segments + "Tracks3.dat", true, {}, false, 1,
       "Could not write the result file " + segments + "Tracks3.dat" + refused},
      {"flow file", "MulticutResults/qarn/ForwardFlow000.flo", false, {}, false, 1,
       "Could not write the flow file MulticutResults/qarn/ForwardFlow000.flo" + refused},
      {"flow record", "MulticutResults/qarn/FlowRecord001.txt", false, {}, false, 1,
       "Could not write the flow record MulticutResults/qarn/FlowRecord001.txt" + refused},
      {"status log, dangling", "MulticutResults/qarn/Status3.txt", true, {}, false, 1,
       "Cannot open the status log MulticutResults/qarn/Status3.txt" + refused},
      {"lock, dangling", "MulticutResults/qarn/FlowFiles.lock", true, {}, false, 0,
       "No lock on FlowFiles.lock" + refused},
      {"the user's own link to another user's", segments + "Segments001.ppm", false, {"hop.ppm"}, false, 1,
       "Could not write image file " + segments + "Segments001.ppm" + refused},
      {"the folder owner's link", segments + "Segments000.ppm", false, {}, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mRoot / "MulticutResults");
    fs::remove_all(victims);
    fs::create_directories(mRoot / segments);
    fs::create_directories(mResults);
    fs::create_directory(victims);
    writeFile(victims / "notes.txt", "notes\n");
    const fs::path victim = victims / (c.dangling ? "new" : "notes.txt");
    const fs::path link = mRoot / c.link;
    // The user's own link at the name leads through the hops, another
    // user's links, to the victim; without hops the link itself is
    // another user's.
    fs::path next = victim;
    for (auto hop = c.hops.rbegin(); hop != c.hops.rend(); ++hop) {
      fs::create_symlink(next, link.parent_path() / *hop);
      ASSERT_EQ(lchown((link.parent_path() / *hop).c_str(), other, other), 0);
      next = link.parent_path() / *hop;
    }
    fs::create_symlink(next, link);
    if (c.hops.empty()) {
      ASSERT_EQ(lchown(link.c_str(), other, other), 0);
    }
    if (c.folderIsTheOthers) {
      ASSERT_EQ(chown(link.parent_path().c_str(), other, other), 0);
    }

    EXPECT_EQ(runWhole(), c.status) << mErr;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), next);
    if (c.said.empty()) {
      EXPECT_EQ(mErr, "");
      EXPECT_EQ(readFile(victim).substr(0, 3), "P6 ") << "the folder owner's link is followed";
      continue;
    }
    if (c.status == 0) {
      const std::vector<std::string> log = statusLog();
      EXPECT_EQ(std::count(log.begin(), log.end(),
                           c.said + "; runs that share this folder at the same time are not kept from each other's "
                                    "flow files"),
                1);
    } else {
      EXPECT_NE(mErr.find(c.said), std::string::npos) << mErr;
    }
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "a file was made where the link leads";
    } else {
      EXPECT_EQ(readFile(victim), "notes\n");
    }
    // Every other output is written.
    EXPECT_EQ(fs::is_regular_file(mRoot / segments / "Tracks3.dat"), c.link != segments + "Tracks3.dat");
    for (int t = 0; t < 3; t++) {
      const std::string image = segments + formatText("Segments%03d.ppm", t);
      if (image != c.link) {
        EXPECT_TRUE(fs::is_regular_file(mRoot / image)) << image;
      }
    }
  }
}

// A status log that cannot be written (a full disk, here a file size limit
// that a log already longer than it meets): the lines a write does not take
// are kept and written with the later ones once the log takes them again.
// A log that stays unwritable is named on stderr, once, at the end; the
// run still writes every other output and exits with 1.
TEST_F(HostileFolderTest, StatusLogWritesThatFailLoseNoLine) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  const fs::path log = mResults + "Status3.txt";
  const fs::path segments = mRoot / "MulticutResults/qarn0.5000004";
  ASSERT_EQ(runWhole(), 0) << mErr;
  const std::vector<std::string> clean = statusLog();
  ASSERT_GE(clean.size(), 2u);
  // Above every other output (the flow files take 24588 bytes), below the
  // log the runs find.
  const rlim_t limit = 28000;
  const std::string earlier(30000, 'x');
  ASSERT_LT(fs::file_size(segments / "Tracks3.dat"), limit);
  // The log held as another run holds it open: the runs do not empty it.
  auto holdOpen = [](const fs::path& file, int operation) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, operation), 0);
    return fd;
  };
  auto expectOtherOutputs = [&] {
    for (int k = 0; k < 2; k++) EXPECT_EQ(readFile(mResults + flowRecordName(k)), recordOfPair(k));
    EXPECT_TRUE(fs::is_regular_file(segments / "Tracks3.dat"));
    for (int t = 0; t < 3; t++) EXPECT_TRUE(fs::is_regular_file(segments / formatText("Segments%03d.ppm", t)));
  };
  {
    SCOPED_TRACE("a log that stays unwritable");
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    writeFile(log, earlier);
    const int logHold = holdOpen(log, LOCK_SH);
    EXPECT_EQ(runWhole(limit), 1);
    close(logHold);
    EXPECT_EQ(mErr, "Could not write the status log MulticutResults/qarn/Status3.txt: " + std::string(strerror(EFBIG)) +
                        "; lines are missing from it\n");
    EXPECT_EQ(readFile(log), earlier);
    expectOtherOutputs();
  }
  {
    SCOPED_TRACE("a log that takes its lines again");
    fs::remove_all(mRoot / "MulticutResults");
    fs::create_directories(mResults);
    writeFile(log, earlier);
    const int logHold = holdOpen(log, LOCK_SH);
    // The run waits for this lock after its first line, which its log has
    // not taken; the log is emptied meanwhile.
    const int flowHold = holdOpen(mResults + "FlowFiles.lock", LOCK_EX);
    const std::string waiting = "Waiting for the lock on MulticutResults/qarn/FlowFiles.lock, held by another run";
    const std::string got = "Got the lock on MulticutResults/qarn/FlowFiles.lock";
    OutputPipe err;
    const StartedRun run = start({"clip.zsq", "0", "3", "4", "0.5"}, limit, -1, err.writingEnd());
    err.closeWritingEnd();
    const bool waited = err.readUntil(waiting + "\n", [&] { return blockedOnALock(run.pid) || hasEnded(run.pid); });
    const std::string untaken = readFile(log);
    EXPECT_EQ(truncate(log.c_str(), 0), 0);
    close(flowHold);
    const std::string said = err.readToEnd();
    EXPECT_EQ(finish(run), 0) << said;
    close(logHold);
    EXPECT_TRUE(waited) << said;
    EXPECT_EQ(untaken, earlier);
    EXPECT_EQ(said, waiting + "\n" + got + "\n");
    std::vector<std::string> expected = clean;
    expected.insert(expected.begin() + 1, {waiting, got});
    std::vector<std::string> lines = statusLog();
    ASSERT_EQ(lines.size(), expected.size());
    // The timing lines differ.
    EXPECT_EQ(lines.back().rfind("Computation time: ", 0), 0u);
    lines.back() = expected.back();
    EXPECT_EQ(lines, expected);
    expectOtherOutputs();
  }
}

// A standard output that goes away (`motionseg ... | head -n 1`) costs
// nothing: the run, whose progress text then goes nowhere, writes every
// output and exits as it would have.
TEST_F(HostileFolderTest, ClosedStandardOutputCostsNothing) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    const char* blocked;  // made a directory in qarn0.5000004, or nullptr
    int status;
  } cases[] = {
      {"a whole run", {"clip.zsq", "0", "3", "4", "0.5"}, nullptr, 0},
      {"a run with an output it cannot write", {"clip.zsq", "0", "3", "4", "0.5"}, "Segments001.ppm", 1},
      {"a refused frame list, named on stdout", {"clip.zsm", "0", "3", "4", "0.5"}, nullptr, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> outputs[2];
    std::string errors[2];
    for (const bool closed : {false, true}) {
      fs::remove_all(mRoot / "MulticutResults");
      if (c.blocked) fs::create_directories(mRoot / "MulticutResults/qarn0.5000004" / c.blocked);
      int ends[2] = {-1, -1};
      // A pipe whose reader has gone before the run begins.
      if (closed) {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
      }
      const StartedRun run = start(c.arguments, RLIM_INFINITY, ends[1]);
      if (closed) close(ends[1]);
      EXPECT_EQ(finish(run), c.status) << (closed ? "closed" : "open") << " standard output: " << mErr;
      // With somewhere to go, the run has something to print.
      if (!closed) {
        EXPECT_NE(mOut, "");
      }
      outputs[closed] = snapshot(mRoot / "MulticutResults");
      errors[closed] = mErr;
    }
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

}  // namespace hostile_folder_test
