#include "numeric/FileRule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

std::string CFileFault::text() const {
  switch (mKind) {
    case kNone:
      return "";
    case kMissing:
      return "it is missing";
    case kNotARegularFile:
      return "it is not a regular file";
    case kNotALockFile:
      return "it is neither a regular file nor a directory";
    case kLinkOfAnotherUser:
      return "it is a symbolic link made by another user";
    case kLargerThan:
      return "it is larger than " + std::to_string(mBound) + " bytes";
    case kCannotBeRead:
      return "it cannot be read: " + systemReason(mError);
    case kSystem:
      break;
  }
  return systemReason(mError);
}

std::string systemReason(int error) { return std::strerror(error); }

CDescriptor::~CDescriptor() {
  if (mFd >= 0) close(mFd);
}

CDescriptor& CDescriptor::operator=(CDescriptor&& other) noexcept {
  if (this != &other) {
    if (mFd >= 0) close(mFd);
    mFd = other.release();
  }
  return *this;
}

void (*NFileRuleDetail::afterTypeCheck)(const std::string& path) = nullptr;
ssize_t (*NFileRuleDetail::readBlock)(int fd, void* bytes, std::size_t count) = ::read;

std::string shownPath(const CFolder& folder, const std::string& at) {
  return at.empty() || at[0] == '/' || !folder.held() ? at : folder.path() + at;
}

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
const int kMaxLinkHops = 40;
// Neither waits for the other end of a FIFO nor makes a terminal the
// process's own; closed in any program the process would start.
const int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file as the *at calls take it: a folder's descriptor and a name in it
// (or an absolute path).
struct CPlace {
  int dir;
  std::string at;
};

void typeChecked(const CFolder& folder, const std::string& at) {
  // Tests stage here what a race could put in the file's place.
  if (NFileRuleDetail::afterTypeCheck != nullptr) NFileRuleDetail::afterTypeCheck(shownPath(folder, at));
}

CFileFault wrongType(CFileFault::EKind kind, mode_t mode) {
  return CFileFault(kind, S_ISDIR(mode) && kind == CFileFault::kNotARegularFile ? EISDIR : EEXIST);
}

// fd, back in blocking mode, when accept(its type) holds; otherwise why
// not: kind for another type, failed(errno) for a call that failed.
CFileResult<CDescriptor> keepIf(CDescriptor fd, bool (*accept)(mode_t), CFileFault::EKind kind,
                                CFileFault (*failed)(int)) {
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return failed(errno);
  if (!accept(info.st_mode)) return wrongType(kind, info.st_mode);
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags == -1 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return failed(errno);
  return fd;
}

// Opens, with flags, the file that `looked` (an O_PATH descriptor) stands
// for: through /proc/self/fd, which opens that very file, whatever its name
// holds by now. Where /proc cannot serve (it is not mounted, or no
// descriptor is left for a second one of the file), `looked` is closed and
// the name opened again instead, with nameFlags and without waiting: the
// caller's check of what was opened then keeps out anything that took the
// file's place, though a device put there in that moment is opened before
// it is refused.
int reopen(CDescriptor& looked, int flags, const CPlace& file, int nameFlags) {
  const std::string same = "/proc/self/fd/" + std::to_string(looked.get());
  const int fd = retryInterrupted([&] { return ::open(same.c_str(), flags | kOpenFlags); });
  if (fd >= 0 || (errno != ENOENT && errno != EMFILE && errno != ENFILE)) return fd;
  looked = CDescriptor();
  return retryInterrupted([&] { return ::openat(file.dir, file.at.c_str(), flags | nameFlags | kOpenFlags); });
}

bool isRegular(mode_t mode) { return S_ISREG(mode); }
bool isLockable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// The owner of the folder that holds file.
bool folderOwner(const CPlace& file, uid_t& owner) {
  const std::size_t slash = file.at.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.at.substr(0, slash);
  struct stat info;
  if (fstatat(file.dir, folder.c_str(), &info, 0) != 0) return false;
  owner = info.st_uid;
  return true;
}

