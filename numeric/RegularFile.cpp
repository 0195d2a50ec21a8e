#include "numeric/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

bool readFully(int fd, void* bytes, std::size_t count) {
  char* at = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t got = retryInterrupted([&] { return read(fd, at, count); });
    if (got <= 0) return false;
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool atEndOfFile(int fd) {
  char byte;
  return retryInterrupted([&] { return read(fd, &byte, 1); }) == 0;
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& why) {
  const int fd = openForReading(path, why);
  if (fd < 0) return false;
  // The buffer grows with what the reads give, never by the file's length
  // alone (a sparse file can claim any), up to maxBytes + 1 bytes, which
  // tell a file that ends at the bound from one that goes on.
  const std::size_t most = maxBytes < SIZE_MAX ? maxBytes + 1 : SIZE_MAX;
  std::string buffer;
  std::size_t length = 0;
  int failure = 0;
  for (;;) {
    if (length == buffer.size()) {
      if (length == most) break;
      buffer.resize(std::min(most, std::max<std::size_t>(buffer.size() * 2, 1 << 16)));
    }
    const ssize_t got = retryInterrupted([&] { return read(fd, &buffer[length], buffer.size() - length); });
    if (got < 0) failure = errno;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(fd);
  if (failure != 0) {
    why = cannotBeRead(failure);
    return false;
  }
  if (length > maxBytes) {
    why = largerThan(maxBytes);
    return false;
  }
  buffer.resize(length);
  bytes.swap(buffer);
  return true;
}

CRegularFileStream::CRegularFileStream(const std::string& path, std::uint64_t maxBytes) : std::istream(nullptr) {
  mBuffer.maxBytes = maxBytes;
  mBuffer.fd = openForReading(path, mBuffer.why);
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
  // Up to the bound; there one byte more, to tell a file that ends there
  // from one that goes on. That byte is given when it is white space, which
  // ends a token that ends at the bound; nothing after it is.
  const std::size_t wanted = taken < maxBytes ? static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), maxBytes - taken)) : 1;
  const ssize_t got = retryInterrupted([&] { return ::read(fd, block.data(), wanted); });
  if (got < 0) {
    why = cannotBeRead(errno);
    return traits_type::eof();
  }
  if (got > 0 && taken >= maxBytes && (taken > maxBytes || !std::isspace(static_cast<unsigned char>(block[0])))) {
    why = largerThan(maxBytes);
    return traits_type::eof();
  }
  taken += static_cast<std::uint64_t>(got);
  setg(block.data(), block.data(), block.data() + got);
  return got > 0 ? traits_type::to_int_type(block[0]) : traits_type::eof();
}

CRegularFileStream::Buffer::pos_type CRegularFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                         std::ios_base::openmode which) {
  if (offset != 0 || direction != std::ios_base::cur || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  return pos_type(static_cast<off_type>(taken) - static_cast<off_type>(egptr() - gptr()));
}
