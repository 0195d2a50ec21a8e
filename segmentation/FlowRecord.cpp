#include "segmentation/FlowRecord.h"

#include "segmentation/StartUp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace {

struct CHashStateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// The four lines in their order, with the field of the record each names.
const struct {
  const char* key;
  CFileDigest CFlowRecord::*field;
} kRecordLines[] = {{"first", &CFlowRecord::first},
                    {"second", &CFlowRecord::second},
                    {"forward", &CFlowRecord::forward},
                    {"backward", &CFlowRecord::backward}};

bool parseHash(const std::string& text, std::uint64_t& hash) {
  if (text.size() != 16) return false;
  hash = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    hash = hash * 16 + static_cast<std::uint64_t>(digit);
  }
  return true;
}

bool parseBytes(const std::string& text, std::uint64_t& bytes) {
  if (text.empty() || text.size() > 19) return false;
  bytes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool digestFile(const std::string& path, const std::string& name, CFileDigest& digest) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  std::unique_ptr<XXH3_state_t, CHashStateFree> state(XXH3_createState());
  if (!file || !state || XXH3_64bits_reset(state.get()) != XXH_OK) return false;
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t bytes = 0;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (XXH3_64bits_update(state.get(), buffer.data(), got) != XXH_OK) return false;
    bytes += got;
  }
  if (std::ferror(file.get())) return false;
  digest.name = name;
  digest.bytes = bytes;
  digest.hash = XXH3_64bits_digest(state.get());
  return true;
}

std::string flowRecordName(int index) { return formatText("FlowRecord%03d.txt", index); }

std::string flowRecordText(const CFlowRecord& record) {
  std::string text;
  for (const auto& line : kRecordLines) {
    const CFileDigest& digest = record.*line.field;
    text += formatText("%s %s %" PRIu64 " %016" PRIx64 "\n", line.key, digest.name.c_str(), digest.bytes, digest.hash);
  }
  return text;
}

bool parseFlowRecord(const std::string& text, CFlowRecord& record) {
  CFlowRecord parsed;
  std::size_t at = 0;
  for (const auto& line : kRecordLines) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    // Exactly four fields separated by single blanks.
    std::vector<std::string> fields;
    std::size_t from = at;
    for (std::size_t blank; (blank = text.find(' ', from)) < end; from = blank + 1)
      fields.push_back(text.substr(from, blank - from));
    fields.push_back(text.substr(from, end - from));
    at = end + 1;
    CFileDigest& digest = parsed.*line.field;
    if (fields.size() != 4 || fields[0] != line.key || fields[1].empty() ||
        fields[1].find_first_of("\t\r\v\f") != std::string::npos || !parseBytes(fields[2], digest.bytes) ||
        !parseHash(fields[3], digest.hash))
      return false;
    digest.name = fields[1];
  }
  if (at != text.size()) return false;
  record = parsed;
  return true;
}

std::string flowRecordMismatch(const CFlowRecord& stored, const CFlowRecord& actual) {
  for (const auto& line : kRecordLines) {
    const CFileDigest& was = stored.*line.field;
    const CFileDigest& is = actual.*line.field;
    const bool frame = line.field == &CFlowRecord::first || line.field == &CFlowRecord::second;
    if (frame && was.name != is.name)
      return "the " + std::string(line.key) + " frame is " + is.name + ", the record names " + was.name;
    if (was.name != is.name || was.bytes != is.bytes || was.hash != is.hash)
      return frame ? "the frame " + is.name + " has changed since the flow was computed"
                   : is.name + " is not the file the record describes";
  }
  return "";
}

CFlowFilesLock::CFlowFilesLock(const std::string& resultDir, EKind kind) {
  mFd = ::open((resultDir + "FlowFiles.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (mFd < 0) return;
  int result;
  do result = flock(mFd, kind == kShared ? LOCK_SH : LOCK_EX);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(mFd);
    mFd = -1;
  }
}

CFlowFilesLock::~CFlowFilesLock() {
  // Closing the only descriptor of the lock file releases the lock.
  if (mFd >= 0) close(mFd);
}