// The end of a name's links, as far as a run may write through them.
struct CLinkEnd {
  std::string at;      // the end of the links, in the same folder's terms
  bool found = false;  // something is there
  struct stat info {}; // what, when found (not following a link)
};

// Where a run may write through file: the links of its last component
// followed while each is the user's own or the owner's of the folder that
// holds it. Links that lead on too far, or one that cannot be read, end it
// there: the end is then a link, which is nothing to write to.
// kLinkOfAnotherUser for a link of another user; the system's reason for
// what cannot be looked at.
CFileResult<CLinkEnd> followOwnLinks(const CPlace& file) {
  CLinkEnd end;
  CPlace hop = file;
  for (int hops = 0; hops <= kMaxLinkHops; hops++) {
    end.at = hop.at;
    if (fstatat(hop.dir, hop.at.c_str(), &end.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return CFileFault::system(errno);
      end.found = false;
      return end;
    }
    end.found = true;
    if (!S_ISLNK(end.info.st_mode) || hops == kMaxLinkHops) return end;
    uid_t owner = 0;
    if (end.info.st_uid != geteuid() && !(folderOwner(hop, owner) && end.info.st_uid == owner))
      return CFileFault(CFileFault::kLinkOfAnotherUser, EACCES);
    std::vector<char> next(PATH_MAX);
    const ssize_t length = readlinkat(hop.dir, hop.at.c_str(), next.data(), next.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= next.size()) return end;
    std::string to(next.data(), static_cast<std::size_t>(length));
    // A relative link is relative to the folder that holds it.
    const std::size_t slash = hop.at.rfind('/');
    if (to[0] != '/' && slash != std::string::npos) to = hop.at.substr(0, slash + 1) + to;
    hop.at = to;
  }
  return end;
}

// Opens the end of name's links in folder with flags, made first where
// nothing is; what is there and cannot be opened so is opened for reading
// alone when orReading is set. Neither a link put at the end since the
// links were followed, nor anything but what accept takes, is opened: the
// end is looked at without opening it (O_PATH, O_NOFOLLOW), and then that
// same file is opened; a device is thus never opened. kind names the types
// that accept refuses.
CFileResult<CDescriptor> openOwnTarget(const CFolder& folder, const std::string& name, int flags, bool orReading,
                                       bool (*accept)(mode_t), CFileFault::EKind kind) {
  CFileResult<CLinkEnd> end = followOwnLinks({folder.fd(), folder.at(name)});
  if (!end) return end.fault();
  if (end->found && !accept(end->info.st_mode)) return wrongType(kind, end->info.st_mode);
  typeChecked(folder, end->at);
  const CPlace file = {folder.fd(), end->at};
  if (!end->found) {
    // O_EXCL: only a file made here is opened this way, never what was put
    // there since, a link neither.
    CDescriptor made(retryInterrupted([&] {
      return ::openat(file.dir, file.at.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
    }));
    if (made.get() >= 0) return keepIf(std::move(made), accept, kind, CFileFault::system);
    if (errno != EEXIST) return CFileFault::system(errno);
    // Something came meanwhile: opened as what is there, below.
  }
  CDescriptor looked(
      retryInterrupted([&] { return ::openat(file.dir, file.at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (looked.get() < 0) return CFileFault::system(errno);
  struct stat info;
  if (fstat(looked.get(), &info) != 0) return CFileFault::system(errno);
  // What opening the link with O_NOFOLLOW would answer.
  if (S_ISLNK(info.st_mode)) return CFileFault::system(ELOOP);
  if (!accept(info.st_mode)) return wrongType(kind, info.st_mode);
  CDescriptor fd(reopen(looked, flags, file, O_NOFOLLOW));
  if (fd.get() < 0 && orReading && errno != ENOENT) fd = CDescriptor(reopen(looked, O_RDONLY, file, O_NOFOLLOW));
  // What a FIFO without a reader, or a socket, answers to a writer.
  if (fd.get() < 0) return errno == ENXIO ? CFileFault(kind, EEXIST) : CFileFault::system(errno);
  return keepIf(std::move(fd), accept, kind, CFileFault::system);
}

}  // namespace

CFileResult<CDescriptor> openForReading(const CFolder& folder, const std::string& name) {
  // Looked at first without opening it (O_PATH: no device opened, no FIFO
  // waited on), and then that same file opened, whatever the name holds by
  // then.
  auto unopened = [](int error) {
    return error == ENOENT ? CFileFault(CFileFault::kMissing, ENOENT) : CFileFault::cannotBeRead(error);
  };
  const CPlace file = {folder.fd(), folder.at(name)};
  CDescriptor looked(retryInterrupted([&] { return ::openat(file.dir, file.at.c_str(), O_PATH | O_CLOEXEC); }));
  if (looked.get() < 0) return unopened(errno);
  struct stat info;
  if (fstat(looked.get(), &info) != 0) return CFileFault::cannotBeRead(errno);
  if (!S_ISREG(info.st_mode)) return wrongType(CFileFault::kNotARegularFile, info.st_mode);
  typeChecked(folder, file.at);
  CDescriptor fd(reopen(looked, O_RDONLY, file, 0));
  if (fd.get() < 0) return unopened(errno);
  return keepIf(std::move(fd), isRegular, CFileFault::kNotARegularFile, CFileFault::cannotBeRead);
}

CFileResult<CDescriptor> openForAppending(const CFolder& folder, const std::string& name) {
  return openOwnTarget(folder, name, O_WRONLY | O_APPEND, false, isRegular, CFileFault::kNotARegularFile);
}

CFileResult<CDescriptor> openForLocking(const CFolder& folder, const std::string& name) {
  // A file that may not be written, or a directory, locks as well for
  // reading.
  return openOwnTarget(folder, name, O_RDWR, true, isLockable, CFileFault::kNotALockFile);
}

CFileResult<std::string> replacedFile(const CFolder& folder, const std::string& name) {
  CFileResult<CLinkEnd> end = followOwnLinks({folder.fd(), folder.at(name)});
  if (!end) return end.fault();
  if (end->found && !S_ISREG(end->info.st_mode)) return wrongType(CFileFault::kNotARegularFile, end->info.st_mode);
  typeChecked(folder, end->at);
  return end->at;
}

CFileResult<CFolder> makeFolder(const CFolder& parent, const std::string& name) {
  CFileResult<CLinkEnd> end = followOwnLinks({parent.fd(), parent.at(name)});
  if (!end) return end.fault();
  // What mkdir answers where something else is.
  if (end->found && !S_ISDIR(end->info.st_mode)) return CFileFault::system(EEXIST);
  typeChecked(parent, end->at);
  const CPlace folder = {parent.fd(), end->at};
  // Made by another run meanwhile, it is taken as it is.
  if (!end->found && mkdirat(folder.dir, folder.at.c_str(), 0777) != 0 && errno != EEXIST)
    return CFileFault::system(errno);
  // Held as the directory that is there now: a link put at the end since is
  // not followed (ENOTDIR). O_PATH needs no read permission, as the old
  // way of naming the folder's files did not.
  CDescriptor fd(retryInterrupted(
      [&] { return ::openat(folder.dir, folder.at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (fd.get() < 0) return CFileFault::system(errno);
  return CFolder(std::move(fd), parent.shown(name) + "/");
}

CFileResult<std::size_t> readSome(int fd, void* bytes, std::size_t count) {
  const ssize_t got = retryInterrupted([&] { return NFileRuleDetail::readBlock(fd, bytes, count); });
  if (got < 0) return CFileFault::cannotBeRead(errno);
  return static_cast<std::size_t>(got);
}
