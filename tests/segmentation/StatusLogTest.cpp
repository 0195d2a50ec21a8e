// The status log's open and writes in this process, where the program's
// runs cannot stage them: something put in the log's place between the
// check of what stands there and the open, what its buffer writes when,
// writes that fail part way or wholly and then succeed again (a file size
// limit lowered and lifted), the hold that keeps other runs' writes out
// meanwhile, and what becomes of a cut line where the hold cannot be had.
#include "segmentation/StatusLog.h"

#include "numeric/RegularFile.h"
#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"
#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace status_log_test {

// What the open runs between its check and the open itself.
std::function<void(const std::string&)> gStaging;
void stage(const std::string& path) { gStaging(path); }

// A FIFO put in the place of a log that was not there yet: refused without
// waiting for a reader and without writing to one, and left as it is.
TEST(StatusLogOpen, AFifoPutInPlaceAfterTheCheckIsRefusedWithoutWaiting) {
  const fs::path dir = freshTestDirectory("StatusLogOpen");
  const fs::path path = dir / "Status3.txt";
  const struct {
    const char* what;
    bool reader;  // one holds the FIFO open
  } cases[] = {{"a FIFO without a reader", false}, {"a FIFO a reader holds open", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    int reader = -1;
    gStaging = [&](const std::string& p) {
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
      if (c.reader) reader = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    };
    NFileRuleDetail::afterTypeCheck = stage;
    CStatusLog log;
    {
      HangGuard guard(path.string(), HangGuard::kWriters);
      log.open(path.string());
      EXPECT_EQ(guard.released(), 0) << "the log's open waited for a reader of the FIFO";
    }
    NFileRuleDetail::afterTypeCheck = nullptr;
    EXPECT_FALSE(log.is_open());
    EXPECT_EQ(log.failure(), "it is not a regular file");
    log << "a line" << std::endl;
    log.close();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
    if (c.reader) {
      ASSERT_GE(reader, 0);
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written";
      close(reader);
    }
  }
  fs::remove_all(dir);
}

using NStatusLogDetail::kHoldByte;
using NStatusLogDetail::kKeptLimit;
using NStatusLogDetail::kPendingLimit;

// Complete lines, numbered, of exactly `bytes` bytes in all (at least 1):
// a line lost, cut or written twice shows.
std::string numberedLines(std::size_t bytes, const std::string& tag) {
  std::string text;
  for (int i = 0;; i++) {
    const std::string line = tag + " line " + std::to_string(i) + "\n";
    if (text.size() + line.size() + 32 > bytes) return text + std::string(bytes - text.size() - 1, '.') + "\n";
    text += line;
  }
}

// Writes the text to the log line by line, each flushed, as the program
// logs; a last line without its end too.
void logLineByLine(CStatusLog& log, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    log << text.substr(at, end - at) << std::flush;
    at = end;
  }
}

