#include "numeric/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

const char* const kNotARegularFile = "it is not a regular file";
const char* const kFileMissing = "it is missing";

void (*NRegularFileDetail::afterTypeCheck)(const std::string& path) = nullptr;

namespace {

std::string unreadable(int reason) { return std::string("it cannot be read: ") + std::strerror(reason); }

}  // namespace

bool mayBeOpened(const std::string& path, std::string& why) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    why = kNotARegularFile;
    return false;
  }
  // Tests stage here what a race could put in the file's place.
  if (NRegularFileDetail::afterTypeCheck != nullptr) NRegularFileDetail::afterTypeCheck(path);
  return true;
}

int keepIfRegular(int fd, std::string& why) {
  struct stat info;
  why.clear();
  if (fstat(fd, &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      why = kNotARegularFile;
    } else {
      const int flags = fcntl(fd, F_GETFL);
      if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) return fd;
    }
  }
  const int reason = errno;
  close(fd);
  errno = reason;
  return -1;
}

int openRegularFile(const std::string& path, std::string& why) {
  // A device is not even opened: opening one can have effects of its own.
  if (!mayBeOpened(path, why)) return -1;
  // O_NONBLOCK: should a FIFO take the file's place after the test above,
  // the open still does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = errno == ENOENT ? "it is missing" : unreadable(errno);
    return -1;
  }
  const int kept = keepIfRegular(fd, why);
  if (kept < 0 && why.empty()) why = unreadable(errno);
  return kept;
}

bool readFully(int fd, void* bytes, std::size_t count) {
  char* at = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t got = read(fd, at, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool atEndOfFile(int fd) {
  char byte;
  ssize_t got;
  do got = read(fd, &byte, 1);
  while (got < 0 && errno == EINTR);
  return got == 0;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& why) {
  const int fd = openRegularFile(path, why);
  if (fd < 0) return false;
  // The length is only a hint (the file may grow or shrink meanwhile):
  // reading stops at maxBytes + 1 whatever it says.
  std::vector<char> buffer(maxBytes + 1);
  std::size_t length = 0;
  bool failed = false;
  while (length < buffer.size()) {
    const ssize_t got = read(fd, buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  const int reason = errno;
  close(fd);
  if (failed) {
    why = unreadable(reason);
    return false;
  }
  if (length > maxBytes) {
    why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  bytes.assign(buffer.data(), length);
  return true;
}

CRegularFileStream::CRegularFileStream(const std::string& path, std::uint64_t maxBytes) : std::istream(nullptr) {
  mBuffer.maxBytes = maxBytes;
  mBuffer.fd = openRegularFile(path, mBuffer.why);
  struct stat info;
  if (mBuffer.fd >= 0 && fstat(mBuffer.fd, &info) == 0) mBuffer.length = static_cast<std::int64_t>(info.st_size);
  if (mBuffer.fd >= 0) mBuffer.block.resize(1 << 16);
  init(&mBuffer);
  if (mBuffer.fd < 0) setstate(std::ios::failbit);
}

CRegularFileStream::~CRegularFileStream() {
  if (mBuffer.fd >= 0) close(mBuffer.fd);
}

CRegularFileStream::Buffer::int_type CRegularFileStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd < 0 || !why.empty()) return traits_type::eof();
  // One byte more than the bound, to tell a file that ends there from one
  // that goes on.
  const std::uint64_t left = maxBytes - taken;
  const std::size_t wanted = left < block.size() ? static_cast<std::size_t>(left) + 1 : block.size();
  ssize_t got;
  do got = ::read(fd, block.data(), wanted);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    why = unreadable(errno);
    return traits_type::eof();
  }
  std::size_t usable = static_cast<std::size_t>(got);
  if (usable > left) {
    why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    usable = static_cast<std::size_t>(left);
  }
  taken += usable;
  setg(block.data(), block.data(), block.data() + usable);
  return usable > 0 ? traits_type::to_int_type(block[0]) : traits_type::eof();
}

CRegularFileStream::Buffer::pos_type CRegularFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                         std::ios_base::openmode which) {
  if (offset != 0 || direction != std::ios_base::cur || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  return pos_type(static_cast<off_type>(taken) - static_cast<off_type>(egptr() - gptr()));
}
