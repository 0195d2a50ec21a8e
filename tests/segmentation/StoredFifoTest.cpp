// A stored file that is a FIFO with a writer waiting to open it: the run
// tells it by its type and never opens it, for even an open that does not
// wait would let the writer through, who would then learn that a run reads
// there and could feed it.
#include "segmentation/FlowRecord.h"

#include "tests/segmentation/RunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace stored_fifo_test {

// The number of the system call process pid sleeps in, from
// /proc/<pid>/syscall; -1 while it runs (the file says "running"), has
// ended or cannot be asked.
long sleepingIn(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/syscall"));
  long call = -1;
  return in >> call ? call : -1;
}

bool blockedInOpen(pid_t pid) {
  const long call = sleepingIn(pid);
#if defined(SYS_open)
  if (call == SYS_open) return true;
#endif
  return call == SYS_openat;
}

// A child that opens the FIFO at path for writing, which waits until
// someone opens it for reading, and then ends. Returns once the child waits
// in that open (its pid), or -1 when it is not seen waiting within a
// minute.
pid_t writerWaitingOn(const fs::path& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : 1);
  }
  for (int i = 0; i < 6000 && child > 0; i++) {
    if (blockedInOpen(child)) return child;
    usleep(10000);
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return -1;
}

class StoredFifo : public ClipRunTest {};

TEST_F(StoredFifo, WriterWaitingOnItIsNotLetThrough) {
  if (!fs::exists("/proc/self/syscall")) GTEST_SKIP() << "no /proc/<pid>/syscall to tell where a process waits";
  writeClip(3, 64, 48, movingNoise(2, 1));
  ASSERT_EQ(runClip(), 0) << mErr;
  const fs::path results = mRoot / "MulticutResults", pristine = mRoot / "pristine";
  fs::copy(results, pristine, fs::copy_options::recursive);
  // The flow files are read first, the record once they could be.
  const struct {
    const char* file;  // of pair 0
    const char* reason;
  } cases[] = {
      {"ForwardFlow000.flo", "Flow file ForwardFlow000.flo cannot be used: it is not a regular file"},
      {"FlowRecord000.txt", "Flow record FlowRecord000.txt does not match: it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(results);
    fs::copy(pristine, results, fs::copy_options::recursive);
    const fs::path fifo = mResults + c.file;
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = writerWaitingOn(fifo);
    ASSERT_GT(writer, 0) << "the writer was not seen waiting to open the FIFO";
    const int status = runClip();
    const bool stillWaiting = blockedInOpen(writer);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(stillWaiting) << "the run opened the FIFO";
    // It can neither be used nor replaced.
    EXPECT_EQ(status, 1) << mErr;
    const std::vector<std::string> log = statusLog();
    EXPECT_NE(std::find(log.begin(), log.end(), c.reason), log.end());
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

}  // namespace stored_fifo_test
