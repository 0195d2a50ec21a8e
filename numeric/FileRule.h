// What a run may do with a path: read it, replace it, append to it or
// lock it, and why not, said in one vocabulary. Every reader and writer of
// the program asks here and then parses or formats, nothing more.
//
// A result folder may hold anything under a file's name: a FIFO, whose open
// would wait for ever, a device that never ends or has effects of its own
// when opened, a directory, or a link to any of them. And a folder shared
// with other users may hold their links, planted to make a run replace,
// empty or create a file of the run's user elsewhere. So:
//
// - Read: a regular file only, links followed whoever made them (reading
//   harms nothing). Opened without waiting; the type is taken from the file
//   that was opened, not from its name.
// - Replace, append, lock: the symbolic links of the last component are
//   followed only when each belongs to the run's user or to the owner of the
//   folder it is in (the kernel's rule for world-writable sticky folders,
//   here in every folder, since result folders are often shared without the
//   sticky bit); the end of the links must be a regular file or nothing yet,
//   for a lock also a directory. Where a name is opened, it is opened as the
//   end of the links found, never through a link that took its place since.
//
// Every answer is a CFileResult: what was asked for (a descriptor, the
// bytes, a name), or the CFileFault that says why not.
#ifndef NUMERIC_FILERULE_H
#define NUMERIC_FILERULE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Why the rule refuses a file, or what the system answered when a call on
// it failed: its kind, said as a clause that follows "<file>: ", and the
// system's errno.
class CFileFault {
public:
  enum EKind {
    kNone,               // nothing failed
    kMissing,            // "it is missing" (ENOENT)
    kNotARegularFile,    // "it is not a regular file" (EISDIR for a directory, else EEXIST)
    kNotALockFile,       // "it is neither a regular file nor a directory" (EEXIST)
    kLinkOfAnotherUser,  // "it is a symbolic link made by another user" (EACCES)
    kLargerThan,         // "it is larger than <bound> bytes" (EFBIG)
    kCannotBeRead,       // "it cannot be read: <the system's reason>"
    kSystem,             // the system's reason alone
  };

  CFileFault() = default;
  CFileFault(EKind kind, int error, std::uint64_t bound = 0) : mKind(kind), mError(error), mBound(bound) {}
  static CFileFault system(int error) { return CFileFault(kSystem, error); }
  static CFileFault cannotBeRead(int error) { return CFileFault(kCannotBeRead, error); }
  static CFileFault largerThan(std::uint64_t bound) { return CFileFault(kLargerThan, EFBIG, bound); }

  // True when something failed.
  explicit operator bool() const { return mKind != kNone; }
  EKind kind() const { return mKind; }
  int error() const { return mError; }
  // The clause, for example "it is missing" or "No space left on device".
  std::string text() const;

private:
  EKind mKind = kNone;
  int mError = 0;
  std::uint64_t mBound = 0;  // of kLargerThan
};

// The system's reason for errno error alone ("Permission denied").
std::string systemReason(int error);

// What was asked of the rule, or why not: a value of T when it is true,
// else fault() says why.
template <class T>
class CFileResult {
public:
  CFileResult(T value) : mValue(std::move(value)) {}
  CFileResult(const CFileFault& fault) : mFault(fault) {}

  explicit operator bool() const { return !mFault; }
  T& operator*() { return mValue; }
  const T& operator*() const { return mValue; }
  T* operator->() { return &mValue; }
  const T* operator->() const { return &mValue; }
  const CFileFault& fault() const { return mFault; }

private:
  T mValue{};
  CFileFault mFault;
};

// An answer without a value: done, or why not.
template <>
class CFileResult<void> {
public:
  CFileResult() = default;
  CFileResult(const CFileFault& fault) : mFault(fault) {}

  explicit operator bool() const { return !mFault; }
  const CFileFault& fault() const { return mFault; }

private:
  CFileFault mFault;
};

// An open file descriptor, closed when its holder goes.
class CDescriptor {
public:
  CDescriptor() = default;
  explicit CDescriptor(int fd) : mFd(fd) {}
  ~CDescriptor();
  CDescriptor(CDescriptor&& other) noexcept : mFd(other.release()) {}
  CDescriptor& operator=(CDescriptor&& other) noexcept;
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;

  int get() const { return mFd; }
  // Hands the descriptor over: it is no longer closed here.
  int release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
  }

private:
  int mFd = -1;
};

// call() again for as long as it fails with EINTR: a signal that arrives
// during a system call is not a failure of the call.
template <class CALL>
auto retryInterrupted(CALL call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// Opens path for reading: the descriptor, in blocking mode, of a regular
// file. Otherwise kMissing, kNotARegularFile or kCannotBeRead.
CFileResult<CDescriptor> openForReading(const std::string& path);

// Opens path for appending, creating a regular file where nothing is: the
// descriptor, in blocking mode. Otherwise kNotARegularFile,
// kLinkOfAnotherUser or the system's reason.
CFileResult<CDescriptor> openForAppending(const std::string& path);

// Opens path, a regular file or a directory, to lock it: for reading and
// writing where it may be written (a file made where nothing is), else for
// reading alone, which serves a lock as well. Otherwise kNotALockFile,
// kLinkOfAnotherUser or the system's reason.
CFileResult<CDescriptor> openForLocking(const std::string& path);

// The file that replacing path replaces: path with the links of its last
// component followed. Otherwise kNotARegularFile, kLinkOfAnotherUser or
// the system's reason.
CFileResult<std::string> replacedFile(const std::string& path);

// Reads up to count bytes of fd into bytes, again when a signal interrupts
// the read: how many it read, 0 at the end of the file; a read that fails,
// kCannotBeRead.
CFileResult<std::size_t> readSome(int fd, void* bytes, std::size_t count);

namespace NFileRuleDetail {
// Called, when set, between a file's type check and its open: tests put a
// FIFO in the file's place there, a race they cannot time.
extern void (*afterTypeCheck)(const std::string& path);
}  // namespace NFileRuleDetail

#endif
