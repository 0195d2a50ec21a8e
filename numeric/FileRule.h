// What a run may do with a path: read it, replace it, append to it, lock
// it or make a folder there, and why not, said in one vocabulary. Every reader and writer of
// the program asks here and then parses or formats, nothing more.
//
// A result folder may hold anything under a file's name: a FIFO, whose open
// would wait for ever, a device that never ends or has effects of its own
// when opened, a directory, or a link to any of them. And a folder shared
// with other users may hold their links, planted to make a run replace,
// empty or create a file of the run's user elsewhere. So:
//
// - Read: a regular file only, links followed whoever made them (reading
//   harms nothing).
// - Replace, append, lock: the symbolic links of the last component are
//   followed only when each belongs to the run's user or to the owner of the
//   folder it is in (the kernel's rule for world-writable sticky folders,
//   here in every folder, since result folders are often shared without the
//   sticky bit); the end of the links must be a regular file or nothing yet,
//   for a lock also a directory. Where a name is opened, it is opened as the
//   end of the links found, never through a link that took its place since.
// - Folders the run writes into: made or taken under the same rule for
//   their links, then held open (CFolder), and every file in them reached
//   through that descriptor: a folder swapped for a link later redirects
//   nothing.
//
// What is opened is the file whose type was checked: it is looked at
// first without being opened (O_PATH, which opens no device and waits for
// no FIFO), and then that same file is opened, through /proc/self/fd.
// Where /proc cannot serve, the name is opened again, without waiting, and
// the type of what was opened decides (a device put in the file's place
// at that moment is then opened, and refused).
//
// Every answer is a CFileResult: what was asked for (a descriptor, the
// bytes, a name, a folder), or the CFileFault that says why not.
#ifndef NUMERIC_FILERULE_H
#define NUMERIC_FILERULE_H

#include <fcntl.h>
#include <sys/types.h>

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

// A folder that files are named in. Either one the run holds open (made or
// taken by makeFolder), whose files are reached through its descriptor, so
// that whatever its path leads to later changes nothing; or the working
// directory, in which names are paths as given after a prefix: the clip's
// own folder, which the user names and which is used as given. path() is
// how messages name the folder: its path ending in '/', or empty.
class CFolder {
public:
  // The working directory, names in it taken after prefix.
  explicit CFolder(std::string prefix = std::string()) : mPath(std::move(prefix)) {}
  // The folder open as fd, named path.
  CFolder(CDescriptor fd, std::string path) : mFd(std::move(fd)), mPath(std::move(path)) {}

  bool held() const { return mFd.get() >= 0; }
  // The descriptor the *at calls take.
  int fd() const { return held() ? mFd.get() : AT_FDCWD; }
  const std::string& path() const { return mPath; }
  // name as fd()'s *at calls take it, and as messages show it.
  std::string at(const std::string& name) const { return held() ? name : mPath + name; }
  std::string shown(const std::string& name) const { return mPath + name; }

private:
  CDescriptor mFd;
  std::string mPath;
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

// Opens name in folder for reading: the descriptor, in blocking mode, of a
// regular file. Otherwise kMissing, kNotARegularFile or kCannotBeRead.
CFileResult<CDescriptor> openForReading(const CFolder& folder, const std::string& name);

// Opens name in folder for appending, creating a regular file where nothing
// is: the descriptor, in blocking mode. Otherwise kNotARegularFile,
// kLinkOfAnotherUser or the system's reason.
CFileResult<CDescriptor> openForAppending(const CFolder& folder, const std::string& name);

// Opens name in folder, a regular file or a directory, to lock it: for
// reading and writing where it may be written (a file made where nothing
// is), else for reading alone, which serves a lock as well. Otherwise
// kNotALockFile, kLinkOfAnotherUser or the system's reason.
CFileResult<CDescriptor> openForLocking(const CFolder& folder, const std::string& name);

// The file that replacing name in folder replaces: name with the links of
// its last component followed, as folder's *at calls take it (see
// CFolder::at). Otherwise kNotARegularFile, kLinkOfAnotherUser or the
// system's reason.
CFileResult<std::string> replacedFile(const CFolder& folder, const std::string& name);

// The folder name in parent, made where nothing is (with the default
// permissions, its own parent not made), held open: links followed as for
// a file that is replaced, the end of them a directory or nothing yet.
// Otherwise kLinkOfAnotherUser or the system's reason ("File exists" for
// something else at the end, links that lead on too far included).
CFileResult<CFolder> makeFolder(const CFolder& parent, const std::string& name);

// How messages name what at (a name as folder's *at calls take it, see
// CFolder::at, or an absolute path) stands for.
std::string shownPath(const CFolder& folder, const std::string& at);

// Reads up to count bytes of fd into bytes, again when a signal interrupts
// the read: how many it read, 0 at the end of the file; a read that fails,
// kCannotBeRead.
CFileResult<std::size_t> readSome(int fd, void* bytes, std::size_t count);

namespace NFileRuleDetail {
// Called, when set, between a file's type check and its open: tests put a
// FIFO in the file's place there, a race they cannot time.
extern void (*afterTypeCheck)(const std::string& path);
// The read that readSome makes, ::read unless a test sets another: one
// that fails part way through a file (an I/O error) cannot be staged on a
// file system that works.
extern ssize_t (*readBlock)(int fd, void* bytes, std::size_t count);
}  // namespace NFileRuleDetail

#endif
