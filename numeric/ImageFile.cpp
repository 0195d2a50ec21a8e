// Binary PGM (P5) and PPM (P6) files with 8-bit samples.
//
// The header is read as Netpbm defines it: the magic "P5" or "P6" at the
// start of the file, then the width, the height and the maximum sample
// value in decimal, separated by white space (blank, tab, line feed,
// vertical tab, form feed, carriage return) and comments (from '#' through
// the next line feed or carriage return), and exactly one white-space
// character after the maximum value, after which the samples start. The
// reader refuses, naming the file: what is not a regular file (a device or
// a pipe would never end or could announce any size), a file that ends
// inside the header or the samples, a header that breaks these rules, sizes
// that are not positive or do not fit, and a maximum value other than 255:
// above it each sample takes two bytes, below it the samples would have to
// be rescaled, and the program works on 0..255. A file that is there but
// cannot be read is no format error: its one message gives the reason.

#include "numeric/CAtomicFile.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/FileRule.h"
#include "numeric/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Names the file and the reason, then throws the format error (whose
// constructor prints its own line).
[[noreturn]] void refuseImage(const char* filename, const std::string& reason) {
  std::cerr << "Cannot read image " << filename << ": " << reason << std::endl;
  throw EInvalidFileFormat("PPM");
}

// A file that cannot be read: the reason, once, as the error's message.
[[noreturn]] void unreadableImage(const char* filename, const CFileFault& fault) {
  throw std::runtime_error(std::string("Cannot read image ") + filename + ": " + fault.text());
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The bytes of an open image file in order, read a block at a time; every
// block goes to the observer, if there is one, as it is read.
class CImageBytes {
public:
  CImageBytes(CDescriptor fd, const char* filename, CByteObserver* observer)
      : mFd(std::move(fd)), mFilename(filename), mObserver(observer), mBuffer(1 << 16) {}
  CImageBytes(const CImageBytes&) = delete;
  CImageBytes& operator=(const CImageBytes&) = delete;

  // The next byte of the header.
  int next() {
    if (mAt == mEnd && !refill()) refuseImage(mFilename, "the file ends inside the header");
    return mBuffer[mAt++];
  }

  // The next count bytes.
  void read(unsigned char* bytes, std::size_t count) {
    while (count > 0) {
      if (mAt == mEnd && !refill()) refuseImage(mFilename, "the file ends inside the samples");
      const std::size_t part = std::min(count, mEnd - mAt);
      std::memcpy(bytes, mBuffer.data() + mAt, part);
      mAt += part;
      bytes += part;
      count -= part;
    }
  }

  // Bytes left after the current position by the file's length.
  std::int64_t remaining() {
    struct stat info;
    if (fstat(mFd.get(), &info) != 0) unreadableImage(mFilename, CFileFault::cannotBeRead(errno));
    return static_cast<std::int64_t>(info.st_size) - mConsumed + static_cast<std::int64_t>(mEnd - mAt);
  }

  // Reads the rest of the file, for the observer.
  void readToEnd() {
    mAt = mEnd;
    while (refill()) mAt = mEnd;
  }

private:
  bool refill() {
    const CFileResult<std::size_t> got = readSome(mFd.get(), mBuffer.data(), mBuffer.size());
    if (!got) unreadableImage(mFilename, got.fault());
    mAt = 0;
    mEnd = *got;
    mConsumed += static_cast<std::int64_t>(*got);
    if (mEnd > 0 && mObserver != nullptr) mObserver->observe(mBuffer.data(), mEnd);
    return mEnd > 0;
  }

  CDescriptor mFd;
  const char* mFilename;
  CByteObserver* mObserver;
  std::vector<unsigned char> mBuffer;  // the block being read
  std::size_t mAt = 0, mEnd = 0;       // next byte and end of the block in mBuffer
  std::int64_t mConsumed = 0;          // bytes read from the file so far
};

// A header field: white space and comments (at least one), then decimal
// digits up to a value of at most maximum. c is the character after the
// previous token; returns the one after the digits.
int readField(CImageBytes& in, int c, const char* filename, const char* what, std::int64_t maximum,
              std::int64_t& value) {
  bool separated = false;
  for (;; c = in.next()) {
    if (c == '#') {
      // The line end that closes a comment is white space itself.
      while (c != '\n' && c != '\r') c = in.next();
    } else if (!isWhiteSpace(c)) {
      break;
    }
    separated = true;
  }
  if (!separated || !isDigit(c))
    refuseImage(filename, std::string("the ") + what + " is not a number after white space");
  value = 0;
  for (; isDigit(c); c = in.next()) {
    value = value * 10 + (c - '0');
    if (value > maximum) value = maximum + 1;
  }
  return c;
}

// The byte written for a sample: the low 8 bits of the sample truncated
// toward zero (256 gives 0, -1 gives 255). Every float of magnitude 2^31 or
// more is a multiple of 256, so its low bits are 0; NaN is written as 0 too.
unsigned char sampleByte(float sample) {
  if (sample >= -2147483648.0f && sample < 2147483648.0f)
    return static_cast<unsigned char>(static_cast<int>(sample));
  return 0;
}

void readImage(CTensor<float>& image, const char* filename, CByteObserver* observer, const CImageHeaderCheck* check) {
  CFileResult<CDescriptor> fd = openForReading(CFolder(), filename);
  if (!fd) {
    switch (fd.fault().kind()) {
      case CFileFault::kMissing:
        std::cerr << "File not found: " << filename << std::endl;
        throw EInvalidFileFormat("PPM");
      case CFileFault::kNotARegularFile:
        refuseImage(filename, fd.fault().text() + "; expected an 8-bit binary PPM file");
      default:
        unreadableImage(filename, fd.fault());
    }
  }
  CImageBytes in(std::move(*fd), filename, observer);

  if (in.next() != 'P') refuseImage(filename, "it does not begin with P6 or P5; expected an 8-bit binary PPM");
  const int magic = in.next();
  if (magic == '3')
    refuseImage(filename, "it is a text (ASCII) PPM, P3; expected an 8-bit binary PPM, P6");
  if (magic != '5' && magic != '6')
    refuseImage(filename, "it is not a binary PPM (P6) or PGM (P5); expected an 8-bit binary PPM");
  const int planes = magic == '5' ? 1 : 3;

  std::int64_t width, height, maximum;
  int c = readField(in, in.next(), filename, "width", INT_MAX, width);
  if (width < 1 || width > INT_MAX) refuseImage(filename, "the width is not a positive int");
  c = readField(in, c, filename, "height", INT_MAX, height);
  if (height < 1 || height > INT_MAX) refuseImage(filename, "the height is not a positive int");
  c = readField(in, c, filename, "maximum sample value", 65535, maximum);
  if (maximum > 255)
    refuseImage(filename,
                "its maximum sample value is above 255, so each sample takes two bytes; expected an 8-bit binary "
                "PPM (maximum value 255)");
  if (maximum < 255)
    refuseImage(filename, "its maximum sample value is " + std::to_string(maximum) +
                              ", below 255; expected an 8-bit binary PPM (maximum value 255)");
  // The one white-space character that ends the header.
  if (!isWhiteSpace(c)) refuseImage(filename, "the maximum sample value is not followed by white space");
  if (check != nullptr) check->check(static_cast<int>(width), static_cast<int>(height), planes);

  // Compared before multiplying: the product of two ints and the planes
  // need not fit 64 bits.
  if (width > INT_MAX / height / planes) refuseImage(filename, "the image has more samples than an array can hold");
  const std::int64_t count = width * height * planes;
  // Checked before allocating, so that a short file cannot ask for a huge
  // buffer.
  if (in.remaining() < count) refuseImage(filename, "the file ends inside the samples");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  in.read(bytes.data(), bytes.size());
  if (observer != nullptr) in.readToEnd();

  image.setSize(static_cast<int>(width), static_cast<int>(height), planes);
  float* data = image.data();
  const int pixels = image.xSize() * image.ySize();
  for (int i = 0; i < pixels; i++)
    for (int z = 0; z < planes; z++) data[i + pixels * z] = bytes[static_cast<std::size_t>(i) * planes + z];
}

}  // namespace