// A flush writes the complete lines only: the start of a line waits for
// its end, also while another log on the file writes lines of its own,
// which would otherwise land in the middle of it.
TEST(StatusLogBuffering, AFlushWritesCompleteLinesOnly) {
  const fs::path dir = freshTestDirectory("StatusLogBuffering");
  const fs::path path = dir / "Status3.txt";
  CStatusLog logs[2];
  for (CStatusLog& log : logs) {
    log.open(path.string());
    ASSERT_TRUE(log.is_open());
  }
  const struct {
    int log;
    const char* text;  // written, then flushed
    const char* file;  // the log afterwards
  } steps[] = {
      {0, "abc", ""},
      {1, "other\n", "other\n"},
      {0, "def\nxy", "other\nabcdef\n"},
      {0, "z\n", "other\nabcdef\nxyz\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    logs[step.log] << step.text << std::flush;
    EXPECT_EQ(readFile(path), step.file);
  }
  for (CStatusLog& log : logs) log.close();
  fs::remove_all(dir);
}

// Complete lines are written, unflushed, once as much text as the bound
// waits; text below it waits for a flush, and so does the start of a line
// past it.
TEST(StatusLogBuffering, CompleteLinesAreWrittenOnceTheBoundWaits) {
  const fs::path dir = freshTestDirectory("StatusLogBuffering");
  const fs::path path = dir / "Status3.txt";
  CStatusLog log;
  log.open(path.string());
  ASSERT_TRUE(log.is_open());
  // Line by line, none flushed: all but the last line end, a byte under
  // the bound, waits.
  const std::string first = numberedLines(kPendingLimit, "first");
  for (std::size_t at = 0; at < first.size() - 1;) {
    const std::size_t end = std::min(first.find('\n', at) + 1, first.size() - 1);
    log << first.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(readFile(path), "");
  // Its end makes the bound.
  log << '\n';
  EXPECT_EQ(readFile(path), first);
  // Past the bound in one piece: its complete lines.
  const std::string second = numberedLines(kPendingLimit + 100, "second");
  log << second + "unfinished";
  EXPECT_EQ(readFile(path), first + second);
  log.close();
  EXPECT_EQ(readFile(path), first + second + "unfinished");
  fs::remove_all(dir);
}

// Writes to the log fail while this process may not grow a file (as on a
// full disk), and succeed again once it may.
class StatusLogWrites : public ::testing::Test {
protected:
  void SetUp() override { mDir = freshTestDirectory("StatusLogWrites"); }
  void TearDown() override {
    allowWrites();
    fs::remove_all(mDir);
  }
  // Files grow no further than `size` bytes: a write that would cross it
  // takes what fits, the next one fails (EFBIG).
  void refuseWrites(rlim_t size = 0) {
    mLimit.emplace(size);
    ASSERT_TRUE(mLimit->active());
  }
  void allowWrites() { mLimit.reset(); }

  fs::path mDir;
  std::optional<FileSizeLimit> mLimit;
};

// Lines a write did not take are written with the later ones, or at the
// close; a log that stays unwritable, or keeps more than a megabyte, is
// given up (nothing more is written, not even once it could be: a gap in
// the middle would go unnoticed) and its close says why.
TEST_F(StatusLogWrites, FailedWritesLoseNoLineUntilTheLogIsGivenUp) {
  const std::string many = [] {
    std::string text;
    for (int i = 0; text.size() <= (1 << 20); i++) text += "line " + std::to_string(i) + " of a log that is not written\n";
    return text;
  }();
  const struct {
    const char* what;
    std::string refused;  // written while writes fail
    std::string allowed;  // written once they succeed again
    bool closeRefused;    // writes still fail at the close
    std::string file;     // the log afterwards
    bool failed;          // the close says why
  } cases[] = {
      {"lines written with the next one", "a\nb\n", "c\n", false, "a\nb\nc\n", false},
      {"lines written at the close", "a\npartial", "", false, "a\npartial", false},
      {"lines that cannot be written by the close", "a\n", "", true, "", true},
      {"more than a megabyte kept", many, "after\n", false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = mDir / "Status.txt";
    fs::remove(path);
    CStatusLog log;
    log.open(path.string());
    ASSERT_TRUE(log.is_open());
    refuseWrites();
    logLineByLine(log, c.refused);
    EXPECT_TRUE(log.good()) << "the stream stops taking lines";
    if (!c.closeRefused) allowWrites();
    log << c.allowed << std::flush;
    log.close();
    allowWrites();
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_EQ(log.failure(), c.failed ? std::strerror(EFBIG) : "");
    EXPECT_EQ(log.bad(), c.failed);
  }
}

// A write that the log takes only part of (a full disk, here the file
// size limit in the middle of a line): the part is taken back, so the log
// holds whole lines only, also one that is given up; lines a write took
// whole stay. Once the log takes writes again every line is there once,
// whole and in order.
TEST_F(StatusLogWrites, APartOfALineTheLogTookIsTakenBack) {
  const std::string lines = "first line\nsecond line\nthird line\n";
  const struct {
    const char* what;
    std::string refused;  // written while writes fail past `cut` bytes
    rlim_t cut;
    bool byLines;         // line by line, each flushed; otherwise at once
    std::string during;   // the log meanwhile
    bool lifted;          // writes succeed again before the close
    std::string file;     // the log afterwards, "after\n" written once lifted
    bool failed;          // the close says why
  } cases[] = {
      {"lines written one by one", lines, 15, true, "first line\n", true, lines + "after\n", false},
      {"lines written at once", lines, 15, false, "first line\n", true, lines + "after\n", false},
      {"a line cut just before its end", lines, 10, true, "", true, lines + "after\n", false},
      {"lines written at once, cut just before a line end", lines, 22, false, "first line\n", true,
       lines + "after\n", false},
      {"a last line without its end, written at the close", "first line\nunfinished", 15, true, "first line\n",
       false, "first line\n", true},
      {"a log given up", "first line\n" + numberedLines(kKeptLimit + 1, "kept"), 15, true, "first line\n", true,
       "first line\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = mDir / "Status.txt";
    fs::remove(path);
    CStatusLog log;
    log.open(path.string());
    ASSERT_TRUE(log.is_open());
    refuseWrites(c.cut);
    if (c.byLines)
      logLineByLine(log, c.refused);
    else
      log << c.refused << std::flush;
    EXPECT_EQ(readFile(path), c.during);
    if (c.lifted) allowWrites();
    log << "after\n" << std::flush;
    log.close();
    allowWrites();
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_EQ(log.failure(), c.failed ? std::strerror(EFBIG) : "");
  }
}

// Two logs on one file, as two runs share it: once the first one's line is
// cut and taken back, the other's line follows the lines before it, and the
// cut line comes whole after it.
TEST_F(StatusLogWrites, AnotherLogsLineNeverLandsInACutLine) {
  const fs::path path = mDir / "Status.txt";
  CStatusLog first, second;
  first.open(path.string());
  second.open(path.string());
  ASSERT_TRUE(first.is_open() && second.is_open());
  refuseWrites(8);
  first << "a1\n" << std::flush << "a2 long line\n" << std::flush;
  EXPECT_EQ(readFile(path), "a1\n");
  allowWrites();
  second << "b1\n" << std::flush;
  first << "a3\n" << std::flush;
  second.close();
  first.close();
  EXPECT_EQ(readFile(path), "a1\nb1\na2 long line\na3\n");
  EXPECT_EQ(first.failure(), "");
}

// What another run writes between two writes of the log's lines.
std::function<void()> gMeanwhile;
void meanwhile() { gMeanwhile(); }

// Without the hold (here another lock over the whole file is in its way, as
// the lock every run holds on its log is on NFS), a cut line is taken back
// only while nothing has been written to the log after its part: a line of
// another run there, after the part or between two parts, stays, and the
// rest of the cut line follows it.
TEST_F(StatusLogWrites, WithoutTheHoldACutLineIsTakenBackOnlyWhileNothingFollowsIt) {
  const fs::path path = mDir / "Status.txt";
  const std::string lines = "first line\nsecond line\n";
  const struct {
    const char* what;
    std::vector<std::string> others;  // written after each write of the log that took some of its lines
    std::vector<rlim_t> more;         // bytes the log may then grow by
    std::string during;               // the log meanwhile
    std::string file;                 // the log afterwards, "after\n" written once lifted
  } cases[] = {
      {"nothing after the part", {}, {}, "first line\n", lines + "after\n"},
      {"another run's line after the part", {"other\n"}, {0}, "first line\nsecoother\n",
       "first line\nsecoother\nnd line\nafter\n"},
      {"another run's line between two parts", {"other\n", ""}, {3, 0}, "first line\nsecoother\nnd ",
       "first line\nsecoother\nnd line\nafter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, "");
    const int other = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
    CStatusLog log;
    log.open(path.string());
    ASSERT_TRUE(log.is_open());
    std::size_t writes = 0;
    gMeanwhile = [&] {
      if (writes >= c.others.size()) return;
      allowWrites();
      ASSERT_EQ(write(other, c.others[writes].data(), c.others[writes].size()),
                static_cast<ssize_t>(c.others[writes].size()));
      refuseWrites(fs::file_size(path) + c.more[writes]);
      writes++;
    };
    NStatusLogDetail::afterWrite = meanwhile;
    refuseWrites(15);
    log << lines << std::flush;
    NStatusLogDetail::afterWrite = nullptr;
    EXPECT_EQ(readFile(path), c.during);
    allowWrites();
    log << "after\n" << std::flush;
    log.close();
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_EQ(log.failure(), "");
    close(other);
  }
}

// While one log holds its writes, kept by the exact bound, and past it the
// log is given up: nothing more is written and the close says why.
TEST_F(StatusLogWrites, TextIsKeptUpToTheBoundAndGivenUpPastIt) {
  EXPECT_EQ(kKeptLimit, std::size_t{1} << 20) << "the README's megabyte of lines";
  const struct {
    const char* what;
    std::size_t kept;  // bytes of lines written while writes fail
    bool givenUp;
  } cases[] = {{"the bound", kKeptLimit, false}, {"a byte more", kKeptLimit + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = mDir / "Status.txt";
    fs::remove(path);
    CStatusLog log;
    log.open(path.string());
    ASSERT_TRUE(log.is_open());
    refuseWrites();
    const std::string kept = numberedLines(c.kept, "kept");
    logLineByLine(log, kept);
    allowWrites();
    log << "after\n" << std::flush;
    // Another call failed since, for a reason of its own.
    errno = ENOENT;
    log.close();
    EXPECT_EQ(readFile(path), c.givenUp ? "" : kept + "after\n");
    EXPECT_EQ(log.failure(), c.givenUp ? std::strerror(EFBIG) : "");
    EXPECT_EQ(log.bad(), c.givenUp);
  }
}

// True when a lock request on the file waits, as the kernel lists it in
// /proc/locks ("->" before a blocked request, the file by its inode).
bool aLockWaitsOn(const fs::path& file) {
  struct stat info;
  if (stat(file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (const std::string& line : linesOf(readFile("/proc/locks")))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A log's writes wait while another run holds the log's hold, and are made
// once it ends; a lock over the whole file, of whatever kind, is not waited
// for: where flock's locks are byte-range locks (NFS) it is the shared lock
// every run holds while it has the log open, which lasts as long as that
// run, or the exclusive one of a run that empties the log.
TEST(StatusLogHold, WritesWaitForAnotherRunsHoldOnly) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
  const fs::path dir = freshTestDirectory("StatusLogHold");
  const fs::path path = dir / "Status3.txt";
  const struct {
    const char* what;
    int command;  // F_OFD_SETLK, the lock of an open file, or F_SETLK, of this process (the log's is its child)
    short type;
    off_t start, length;
    bool waits;
  } cases[] = {
      {"another run's hold", F_OFD_SETLK, F_WRLCK, kHoldByte, 1, true},
      {"a shared lock over the whole file", F_OFD_SETLK, F_RDLCK, 0, 0, false},
      {"an exclusive lock over the whole file", F_OFD_SETLK, F_WRLCK, 0, 0, false},
      {"another process's exclusive lock over the whole file", F_SETLK, F_WRLCK, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, "");
    const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock range {};
    range.l_type = c.type;
    range.l_whence = SEEK_SET;
    range.l_start = c.start;
    range.l_len = c.length;
    ASSERT_EQ(fcntl(other, c.command, &range), 0) << std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
      CStatusLog log;
      log.open(path.string());
      log << "a line" << std::endl;
      log.close();
      _exit(log.is_open() || !log.failure().empty() ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    bool waited = false;
    for (int i = 0; i < 30000 && !waited && !hasEnded(child); i++) {
      waited = aLockWaitsOn(path);
      if (!waited) usleep(10000);
    }
    EXPECT_EQ(waited, c.waits);
    EXPECT_EQ(readFile(path), c.waits ? "" : "a line\n") << "the line went to the log while it was held";
    // The child shares the lock's file description: closing it here would
    // not end the lock.
    range.l_type = F_UNLCK;
    EXPECT_EQ(fcntl(other, c.command, &range), 0);
    close(other);
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(readFile(path), "a line\n");
  }
  fs::remove_all(dir);
}

}  // namespace status_log_test
