#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/RegularFile.h"
#include "tests/HangGuard.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace image_file_test {

// Makes this process read files as their modes say, also as root: it gives
// up the capabilities that let root read any file. False when that fails.
bool dropFileModeOverride() {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

class ImageFile : public ::testing::Test {
protected:
  void SetUp() override { mDir = freshTestDirectory("ImageFile").string(); }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  std::string path(const std::string& name) const { return mDir + "/" + name; }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    writeFile(p, bytes);
    return p;
  }

  std::string mDir;
};

// n bytes 0, 1, 2, ... (mod 256).
std::string ramp(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(i % 256);
  return s;
}

TEST_F(ImageFile, AcceptedHeaders) {
  struct Case {
    const char* header;
    int x, y, z;
  };
  const Case cases[] = {
      {"P6\n4 2\n255\n", 4, 2, 3},
      {"P5\n# a comment 77 88\n4 2\n255\n", 4, 2, 1},
      {"P6 4 2 255\n", 4, 2, 3},
      {"P5\n# one\n# two\n\n\n3 5\n255\n", 3, 5, 1},
      // Comment lines after the size line: their digits are not the
      // maximum value.
      {"P6\n4 2\n# made in 1999\n255\n", 4, 2, 3},
      {"P6\n4 2 # 77\n# 88\n255\n", 4, 2, 3},
      {"P5\n4 2\n#\n255\n", 4, 2, 1},
      {"P6\n4 2\n0255\n", 4, 2, 3},
      {"P6\n4\n2\n255\n", 4, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    int n = c.x * c.y * c.z;
    std::string file = write("a.pnm", c.header + ramp(n) + "extra bytes are not read");
    CTensor<float> image;
    image.readFromPPM(file.c_str());
    ASSERT_EQ(image.xSize(), c.x);
    ASSERT_EQ(image.ySize(), c.y);
    ASSERT_EQ(image.zSize(), c.z);
    // Pixel-interleaved bytes become planes: byte 3 (x + w y) + z of a P6.
    for (int y = 0; y < c.y; y++)
      for (int x = 0; x < c.x; x++)
        for (int z = 0; z < c.z; z++) EXPECT_EQ(image(x, y, z), static_cast<float>((x + c.x * y) * c.z + z));
  }
}

TEST_F(ImageFile, LargeFramePlaneZeroHoldsFirstByteOfEveryPixel) {
  std::string body(640 * 480 * 3, '\0');
  for (int i = 0; i < 640 * 480; i++) {
    body[3 * i] = static_cast<char>(i % 251);
    body[3 * i + 1] = static_cast<char>(7);
  }
  std::string file = write("big.ppm", "P6\n640 480\n255\n" + body);
  CTensor<float> image;
  image.readFromPPM(file.c_str());
  ASSERT_EQ(image.xSize(), 640);
  ASSERT_EQ(image.ySize(), 480);
  ASSERT_EQ(image.zSize(), 3);
  EXPECT_EQ(image(0, 0, 0), 0.0f);
  EXPECT_EQ(image(639, 479, 0), static_cast<float>((640 * 480 - 1) % 251));
  EXPECT_EQ(image(100, 3, 0), static_cast<float>((100 + 640 * 3) % 251));
  EXPECT_EQ(image(5, 5, 1), 7.0f);
  EXPECT_EQ(image(5, 5, 2), 0.0f);
}

TEST_F(ImageFile, WriteGivesExactHeaderAndInterleavedBytes) {
  CTensor<float> image(2, 1, 3);
  const float samples[6] = {230.0f, 255.9f, 0.5f, 1.0f, 2.0f, 3.0f};  // planes R, G, B of 2 pixels
  for (int i = 0; i < 6; i++) image[i] = samples[i];
  std::string file = path("w.ppm");
  ASSERT_TRUE(image.writeToPPM(file.c_str()));
  const unsigned char body[6] = {230, 0, 2, 255, 1, 3};  // R G B of pixel 0, then pixel 1
  EXPECT_EQ(readFile(file), "P6 \n2 1 \n255\n" + std::string(reinterpret_cast<const char*>(body), 6));
}

TEST_F(ImageFile, WriteKeepsLowEightBitsOfTruncatedSample) {
  const struct {
    float sample;
    unsigned char byte;
  } cases[] = {{230.0f, 230}, {255.9f, 255}, {0.5f, 0}, {256.0f, 0}, {-1.0f, 255}, {-0.9f, 0},
               {300.7f, 44},  {-257.0f, 255}, {3.0e9f, 0}, {-3.0e9f, 0}, {NAN, 0}};
  CTensor<float> image(1, 1, 3, 0.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    image(0, 0, 1) = c.sample;
    std::string file = path("b.ppm");
    ASSERT_TRUE(image.writeToPPM(file.c_str()));
    std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[14]), c.byte);
  }
}