template <>
void CTensor<float>::readFromPPM(const char* filename) {
  readImage(*this, filename, nullptr, nullptr);
}

template <>
void CTensor<float>::readFromPPM(const char* filename, CByteObserver& observer) {
  readImage(*this, filename, &observer, nullptr);
}

template <>
void CTensor<float>::readFromPPM(const char* filename, CByteObserver* observer, const CImageHeaderCheck& check) {
  readImage(*this, filename, observer, &check);
}

template <>
bool CTensor<float>::writeToPPM(const char* filename) const {
  return writeToPPM(CFolder(), filename);
}

template <>
bool CTensor<float>::writeToPPM(const CFolder& folder, const std::string& name) const {
  const std::string filename = folder.shown(name);
  if (mZSize < 3) {
    std::cerr << "Cannot write image " << filename << ": it has " << mZSize
              << " plane(s), a colour image needs three" << std::endl;
    return false;
  }
  // Pixel-interleaved R, G, B bytes of the whole image after the header.
  char header[64];
  std::snprintf(header, sizeof(header), "P6 \n%d %d \n255\n", mXSize, mYSize);
  const std::size_t pixels = static_cast<std::size_t>(mXSize) * static_cast<std::size_t>(mYSize);
  std::string bytes(header);
  const std::size_t start = bytes.size();
  bytes.resize(start + pixels * 3);
  const float* samples = data();
  for (std::size_t i = 0; i < pixels; i++)
    for (std::size_t z = 0; z < 3; z++)
      bytes[start + i * 3 + z] = static_cast<char>(sampleByte(samples[i + pixels * z]));
  // Written whole or not at all: a reader, or a run writing the same image
  // at the same time, never sees a part of it.
  const CFileResult<void> written = writeFileAtomically(folder, name, bytes);
  if (written) return true;
  std::cerr << "Could not write image file " << filename << ": " << written.fault().text() << std::endl;
  return false;
}
