// Reading stored files as regular files only: never waiting on a FIFO,
// never reading past a bound, and saying why a file is refused.
#include "numeric/RegularFile.h"

#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace regular_file_test {

TEST(RegularFile, ReadsWholeRegularFilesUpToTheBoundAndRefusesTheRest) {
  const fs::path dir = freshTestDirectory("RegularFile");
  writeFile(dir / "ten", "0123456789");
  writeFile(dir / "eleven", "0123456789a");
  writeFile(dir / "empty", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "toFifo");
  fs::create_symlink("ten", dir / "toTen");
  fs::create_directory(dir / "dir");
  writeFile(dir / "sparse", "");
  fs::resize_file(dir / "sparse", std::uintmax_t(1) << 30);
  const struct {
    const char* name;
    bool read;
    const char* result;  // the bytes, or why not
  } cases[] = {
      {"ten", true, "0123456789"},
      {"toTen", true, "0123456789"},
      {"empty", true, ""},
      {"eleven", false, "it is larger than 10 bytes"},
      {"sparse", false, "it is larger than 10 bytes"},
      {"fifo", false, "it is not a regular file"},
      {"toFifo", false, "it is not a regular file"},
      {"dir", false, "it is not a regular file"},
      {"absent", false, "it is missing"},
  };
  HangGuard guard((dir / "fifo").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "untouched", why;
    EXPECT_EQ(readRegularFile((dir / c.name).string(), 10, bytes, why), c.read);
    EXPECT_EQ(c.read ? bytes : why, c.result);
    if (!c.read) {
      EXPECT_EQ(bytes, "untouched");
    }
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";
  fs::remove_all(dir);
}

}  // namespace regular_file_test
