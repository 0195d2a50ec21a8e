// Reading stored files as regular files only: never waiting on a FIFO,
// never reading past a bound, and saying why a file is refused.
#include "numeric/RegularFile.h"

#include "numeric/CTensor.h"
#include "tests/FailingReads.h"
#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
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
    const CFileResult<std::string> bytes = readRegularFile(CFolder(), (dir / c.name).string(), 10);
    EXPECT_EQ(static_cast<bool>(bytes), c.read);
    EXPECT_EQ(c.read ? *bytes : bytes.fault().text(), c.result);
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";
  fs::remove_all(dir);
}

// A FIFO put in the file's place after the type check, just before the
// open (the seam stages that race): the open does not wait for a writer,
// and the file read is the one that was checked.
TEST(RegularFile, FifoSwappedInAfterTheTypeCheckIsNotWaitedOn) {
  const fs::path dir = freshTestDirectory("RegularFile");
  static fs::path fifo;
  fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // What takes the file's place: the FIFO itself (a second name of it, so
  // that the guard's writer reaches an open that waits), or a link to it.
  using Swap = void (*)(const std::string& path);
  const struct {
    const char* what;
    Swap swap;
  } cases[] = {
      {"a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_hard_link(fifo, path);
       }},
      {"a link to a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(fifo, path);
       }},
  };
  HangGuard guard(fifo.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "file";
    writeFile(file, "0123456789");
    NFileRuleDetail::afterTypeCheck = c.swap;
    const CFileResult<std::string> bytes = readRegularFile(CFolder(), file.string(), 100);
    NFileRuleDetail::afterTypeCheck = nullptr;
    ASSERT_TRUE(bytes) << bytes.fault().text();
    EXPECT_EQ(*bytes, "0123456789");
    EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo);
    fs::remove(file);
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO that took the file's place waited for a writer";
  fs::remove_all(dir);
}

// The stream over a text file: the same refusals as the whole-file read,
// never a wait, and no byte past the bound taken from the file. What the
// stream gives is parsed with the stream operators as from any stream.
TEST(RegularFile, StreamTakesNoMoreThanItsBoundAndSaysWhy) {
  const fs::path dir = freshTestDirectory("RegularFile");
  writeFile(dir / "ten", "3 45 six\n7");
  writeFile(dir / "eleven", "3 45 six\n7 ");
  writeFile(dir / "twelve", "3 45 six\n7 8");
  writeFile(dir / "cut", "3 45 six\n78");
  writeFile(dir / "empty", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "toFifo");
  fs::create_symlink("/dev/zero", dir / "toZero");
  fs::create_symlink("ten", dir / "toTen");
  fs::create_directory(dir / "dir");
  // A valid start, then a gigabyte of NUL bytes (sparse: nothing on disk).
  writeFile(dir / "sparse", "3 45 ");
  fs::resize_file(dir / "sparse", std::uintmax_t(1) << 30);
  const struct {
    const char* name;
    bool opened;
    const char* tokens;  // every token the stream gives, each followed by '|'
    const char* why;
  } cases[] = {
      {"ten", true, "3|45|six|7|", ""},
      {"toTen", true, "3|45|six|7|", ""},
      // Only the blank that ends the last token lies past the bound: the
      // tokens end within it.
      {"eleven", true, "3|45|six|7|", ""},
      // More after that blank, or a token that goes on past the bound.
      {"twelve", true, "3|45|six|7|", "it is larger than 10 bytes"},
      {"cut", true, "3|45|six|7|", "it is larger than 10 bytes"},
      {"empty", true, "", ""},
      // The NUL bytes are a token that the bound cuts.
      {"sparse", true, "3|45|", "it is larger than 10 bytes"},
      {"fifo", false, "", "it is not a regular file"},
      {"toFifo", false, "", "it is not a regular file"},
      {"toZero", false, "", "it is not a regular file"},
      {"dir", false, "", "it is not a regular file"},
      {"absent", false, "", "it is missing"},
  };
  HangGuard guard((dir / "fifo").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRegularFileStream in(CFolder(), (dir / c.name).string(), 10);
    EXPECT_EQ(in.opened(), c.opened);
    std::string tokens, token;
    while (in >> token) {
      if (token.find('\0') == std::string::npos) tokens += token + "|";
    }
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(in.fault().text(), c.why);
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";

  // The length is the file's; the position is where the parse stands, as
  // tellg tells it.
  CRegularFileStream sparse(CFolder(), (dir / "sparse").string(), UINT64_MAX);
  EXPECT_EQ(sparse.length(), std::int64_t(1) << 30);
  int a = 0, b = 0;
  ASSERT_TRUE(sparse >> a >> b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 45);
  EXPECT_EQ(sparse.tellg(), std::streampos(4));
  fs::remove_all(dir);
}

// A read that fails part way through a file (an I/O error) is said as a
// file that cannot be read, by every reader, never taken for the end of the
// file: here the third read of a file that takes more.
TEST(RegularFile, ReadThatFailsPartWayIsSaidAsAFileThatCannotBeRead) {
  const fs::path dir = freshTestDirectory("RegularFile");
  writeFile(dir / "text", "3 45 six 7 89 ten eleven 12 13");
  // A 4 x 4 binary PPM: 15 bytes of header, 48 of samples.
  writeFile(dir / "image.ppm", "P6\n4 4\n255\n" + std::string(48, 'x'));
  const std::string cannot = "it cannot be read: " + std::string(std::strerror(EIO));
  const struct {
    const char* reader;
    std::string (*read)(const fs::path& dir);  // what the reader says of the file
    std::string why;
  } cases[] = {
      {"whole file",
       [](const fs::path& d) {
         const CFileResult<std::string> bytes = readRegularFile(CFolder(), (d / "text").string(), 100);
         return bytes ? "read: " + *bytes : bytes.fault().text();
       },
       cannot},
      {"stream",
       [](const fs::path& d) {
         CRegularFileStream in(CFolder(), (d / "text").string(), 100);
         std::string token, tokens;
         while (in >> token) tokens += token + "|";
         return in.fault() ? in.fault().text() : "read: " + tokens;
       },
       cannot},
      {"image",
       [](const fs::path& d) {
         CTensor<float> image;
         try {
           image.readFromPPM((d / "image.ppm").string().c_str());
         } catch (const std::runtime_error& error) {
           return std::string(error.what());
         } catch (const EInvalidFileFormat&) {
           return std::string("a damaged image");
         }
         return std::string("read");
       },
       "Cannot read image " + (dir / "image.ppm").string() + ": " + cannot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    FailingReads reads(3);
    EXPECT_EQ(c.read(dir), c.why);
    EXPECT_EQ(reads.reads(), 3);
  }
  fs::remove_all(dir);
}

}  // namespace regular_file_test