TEST_F(ImageFile, RoundTripIsByteExact) {
  CTensor<float> image(7, 5, 3);
  for (int i = 0; i < image.size(); i++) image[i] = static_cast<float>((i * 37) % 256);
  std::string first = path("first.ppm"), second = path("second.ppm");
  ASSERT_TRUE(image.writeToPPM(first.c_str()));
  CTensor<float> back;
  back.readFromPPM(first.c_str());
  ASSERT_EQ(back.xSize(), 7);
  ASSERT_EQ(back.ySize(), 5);
  ASSERT_EQ(back.zSize(), 3);
  for (int i = 0; i < image.size(); i++) ASSERT_EQ(back[i], image[i]) << i;
  ASSERT_TRUE(back.writeToPPM(second.c_str()));
  EXPECT_EQ(readFile(first), readFile(second));

  // A file in the usual header layout comes back as the same bytes.
  std::string original = "P6 \n3 2 \n255\n" + ramp(18);
  std::string file = write("c.ppm", original);
  back.readFromPPM(file.c_str());
  ASSERT_TRUE(back.writeToPPM(second.c_str()));
  EXPECT_EQ(readFile(second), original);
}

TEST_F(ImageFile, WritesOnlyPlanesZeroToTwo) {
  CTensor<float> image(2, 2, 4, 9.0f);
  std::string file = path("four.ppm");
  ASSERT_TRUE(image.writeToPPM(file.c_str()));
  EXPECT_EQ(readFile(file), "P6 \n2 2 \n255\n" + std::string(12, '\t'));
}

TEST_F(ImageFile, RefusedWritesLeaveNoFile) {
  CTensor<float> gray(3, 2, 1, 5.0f);
  std::string file = path("gray.ppm");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gray.writeToPPM(file.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(file), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));

  // An existing file is not truncated by a refused write either.
  write("kept.ppm", "old");
  std::string kept = path("kept.ppm");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gray.writeToPPM(kept.c_str()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(kept), "old");

  CTensor<float> colour(3, 2, 3, 5.0f);
  std::string missingDir = path("no/such/dir.ppm");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(colour.writeToPPM(missingDir.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(missingDir), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(missingDir));
}

TEST_F(ImageFile, MissingFileReportsNameAndThrows) {
  std::string file = path("absent.ppm");
  CTensor<float> image;
  testing::internal::CaptureStderr();
  EXPECT_THROW(image.readFromPPM(file.c_str()), EInvalidFileFormat);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("File not found: " + file + "\n"), 0u) << err;
}

TEST_F(ImageFile, MalformedFilesThrowAndLeaveTensorAsItWas) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"no magic", "hello world\n"},
      {"text variant P3", "P3\n1 1\n255\n0 0 0\n"},
      {"unknown magic P7", "P7\n1 1\n255\n" + ramp(3)},
      {"PNG", "\x89PNG\r\n\x1a\n" + ramp(40)},
      {"16-bit PPM", "P6\n4 2\n65535\n" + ramp(48)},
      {"16-bit PGM", "P5\n4 2\n256\n" + ramp(16)},
      {"maximum value of many digits", "P6\n1 1\n99999999999999999999\n" + ramp(6)},
      {"ends after the magic", "P6"},
      {"ends after the magic's line", "P6\n"},
      {"ends inside a comment", "P6\n# comment"},
      {"ends after the width", "P6\n4"},
      {"ends after the height", "P6\n4 2"},
      {"ends before the maximum value", "P6\n4 2\n"},
      {"maximum value without newline", "P6\n4 2\n255"},
      {"ends inside the samples", "P6\n4 2\n255\n" + ramp(23)},
      {"no samples", "P5\n4 2\n255\n"},
      {"width zero", "P6\n0 2\n255\n" + ramp(24)},
      {"height zero", "P5\n4 0\n255\n" + ramp(8)},
      {"width not a number", "P6\n-4 2\n255\n" + ramp(24)},
      {"width overflows an int", "P5\n99999999999 1\n255\n" + ramp(8)},
      {"height overflows an int", "P5\n1 2147483648\n255\n" + ramp(8)},
      {"sample count overflows an int", "P6\n50000 50000\n255\n" + ramp(8)},
      // Width x height x planes does not even fit 64 bits.
      {"largest sizes of a PPM", "P6\n2147483647 2147483647\n255\n" + ramp(8)},
      {"largest sizes of a PGM", "P5\n2147483647 2147483647\n255\n" + ramp(8)},
      {"huge image in a short file", "P6\n20000 20000\n255\n" + ramp(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = write("bad.ppm", c.bytes);
    CTensor<float> image(2, 1, 3, 4.0f);
    testing::internal::CaptureStderr();
    EXPECT_THROW(image.readFromPPM(file.c_str()), EInvalidFileFormat);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot read image " + file + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("Exception EInvalidFileFormat: File is not in PPM format"), std::string::npos) << err;
    EXPECT_EQ(image.xSize(), 2);
    EXPECT_EQ(image.ySize(), 1);
    EXPECT_EQ(image.zSize(), 3);
    EXPECT_EQ(image(1, 0, 2), 4.0f);
  }
}

