// The record of a frame pair's stored flow: a small text file beside the
// pair's two ".flo" files, "FlowRecord%03d.txt" (numbered like them), that
// says what they were computed from and which files they are. A run takes
// stored flow only when the record matches the frames it is given and the
// flow files beside it; flow files without a record (made by another tool
// or by hand) are taken as they are.
//
// The record has four lines, "first", "second", "forward" and "backward":
// the pair's two frames (their names as the frame list gives them) and its
// two flow files (their names in the result directory), each followed by a
// blank, its length in bytes, a blank and the XXH3 64-bit hash of its bytes
// as 16 lowercase hexadecimal digits, for example:
//
//   first h000.ppm 921615 9f3a61c08e2d4b17
//   second h001.ppm 921615 0c7d21e5b4a98f36
//   forward ForwardFlow000.flo 2457612 5e8b0f1d2c3a4967
//   backward BackwardFlow000.flo 2457612 a4c2e6f8b1d3507e
#ifndef SEGMENTATION_FLOWRECORD_H
#define SEGMENTATION_FLOWRECORD_H

#include "numeric/RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct XXH3_state_s;

// A file as a record names it.
struct CFileDigest {
  std::string name;
  std::uint64_t bytes = 0;  // length
  std::uint64_t hash = 0;   // XXH3 64-bit, seed 0, of all its bytes
};

// The digest of the bytes a reader hands it, in order, as they are read:
// so that a record describes exactly the bytes that were decoded.
class CDigestObserver : public CByteObserver {
public:
  CDigestObserver();
  void observe(const unsigned char* bytes, std::size_t count) override;
  // The digest of everything observed, recorded under name.
  CFileDigest digest(const std::string& name) const;

private:
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> mState;
  std::uint64_t mBytes = 0;
};

// The digest of bytes, recorded under name.
CFileDigest digestOfBytes(const std::string& name, const std::string& bytes);

struct CFlowRecord {
  CFileDigest first;     // frame k of the pair
  CFileDigest second;    // frame k + 1
  CFileDigest forward;   // the flow from frame k to k + 1
  CFileDigest backward;  // the flow from frame k + 1 to k
};

// "FlowRecord%03d.txt" for the pair of the flow files numbered index.
std::string flowRecordName(int index);

// The record's text, and back: parseFlowRecord accepts exactly the four
// lines of flowRecordText (names without white space).
std::string flowRecordText(const CFlowRecord& record);
bool parseFlowRecord(const std::string& text, CFlowRecord& record);

// The longest file read as a record: four lines, each with a name that
// may be a whole path.
constexpr std::size_t kMaxFlowRecordBytes = 1 << 16;

// Reads the record name in folder: a regular file of at most
// kMaxFlowRecordBytes (no more is read) holding a record. Otherwise false,
// and why is what is wrong with the file, for example "it is not a regular
// file" or "it is not a readable record".
bool readFlowRecord(const CFolder& folder, const std::string& name, CFlowRecord& record, std::string& why);

// Why stored does not describe actual, or "" when it does: the first
// difference, looking at the first frame, the second frame, the forward
// file and the backward file in this order.
std::string flowRecordMismatch(const CFlowRecord& stored, const CFlowRecord& actual);

// A hold on the flow files of a result folder while a run reads a pair's
// files (shared) or replaces them (exclusive), so that concurrent runs of
// one list never see a pair half replaced. It is a lock on the file
// "FlowFiles.lock" in the folder (made when missing), waited for when
// constructed (saying so on stderr and in the status log, see takeLock in
// StatusLog.h) and released when destroyed (or when the process ends). A
// lock needs no write access: a lock file that cannot be opened for writing
// (another user's, or a directory in its place) is opened for reading.
// The lock file is opened as the file rule says (openForLocking in
// numeric/FileRule.h). Where no lock can be had at all (no lock file can be
// opened or made, it is a device or a FIFO or another user's link, or the
// file system has no locks) the run goes on without it, and failure() says
// why.
class CFlowFilesLock {
public:
  enum EKind { kShared, kExclusive };
  static const char* const kFileName;  // "FlowFiles.lock"
  CFlowFilesLock(const CFolder& resultFolder, EKind kind);
  CFlowFilesLock(const CFlowFilesLock&) = delete;
  CFlowFilesLock& operator=(const CFlowFilesLock&) = delete;

  bool held() const { return mFile.get() >= 0; }
  // Why no lock is held; no fault when one is.
  const CFileFault& failure() const { return mFailure; }

private:
  CDescriptor mFile;
  CFileFault mFailure;
};

#endif
