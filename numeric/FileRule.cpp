#include "numeric/FileRule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

const char* const kFileMissing = "it is missing";
const char* const kNotARegularFile = "it is not a regular file";
const char* const kNotALockFile = "it is neither a regular file nor a directory";
const char* const kLinkOfAnotherUser = "it is a symbolic link made by another user";

std::string largerThan(std::uint64_t maxBytes) { return "it is larger than " + std::to_string(maxBytes) + " bytes"; }
std::string cannotBeRead(int error) { return "it cannot be read: " + systemReason(error); }
std::string systemReason(int error) { return std::strerror(error); }

void (*NFileRuleDetail::afterTypeCheck)(const std::string& path) = nullptr;

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
const int kMaxLinkHops = 40;
// Neither waits for the other end of a FIFO nor makes a terminal the
// process's own; closed in any program the process would start.
const int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void typeChecked(const std::string& path) {
  // Tests stage here what a race could put in the file's place.
  if (NFileRuleDetail::afterTypeCheck != nullptr) NFileRuleDetail::afterTypeCheck(path);
}

// fd, back in blocking mode, when accept(its type) holds; otherwise fd is
// closed, -1 returned and why set: wrongType for another type, the system's
// reason through reason() for a call that failed.
template <class ACCEPT>
int keepIf(int fd, ACCEPT accept, const char* wrongType, std::string (*reason)(int), std::string& why) {
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!accept(info.st_mode)) {
    why = wrongType;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) return fd;
    error = errno;
  }
  if (error != 0) why = reason(error);
  close(fd);
  return -1;
}

bool isRegular(mode_t mode) { return S_ISREG(mode); }
bool isLockable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// The owner of the folder that holds path.
bool folderOwner(const std::string& path, uid_t& owner) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return false;
  owner = info.st_uid;
  return true;
}

// Where a run may write through path: the links of its last component
// followed while each is the user's own or its folder owner's. target is
// the end of them; found tells whether something is there (its type in
// info). False, why and errno set, for a link of another user, links that
// lead on too far, and what cannot be looked at.
bool followOwnLinks(const std::string& path, std::string& target, bool& found, struct stat& info, std::string& why) {
  target = path;
  for (int hop = 0; hop <= kMaxLinkHops; hop++) {
    if (lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        found = false;
        return true;
      }
      why = systemReason(errno);
      return false;
    }
    found = true;
    if (!S_ISLNK(info.st_mode)) return true;
    if (hop == kMaxLinkHops) break;
    uid_t owner = 0;
    if (info.st_uid != geteuid() && !(folderOwner(target, owner) && info.st_uid == owner)) {
      why = kLinkOfAnotherUser;
      errno = EACCES;
      return false;
    }
    std::vector<char> next(PATH_MAX);
    const ssize_t length = readlink(target.c_str(), next.data(), next.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= next.size()) break;
    std::string hopTo(next.data(), static_cast<std::size_t>(length));
    // A relative link is relative to the folder that holds it.
    const std::size_t slash = target.rfind('/');
    if (hopTo[0] != '/' && slash != std::string::npos) hopTo = target.substr(0, slash + 1) + hopTo;
    target = hopTo;
  }
  // A link that leads on too far or cannot be read is nothing to write to.
  why = kNotARegularFile;
  errno = EEXIST;
  return false;
}

// Opens the end of path's links with flags (O_CREAT among them, or not),
// O_NOFOLLOW: a link put there since the links were followed is not
// followed. -1 with why for what may not be written, or errno for the open.
int openOwnTarget(const std::string& path, int flags, bool (*accept)(mode_t), const char* wrongType, std::string& why) {
  std::string target;
  bool found = false;
  struct stat info;
  if (!followOwnLinks(path, target, found, info, why)) return -1;
  // A device is not even opened.
  if (found && !accept(info.st_mode)) {
    why = wrongType;
    return -1;
  }
  typeChecked(target);
  const int fd = retryInterrupted([&] { return ::open(target.c_str(), flags | O_NOFOLLOW | kOpenFlags, 0666); });
  // What a FIFO without a reader, or a socket, answers to a writer.
  if (fd < 0 && errno == ENXIO) why = wrongType;
  return fd;
}

}  // namespace

int openForReading(const std::string& path, std::string& why) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    why = kNotARegularFile;
    return -1;
  }
  typeChecked(path);
  const int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | kOpenFlags); });
  if (fd < 0) {
    why = errno == ENOENT ? kFileMissing : cannotBeRead(errno);
    return -1;
  }
  return keepIf(fd, isRegular, kNotARegularFile, cannotBeRead, why);
}

int openForAppending(const std::string& path, std::string& why) {
  why.clear();
  const int fd = openOwnTarget(path, O_WRONLY | O_CREAT | O_APPEND, isRegular, kNotARegularFile, why);
  if (fd < 0) {
    if (why.empty()) why = systemReason(errno);
    return -1;
  }
  return keepIf(fd, isRegular, kNotARegularFile, systemReason, why);
}

int openForLocking(const std::string& path, std::string& why) {
  why.clear();
  int fd = openOwnTarget(path, O_RDWR | O_CREAT, isLockable, kNotALockFile, why);
  // A file that may not be written, or a directory, locks as well for
  // reading.
  if (fd < 0 && why.empty() && errno != ENOENT) fd = openOwnTarget(path, O_RDONLY, isLockable, kNotALockFile, why);
  if (fd < 0) {
    if (why.empty()) why = systemReason(errno);
    return -1;
  }
  return keepIf(fd, isLockable, kNotALockFile, systemReason, why);
}

bool replacedFile(const std::string& path, std::string& target, std::string& why) {
  bool found = false;
  struct stat info;
  if (!followOwnLinks(path, target, found, info, why)) return false;
  if (found && !S_ISREG(info.st_mode)) {
    why = kNotARegularFile;
    errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return false;
  }
  return true;
}
