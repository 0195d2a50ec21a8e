/*
 * Computes XXH3 64-bit digests of files, either streamed in pieces or from one string, and writes
 * them as a four-line text record of two frames and two flow files. The record can be parsed
 * strictly, read from a file, and compared with another record, which names the first line that
 * differs. A shared or exclusive lock on a file in the result folder goes with these records.
 * kRecordLines fixes the order in which every function here writes, parses and compares the lines.
 */
#include "segmentation/FlowRecord.h"

#include "numeric/FileRule.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"
#include "segmentation/StatusLog.h"

#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <new>
#include <vector>

namespace {

// The four lines in their order, with the field of the record each names.
const struct {
  const char* key;
  // A pointer to a member, so one loop serves all four digests of a record.
  CFileDigest CFlowRecord::*field;
} kRecordLines[] = {{"first", &CFlowRecord::first},
                    {"second", &CFlowRecord::second},
                    {"forward", &CFlowRecord::forward},
                    {"backward", &CFlowRecord::backward}};

// Accepts exactly 16 lowercase hex digits, the form that %016 PRIx64 writes; uppercase is refused,
// and 16 digits cannot overflow 64 bits.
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

// At most 19 decimal digits, with no sign or blank, so the value stays below 10^19 and fits in 64
// bits without overflow.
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

// The deleter frees the state with the library's own call; the state must be reset before the
// first update.
CDigestObserver::CDigestObserver() : mState(XXH3_createState(), [](XXH3_state_s* state) { XXH3_freeState(state); }) {
  // Without memory for the state the process could not go on anyway.
  if (!mState || XXH3_64bits_reset(mState.get()) != XXH_OK) throw std::bad_alloc();
}

// Any number of calls may come before digest; mBytes counts every byte hashed.
void CDigestObserver::observe(const unsigned char* bytes, std::size_t count) {
  XXH3_64bits_update(mState.get(), bytes, count);
  mBytes += count;
}

// Reads the running hash without ending the stream, so more bytes may still be observed.
CFileDigest CDigestObserver::digest(const std::string& name) const {
  CFileDigest digest;
  digest.name = name;
  digest.bytes = mBytes;
  digest.hash = XXH3_64bits_digest(mState.get());
  return digest;
}

// Hashing the same bytes in one piece gives the same digest as streaming them through
// CDigestObserver.
CFileDigest digestOfBytes(const std::string& name, const std::string& bytes) {
  CFileDigest digest;
  digest.name = name;
  digest.bytes = bytes.size();
  digest.hash = XXH3_64bits(bytes.data(), bytes.size());
  return digest;
}

// For example, 7 gives "FlowRecord007.txt".
std::string flowRecordName(int index) { return formatText("FlowRecord%03d.txt", index); }

std::string flowRecordText(const CFlowRecord& record) {
  std::string text;
  for (const auto& line : kRecordLines) {
    const CFileDigest& digest = record.*line.field;
    text += formatText("%s %s %" PRIu64 " %016" PRIx64 "\n", line.key, digest.name.c_str(), digest.bytes, digest.hash);
  }
  return text;
}

// Parses into a local copy, so record is left unchanged when any check fails.
bool parseFlowRecord(const std::string& text, CFlowRecord& record) {
  CFlowRecord parsed;
  std::size_t at = 0;
  for (const auto& line : kRecordLines) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    // Exactly four fields separated by single blanks.
    std::vector<std::string> fields;
    std::size_t from = at;
    // Splits at every blank before the line end; two blanks in a row give an empty field, which
    // the checks below refuse.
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
  // Nothing may follow the fourth line end.
  if (at != text.size()) return false;
  record = parsed;
  return true;
}

bool readFlowRecord(const CFolder& folder, const std::string& name, CFlowRecord& record, std::string& why) {
  const CFileResult<std::string> text = readRegularFile(folder, name, kMaxFlowRecordBytes);
  if (!text) {
    why = text.fault().text();
    return false;
  }
  if (parseFlowRecord(*text, record)) return true;
  why = "it is not a readable record";
  return false;
}

// Returns an empty text when all four lines agree. For the two frame lines a different name is
// reported before any change of size or hash.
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

const char* const CFlowFilesLock::kFileName = "FlowFiles.lock";

// On any failure mFailure holds the reason and mFile stays empty.
CFlowFilesLock::CFlowFilesLock(const CFolder& resultFolder, EKind kind) {
  const std::string path = resultFolder.shown(kFileName);
  CFileResult<CDescriptor> file = openForLocking(resultFolder, kFileName);
  if (!file) {
    mFailure = file.fault();
    return;
  }
  // A hold of another run, or of a run stopped while it stores its flow,
  // is waited for, and the user told.
  if (takeLock(file->get(), kind == kShared ? LOCK_SH : LOCK_EX, path, &mStatus) != 0) {
    // Takes errno straight after takeLock returns a failure, before any other call can change it.
    mFailure = CFileFault::system(errno);
    return;
  }
  // Closing its only descriptor, when the hold goes, releases the lock.
  mFile = std::move(*file);
}
