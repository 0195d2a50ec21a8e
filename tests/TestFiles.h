// Whole files as strings, for the tests that compare what was written byte
// for byte or lay out their input files in code.
#ifndef TESTS_TESTFILES_H
#define TESTS_TESTFILES_H

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

// The bytes of the file; empty if it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The file holds exactly these bytes afterwards.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Lowers this process's file size limit while it lives, so that writes fail
// part-way as on a full disk (with "File too large"): SIGXFSZ is ignored
// meanwhile, so that the write fails instead of ending the process.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &mSaved);
    mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = mSaved;
    limit.rlim_cur = bytes;
    mActive = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mSaved);
    std::signal(SIGXFSZ, mSavedHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return mActive; }

private:
  rlimit mSaved;
  void (*mSavedHandler)(int);
  bool mActive;
};

#endif
