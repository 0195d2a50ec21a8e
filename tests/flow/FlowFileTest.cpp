/*
 * Tests COpticFlow's writing and reading of Middlebury flow files: bit-exact round trips, the byte
 * layout (tag, width, height, then the two channels of each pixel row by row), rewriting through a
 * symbolic link, refusal of damaged or non-regular files and how each failure is reported. This
 * binary replaces the global operator new and new[] so that gLargestRequest records the largest
 * request made, and a test can then check that a damaged header did not drive a large allocation.
 * Each test gets a fresh directory that is removed afterwards, and entries() lists it to show that
 * no temporary file was left. The byte helpers write 32-bit values in host byte order, the same
 * order the expected files are built in.
 */
#include "flow/COpticFlow.h"
#include "tests/FailingReads.h"
#include "tests/HangGuard.h"
#include "tests/SameBits.h"
#include "tests/TestFiles.h"
#include "tests/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// The reader must not let a damaged header decide an allocation. To see
// that, this binary's global operator new records the largest request it
// was asked for; it otherwise just forwards to malloc.
namespace flow_file_test {
// Largest request seen since the last reset. Tests set it to 0 just before the read under test and
// compare it with 1 MiB afterwards.
std::atomic<std::size_t> gLargestRequest{0};

// Only ever raises the maximum. A failed compare_exchange_weak reloads `seen`, so the loop ends
// once n is no longer larger or the store succeeds. For example, with seen 100 and n 300 it stores
// 300, but if another thread stored 500 first, `seen` becomes 500 and the loop stops.
void noteRequest(std::size_t n) {
  std::size_t seen = gLargestRequest.load();
  while (n > seen && !gLargestRequest.compare_exchange_weak(seen, n)) {
  }
}

void* allocateOrThrow(std::size_t n) {
  noteRequest(n);
  // malloc(0) may return null. Asking for 1 byte keeps a zero-byte new from throwing bad_alloc.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace flow_file_test

void* operator new(std::size_t n) { return flow_file_test::allocateOrThrow(n); }
void* operator new[](std::size_t n) { return flow_file_test::allocateOrThrow(n); }
// The nothrow forms record the request too, but return malloc's null instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  flow_file_test::noteRequest(n);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  flow_file_test::noteRequest(n);
  return std::malloc(n == 0 ? 1 : n);
}
// Every replaced new takes its memory from malloc, so every delete form, sized and nothrow
// included, is replaced to free it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace flow_file_test {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Gives each test its own directory, so file names can repeat across tests.
class FlowFile : public ::testing::Test {
protected:
  void SetUp() override { mDir = freshTestDirectory("FlowFile"); }
  void TearDown() override { fs::remove_all(mDir); }

