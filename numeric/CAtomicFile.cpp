#include "numeric/CAtomicFile.h"

#include "numeric/FileRule.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kTemporaryMark[] = ".motionseg-";
const char kTemporaryEnd[] = ".tmp";

// The start time of process pid in clock ticks after boot: field 22 of
// /proc/<pid>/stat, counted after the command name, which is in parentheses
// and may itself hold blanks and parentheses. False, with errno set, when
// it cannot be read (EIO for a file that does not hold it).
bool processStartTime(long pid, unsigned long long& start) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char buffer[1024];
  std::size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  const int reason = std::ferror(file) ? errno : EIO;
  std::fclose(file);
  buffer[length] = '\0';
  const char* field = std::strrchr(buffer, ')');
  if (field == nullptr) {
    errno = reason;
    return false;
  }
  field++;
  // Fields 3 to 21 come before the start time.
  for (int skipped = 0; skipped < 19; skipped++) {
    while (*field == ' ') field++;
    while (*field != ' ' && *field != '\0') field++;
  }
  while (*field == ' ') field++;
  char* end = nullptr;
  errno = 0;
  start = std::strtoull(field, &end, 10);
  if (end != field && errno == 0) return true;
  errno = EIO;
  return false;
}

// Where this process lives, as a temporary's name says it: the machine (the
// kernel's boot id, 32 hexadecimal digits, shared by every container on the
// machine and new after each boot) and the PID namespace (the inode of
// /proc/self/ns/pid), for process ids mean something only there. Either is
// "0" when /proc cannot tell it, and errno then says why (EIO for a boot id
// that is not one): this process names no temporary then, and removes none.
// Names of such a place, which earlier versions made, are never removed.
struct CPlace {
  std::string machine = "0";
  std::string pidNamespace = "0";
  bool known() const { return machine != "0" && pidNamespace != "0"; }
};

CPlace ownPlace() {
  CPlace place;
  int reason = 0;
  if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
    char text[64] = {0};
    if (std::fgets(text, sizeof(text), file) != nullptr) {
      std::string digits;
      for (const char* c = text; *c != '\0' && *c != '\n'; c++)
        if (*c != '-') digits += *c;
      bool hex = digits.size() == 32;
      for (char c : digits) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      if (hex) {
        place.machine = digits;
      } else {
        reason = EIO;
      }
    } else {
      reason = std::ferror(file) ? errno : EIO;
    }
    std::fclose(file);
  } else {
    reason = errno;
  }
  struct stat info;
  if (stat("/proc/self/ns/pid", &info) != 0) {
    if (reason == 0) reason = errno;
  } else if (info.st_ino == 0) {
    if (reason == 0) reason = EIO;
  } else {
    place.pidNamespace = std::to_string(info.st_ino);
  }
  if (reason != 0) errno = reason;
  return place;
}

// The part of a temporary's name after the target: this process's place,
// id and start time, then a serial number. The parts are read from /proc
// once and kept for the process; a lookup that fails (no descriptor free,
// say) is not kept but tried again at the next temporary, and until it
// succeeds no temporary is named: a name with a part missing would tell no
// later run whether its process has ended, and would never be removed.
// False, with errno set (that of the failed lookup), when a part cannot be
// read.
bool temporarySuffix(std::string& suffix) {
  static long namedPid = -1;  // the process the parts below were read for
  static std::string place;   // "<machine>-<pid namespace>"; empty until read
  static bool startRead = false;
  static unsigned long long started = 0;
  static unsigned long serial = 0;
  const long pid = static_cast<long>(getpid());
  if (pid != namedPid) {
    // A child (in a new PID namespace, perhaps) has a new id, so it looks
    // again.
    namedPid = pid;
    place.clear();
    startRead = false;
    serial = 0;
  }
  if (place.empty()) {
    const CPlace here = ownPlace();
    if (!here.known()) return false;
    place = here.machine + "-" + here.pidNamespace;
  }
  if (!startRead) {
    if (!processStartTime(pid, started)) return false;
    startRead = true;
  }
  suffix = kTemporaryMark + place + "-" + std::to_string(pid) + "-" + std::to_string(started) + "-" +
           std::to_string(serial++) + kTemporaryEnd;
  return true;
}

bool allDigits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The place, process id and start time in a temporary's name; false for
// any other name.
bool parseTemporaryName(const std::string& name, CPlace& place, long& pid, unsigned long long& start) {
  const std::size_t endLength = std::strlen(kTemporaryEnd);
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0 || name.size() < endLength ||
      name.compare(name.size() - endLength, endLength, kTemporaryEnd) != 0)
    return false;
  const std::size_t first = mark + std::strlen(kTemporaryMark);
  if (first > name.size() - endLength) return false;
  // Machine, namespace, id, start time, serial.
  std::vector<std::string> fields;
  const std::string text = name.substr(first, name.size() - endLength - first);
  for (std::size_t from = 0;;) {
    const std::size_t dash = text.find('-', from);
    fields.push_back(text.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  if (fields.size() != 5) return false;
  bool machine = fields[0] == "0" || fields[0].size() == 32;
  for (char c : fields[0]) machine = machine && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!machine) return false;
  for (std::size_t i = 1; i < fields.size(); i++)
    if (!allDigits(fields[i])) return false;
  errno = 0;
  const unsigned long long pidValue = std::strtoull(fields[2].c_str(), nullptr, 10);
  start = std::strtoull(fields[3].c_str(), nullptr, 10);
  // kill() reads 0 and negative ids as process groups: never ask about them.
  if (errno != 0 || pidValue < 1 || pidValue > INT_MAX) return false;
  place.machine = fields[0];
  place.pidNamespace = fields[1];
  pid = static_cast<long>(pidValue);
  return true;
}

