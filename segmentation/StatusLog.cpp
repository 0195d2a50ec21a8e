#include "segmentation/StatusLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace {

// Complete lines are written once this much text waits, flushed or not.
const std::size_t kPendingLimit = 1 << 16;

// flock, again after an interruption.
int lockFile(int fd, int operation) {
  int result;
  do result = flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

void truncateRegular(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
    // A log that cannot be emptied is appended to.
  }
}

std::string waitingLine(const std::string& name) { return "Waiting for the lock on " + name + ", held by another run"; }
std::string gotLine(const std::string& name) { return "Got the lock on " + name; }

}  // namespace

int takeLock(int fd, int operation, const std::string& name, std::ostream* log, bool* waited) {
  if (waited != nullptr) *waited = false;
  if (lockFile(fd, operation | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -1;
  if (waited != nullptr) *waited = true;
  // Each line in one write, whole also beside the lines of other runs.
  std::cerr << waitingLine(name) + "\n" << std::flush;
  if (log != nullptr) *log << waitingLine(name) << std::endl;
  const int result = lockFile(fd, operation);
  const int reason = errno;
  if (result == 0) {
    std::cerr << gotLine(name) + "\n" << std::flush;
    if (log != nullptr) *log << gotLine(name) << std::endl;
  }
  errno = reason;
  return result;
}

bool CStatusLog::CLineBuffer::writeLines(std::size_t end) {
  // One write for all of them: with O_APPEND it lands whole at the end of
  // the file, after whatever other runs wrote before. Only a write cut
  // short (a full disk, a signal) takes a second one.
  std::size_t done = 0;
  bool written = true;
  while (done < end) {
    const ssize_t got = ::write(mFd, mPending.data() + done, end - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // What could not be written is dropped, as a stream drops it.
  mPending.erase(0, end);
  return written;
}

bool CStatusLog::CLineBuffer::writeAll() { return mFd < 0 || writeLines(mPending.size()); }

void CStatusLog::CLineBuffer::detach() {
  // Closing the descriptor releases the lock.
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mPending.clear();
}

CStatusLog::CLineBuffer::int_type CStatusLog::CLineBuffer::overflow(int_type c) {
  if (mFd < 0) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char text = traits_type::to_char_type(c);
  return xsputn(&text, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CStatusLog::CLineBuffer::xsputn(const char* text, std::streamsize count) {
  if (mFd < 0) return 0;
  mPending.append(text, static_cast<std::size_t>(count));
  if (mPending.size() >= kPendingLimit) {
    const std::size_t end = mPending.rfind('\n');
    if (end != std::string::npos) writeLines(end + 1);
  }
  return count;
}

int CStatusLog::CLineBuffer::sync() {
  if (mFd < 0) return -1;
  // A partial line waits for its end.
  const std::size_t end = mPending.rfind('\n');
  if (end == std::string::npos) return 0;
  return writeLines(end + 1) ? 0 : -1;
}

CStatusLog::CStatusLog() : std::ostream(nullptr) { rdbuf(&mBuffer); }

CStatusLog::~CStatusLog() {
  if (is_open()) close();
}

void CStatusLog::open(const std::string& path) {
  if (is_open()) close();
  // Without waiting: a FIFO that nobody reads is refused, not waited on.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    if (fd >= 0) ::close(fd);
    setstate(std::ios::failbit);
    return;
  }
  // Each run holds the log shared while it has it open; a run that can
  // hold it alone empties it first. Between the two holds another run may
  // take it alone and empty it too, which loses nothing: neither has
  // written yet.
  bool waited = false;
  if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
    truncateRegular(fd);
    takeLock(fd, LOCK_SH, path, nullptr, &waited);
  } else if (errno == EWOULDBLOCK) {
    takeLock(fd, LOCK_SH, path, nullptr, &waited);
  } else {
    truncateRegular(fd);
  }
  mBuffer.attach(fd);
  clear();
  // The log could not be written while it was waited for.
  if (waited) *this << waitingLine(path) << '\n' << gotLine(path) << std::endl;
}

void CStatusLog::close() {
  if (!is_open()) {
    setstate(std::ios::failbit);
    return;
  }
  const bool written = mBuffer.writeAll();
  mBuffer.detach();
  if (!written) setstate(std::ios::badbit);
}