// The largest sizes are refused for what they are, before anything is
// multiplied or allocated.
TEST_F(ImageFile, SizesBeyondAnArrayAreRefusedByName) {
  for (const char* header : {"P6\n2147483647 2147483647\n255\n", "P6\n2147483647 1\n255\n",
                             "P5\n46341 46341\n255\n", "P6\n1 715827883\n255\n"}) {
    SCOPED_TRACE(header);
    const std::string file = write("huge.ppm", header + ramp(8));
    CTensor<float> image;
    testing::internal::CaptureStderr();
    EXPECT_THROW(image.readFromPPM(file.c_str()), EInvalidFileFormat);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Cannot read image " + file + ": the image has more samples than an array can hold\n"), 0u)
        << err;
  }
  // The largest that fits is only refused for its missing samples.
  const std::string file = write("largest.ppm", "P6\n1 715827882\n255\n" + ramp(8));
  CTensor<float> image;
  testing::internal::CaptureStderr();
  EXPECT_THROW(image.readFromPPM(file.c_str()), EInvalidFileFormat);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the file ends inside the samples"), std::string::npos) << err;
}

// What can stop a read of a file that is there, also for root: its mode
// (read in a child that, as root, has first given up overriding modes), a
// link that leads back to itself, a file used as a directory.
TEST_F(ImageFile, FileThatCannotBeReadIsReportedOnceWithTheReason) {
  write("locked.ppm", "P6\n1 1\n255\n" + ramp(3));
  ASSERT_EQ(chmod(path("locked.ppm").c_str(), 0), 0);
  std::filesystem::create_symlink("loop.ppm", path("loop.ppm"));
  write("plain", "P6\n1 1\n255\n" + ramp(3));
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {path("locked.ppm"), "it cannot be read: Permission denied"},
      {path("loop.ppm"), "it cannot be read: Too many levels of symbolic links"},
      {path("plain/frame.ppm"), "it cannot be read: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The child writes what was thrown and its stderr into files.
    const std::string thrown = path("thrown.txt"), err = path("stderr.txt");
    const pid_t child = fork();
    if (child == 0) {
      if (!dropFileModeOverride()) _exit(3);
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
      std::string what = "nothing";
      CTensor<float> image(2, 1, 3, 4.0f);
      try {
        image.readFromPPM(c.file.c_str());
      } catch (const EInvalidFileFormat&) {
        what = "EInvalidFileFormat";
      } catch (const std::runtime_error& error) {
        what = std::string("runtime_error: ") + error.what();
      }
      if (image.xSize() != 2) what += " (the image changed)";
      writeFile(thrown, what);
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not be set up";
    EXPECT_EQ(readFile(thrown), "runtime_error: Cannot read image " + c.file + ": " + c.reason);
    EXPECT_EQ(readFile(err), "");
  }
}

// A refusal names the file and what was expected; what is not a regular
// file is refused before anything is read from it (a device would never end
// and a pipe could announce any size; a pipe without a writer would block
// the open itself).
TEST_F(ImageFile, RefusalsNameTheFileAndWhatWasExpected) {
  ASSERT_EQ(mkfifo(path("pipe.ppm").c_str(), 0600), 0);
  std::filesystem::create_directory(path("dir.ppm"));
  const struct {
    std::string file;
    std::string bytes;  // written to file unless empty
    const char* expected;
  } cases[] = {
      {path("deep.ppm"), "P6\n4 2\n65535\n" + ramp(48), "expected an 8-bit binary PPM"},
      {path("ascii.ppm"), "P3\n1 1\n255\n0 0 0\n", "expected an 8-bit binary PPM"},
      {path("picture.png"), "\x89PNG\r\n\x1a\n" + ramp(40), "expected an 8-bit binary PPM"},
      {path("pipe.ppm"), "", "not a regular file"},
      {path("dir.ppm"), "", "not a regular file"},
      {"/dev/zero", "", "not a regular file"},
  };
  HangGuard guard(path("pipe.ppm"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.bytes.empty()) writeFile(c.file, c.bytes);
    CTensor<float> image;
    testing::internal::CaptureStderr();
    EXPECT_THROW(image.readFromPPM(c.file.c_str()), EInvalidFileFormat);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Cannot read image " + c.file + ": "), 0u) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the pipe waited for a writer";
}

// The header as Netpbm defines it: any white space and comments between
// the tokens, and exactly one white-space character after the maximum
// value, which may be followed by samples that look like white space.
TEST_F(ImageFile, NetpbmHeaders) {
  const struct {
    const char* what;
    std::string header;
    int x, y, z;
  } cases[] = {
      {"a comment with a digit between width and height", "P6\n320 # 1\n240\n255\n", 320, 240, 3},
      {"tabs, one tab after the maximum value", "P6\t4\t2\t255\t", 4, 2, 3},
      {"vertical tab, form feed, carriage return", "P5\v4\f2\r255\n", 4, 2, 1},
      {"CR-LF between tokens, one CR after the maximum value", "P6\r\n4 2\r\n255\r", 4, 2, 3},
      {"comments right after the magic and the width", "P6#x 9\n4#7\n2 #9\r255\n", 4, 2, 3},
      {"a comment after the maximum value's line", "P5\n4 2 # 3\n# 4\n255\n", 4, 2, 1},
      {"leading zeros", "P5\n0004 02\n255\n", 4, 2, 1},
      {"the samples begin with white space", "P5 4 2 255 ", 4, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.x * c.y * c.z;
    // The samples: bytes that the header could take for its own (a line
    // end, blanks, '#') and then a ramp.
    std::string samples = "\n #\r" + ramp(n - 4);
    const std::string file = write("n.ppm", c.header + samples + "#trailing");
    CTensor<float> image;
    image.readFromPPM(file.c_str());
    ASSERT_EQ(image.xSize(), c.x);
    ASSERT_EQ(image.ySize(), c.y);
    ASSERT_EQ(image.zSize(), c.z);
    for (int i = 0; i < n; i++) {
      const int x = (i / c.z) % c.x, y = i / c.z / c.x, z = i % c.z;
      ASSERT_EQ(image(x, y, z), static_cast<float>(static_cast<unsigned char>(samples[i]))) << i;
    }
  }
}

// Headers Netpbm does not allow, and maximum values other than 255: named
// refusals, never another image.
TEST_F(ImageFile, HeadersOutsideNetpbmAndOtherMaximumValuesAreRefused) {
  const struct {
    const char* what;
    std::string header;
    const char* reason;
  } cases[] = {
      {"text before the magic", "junk P6\n4 2\n255\n", "does not begin with P6"},
      {"no white space after the magic", "P64 2\n255\n", "width is not a number"},
      {"text after the magic", "P6x 4 2\n255\n", "width is not a number"},
      {"text after the width", "P6\n4x 2\n255\n", "height is not a number"},
      {"text after the height", "P6\n4 2x\n255\n", "maximum sample value is not a number"},
      {"a sign", "P6\n4 2\n+255\n", "maximum sample value is not a number"},
      {"a comment right after the maximum value", "P6\n4 2\n255# c\n", "not followed by white space"},
      {"maximum value 15", "P6\n4 2\n15\n", "maximum sample value is 15, below 255"},
      {"maximum value 254", "P6\n4 2\n254\n", "maximum sample value is 254, below 255"},
      {"maximum value 0", "P6\n4 2\n0\n", "maximum sample value is 0, below 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("r.ppm", c.header + ramp(24));
    CTensor<float> image(2, 1, 3, 4.0f);
    testing::internal::CaptureStderr();
    EXPECT_THROW(image.readFromPPM(file.c_str()), EInvalidFileFormat);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Cannot read image " + file + ": "), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(image.xSize(), 2);
    EXPECT_EQ(image(1, 0, 2), 4.0f);
  }
}

// Given an observer, the reader hands it every byte of the file in order,
// also those after the samples, from the one read that the image came from.
TEST_F(ImageFile, ObserverSeesEveryByteOfTheFile) {
  struct Collect : CByteObserver {
    std::string seen;
    void observe(const unsigned char* bytes, std::size_t count) override {
      seen.append(reinterpret_cast<const char*>(bytes), count);
    }
  };
  // Longer than one read block, with bytes after the samples.
  const std::string bytes = "P6\n300 100\n255\n" + ramp(300 * 100 * 3) + ramp(70000);
  const std::string file = write("o.ppm", bytes);
  Collect collect;
  CTensor<float> image;
  image.readFromPPM(file.c_str(), collect);
  EXPECT_EQ(collect.seen, bytes);
  EXPECT_EQ(image.xSize(), 300);
  EXPECT_EQ(image(299, 99, 2), static_cast<float>((300 * 100 * 3 - 1) % 256));
}

}  // namespace image_file_test