// True only when the process that made a temporary has certainly ended: its
// id is unused, or it now belongs to a process started at another time.
bool processHasEnded(long pid, unsigned long long start) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  unsigned long long actual = 0;
  if (start != 0 && processStartTime(pid, actual)) return actual != start;
  return false;
}

void (*gRemovedReport)(const std::string& path) = nullptr;

// Removes, in the folder `at` names in dir, the temporaries whose process
// has certainly ended (those of the file named of alone, when it is not
// empty) and returns their names.
std::vector<std::string> removeDeadIn(int dir, const std::string& at, const std::string& of) {
  std::vector<std::string> removed;
  // Ids and start times are compared only within this process's place: a
  // temporary of another machine or PID namespace sharing the folder may
  // belong to a run that is still going.
  const CPlace here = ownPlace();
  if (!here.known()) return removed;
  const int fd = openat(dir, at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return removed;
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return removed;
  }
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!of.empty() && name.rfind(of + kTemporaryMark, 0) != 0) continue;
    CPlace place;
    long pid = 0;
    unsigned long long start = 0;
    if (!parseTemporaryName(name, place, pid, start) || place.machine != here.machine ||
        place.pidNamespace != here.pidNamespace)
      continue;
    // Only regular files: a link or a FIFO under such a name is not ours.
    struct stat info;
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (processHasEnded(pid, start) && unlinkat(fd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  closedir(folder);
  return removed;
}

// The leftovers of target (as folder's *at calls take it) beside it.
void removeLeftoversOf(const CFolder& folder, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (const std::string& name : removeDeadIn(folder.fd(), dir, target.substr(slash + 1)))
    if (gRemovedReport != nullptr) gRemovedReport(shownPath(folder, prefix + name));
}

}  // namespace

CAtomicFile::~CAtomicFile() { discard(); }

void CAtomicFile::discard() {
  if (mFile != nullptr) std::fclose(mFile);
  mFile = nullptr;
  if (!mTemporary.empty()) unlinkat(mFolder, mTemporary.c_str(), 0);
  mTemporary.clear();
}

CFileResult<void> CAtomicFile::open(const CFolder& folder, const std::string& name) {
  discard();
  CFileResult<std::string> target = replacedFile(folder, name);
  if (!target) return target.fault();
  mFolder = folder.fd();
  mTarget = *target;
  if (mTarget != folder.at(name)) removeLeftoversOf(folder, mTarget);
  // A temporary that cannot be named fully is not made: the write fails,
  // as one whose temporary cannot be created.
  std::string suffix;
  if (!temporarySuffix(suffix)) return CFileFault::system(errno);
  mTemporary = mTarget + suffix;
  // O_EXCL: a name taken already (which only a deliberate copy of this
  // process's name can be) is never written through.
  int fd = ::openat(mFolder, mTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    mTemporary.clear();
    return CFileFault::system(errno);
  }
  struct stat existing;
  if (fstatat(mFolder, mTarget.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    fchmod(fd, existing.st_mode & 07777);
  mFile = fdopen(fd, "wb");
  if (mFile == nullptr) {
    const int reason = errno;
    close(fd);
    discard();
    return CFileFault::system(reason);
  }
  return {};
}

CFileResult<void> CAtomicFile::commit() {
  if (mFile == nullptr) return CFileFault::system(EBADF);
  // The close flushes the buffered tail; a full disk often shows only there.
  bool written = std::ferror(mFile) == 0;
  int reason = written ? 0 : EIO;
  if (std::fclose(mFile) != 0 && written) {
    written = false;
    reason = errno;
  }
  mFile = nullptr;
  if (written && renameat(mFolder, mTemporary.c_str(), mFolder, mTarget.c_str()) != 0) {
    written = false;
    reason = errno;
  }
  if (written) {
    mTemporary.clear();
    return {};
  }
  discard();
  return CFileFault::system(reason);
}

std::vector<std::string> CAtomicFile::removeDeadTemporaries(const CFolder& folder) {
  return removeDeadIn(folder.fd(), folder.at("."), "");
}

void CAtomicFile::reportRemovedWith(void (*report)(const std::string& path)) { gRemovedReport = report; }

CFileResult<void> writeFileAtomically(const CFolder& folder, const std::string& name, const std::string& bytes) {
  CAtomicFile file;
  // Leaving on a failure removes the temporary.
  const CFileResult<void> opened = file.open(folder, name);
  if (!opened) return opened;
  // fwrite need not set errno when it fails.
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size())
    return CFileFault::system(errno != 0 ? errno : EIO);
  return file.commit();
}
