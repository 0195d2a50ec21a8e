// Reads that fail part way through a file, as a failing disk's do, which a
// test cannot stage on a file system that works: the file rule's reads
// (NFileRuleDetail::readBlock) are replaced while a FailingReads lives.
#ifndef TESTS_FAILINGREADS_H
#define TESTS_FAILINGREADS_H

#include "numeric/FileRule.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

// Each read takes at most 8 bytes, so that a small file takes many, and
// the one numbered failing (from 1; 0 for none) fails with EIO.
class FailingReads {
public:
  explicit FailingReads(int failing) {
    sFailing = failing;
    sReads = 0;
    NFileRuleDetail::readBlock = readSome;
  }
  ~FailingReads() { NFileRuleDetail::readBlock = ::read; }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  // The reads made so far, the failed one included.
  int reads() const { return sReads; }

private:
  static ssize_t readSome(int fd, void* bytes, std::size_t count) {
    if (++sReads == sFailing) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, bytes, std::min<std::size_t>(count, 8));
  }

  static inline int sFailing = 0;
  static inline int sReads = 0;
};

#endif
