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
#ifndef NUMERIC_FILERULE_H
#define NUMERIC_FILERULE_H

#include <cerrno>
#include <cstdint>
#include <string>

// The reasons, each a clause that follows "<file>: ".
extern const char* const kFileMissing;         // "it is missing"
extern const char* const kNotARegularFile;     // "it is not a regular file"
extern const char* const kNotALockFile;        // "it is neither a regular file nor a directory"
extern const char* const kLinkOfAnotherUser;   // "it is a symbolic link made by another user"
std::string largerThan(std::uint64_t maxBytes);  // "it is larger than <maxBytes> bytes"
std::string cannotBeRead(int error);             // "it cannot be read: <the system's reason>"
std::string systemReason(int error);             // the system's reason alone

// call() again for as long as it fails with EINTR: a signal that arrives
// during a system call is not a failure of the call.
template <class CALL>
auto retryInterrupted(CALL call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// Opens path for reading. The descriptor, in blocking mode, of a regular
// file; otherwise -1, and why is kFileMissing, kNotARegularFile or
// cannotBeRead(...).
int openForReading(const std::string& path, std::string& why);

// Opens path for appending, creating a regular file where nothing is. The
// descriptor, in blocking mode; otherwise -1, and why is kNotARegularFile,
// kLinkOfAnotherUser or the system's reason.
int openForAppending(const std::string& path, std::string& why);

// Opens path, a regular file or a directory, to lock it: for reading and
// writing where it may be written (a file made where nothing is), else for
// reading alone, which serves a lock as well. Otherwise -1, and why is
// kNotALockFile, kLinkOfAnotherUser or the system's reason.
int openForLocking(const std::string& path, std::string& why);

// The file that replacing path replaces: path with the links of its last
// component followed. False when it may not be replaced: why is
// kNotARegularFile (errno EISDIR for a directory, else EEXIST),
// kLinkOfAnotherUser (EACCES) or the system's reason (its errno).
bool replacedFile(const std::string& path, std::string& target, std::string& why);

namespace NFileRuleDetail {
// Called, when set, between a file's type check and its open: tests put a
// FIFO in the file's place there, a race they cannot time.
extern void (*afterTypeCheck)(const std::string& path);
}  // namespace NFileRuleDetail

#endif
