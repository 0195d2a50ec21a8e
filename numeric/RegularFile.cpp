#include "numeric/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

CFileResult<std::size_t> readFully(int fd, void* bytes, std::size_t count) {
  char* at = static_cast<char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const CFileResult<std::size_t> got = readSome(fd, at + done, count - done);
    if (!got) return got.fault();
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

CFileResult<std::string> readRegularFile(const CFolder& folder, const std::string& name, std::size_t maxBytes) {
  const CFileResult<CDescriptor> fd = openForReading(folder, name);
  if (!fd) return fd.fault();
  // The buffer grows with what the reads give, never by the file's length
  // alone (a sparse file can claim any), up to maxBytes + 1 bytes, which
  // tell a file that ends at the bound from one that goes on.
  const std::size_t most = maxBytes < SIZE_MAX ? maxBytes + 1 : SIZE_MAX;
  std::string buffer;
  std::size_t length = 0;
  for (;;) {
    if (length == buffer.size()) {
      if (length == most) break;
      buffer.resize(std::min(most, std::max<std::size_t>(buffer.size() * 2, 1 << 16)));
    }
    const CFileResult<std::size_t> got = readSome(fd->get(), &buffer[length], buffer.size() - length);
    if (!got) return got.fault();
    if (*got == 0) break;
    length += *got;
  }
  if (length > maxBytes) return CFileFault::largerThan(maxBytes);
  buffer.resize(length);
  return buffer;
}

CRegularFileStream::CRegularFileStream(const CFolder& folder, const std::string& name, std::uint64_t maxBytes)
    : std::istream(nullptr) {
  mBuffer.maxBytes = maxBytes;
  CFileResult<CDescriptor> fd = openForReading(folder, name);
  init(&mBuffer);
  if (!fd) {
    mBuffer.fault = fd.fault();
    setstate(std::ios::failbit);
    return;
  }
  mBuffer.fd = std::move(*fd);
  struct stat info;
  if (fstat(mBuffer.fd.get(), &info) == 0) mBuffer.length = static_cast<std::int64_t>(info.st_size);
  mBuffer.block.resize(1 << 16);
}

CRegularFileStream::Buffer::int_type CRegularFileStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd.get() < 0 || fault) return traits_type::eof();
  // Up to the bound; there one byte more, to tell a file that ends there
  // from one that goes on. That byte is given when it is white space, which
  // ends a token that ends at the bound; nothing after it is.
  const std::size_t wanted = taken < maxBytes ? static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), maxBytes - taken)) : 1;
  const CFileResult<std::size_t> got = readSome(fd.get(), block.data(), wanted);
  if (!got) {
    fault = got.fault();
    return traits_type::eof();
  }
  if (*got > 0 && taken >= maxBytes && (taken > maxBytes || !std::isspace(static_cast<unsigned char>(block[0])))) {
    fault = CFileFault::largerThan(maxBytes);
    return traits_type::eof();
  }
  taken += *got;
  setg(block.data(), block.data(), block.data() + *got);
  return *got > 0 ? traits_type::to_int_type(block[0]) : traits_type::eof();
}

CRegularFileStream::Buffer::pos_type CRegularFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                         std::ios_base::openmode which) {
  if (offset != 0 || direction != std::ios_base::cur || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  return pos_type(static_cast<off_type>(taken) - static_cast<off_type>(egptr() - gptr()));
}
