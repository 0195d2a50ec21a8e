// The status log of a run, qarn/Status<number of frames>.txt.
//
// Runs of one length share the file, also at the same time (the pair runs
// of a long clip). So the log is opened for appending, and every line goes
// to the file whole, in one write, once its line end has been written: a
// flush in the middle of a line writes nothing yet. Each write is made
// under a short hold of the log that the other runs wait for, and the part
// of a line that a full disk takes is taken back before the hold ends. The
// lines of runs that write at the same time are thus mixed line by line,
// never cut or lost. Where the hold cannot be had, a cut line is taken back
// only while nothing was written after it.
//
// A run empties the log when it opens it, unless another run holds it open
// at that moment: each run holds a shared lock on the log while it has it
// open, and the one that can take an exclusive lock alone truncates the
// file. On a file system without locks the log is emptied as it always
// was.
//
// The log is an output like the others: only a regular file is written, or
// a name where nothing is yet, and a link is followed only to such a file.
// Text that a write does not take (a full disk) is kept and written with
// the lines after it once the log takes them again; failure() tells why,
// when some was lost in the end.
#ifndef SEGMENTATION_STATUSLOG_H
#define SEGMENTATION_STATUSLOG_H

#include <sys/types.h>

class CFolder;

#include <cstddef>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>

namespace NStatusLogDetail {
// Complete lines are written once this much text waits, flushed or not.
constexpr std::size_t kPendingLimit = 1 << 16;
// Text kept while the log cannot be written; a log that stays unwritable
// for more than this is given up rather than held in memory.
constexpr std::size_t kKeptLimit = 1 << 20;
// The byte of the log whose lock (an open file description lock) is the
// hold around a write: the last byte a file can have, never data, so the
// hold is apart from every other lock on the file.
constexpr off_t kHoldByte = std::numeric_limits<off_t>::max();
// Called, when set, after each write of the log's lines that took some of
// them: tests write another run's line there, between two writes of a
// line, a race they cannot time.
extern void (*afterWrite)();
}  // namespace NStatusLogDetail

class CStatusLog : public std::ostream {
public:
  CStatusLog();
  ~CStatusLog() override;
  CStatusLog(const CStatusLog&) = delete;
  CStatusLog& operator=(const CStatusLog&) = delete;

  // Opens the log at path, or name in folder (numeric/FileRule.h), as
  // described above; an open log is closed first. On failure the stream's
  // failbit is set, is_open() is false and failure() says why ("it is not a
  // regular file", or the system's reason).
  void open(const std::string& path);
  void open(const CFolder& folder, const std::string& name);
  bool is_open() const { return mBuffer.fd() >= 0; }
  // Writes what is left (also a last line without its end) and closes.
  // When some of the log's text could not be written, badbit is set and
  // failure() gives the system's reason.
  void close();
  // The path of the last open.
  const std::string& path() const { return mPath; }
  // Why the last open failed, or why text of the log was lost when it was
  // closed; empty when nothing failed.
  const std::string& failure() const { return mFailure; }
  // The last complete line the log was given (its first kLineMemory bytes,
  // without the line end; empty before the first), and whether a line has
  // begun since: the step a run was in when it failed. Kept also while the
  // log is not open, which takes the text (once the stream's state is
  // cleared) and drops it.
  const std::string& lastLine() const { return mBuffer.lastLine(); }
  bool inLine() const { return mBuffer.inLine(); }
  static constexpr std::size_t kLineMemory = 1000;

private:
  // Collects the text and writes it out a whole number of lines at a time.
  class CLineBuffer : public std::streambuf {
  public:
    CLineBuffer();
    int fd() const { return mFd; }
    void attach(int fd) { mFd = fd; }
    // Writes what is pending, a partial line too; false, with the reason
    // in errno, when some text of the log was not written.
    bool writeAll();
    void detach();
    const std::string& lastLine() const { return mLastLine; }
    bool inLine() const { return !mLine.empty(); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    // Writes the first end bytes of mPending under the hold; false, with
    // the reason in errno, when a write failed (what it did not take stays
    // in mPending).
    bool writeLines(std::size_t end);
    void noteLines(const char* text, std::size_t count);

    int mFd = -1;
    std::string mPending;  // text not written yet: the start of a line, or what a write failed to take
    int mReason = 0;       // errno of the last write that failed, 0 once everything kept is written
    bool mLost = false;    // kept text given up, and everything after it
    std::string mLastLine; // see lastLine(); never longer than kLineMemory
    std::string mLine;     // the start of the line after it, as bounded
  };

  CLineBuffer mBuffer;
  std::string mPath;
  std::string mFailure;
};

// Takes the flock lock `operation` (LOCK_SH or LOCK_EX) on fd, an open
// lock file that `name` names, waiting for as long as another process holds
// it: a lock means wait, also when the holder has been stopped. It is first
// tried without waiting; when it is held, "Waiting for the lock on <name>,
// held by another run" goes to stderr and, when given, to log before the
// wait, and "Got the lock on <name>" after it. Returns flock's result (0,
// or -1 with errno); waited, when given, tells whether it waited.
int takeLock(int fd, int operation, const std::string& name, std::ostream* log, bool* waited = nullptr);

#endif
