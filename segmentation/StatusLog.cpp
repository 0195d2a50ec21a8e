#include "segmentation/StatusLog.h"

#include "numeric/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// Complete lines are written once this much text waits, flushed or not.
const std::size_t kPendingLimit = 1 << 16;
// Text kept while the log cannot be written; a log that stays unwritable
// for more than this is given up rather than held in memory.
const std::size_t kKeptLimit = 1 << 20;

// flock, again after an interruption.
int lockFile(int fd, int operation) {
  int result;
  do result = flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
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
  if (mLost) return false;
  // One write for all of them: with O_APPEND it lands whole at the end of
  // the file, after whatever other runs wrote before. Only a write cut
  // short (a full disk, a signal) takes a second one.
  std::size_t done = 0;
  int reason = 0;
  while (done < end) {
    const ssize_t got = ::write(mFd, mPending.data() + done, end - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reason = got < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  mPending.erase(0, done);
  mReason = reason;
  if (reason == 0) return true;
  // What a write did not take is kept and goes out with the lines after it
  // once the log takes them again (a full disk that is cleared): a failed
  // write loses nothing, as long as the kept text stays within bounds.
  if (mPending.size() > kKeptLimit) {
    mLost = true;
    mPending.clear();
  }
  errno = reason;
  return false;
}

bool CStatusLog::CLineBuffer::writeAll() {
  if (mFd < 0) return true;
  if (mLost) {
    errno = mReason;
    return false;
  }
  return writeLines(mPending.size());
}

void CStatusLog::CLineBuffer::detach() {
  // Closing the descriptor releases the lock.
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mPending.clear();
  mReason = 0;
  mLost = false;
}

CStatusLog::CLineBuffer::CLineBuffer() {
  // Room for the longest kept line from the start: noting a line then
  // never allocates, also when memory has run out.
  mLastLine.reserve(kLineMemory);
  mLine.reserve(kLineMemory);
}

void CStatusLog::CLineBuffer::noteLines(const char* text, std::size_t count) {
  const char* end = text + count;
  for (const char* at = text; at < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = lineEnd == nullptr ? end : lineEnd;
    mLine.append(at, std::min(static_cast<std::size_t>(stop - at), kLineMemory - mLine.size()));
    if (lineEnd == nullptr) break;
    mLastLine.assign(mLine);
    mLine.clear();
    at = lineEnd + 1;
  }
}

CStatusLog::CLineBuffer::int_type CStatusLog::CLineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char text = traits_type::to_char_type(c);
  return xsputn(&text, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CStatusLog::CLineBuffer::xsputn(const char* text, std::streamsize count) {
  noteLines(text, static_cast<std::size_t>(count));
  // A log that is not open takes the text and drops it.
  if (mFd < 0) return count;
  // A log given up takes no more: a gap in its middle would go unnoticed.
  if (mLost) return count;
  mPending.append(text, static_cast<std::size_t>(count));
  if (mPending.size() >= kPendingLimit) {
    const std::size_t end = mPending.rfind('\n');
    if (end != std::string::npos) writeLines(end + 1);
  }
  return count;
}

int CStatusLog::CLineBuffer::sync() {
  if (mFd < 0) return 0;
  // A partial line waits for its end. Text a write did not take is kept,
  // not an error of the stream, which would silence every later line.
  const std::size_t end = mPending.rfind('\n');
  if (end != std::string::npos) writeLines(end + 1);
  return 0;
}

CStatusLog::CStatusLog() : std::ostream(nullptr) { rdbuf(&mBuffer); }

CStatusLog::~CStatusLog() {
  if (is_open()) close();
}

void CStatusLog::open(const std::string& path) {
  if (is_open()) close();
  mPath = path;
  mFailure.clear();
  // As every output: a device is not even opened, and should a FIFO take
  // the file's place after the check, the open does not wait for a reader.
  std::string why;
  int fd = -1;
  if (mayBeOpened(path, why)) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) {
      fd = keepIfRegular(fd, why);
    } else if (errno == ENXIO) {
      // What a FIFO without a reader, or a socket, answers.
      why = kNotARegularFile;
    }
    if (fd < 0 && why.empty()) why = std::strerror(errno);
  }
  if (fd < 0) {
    mFailure = why;
    setstate(std::ios::failbit);
    return;
  }
  // Each run holds the log shared while it has it open; a run that can
  // hold it alone empties it first. Between the two holds another run may
  // take it alone and empty it too, which loses nothing: neither has
  // written yet.
  bool waited = false;
  if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
    if (ftruncate(fd, 0) != 0) {
      // A log that cannot be emptied is appended to.
    }
    takeLock(fd, LOCK_SH, path, nullptr, &waited);
  } else if (errno == EWOULDBLOCK) {
    takeLock(fd, LOCK_SH, path, nullptr, &waited);
  } else if (ftruncate(fd, 0) != 0) {
    // As above.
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
  const int reason = errno;
  mBuffer.detach();
  if (!written) {
    mFailure = std::strerror(reason);
    setstate(std::ios::badbit);
  }
}
