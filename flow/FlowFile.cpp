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

// What a read of a flow file found: the file's bytes, or why they are not
// taken, and whether that is the file itself (it cannot be opened or read)
// or what it holds.
struct FlowBytes {
  std::string bytes;
  std::int64_t width = 0, height = 0;
  std::string why;
  bool unopened = false;  // the file rule refused it
};

// Reads the file name in folder whole when it is a regular file that holds a
// complete, well formed flow of the wanted size; bytes become its bytes. No
// more than the length its header announces is ever read, and nothing
// after the header of a flow of another size. False, with why set,
// otherwise.
bool readFlowBytes(const CFolder& folder, const std::string& name, const FlowSize& wanted, FlowBytes& read) {
  const CFileResult<CDescriptor> fd = openForReading(folder, name);
  if (!fd) {
    read.why = fd.fault().text();
    read.unopened = true;
    return false;
  }
  // A read that fails is the file's fault, not a damaged flow: said as it is.
  auto unreadable = [&](const CFileFault& fault) {
    read.why = fault.text();
    return false;
  };
  auto damaged = [&] {
    read.why = kNotAFlowFile;
    return false;
  };
  // The announced size is checked against the file's length before anything
  // is allocated: a damaged header must not decide how much memory we take.
  unsigned char header[kHeaderBytes];
  const CFileResult<std::size_t> headerRead = readFully(fd->get(), header, sizeof(header));
  if (!headerRead) return unreadable(headerRead.fault());
  if (*headerRead < sizeof(header) || std::memcmp(header, kFlowTag, 4) != 0) return damaged();
  read.width = int32FromBytes(header + 4);
  read.height = int32FromBytes(header + 8);
  struct stat info;
  if (!(read.width > 0 && read.height > 0 && read.width * read.height <= kMaxElements / 2)) return damaged();
  if (fstat(fd->get(), &info) != 0) return unreadable(CFileFault::cannotBeRead(errno));
  if (static_cast<std::int64_t>(info.st_size) != kHeaderBytes + 8 * read.width * read.height) return damaged();
  if (wanted.width > 0 && (read.width != wanted.width || read.height != wanted.height)) {
    read.why = "its flow is " + std::to_string(read.width) + " x " + std::to_string(read.height) +
               " pixels, the frames are " + std::to_string(wanted.width) + " x " + std::to_string(wanted.height);
    return false;
  }
  read.bytes.assign(reinterpret_cast<const char*>(header), sizeof(header));
  read.bytes.resize(static_cast<std::size_t>(kHeaderBytes + 8 * read.width * read.height));
  // The file may have changed since its length was taken: it must end
  // where the header says.
  const std::size_t body = read.bytes.size() - kHeaderBytes;
  const CFileResult<std::size_t> bodyRead = readFully(fd->get(), &read.bytes[kHeaderBytes], body);
  if (!bodyRead) return unreadable(bodyRead.fault());
  if (*bodyRead < body) return damaged();
  char after;
  const CFileResult<std::size_t> beyond = readFully(fd->get(), &after, 1);
  if (!beyond) return unreadable(beyond.fault());
  if (*beyond != 0) return damaged();
  return true;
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
  const CFileResult<void> written = writeFileAtomically(CFolder(), path, middleburyBytes(flow));
  if (written) return true;
  std::cerr << "Could not write " << path << ": " << written.fault().text() << std::endl;
  return false;
}

namespace {

bool readFlow(const CFolder& folder, const std::string& name, const FlowSize& wanted, CTensor<float>& flow,
              std::string& bytes, std::string& why, bool* unopened = nullptr) {
  FlowBytes read;
  const bool ok = readFlowBytes(folder, name, wanted, read);
  if (unopened != nullptr) *unopened = read.unopened;
  if (!ok) {
    why = read.why;
    return false;
  }
  CTensor<float> stored(static_cast<int>(read.width), static_cast<int>(read.height), 2);
  const char* at = read.bytes.data() + kHeaderBytes;
  for (int y = 0; y < read.height; y++)
    for (int x = 0; x < read.width; x++) {
      float uv[2];
      std::memcpy(uv, at, sizeof(uv));
      at += sizeof(uv);
      stored(x, y, 0) = uv[0];
      stored(x, y, 1) = uv[1];
    }
  flow = std::move(stored);
  bytes.swap(read.bytes);
  return true;
}

}  // namespace

bool COpticFlow::readMiddlebury(const char* path, CTensor<float>& flow, std::string& bytes, std::string& why) {
  return readFlow(CFolder(), path, FlowSize(), flow, bytes, why);
}

bool COpticFlow::readMiddlebury(const char* path, int width, int height, CTensor<float>& flow, std::string& bytes,
                                std::string& why) {
  return readMiddlebury(CFolder(), path, width, height, flow, bytes, why);
}

bool COpticFlow::readMiddlebury(const CFolder& folder, const std::string& name, int width, int height,
                                CTensor<float>& flow, std::string& bytes, std::string& why) {
  FlowSize wanted;
  wanted.width = width > 0 && height > 0 ? width : 0;
  wanted.height = wanted.width > 0 ? height : 0;
  return readFlow(folder, name, wanted, flow, bytes, why);
}

bool COpticFlow::readMiddlebury(const char* path, CTensor<float>& flow, bool verbose) {
  std::string bytes, why;
  bool unopened = false;
  if (readFlow(CFolder(), path, FlowSize(), flow, bytes, why, &unopened)) return true;
  if (verbose && unopened) std::cout << "Could not open " << path << std::endl;
  return false;
}
