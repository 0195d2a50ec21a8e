// Reading files that a run stores or is handed: regular files only, opened
// as the file rule says (FileRule.h), and read no further than a bound.
#ifndef NUMERIC_REGULARFILE_H
#define NUMERIC_REGULARFILE_H

#include "numeric/FileRule.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

// Sees the bytes of a file in order as a reader takes them from it.
class CByteObserver {
public:
  virtual void observe(const unsigned char* bytes, std::size_t count) = 0;

protected:
  ~CByteObserver() = default;
};

// Reads count bytes from fd into bytes, also after interrupted or partial
// reads: how many it read, fewer than count only when the file ends first;
// a read that fails, kCannotBeRead (never taken for the end of the file).
CFileResult<std::size_t> readFully(int fd, void* bytes, std::size_t count);

// The whole regular file name in folder, when it holds at most maxBytes
// bytes; no more than that is ever read. Otherwise why not, as
// openForReading says or kLargerThan.
CFileResult<std::string> readRegularFile(const CFolder& folder, const std::string& name, std::size_t maxBytes);

// A text file read with the stream operators, opened as openForReading
// opens it, of which the stream takes no more than maxBytes bytes, and the
// one after them when it is white space: the end of a token that ends at
// the bound. Past them it sees the end of the file. For readers of
// white-space separated text whose length nothing but the file itself
// decides.
class CRegularFileStream : public std::istream {
public:
  CRegularFileStream(const CFolder& folder, const std::string& name, std::uint64_t maxBytes);
  CRegularFileStream(const CRegularFileStream&) = delete;
  CRegularFileStream& operator=(const CRegularFileStream&) = delete;

  // False when the file was not opened; fault() then says why, as
  // openForReading does.
  bool opened() const { return mBuffer.fd.get() >= 0; }
  // The file's length when it was opened.
  std::int64_t length() const { return mBuffer.length; }
  // No fault while the stream has taken every byte it asked for. Otherwise
  // why it has not: as openForReading says, kCannotBeRead for a read that
  // failed, or kLargerThan once the stream wanted a byte past the bound (and
  // the white space after it) and the file had one. The last token parsed
  // may then be cut short, so a reader refuses the file even when its parse
  // went well.
  const CFileFault& fault() const { return mBuffer.fault; }
  // Why a reader whose parse found fault refuses the file: the stream's
  // fault when it stopped short, which explains the parse's, or else the
  // parse's.
  std::string refusal(const std::string& parse) const { return fault() ? fault().text() : parse; }

private:
  struct Buffer : std::streambuf {
    CDescriptor fd;
    std::int64_t length = 0;
    std::uint64_t maxBytes = 0;
    std::uint64_t taken = 0;  // bytes read from the file so far
    CFileFault fault;
    std::vector<char> block;

    int_type underflow() override;
    // Only tells the position (for tellg); the stream cannot seek.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  };
  Buffer mBuffer;
};

#endif
