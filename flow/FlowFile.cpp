// Middlebury ".flo" flow files: the tag "PIEH", width and height as 32-bit
// integers, then u and v interleaved per pixel, row after row, all in the
// machine's byte order.
//
// These files double as the flow cache of the tracking: a later run reads
// them instead of computing the flow again. So the reader accepts only a
// complete, well formed file, and the writer never leaves a partial one
// under the final name.
#include "flow/COpticFlow.h"

#include "numeric/CAtomicFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kFlowTag[4] = {'P', 'I', 'E', 'H'};
const std::int64_t kHeaderBytes = 12;
// The element count of a W x H x 2 tensor must fit the arrays' int sizes.
const std::int64_t kMaxElements = 2147483647;

std::int32_t int32FromBytes(const unsigned char* bytes) {
  std::int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// Byte length of the open file, or -1 when it has none (not seekable).
std::int64_t fileLength(std::FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// Writes the file body; false on the first failed write.
bool writeFlowData(std::FILE* file, const CTensor<float>& flow, const char* path) {
  std::int32_t width = flow.xSize();
  std::int32_t height = flow.ySize();
  if (std::fwrite(kFlowTag, 1, 4, file) != 4 || std::fwrite(&width, sizeof(width), 1, file) != 1 ||
      std::fwrite(&height, sizeof(height), 1, file) != 1) {
    std::cout << "Problem writing header" << std::endl;
    return false;
  }
  // One row of interleaved u, v.
  std::vector<float> row(2 * static_cast<std::size_t>(width));
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      row[2 * x] = flow(x, y, 0);
      row[2 * x + 1] = flow(x, y, 1);
    }
    if (std::fwrite(row.data(), sizeof(float), row.size(), file) != row.size()) {
      std::cout << "Problem writing " << path << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace

void COpticFlow::writeMiddlebury(const CTensor<float>& flow, const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || std::strlen(dot) != 4 || std::strcmp(dot, ".flo") != 0)
    std::cout << path << " should have extension '.flo'" << std::endl;
  if (flow.zSize() < 2) {
    std::cout << "Could not write " << path << ": the flow needs two channels" << std::endl;
    return;
  }

  // The temporary sits beside the target (a link's target, so that a link
  // keeps pointing at the new file) and replaces it only when complete.
  CAtomicFile file;
  if (!file.open(path)) {
    std::cout << "Could not open " << path << std::endl;
    return;
  }
  // A failed write leaves the temporary to the destructor.
  if (!writeFlowData(file.file(), flow, path)) return;
  if (!file.commit()) std::cout << "Problem writing " << path << std::endl;
}

bool COpticFlow::readMiddlebury(const char* path, CTensor<float>& flow, bool verbose) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    if (verbose) std::cout << "Could not open " << path << std::endl;
    return false;
  }
  // The announced size is checked against the file's length before anything
  // is allocated: a damaged header must not decide how much memory we take.
  unsigned char header[kHeaderBytes];
  bool ok = std::fread(header, 1, sizeof(header), file) == sizeof(header) &&
            std::memcmp(header, kFlowTag, 4) == 0;
  std::int64_t width = ok ? int32FromBytes(header + 4) : 0;
  std::int64_t height = ok ? int32FromBytes(header + 8) : 0;
  ok = ok && width > 0 && height > 0 && width * height <= kMaxElements / 2 &&
       fileLength(file) == kHeaderBytes + 8 * width * height;

  if (ok) {
    CTensor<float> stored(static_cast<int>(width), static_cast<int>(height), 2);
    std::vector<float> row(2 * static_cast<std::size_t>(width));
    for (int y = 0; ok && y < height; y++) {
      ok = std::fread(row.data(), sizeof(float), row.size(), file) == row.size();
      for (int x = 0; ok && x < width; x++) {
        stored(x, y, 0) = row[2 * x];
        stored(x, y, 1) = row[2 * x + 1];
      }
    }
    // The file may have changed since its length was taken.
    ok = ok && std::fgetc(file) == EOF && !std::ferror(file);
    if (ok) flow = stored;
  }
  std::fclose(file);
  return ok;
}
