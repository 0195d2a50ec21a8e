// Binary PGM (P5) and PPM (P6) files with 8-bit samples.
//
// The header reader follows one fixed character grammar rather than the
// general Netpbm rules: comments are recognised right after the magic's
// line and before the maximum value, and samples are always one byte.
// Files in the wild and the files this program writes all fit it. Unlike a
// plain character loop, it refuses, naming the file: what is not a regular
// file (a device or a pipe would never end or could announce any size), a
// file that ends inside the header or the samples, sizes that are not
// positive or do not fit, and samples of more than 8 bits (a maximum value
// above 255), instead of reading them byte by byte as garbage.

#include "numeric/CAtomicFile.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct CFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// Names the file and the reason, then throws the format error (whose
// constructor prints its own line).
[[noreturn]] void refuseImage(const char* filename, const char* reason) {
  std::cerr << "Cannot read image " << filename << ": " << reason << std::endl;
  throw EInvalidFileFormat("PPM");
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

class CHeaderReader {
public:
  CHeaderReader(std::FILE* file, const char* filename) : mFile(file), mFilename(filename) {}

  int next() {
    int c = std::fgetc(mFile);
    if (c == EOF) refuseImage(mFilename, "the file ends inside the header");
    return c;
  }

  // Reads the digits that start with c (a digit) and returns the first
  // non-digit after them; the value must be a positive int.
  int readSize(int c, const char* what, int& value) {
    std::int64_t number = 0;
    while (isDigit(c)) {
      number = number * 10 + (c - '0');
      if (number > INT_MAX) refuseImage(mFilename, what);
      c = next();
    }
    if (number == 0) refuseImage(mFilename, what);
    value = static_cast<int>(number);
    return c;
  }

  // Bytes left after the current position, or -1 when the stream cannot
  // tell (not a regular file).
  long remainingBytes() {
    long here = std::ftell(mFile);
    if (here < 0 || std::fseek(mFile, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(mFile);
    if (std::fseek(mFile, here, SEEK_SET) != 0) refuseImage(mFilename, "the file cannot be read");
    return end < here ? -1 : end - here;
  }

private:
  std::FILE* mFile;
  const char* mFilename;
};

// The byte written for a sample: the low 8 bits of the sample truncated
// toward zero (256 gives 0, -1 gives 255). Every float of magnitude 2^31 or
// more is a multiple of 256, so its low bits are 0; NaN is written as 0 too.
unsigned char sampleByte(float sample) {
  if (sample >= -2147483648.0f && sample < 2147483648.0f)
    return static_cast<unsigned char>(static_cast<int>(sample));
  return 0;
}

// Opens a file for reading only when it is a regular file. The open does
// not wait (a pipe without a writer would block it), and the type is taken
// from the file that was opened, not from its name.
CFilePtr openRegularFile(const char* filename) {
  int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "File not found: " << filename << std::endl;
    throw EInvalidFileFormat("PPM");
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    refuseImage(filename, "it is not a regular file; expected an 8-bit binary PPM file");
  }
  int flags = fcntl(fd, F_GETFL);
  std::FILE* file = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    refuseImage(filename, "the file cannot be read");
  }
  return CFilePtr(file);
}

}  // namespace

template <>
void CTensor<float>::readFromPPM(const char* filename) {
  CFilePtr file = openRegularFile(filename);
  CHeaderReader header(file.get(), filename);

  int c;
  do c = header.next();
  while (c != 'P');
  int magic = header.next();
  if (magic == '3')
    refuseImage(filename, "it is a text (ASCII) PPM, P3; expected an 8-bit binary PPM, P6");
  if (magic != '5' && magic != '6')
    refuseImage(filename, "it is not a binary PPM (P6) or PGM (P5); expected an 8-bit binary PPM");
  int planes = magic == '5' ? 1 : 3;
  do c = header.next();
  while (c != ' ' && c != '\n');
  c = header.next();
  while (c == '#') {
    do c = header.next();
    while (c != '\n');
    c = header.next();
  }
  while (c == '\n') c = header.next();

  int width, height;
  if (!isDigit(c)) refuseImage(filename, "the width is not a number");
  c = header.readSize(c, "the width is not a positive int", width);
  while (!isDigit(c)) c = header.next();
  c = header.readSize(c, "the height is not a positive int", height);
  if (c != ' ' && c != '\n') {
    do c = header.next();
    while (c != ' ' && c != '\n');
  }
  // The maximum value, after any comment lines (whose digits must not be
  // taken for it), then the rest of its line.
  do {
    c = header.next();
    if (c == '#') {
      do c = header.next();
      while (c != '\n');
    }
  } while (!isDigit(c));
  long maximum = 0;
  for (; isDigit(c); c = header.next())
    if (maximum <= 255) maximum = maximum * 10 + (c - '0');
  if (maximum > 255)
    refuseImage(filename,
                "its maximum sample value is above 255, so each sample takes two bytes; expected an 8-bit binary "
                "PPM (maximum value at most 255)");
  while (c != '\n') c = header.next();

  std::int64_t count = static_cast<std::int64_t>(width) * height * planes;
  if (count > INT_MAX) refuseImage(filename, "the image has more samples than an array can hold");
  // Checked before allocating, so that a short file cannot ask for a huge
  // buffer.
  long remaining = header.remainingBytes();
  if (remaining >= 0 && remaining < count) refuseImage(filename, "the file ends inside the samples");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    refuseImage(filename, "the file ends inside the samples");

  setSize(width, height, planes);
  int pixels = width * height;
  for (int i = 0; i < pixels; i++)
    for (int z = 0; z < planes; z++) mData[i + pixels * z] = bytes[static_cast<std::size_t>(i) * planes + z];
}

template <>
bool CTensor<float>::writeToPPM(const char* filename) const {
  if (mZSize < 3) {
    std::cerr << "Cannot write image " << filename << ": it has " << mZSize
              << " plane(s), a colour image needs three" << std::endl;
    return false;
  }
  // Written whole or not at all: a reader, or a run writing the same image
  // at the same time, never sees a part of it.
  CAtomicFile file;
  if (!file.open(filename)) {
    std::cerr << "Cannot create image file " << filename << std::endl;
    return false;
  }
  int pixels = mXSize * mYSize;
  // Pixel-interleaved R, G, B bytes of the whole image.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(pixels) * 3);
  for (int i = 0; i < pixels; i++)
    for (int z = 0; z < 3; z++) bytes[static_cast<std::size_t>(i) * 3 + z] = sampleByte(mData[i + pixels * z]);

  bool written = std::fputs("P6 \n", file.file()) >= 0 &&
                 std::fprintf(file.file(), "%d %d \n255\n", mXSize, mYSize) > 0 &&
                 std::fwrite(bytes.data(), 1, bytes.size(), file.file()) == bytes.size();
  if (!written || !file.commit()) {
    std::cerr << "Could not write image file " << filename << std::endl;
    return false;
  }
  return true;
}