  std::string path(const std::string& name) const { return (mDir / name).string(); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // directory_iterator yields entries in no set order. Tests that expect more than one name sort
    // them first.
    for (const auto& entry : fs::directory_iterator(mDir)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path mDir;
};

// Reads the whole file. A missing file gives an empty vector.
Bytes readBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value's bytes in host order, as the reader and writer are expected to store them.
void append32(Bytes& bytes, std::uint32_t bits) {
  unsigned char b[4];
  std::memcpy(b, &bits, 4);
  bytes.insert(bytes.end(), b, b + 4);
}

std::uint32_t bitsOf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Builds the 12-byte header. Casting to uint32 keeps the two's complement bits, so a width of -1
// is written as all ones.
Bytes header(const char tag[4], std::int32_t width, std::int32_t height) {
  Bytes bytes(tag, tag + 4);
  append32(bytes, static_cast<std::uint32_t>(width));
  append32(bytes, static_cast<std::uint32_t>(height));
  return bytes;
}

// A field whose samples are all distinct, with values that a lossy path
// would change: negative zero, a subnormal, infinities and a NaN payload.
CTensor<float> textured(int width, int height) {
  // The samples 0.37 i - 3.1 are distinct across both planes, so a swapped channel or pixel
  // changes the bits.
  CTensor<float> flow(width, height, 2);
  for (int i = 0; i < flow.size(); i++) flow[i] = 0.37f * static_cast<float>(i) - 3.1f;
  float special[] = {-0.0f, 1e-41f, INFINITY, -INFINITY};
  // The bound on size() keeps fields with fewer than four samples in range; a 1 x 1 field has only
  // two.
  for (int i = 0; i < 4 && i < flow.size(); i++) flow[i] = special[i];
  if (flow.size() > 4) {
    // The NaN is set through memcpy so its exact bits are stored, rather than produced by float
    // arithmetic.
    std::uint32_t nanBits = 0x7fc01234u;
    std::memcpy(&flow[4], &nanBits, 4);
  }
  return flow;
}

TEST_F(FlowFile, RoundTripIsBitExactAndFollowsTheLayout) {
  const int width = 5, height = 3;
  CTensor<float> flow = textured(width, height);
  std::string name = path("pair.flo");
  COpticFlow::writeMiddlebury(flow, name.c_str());

  // For 5 x 3 this builds 12 + 15 * 8 = 132 bytes, channel 0 then channel 1 for each pixel, x
  // fastest.
  Bytes expected = header("PIEH", width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      append32(expected, bitsOf(flow(x, y, 0)));
      append32(expected, bitsOf(flow(x, y, 1)));
    }
  EXPECT_EQ(readBytes(name), expected);
  EXPECT_EQ(entries(), std::vector<std::string>{"pair.flo"});

  // The destination starts with the wrong size and value 9, so the read must both resize it and
  // overwrite every sample.
  CTensor<float> back(2, 7, 3, 9.0f);
  ASSERT_TRUE(COpticFlow::readMiddlebury(name.c_str(), back, false));
  EXPECT_TRUE(sameBits(back, flow));
}

TEST_F(FlowFile, OnePixelFieldGivesTwentyBytes) {
  std::string name = path("one.flo");
  COpticFlow::writeMiddlebury(CTensor<float>(1, 1, 2, 0.5f), name.c_str());
  // 12 header bytes plus two 4-byte samples.
  EXPECT_EQ(fs::file_size(name), 20u);
}

TEST_F(FlowFile, RewritingReplacesTheFile) {
  std::string name = path("pair.flo");
  COpticFlow::writeMiddlebury(textured(6, 4), name.c_str());
  CTensor<float> second = textured(2, 3);
  // The second field is smaller than the first, so any leftover tail of the old file would break
  // the comparison. The changed sample makes the second field's values differ from the first's as
  // well.
  second(1, 2, 1) = 42.0f;
  COpticFlow::writeMiddlebury(second, name.c_str());
  CTensor<float> back;
  ASSERT_TRUE(COpticFlow::readMiddlebury(name.c_str(), back, false));
  EXPECT_TRUE(sameBits(back, second));
  EXPECT_EQ(entries(), std::vector<std::string>{"pair.flo"});
}

// A flow file that is a symbolic link (to a store of flows elsewhere) stays
// a link: the new field replaces the link's target, and no temporary is
// left on either side.
TEST_F(FlowFile, RewritingALinkReplacesItsTarget) {
  ASSERT_TRUE(fs::create_directory(mDir / "store"));
  std::string target = path("store/pair.flo"), link = path("pair.flo");
  COpticFlow::writeMiddlebury(textured(6, 4), target.c_str());
  fs::create_symlink("store/pair.flo", link);
  CTensor<float> second = textured(2, 3);
  second(1, 2, 1) = 42.0f;
  COpticFlow::writeMiddlebury(second, link.c_str());
  EXPECT_TRUE(fs::is_symlink(link));
  CTensor<float> back;
  ASSERT_TRUE(COpticFlow::readMiddlebury(target.c_str(), back, false));
  EXPECT_TRUE(sameBits(back, second));
  // The link keeps its relative text; it was not replaced by a file or an absolute link.
  EXPECT_EQ(fs::read_symlink(link), "store/pair.flo");
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pair.flo", "store"}));
  // Only the target is left in the store, so no temporary was created beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir / "store"), fs::directory_iterator()), 1);
}

TEST_F(FlowFile, ExtensionCheckOnlyReports) {
  ASSERT_TRUE(fs::create_directory(mDir / "dir.d"));
  struct Case {
    std::string name;
    bool reported;
  } cases[] = {{"upper.FLO", true}, {"noextension", true}, {"pair.flo.bak", true},
               {"dir.d/pair.flo", false}, {"pair.flo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = path(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(COpticFlow::writeMiddlebury(CTensor<float>(2, 2, 2, 1.0f), name.c_str()));
    std::string err = ::testing::internal::GetCapturedStderr();
    // Only a name whose last component does not end in exactly ".flo" draws the warning; the dot
    // in "dir.d" does not count. Either way the file is written: 12 + 2 * 2 * 2 * 4 = 44 bytes.
    EXPECT_EQ(err, c.reported ? name + " should have extension '.flo'\n" : "");
    EXPECT_EQ(fs::file_size(name), 12u + 8u * 4u);
  }
}

// Verbose reports go to standard output. A quiet read prints nothing.
TEST_F(FlowFile, MissingFileIsReportedOnlyWhenVerbose) {
  std::string name = path("absent.flo");
  CTensor<float> flow;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(COpticFlow::readMiddlebury(name.c_str(), flow, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(COpticFlow::readMiddlebury(name.c_str(), flow, true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not open " + name + "\n");
}

TEST_F(FlowFile, MalformedFilesAreRefusedWithoutTouchingTheField) {
  // Pads the header with dataBytes filler bytes. A 3 x 2 field needs exactly 3 * 2 * 2 * 4 = 48 of
  // them.
  auto withData = [](Bytes bytes, std::size_t dataBytes) {
    bytes.resize(bytes.size() + dataBytes, 0x3f);
    return bytes;
  };
  auto cut = [](Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
  };
  const char* good = "PIEH";
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"tag only", cut(header(good, 2, 2), 4)},
      {"header cut after 11 bytes", cut(header(good, 2, 2), 11)},
      {"bad tag", withData(header("PIEX", 2, 2), 32)},
      {"tag in the other byte order", withData(header("HEIP", 2, 2), 32)},
      {"zero width", header(good, 0, 4)},
      {"zero height", header(good, 4, 0)},
      {"negative width", withData(header(good, -1, 4), 32)},
      {"negative height", withData(header(good, 4, -2), 32)},
      {"most negative sizes", header(good, INT_MIN, INT_MIN)},
      {"largest sizes", header(good, INT_MAX, INT_MAX)},
      {"product wraps to zero in 32 bits", header(good, 65536, 65536)},
      {"product just over 32 bits", header(good, 46341, 46341)},
      {"element count over 32 bits", header(good, 32768, 32768)},
      {"plausible sizes, no data", header(good, 20000, 20000)},
      {"data missing", header(good, 1000, 1000)},
      {"data one byte short", withData(header(good, 3, 2), 47)},
      {"data one byte too long", withData(header(good, 3, 2), 49)},
      {"data of a field twice as high", withData(header(good, 3, 2), 96)},
  };
  // The 65536 x 65536 row has a pixel count of 2^32, which is 0 in 32 bits. For 46341 x 46341 the
  // pixel count exceeds INT_MAX. For 32768 x 32768, 2^30 pixels times two channels exceed INT_MAX.
  // For 20000 x 20000 the data would take 3.2 GB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = path("bad.flo");
    writeBytes(name, c.bytes);
    // A 3 x 4 field matches none of the headers, so any resize would show.
    CTensor<float> flow = textured(3, 4);
    CTensor<float> before = flow;
    // An unchanged data pointer shows that the field was not reallocated, not merely refilled with
    // equal values.
    const float* buffer = flow.data();
    gLargestRequest = 0;
    EXPECT_FALSE(COpticFlow::readMiddlebury(name.c_str(), flow, true));
    EXPECT_LT(gLargestRequest.load(), std::size_t(1) << 20);
    EXPECT_EQ(flow.data(), buffer);
    EXPECT_TRUE(sameBits(flow, before));
  }
  // The same sizes with exactly their data are accepted.
  std::string name = path("good.flo");
  // 47 bytes, 49 bytes and twice the size were all refused above, so only the exact length is
  // accepted.
  writeBytes(name, withData(header(good, 3, 2), 48));
  CTensor<float> flow;
  ASSERT_TRUE(COpticFlow::readMiddlebury(name.c_str(), flow, false));
  EXPECT_EQ(flow.xSize(), 3);
  EXPECT_EQ(flow.ySize(), 2);
  EXPECT_EQ(flow.zSize(), 2);
}

// Failures are reported on standard error, never standard output, and
// reach the caller.
TEST_F(FlowFile, UncreatableFileIsReportedAndNothingIsWritten) {
  std::string name = path("missing-dir/pair.flo");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(COpticFlow::writeMiddlebury(textured(3, 3), name.c_str()));
  // The message carries strerror of the failed create, and the call returns false.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not write " + name + ": No such file or directory\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(entries().empty());
}

TEST_F(FlowFile, DirectoryInTheWayIsKeptAndNoTemporaryLeft) {
  ASSERT_TRUE(fs::create_directory(mDir / "pair.flo"));
  std::string name = path("pair.flo");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(COpticFlow::writeMiddlebury(textured(3, 3), name.c_str()));
  // The directory is not replaced; the writer refuses it by its type.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not write " + name + ": it is not a regular file\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"pair.flo"});
  EXPECT_TRUE(fs::is_directory(name));
}

TEST_F(FlowFile, FailedWriteKeepsThePreviousFileAndLeavesNoPartialOne) {
  std::string name = path("pair.flo");
  CTensor<float> previous = textured(2, 2);
  // The previous file is 2 x 2, which is 44 bytes and well under the 2048-byte limit set below.
  COpticFlow::writeMiddlebury(previous, name.c_str());
  // 20 x 20 fails only when the close flushes the buffer; 64 x 64 fails
  // already in a row write.
  for (int size : {20, 64}) {
    SCOPED_TRACE(size);
    std::string err;
    {
      ::testing::internal::CaptureStderr();
      // Both sizes exceed 2048 bytes: 20 x 20 gives 3212 and 64 x 64 gives 32780. The inner block
      // ends the limit and the capture before the file is checked.
      FileSizeLimit limit(2048);
      ASSERT_TRUE(limit.active());
      EXPECT_FALSE(COpticFlow::writeMiddlebury(textured(size, size), name.c_str()));
      err = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(err, "Could not write " + name + ": File too large\n");
    // The failed write left no partial or temporary file beside the name.
    EXPECT_EQ(entries(), std::vector<std::string>{"pair.flo"});
    CTensor<float> back;
    ASSERT_TRUE(COpticFlow::readMiddlebury(name.c_str(), back, false));
    EXPECT_TRUE(sameBits(back, previous));
  }
}

// What stands under a flow file's name may be anything: the reader opens it
// without waiting, refuses what is not a regular file and reads no more
// than the header announces, and says why.
TEST_F(FlowFile, StoredFilesThatAreNotCompleteRegularFilesAreRefusedAndSaid) {
  ASSERT_EQ(mkfifo(path("fifo.flo").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(mDir / "dir.flo"));
  fs::create_symlink("fifo.flo", mDir / "toFifo.flo");
  // Creating a device node needs privilege. Without it, that row is skipped and the test is
  // reported as skipped at the end.
  const bool device = mknod(path("zero.flo").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  // A header of 3 x 2 in a file of a gigabyte (sparse: nothing on disk).
  writeBytes(path("huge.flo"), header("PIEH", 3, 2));
  // A 3 x 2 header announces 60 bytes, but the length is 2^30. It must be refused without the
  // whole file being read.
  fs::resize_file(mDir / "huge.flo", std::uintmax_t(1) << 30);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"absent.flo", "it is missing"},
      {"fifo.flo", "it is not a regular file"},
      {"toFifo.flo", "it is not a regular file"},
      {"dir.flo", "it is not a regular file"},
      {"zero.flo", "it is not a regular file"},
      {"huge.flo", "it is not a complete Middlebury flow file"},
  };
  // released() must stay 0; the failure message reads a nonzero count as an open of the FIFO that
  // waited for a writer.
  HangGuard guard(path("fifo.flo"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!device && std::string(c.name) == "zero.flo") continue;
    CTensor<float> flow = textured(3, 2);
    std::string bytes = "untouched", why;
    gLargestRequest = 0;
    // This overload also returns the file's bytes and a reason. On failure `bytes` must keep its
    // old content.
    EXPECT_FALSE(COpticFlow::readMiddlebury(path(c.name).c_str(), flow, bytes, why));
    EXPECT_LT(gLargestRequest.load(), std::size_t(1) << 20);
    EXPECT_EQ(why, c.why);
    EXPECT_TRUE(sameBits(flow, textured(3, 2)));
  }
  EXPECT_EQ(guard.released(), 0) << "an open of the FIFO waited for a writer";
  EXPECT_TRUE(fs::is_fifo(mDir / "fifo.flo"));
  // A complete file gives its bytes, exactly those written.
  COpticFlow::writeMiddlebury(textured(3, 2), path("good.flo").c_str());
  CTensor<float> flow;
  std::string bytes, why;
  ASSERT_TRUE(COpticFlow::readMiddlebury(path("good.flo").c_str(), flow, bytes, why));
  const Bytes file = readBytes(path("good.flo"));
  EXPECT_EQ(bytes, std::string(file.begin(), file.end()));
  // The bytes read equal both the file on disk and what middleburyBytes gives for the same field.
  EXPECT_EQ(bytes, COpticFlow::middleburyBytes(textured(3, 2)));
  EXPECT_TRUE(sameBits(flow, textured(3, 2)));
  if (!device) GTEST_SKIP() << "mknod is not permitted here (needs root): the device row was not run";
}

// A read that fails part way through a flow file (here in a file of 60
// bytes: the header takes reads 1 and 2, the samples 3 to 8, and read 9
// finds the end) is said as a file that cannot be read, wherever it falls,
// never taken for the end of a damaged file.
TEST_F(FlowFile, ReadThatFailsPartWayIsSaidAsAFileThatCannotBeRead) {
  COpticFlow::writeMiddlebury(textured(3, 2), path("good.flo").c_str());
  // Read 1 and 2 fall in the header, read 5 falls among the samples and read 9 is the one that
  // would find the end. Each must give the I/O error, not a report of a damaged file.
  for (const int failing : {1, 2, 5, 9}) {
    SCOPED_TRACE("read " + std::to_string(failing) + " fails");
    CTensor<float> flow = textured(2, 2);
    std::string bytes = "untouched", why;
    bool read = false;
    {
      FailingReads reads(failing);
      read = COpticFlow::readMiddlebury(path("good.flo").c_str(), flow, bytes, why);
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(why, "it cannot be read: " + std::string(std::strerror(EIO)));
    EXPECT_EQ(bytes, "untouched");
    EXPECT_TRUE(sameBits(flow, textured(2, 2)));
  }
  // Without the failure the same reads give the file.
  FailingReads reads(0);
  CTensor<float> flow;
  std::string bytes, why;
  EXPECT_TRUE(COpticFlow::readMiddlebury(path("good.flo").c_str(), flow, bytes, why)) << why;
  // A complete 60-byte file takes exactly nine reads, matching the count the cases above rely on.
  EXPECT_EQ(reads.reads(), 9);
  EXPECT_TRUE(sameBits(flow, textured(3, 2)));
}

// A reader that knows the frames' size refuses a flow of another size on
// its header: a sparse file that announces 4000 x 3000 and has the length
// to match is neither read nor allocated for. A file of the wanted size, and
// one whose length does not match its header, are read and refused as
// before.
TEST_F(FlowFile, FlowOfAnotherSizeIsRefusedOnItsHeader) {
  // The length matches a 4000 x 3000 header, 96,000,012 bytes. Only the size check on the header
  // keeps the read under the 1 MiB allocation bound.
  writeBytes(path("huge.flo"), header("PIEH", 4000, 3000));
  fs::resize_file(mDir / "huge.flo", 12 + 8 * std::uintmax_t(4000) * 3000);
  writeBytes(path("cut.flo"), header("PIEH", 5, 5));
  // The header announces 5 x 5, which needs 200 data bytes, but only 160 follow. It is reported as
  // incomplete rather than as the wrong size, so the length is checked before the dimensions.
  fs::resize_file(mDir / "cut.flo", 12 + 8 * 5 * 4);
  // A 2 x 3 field has the right pixel count but is still refused, so width and height are compared
  // one by one.
  COpticFlow::writeMiddlebury(textured(2, 3), path("transposed.flo").c_str());
  COpticFlow::writeMiddlebury(textured(3, 2), path("good.flo").c_str());
  const struct {
    const char* name;
    const char* why;  // empty: read
  } cases[] = {
      {"huge.flo", "its flow is 4000 x 3000 pixels, the frames are 3 x 2"},
      {"transposed.flo", "its flow is 2 x 3 pixels, the frames are 3 x 2"},
      {"cut.flo", "it is not a complete Middlebury flow file"},
      {"absent.flo", "it is missing"},
      {"good.flo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTensor<float> flow = textured(4, 4);
    std::string bytes = "untouched", why;
    gLargestRequest = 0;
    // The read succeeds exactly when no reason is expected.
    EXPECT_EQ(COpticFlow::readMiddlebury(path(c.name).c_str(), 3, 2, flow, bytes, why), *c.why == '\0');
    EXPECT_LT(gLargestRequest.load(), std::size_t(1) << 20);
    EXPECT_EQ(why, c.why);
    if (*c.why != '\0') {
      EXPECT_EQ(bytes, "untouched");
      EXPECT_TRUE(sameBits(flow, textured(4, 4)));
    } else {
      EXPECT_EQ(bytes, COpticFlow::middleburyBytes(textured(3, 2)));
      EXPECT_TRUE(sameBits(flow, textured(3, 2)));
    }
  }
}

}  // namespace flow_file_test
