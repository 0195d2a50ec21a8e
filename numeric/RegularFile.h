// Reading files that a run stores or is handed, as regular files only.
//
// A result folder may hold anything under a stored file's name: a FIFO,
// whose open would wait for a writer for ever, a device that never ends,
// a directory, or a link to any of them. These helpers open without
// waiting, take the type from the file that was opened (not from its
// name), and refuse everything but a regular file, saying why.
#ifndef NUMERIC_REGULARFILE_H
#define NUMERIC_REGULARFILE_H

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

// What openRegularFile says of anything but a regular file.
extern const char* const kNotARegularFile;
// What it says when there is nothing under the name: "it is missing".
extern const char* const kFileMissing;

// Opens path (links followed) for reading. Returns the descriptor, in
// blocking mode, of a regular file; otherwise -1 and why becomes "it is
// missing", kNotARegularFile or "it cannot be read: <reason>".
int openRegularFile(const std::string& path, std::string& why);

// The two checks of openRegularFile, for a file opened in another way (for
// appending, say), with O_NONBLOCK, between them. mayBeOpened: false, why
// kNotARegularFile, when something other than a regular file stands at
// path (links followed), which is then not even opened; true when a regular
// file or nothing does. keepIfRegular: fd, in blocking mode, when it is a
// regular file; otherwise fd is closed and -1 returned, why kNotARegularFile
// or empty with errno set by the call that failed.
bool mayBeOpened(const std::string& path, std::string& why);
int keepIfRegular(int fd, std::string& why);

// Reads exactly count bytes from fd into bytes, also after interrupted or
// partial reads. False when the file ends first or a read fails.
bool readFully(int fd, void* bytes, std::size_t count);

// True when fd is at the end of its file: a read returns nothing.
bool atEndOfFile(int fd);

// The whole regular file at path, when it holds at most maxBytes bytes; no
// more than that is ever read. Otherwise false, and why as for
// openRegularFile or "it is larger than <maxBytes> bytes".
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& why);

// A text file read with the stream operators, opened as openRegularFile
// opens it, of which the stream takes no more than maxBytes bytes: past
// them it sees the end of the file. For readers of files whose length
// nothing but the file itself decides.
class CRegularFileStream : public std::istream {
public:
  CRegularFileStream(const std::string& path, std::uint64_t maxBytes);
  ~CRegularFileStream() override;
  CRegularFileStream(const CRegularFileStream&) = delete;
  CRegularFileStream& operator=(const CRegularFileStream&) = delete;

  // False when the file was not opened; why() then says why, as for
  // openRegularFile.
  bool opened() const { return mBuffer.fd >= 0; }
  // The file's length when it was opened.
  std::int64_t length() const { return mBuffer.length; }
  // Empty while the stream has taken every byte it asked for. Otherwise why
  // it has not: as openRegularFile says, "it cannot be read: <reason>" for
  // a read that failed, or "it is larger than <maxBytes> bytes" once the
  // stream wanted a byte past maxBytes and the file had one. What was
  // parsed from it may then be cut short, so the reader refuses the file.
  const std::string& why() const { return mBuffer.why; }

private:
  struct Buffer : std::streambuf {
    int fd = -1;
    std::int64_t length = 0;
    std::uint64_t maxBytes = 0;
    std::uint64_t taken = 0;  // bytes read from the file so far
    std::string why;
    std::vector<char> block;

    int_type underflow() override;
    // Only tells the position (for tellg); the stream cannot seek.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  };
  Buffer mBuffer;
};

namespace NRegularFileDetail {
// Called, when set, at the end of mayBeOpened, between the type check and
// the open of openRegularFile and of the status log: tests put a FIFO in
// the file's place there, a race they cannot time.
extern void (*afterTypeCheck)(const std::string& path);
}  // namespace NRegularFileDetail

#endif
