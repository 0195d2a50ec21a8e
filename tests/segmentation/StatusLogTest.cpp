// The status log's open and writes in this process, where the program's
// runs cannot stage them: something put in the log's place between the
// check of what stands there and the open, and writes that fail and then
// succeed again (a file size limit lowered and lifted).
#include "segmentation/StatusLog.h"

#include "numeric/RegularFile.h"
#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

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

// Writes to the log fail while this process may not grow a file (as on a
// full disk), and succeed again once it may.
class StatusLogWrites : public ::testing::Test {
protected:
  void SetUp() override {
    mDir = freshTestDirectory("StatusLogWrites");
    getrlimit(RLIMIT_FSIZE, &mSaved);
    // The signal the limit sends would end the test program.
    mSavedSignal = signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    allowWrites();
    signal(SIGXFSZ, mSavedSignal);
    fs::remove_all(mDir);
  }
  void refuseWrites() {
    const rlimit none = {0, mSaved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
  }
  void allowWrites() { setrlimit(RLIMIT_FSIZE, &mSaved); }

  fs::path mDir;
  rlimit mSaved{};
  void (*mSavedSignal)(int) = SIG_DFL;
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
    // Line by line, as the program logs.
    for (std::size_t at = 0; at < c.refused.size();) {
      const std::size_t end = std::min(c.refused.find('\n', at), c.refused.size() - 1) + 1;
      log << c.refused.substr(at, end - at) << std::flush;
      at = end;
    }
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

}  // namespace status_log_test
