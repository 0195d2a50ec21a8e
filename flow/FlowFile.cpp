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
#include "numeric/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace {

const char kFlowTag[4] = {'P', 'I', 'E', 'H'};
const std::int64_t kHeaderBytes = 12;
// The element count of a W x H x 2 tensor must fit the arrays' int sizes.
const std::int64_t kMaxElements = 2147483647;
const char kNotAFlowFile[] = "it is not a complete Middlebury flow file";

std::int32_t int32FromBytes(const unsigned char* bytes) {
  std::int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// The size a reader wants; 0 x 0 takes any.
struct FlowSize {
  std::int64_t width = 0, height = 0;
};

// Reads the file at path whole when it is a regular file that holds a
// complete, well formed flow of the wanted size; bytes become its bytes. No
// more than the length its header announces is ever read, and nothing
// after the header of a flow of another size.
bool readFlowBytes(const char* path, const FlowSize& wanted, std::string& bytes, std::int64_t& width,
                   std::int64_t& height, std::string& why) {
  const int fd = openForReading(path, why);
  if (fd < 0) return false;
  // The announced size is checked against the file's length before anything
  // is allocated: a damaged header must not decide how much memory we take.
  unsigned char header[kHeaderBytes];
  bool ok = readFully(fd, header, sizeof(header)) && std::memcmp(header, kFlowTag, 4) == 0;
  width = ok ? int32FromBytes(header + 4) : 0;
  height = ok ? int32FromBytes(header + 8) : 0;
  struct stat info;
  ok = ok && width > 0 && height > 0 && width * height <= kMaxElements / 2 && fstat(fd, &info) == 0 &&
       static_cast<std::int64_t>(info.st_size) == kHeaderBytes + 8 * width * height;
  if (ok && wanted.width > 0 && (width != wanted.width || height != wanted.height)) {
    close(fd);
    why = "its flow is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, the frames are " +
          std::to_string(wanted.width) + " x " + std::to_string(wanted.height);
    return false;
  }
  if (ok) {
    bytes.assign(reinterpret_cast<const char*>(header), sizeof(header));
    bytes.resize(static_cast<std::size_t>(kHeaderBytes + 8 * width * height));
    // The file may have changed since its length was taken.
    ok = readFully(fd, &bytes[kHeaderBytes], bytes.size() - kHeaderBytes) && atEndOfFile(fd);
  }
  close(fd);
  if (!ok) why = kNotAFlowFile;
  return ok;
}

}  // namespace

std::string COpticFlow::middleburyBytes(const CTensor<float>& flow) {
  const std::int32_t width = flow.xSize();
  const std::int32_t height = flow.ySize();
  std::string bytes(kFlowTag, sizeof(kFlowTag));
  bytes.append(reinterpret_cast<const char*>(&width), sizeof(width));
  bytes.append(reinterpret_cast<const char*>(&height), sizeof(height));
  bytes.resize(static_cast<std::size_t>(kHeaderBytes + 8 * static_cast<std::int64_t>(width) * height));
  char* at = &bytes[kHeaderBytes];
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const float uv[2] = {flow(x, y, 0), flow(x, y, 1)};
      std::memcpy(at, uv, sizeof(uv));
      at += sizeof(uv);
    }
  return bytes;
}

bool COpticFlow::writeMiddlebury(const CTensor<float>& flow, const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || std::strlen(dot) != 4 || std::strcmp(dot, ".flo") != 0)
    std::cerr << path << " should have extension '.flo'" << std::endl;
  if (flow.zSize() < 2) {
    std::cerr << "Could not write " << path << ": the flow needs two channels" << std::endl;
    return false;
  }
  // Replaced whole, so that a reader finds the old flow or the new one.
  std::string why;
  if (writeFileAtomically(path, middleburyBytes(flow), &why)) return true;
  std::cerr << "Could not write " << path << ": " << why << std::endl;
  return false;
}

namespace {

bool readFlow(const char* path, const FlowSize& wanted, CTensor<float>& flow, std::string& bytes, std::string& why) {
  std::int64_t width = 0, height = 0;
  if (!readFlowBytes(path, wanted, bytes, width, height, why)) return false;
  CTensor<float> stored(static_cast<int>(width), static_cast<int>(height), 2);
  const char* at = bytes.data() + kHeaderBytes;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      float uv[2];
      std::memcpy(uv, at, sizeof(uv));
      at += sizeof(uv);
      stored(x, y, 0) = uv[0];
      stored(x, y, 1) = uv[1];
    }
  flow = std::move(stored);
  return true;
}

}  // namespace

bool COpticFlow::readMiddlebury(const char* path, CTensor<float>& flow, std::string& bytes, std::string& why) {
  return readFlow(path, FlowSize(), flow, bytes, why);
}

bool COpticFlow::readMiddlebury(const char* path, int width, int height, CTensor<float>& flow, std::string& bytes,
                                std::string& why) {
  FlowSize wanted;
  wanted.width = width > 0 && height > 0 ? width : 0;
  wanted.height = wanted.width > 0 ? height : 0;
  return readFlow(path, wanted, flow, bytes, why);
}

bool COpticFlow::readMiddlebury(const char* path, CTensor<float>& flow, bool verbose) {
  std::string bytes, why;
  if (readMiddlebury(path, flow, bytes, why)) return true;
  if (verbose && why != kNotAFlowFile) std::cout << "Could not open " << path << std::endl;
  return false;
}
