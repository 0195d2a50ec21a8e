// A guard for tests of readers that must never wait: on a FIFO without a
// writer, a device that never ends, or a lock file that is a FIFO.
//
// While it lives, no such read can stop the test program for ever, however
// busy the machine: a read that spins meets a limit on the program's
// processor time (which, unlike wall time, other processes do not use up),
// and an open that waits for a writer of the pipe is let go after ten
// seconds by a thread of the guard, and counted. Only an open that waits
// can meet that writer: a reader that does not wait holds the pipe open for
// a few microseconds.
#ifndef TESTS_HANGGUARD_H
#define TESTS_HANGGUARD_H

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class HangGuard {
public:
  // pipe: the FIFO whose opens are let go.
  explicit HangGuard(const std::string& pipe);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  // Opens of the pipe let go so far: 0 unless an open waited.
  int released();

private:
  std::string mPipe;
  rlimit mSaved{};
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mEnded = false;
  int mReleased = 0;
  std::thread mWriter;
};

#endif
