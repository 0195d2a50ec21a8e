#include "segmentation/StatusLog.h"

#include "numeric/FileRule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

using NStatusLogDetail::kHoldByte;
using NStatusLogDetail::kKeptLimit;
using NStatusLogDetail::kPendingLimit;

void (*NStatusLogDetail::afterWrite)() = nullptr;

namespace {

int lockFile(int fd, int operation) {
  return retryInterrupted([&] { return flock(fd, operation); });
}

std::string waitingLine(const std::string& name) { return "Waiting for the lock on " + name + ", held by another run"; }
std::string gotLine(const std::string& name) { return "Got the lock on " + name; }

struct flock holdRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kHoldByte;
  range.l_len = 1;
  return range;
}

// fcntl's `command` for the hold.
int setHold(int fd, int command, short type) {
  struct flock range = holdRange(type);
  return retryInterrupted([&] { return fcntl(fd, command, &range); });
}

// Takes the hold on the log, waiting while another run has it: true when
// held, false where it cannot be had. An open file description lock, so
// that no close of another descriptor of the file drops it, and apart from
// the flock lock each run holds on the log.
bool takeHold(int fd) {
  for (;;) {
    if (setHold(fd, F_OFD_SETLK, F_WRLCK) == 0) return true;
    // A file system without such locks.
    if (errno != EAGAIN && errno != EACCES) return false;
    // Waits for another run's hold only: where flock's locks are made of
    // byte-range locks (NFS), the shared lock of every other run that has
    // the log open is in the way too, for as long as that run lasts.
    struct flock held = holdRange(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &held) != 0) return false;
    if (held.l_type == F_UNLCK) continue;  // released meanwhile
    // (A lock of the last byte is told as one to the end of the file.)
    if (held.l_type != F_WRLCK || held.l_start != kHoldByte) return false;
    return setHold(fd, F_OFD_SETLKW, F_WRLCK) == 0;
  }
}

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
  // short (a full disk, a signal) takes a second one, which the hold keeps
  // next to the first. Without the hold (a file system without such locks)
  // the lines are written all the same.
  const bool held = takeHold(mFd);
  std::size_t done = 0;
  int reason = 0;
  off_t start = -1;      // where the first write put its part
  off_t at = -1;         // where the last one ended
  bool together = true;  // the writes' parts follow each other in the file
  while (done < end) {
    const ssize_t got = retryInterrupted([&] { return ::write(mFd, mPending.data() + done, end - done); });
    if (got <= 0) {
      reason = got < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(got);
    // After an O_APPEND write the offset is where its part ends.
    const off_t landed = lseek(mFd, 0, SEEK_CUR);
    if (landed < 0 || (at >= 0 && landed - got != at)) together = false;
    if (start < 0) start = landed - got;
    at = landed;
    // Tests stage here what another run writes meanwhile.
    if (NStatusLogDetail::afterWrite != nullptr) NStatusLogDetail::afterWrite();
  }
  // A line a failed write took only part of is taken back, so that no
  // other run's line follows the part and the log never ends in one: only
  // while nothing was written after it, which under the hold nothing can
  // be. Lines it took whole stay.
  if (reason != 0 && done > 0) {
    const std::size_t lineEnd = mPending.rfind('\n', done - 1);
    const std::size_t whole = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    struct stat info;
    if (whole < done && together && fstat(mFd, &info) == 0 && info.st_size == at &&
        ftruncate(mFd, start + static_cast<off_t>(whole)) == 0)
      done = whole;
    // Otherwise the rest of the line follows once the log takes it.
  }
  if (held) setHold(mFd, F_OFD_SETLK, F_UNLCK);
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

void CStatusLog::open(const std::string& path) { open(CFolder(), path); }

void CStatusLog::open(const CFolder& folder, const std::string& name) {
  if (is_open()) close();
  const std::string path = folder.shown(name);
  mPath = path;
  mFailure.clear();
  CFileResult<CDescriptor> file = openForAppending(folder, name);
  if (!file) {
    mFailure = file.fault().text();
    setstate(std::ios::failbit);
    return;
  }
  const int fd = file->release();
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
    mFailure = systemReason(reason);
    setstate(std::ios::badbit);
  }
}
