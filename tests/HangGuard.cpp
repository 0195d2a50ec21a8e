/*
 * Gives a test a bound on how long a stuck read or open can stall it. The constructor caps CPU
 * time and starts a thread that wakes every ten seconds until the destructor ends it. In kReaders
 * mode the thread opens the FIFO for writing to release a blocked reader; in kWriters mode it
 * keeps its own reading end open. All shared fields are guarded by mMutex.
 */
#include "tests/HangGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

HangGuard::HangGuard(const std::string& pipe, EWaiting waiting) : mPipe(pipe), mWaiting(waiting) {
  getrlimit(RLIMIT_CPU, &mSaved);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  rlimit limit = mSaved;
  // Soft limit is CPU seconds used so far plus 20, e.g. 2 s user + 1 s system gives 23;
  // microseconds are dropped.
  limit.rlim_cur = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 20);
  // The soft limit may not exceed a finite hard limit, or setrlimit fails.
  if (mSaved.rlim_max != RLIM_INFINITY && limit.rlim_cur > mSaved.rlim_max) limit.rlim_cur = mSaved.rlim_max;
  setrlimit(RLIMIT_CPU, &limit);
  mWriter = std::thread([this] {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate returns false on each timeout while mEnded is unset, so the loop runs every
    // ten seconds until the destructor signals.
    while (!mDone.wait_for(lock, std::chrono::seconds(10), [this] { return mEnded; })) {
      if (mWaiting == kWriters) {
        if (mReader < 0) mReader = open(mPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        continue;
      }
      // A nonblocking write open succeeds only while some reader holds the FIFO, so each success
      // is a reader it let go.
      int fd = open(mPipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        mReleased++;
        close(fd);
      }
    }
  });
}

HangGuard::~HangGuard() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Set under the lock so the waiting thread cannot miss it between its check and its wait.
    mEnded = true;
  }
  mDone.notify_one();
  mWriter.join();
  if (mReader >= 0) close(mReader);
  setrlimit(RLIMIT_CPU, &mSaved);
}

int HangGuard::released() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mReader >= 0 && mReleased == 0) {
    // A writer came since the guard opened the pipe when it has written,
    // or has closed it again (POLLHUP: writers came and went).
    pollfd came = {mReader, POLLIN, 0};
    if (poll(&came, 1, 0) > 0 && (came.revents & (POLLIN | POLLHUP)) != 0) mReleased = 1;
  }
  return mReleased;
}
