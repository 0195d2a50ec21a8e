// Binary PGM (P5) and PPM (P6) files with 8-bit samples.
//
// The header reader follows one fixed character grammar rather than the
// general Netpbm rules: comments are only recognised right after the magic's
// line, and the maximum value is read but ignored (samples are always one
// byte). Files in the wild and the files this program writes all fit it.
// Unlike a plain character loop, it refuses a file that ends inside the
// header or the samples and sizes that are not positive or do not fit,
// instead of reading past the end or allocating from a broken header.

#include "numeric/CTensor.h"
#include "numeric/Errors.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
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

}  // namespace

template <>
void CTensor<float>::readFromPPM(const char* filename) {
  CFilePtr file(std::fopen(filename, "rb"));
  if (!file) {
    std::cerr << "File not found: " << filename << std::endl;
    throw EInvalidFileFormat("PPM");
  }
  CHeaderReader header(file.get(), filename);

  int c;
  do c = header.next();
  while (c != 'P');
  int magic = header.next();
  if (magic != '5' && magic != '6') throw EInvalidFileFormat("PPM");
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
  // The maximum value: digits read and ignored, then the rest of its line.
  do c = header.next();
  while (!isDigit(c));
  while (isDigit(c)) c = header.next();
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
  CFilePtr file(std::fopen(filename, "wb"));
  if (!file) {
    std::cerr << "Cannot create image file " << filename << std::endl;
    return false;
  }
  int pixels = mXSize * mYSize;
  // Pixel-interleaved R, G, B bytes of the whole image.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(pixels) * 3);
  for (int i = 0; i < pixels; i++)
    for (int z = 0; z < 3; z++) bytes[static_cast<std::size_t>(i) * 3 + z] = sampleByte(mData[i + pixels * z]);

  bool written = std::fputs("P6 \n", file.get()) >= 0 &&
                 std::fprintf(file.get(), "%d %d \n255\n", mXSize, mYSize) > 0 &&
                 std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  written = std::fclose(file.release()) == 0 && written;
  if (!written) {
    std::cerr << "Could not write image file " << filename << std::endl;
    std::remove(filename);
  }
  return written;
}
