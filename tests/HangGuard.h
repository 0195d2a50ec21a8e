// A guard for tests of readers that must never wait: on a FIFO without a
// writer, a device that never ends, or a lock file that is a FIFO; and of
// writers that must not wait for a reader of a FIFO (kWriters below).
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
  // Which opens of the pipe are let go: those for reading, which wait for
  // a writer, or those for writing, which wait for a reader. The guard lets
  // a writer go by opening the pipe for reading itself, and holds it open;
  // released() then counts the writer that came (one at most), so this is
  // only for a pipe that no other code of the test opens for writing.
  enum EWaiting { kReaders, kWriters };

  // pipe: the FIFO whose opens are let go.
  explicit HangGuard(const std::string& pipe, EWaiting waiting = kReaders);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  // Opens of the pipe let go so far: 0 unless an open waited.
  int released();

private:
  std::string mPipe;
  EWaiting mWaiting;
  int mReader = -1;  // the guard's own reading end, once it has let writers go
  rlimit mSaved{};
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mEnded = false;
  int mReleased = 0;
  std::thread mWriter;
};

#endif
