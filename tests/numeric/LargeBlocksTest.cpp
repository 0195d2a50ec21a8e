// The large-block pool: alignment, which kept block a request takes, the
// bound on what it keeps, pointers that are not its own, a system that
// refuses huge pages or (under the data-segment limit) the mapping itself,
// and the array templates' buffers, whose sizes change under them.
#include "numeric/LargeBlocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/CVector.h"

namespace large_blocks_test {

using NLargeBlocks::Pages;

constexpr std::size_t MB = std::size_t(1) << 20;

bool hugeAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % NLargeBlocks::kHugePage == 0; }

// Each test starts with nothing kept.
class LargeBlocksTest : public testing::Test {
protected:
  void SetUp() override { NLargeBlocks::trim(); }
  void TearDown() override {
    NLargeBlocks::setAdvise(madvise);
    NLargeBlocks::trim();
  }
};

TEST_F(LargeBlocksTest, BlocksAreAlignedWritableAndReturned) {
  const NLargeBlocks::Usage before = NLargeBlocks::usage();
  std::vector<void*> blocks;
  for (std::size_t bytes : {2 * MB, 3 * MB + 5, 9 * MB})
    blocks.push_back(NLargeBlocks::allocate(bytes, Pages::Small));
  for (void* b : blocks) {
    EXPECT_TRUE(hugeAligned(b));
    std::memset(b, 0x5a, 2 * MB);
  }
  // Page-rounded lengths.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(NLargeBlocks::usage().inUse - before.inUse, 2 * MB + (3 * MB + page) + 9 * MB);
  for (void* b : blocks) EXPECT_TRUE(NLargeBlocks::release(b));
  EXPECT_EQ(NLargeBlocks::usage().inUse, before.inUse);
}

// Which kept block a request takes: the smallest that holds it, unless
// that one is more than twice as long.
TEST_F(LargeBlocksTest, RequestTakesTheSmallestKeptBlockThatFits) {
  struct Case {
    std::size_t kept, request;
    bool reused;
  };
  const Case cases[] = {
      {4 * MB, 4 * MB, true},   // the same size again
      {4 * MB, 3 * MB, true},   // a little smaller
      {4 * MB, 2 * MB, true},   // twice as long still counts
      {6 * MB, 2 * MB, false},  // a small array must not take a big block
      {4 * MB, 5 * MB, false},  // too short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kept / MB) + " MB kept, " + std::to_string(c.request / MB) + " MB asked");
    NLargeBlocks::trim();
    void* kept = NLargeBlocks::allocate(c.kept, Pages::Small);
    // A fresh mapping may come back at the address of an unmapped block,
    // but zero-filled.
    static_cast<unsigned char*>(kept)[0] = 0xa5;
    ASSERT_TRUE(NLargeBlocks::release(kept));
    void* got = NLargeBlocks::allocate(c.request, Pages::Small);
    EXPECT_EQ(got == kept && static_cast<unsigned char*>(got)[0] == 0xa5, c.reused);
    EXPECT_TRUE(NLargeBlocks::release(got));
  }
  // Of two that fit, the shorter.
  NLargeBlocks::trim();
  void* big = NLargeBlocks::allocate(6 * MB, Pages::Small);
  void* small = NLargeBlocks::allocate(4 * MB, Pages::Small);
  NLargeBlocks::release(small);
  NLargeBlocks::release(big);
  void* got = NLargeBlocks::allocate(4 * MB, Pages::Small);
  EXPECT_EQ(got, small);
  NLargeBlocks::release(got);
}

TEST_F(LargeBlocksTest, PointersOfOthersAreNotReleased) {
  EXPECT_FALSE(NLargeBlocks::release(nullptr));
  char* small = new char[64];
  EXPECT_FALSE(NLargeBlocks::release(small));
  delete[] small;
  // Aligned like a block, but from the C allocator.
  void* aligned = std::aligned_alloc(NLargeBlocks::kHugePage, NLargeBlocks::kHugePage);
  ASSERT_NE(aligned, nullptr);
  EXPECT_FALSE(NLargeBlocks::release(aligned));
  std::free(aligned);
  void* block = NLargeBlocks::allocate(2 * MB, Pages::Small);
  EXPECT_TRUE(NLargeBlocks::release(block));
  EXPECT_FALSE(NLargeBlocks::release(block)) << "a block released twice";
}

// Kept blocks that no request takes go, oldest first, before the pool
// would hold more than it had in use at once; trim gives back the rest.
TEST_F(LargeBlocksTest, KeptBlocksStayWithinThePeakInUse) {
  const std::size_t base = NLargeBlocks::usage().inUse;
  void* a = NLargeBlocks::allocate(8 * MB, Pages::Small);
  void* b = NLargeBlocks::allocate(8 * MB, Pages::Small);
  NLargeBlocks::release(a);
  NLargeBlocks::release(b);
  EXPECT_EQ(NLargeBlocks::usage().kept, 16 * MB);
  // Neither kept block serves 3 MB; mapping it beside both would exceed
  // the peak of 16 MB, so the older one goes, and the younger stays.
  void* c = NLargeBlocks::allocate(3 * MB, Pages::Small);
  EXPECT_EQ(NLargeBlocks::usage().kept, 8 * MB);
  EXPECT_EQ(NLargeBlocks::usage().inUse, base + 3 * MB);
  void* d = NLargeBlocks::allocate(8 * MB, Pages::Small);
  EXPECT_EQ(d, b);
  NLargeBlocks::release(c);
  NLargeBlocks::release(d);
  NLargeBlocks::trim();
  EXPECT_EQ(NLargeBlocks::usage().kept, 0u);
  EXPECT_EQ(NLargeBlocks::usage().inUse, base);
}

// A block given back goes at once, the others kept stay; giveBack empties
// an array and gives back its block, and leaves alone a buffer that is not
// one of the pool's.
TEST_F(LargeBlocksTest, DiscardUnmapsOnlyTheBlockGivenBack) {
  void* a = NLargeBlocks::allocate(4 * MB, Pages::Small);
  void* b = NLargeBlocks::allocate(4 * MB, Pages::Small);
  EXPECT_FALSE(NLargeBlocks::discard(a)) << "a block in use";
  NLargeBlocks::release(a);
  NLargeBlocks::release(b);
  ASSERT_EQ(NLargeBlocks::usage().kept, 8 * MB);
  EXPECT_TRUE(NLargeBlocks::discard(a));
  EXPECT_FALSE(NLargeBlocks::discard(a)) << "a block given back twice";
  EXPECT_EQ(NLargeBlocks::usage().kept, 4 * MB);
  EXPECT_EQ(NLargeBlocks::allocate(4 * MB, Pages::Small), b);
  NLargeBlocks::release(b);
  NLargeBlocks::trim();

  const NLargeBlocks::Usage before = NLargeBlocks::usage();
  CTensor<float> big(1024, 1024, 3, 1.0f);  // 12 MB, a block
  CMatrix<float> small(10, 10, 1.0f);       // from new[]
  NLargeBlocks::giveBack(big);
  NLargeBlocks::giveBack(small);
  EXPECT_EQ(big.size(), 0);
  EXPECT_EQ(small.size(), 0);
  if (NLargeBlocks::kArraysUsePool) {
    EXPECT_EQ(NLargeBlocks::usage().inUse, before.inUse);
    EXPECT_EQ(NLargeBlocks::usage().kept, before.kept);
  }
}

// Huge pages are asked for where the caller wants them, once per mapping;
// where the system gives none, or refuses the request, the blocks are
// ordinary memory. A kept block serves only a request for the same pages.
TEST_F(LargeBlocksTest, HugePagesAreAskedForAndMayBeRefused) {
  struct Call {
    void* start;
    std::size_t length;
    int advice;
  };
  static std::vector<Call> calls;
  calls.clear();
  NLargeBlocks::setAdvise([](void* start, std::size_t length, int advice) {
    calls.push_back({start, length, advice});
    errno = EINVAL;
    return -1;
  });
  void* huge = NLargeBlocks::allocate(5 * MB, Pages::Huge);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].start, huge);
  EXPECT_EQ(calls[0].length, 5 * MB);
  EXPECT_EQ(calls[0].advice, MADV_HUGEPAGE);
  unsigned char* bytes = static_cast<unsigned char*>(huge);
  for (std::size_t i = 0; i < 5 * MB; i++) bytes[i] = static_cast<unsigned char>(i * 7);
  for (std::size_t i = 0; i < 5 * MB; i += 4099) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7));
  void* small = NLargeBlocks::allocate(5 * MB, Pages::Small);
  EXPECT_EQ(calls.size(), 1u);
  NLargeBlocks::release(small);
  NLargeBlocks::release(huge);
  // Each kept block goes back to a request for its own pages, without a
  // second call.
  void* again = NLargeBlocks::allocate(5 * MB, Pages::Huge);
  EXPECT_EQ(again, huge);
  EXPECT_EQ(static_cast<unsigned char*>(again)[4099], static_cast<unsigned char>(4099 * 7));
  void* smallAgain = NLargeBlocks::allocate(5 * MB, Pages::Small);
  EXPECT_EQ(smallAgain, small);
  EXPECT_EQ(calls.size(), 1u);
  NLargeBlocks::release(again);
  NLargeBlocks::release(smallAgain);
}

#if defined(__SANITIZE_ADDRESS__)
#define LARGE_BLOCKS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARGE_BLOCKS_UNDER_ASAN 1
#endif
#endif

// VmData of /proc/self/status in bytes: what the data-segment limit
// counts.
std::size_t dataBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmData:") {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Under the data-segment limit the program sets, a mapping that the kept
// blocks leave no room for succeeds once they are given back, and one
// beyond the limit throws std::bad_alloc with the pool as it was.
TEST_F(LargeBlocksTest, DataSegmentLimitGivesKeptBlocksBackThenRefuses) {
#if defined(LARGE_BLOCKS_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's own mappings count as data; its builds run without the limit";
#else
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes name the step that went wrong.
    void* a = NLargeBlocks::allocate(64 * MB, Pages::Small);
    void* b = NLargeBlocks::allocate(16 * MB, Pages::Small);
    void* c = NLargeBlocks::allocate(16 * MB, Pages::Small);
    NLargeBlocks::release(a);
    NLargeBlocks::release(b);
    // 96 MB mapped; allow what is left after a goes (32 MB) and 4 MB.
    const std::size_t limit = dataBytes() - 96 * MB + 36 * MB;
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_DATA, &r) != 0) _exit(10);
    // 6 MB, mapped with 2 MB to spare for the alignment: a goes for the
    // peak, then the mapping fails beside b, which goes too.
    void* d = nullptr;
    try {
      d = NLargeBlocks::allocate(6 * MB, Pages::Small);
    } catch (const std::bad_alloc&) {
      _exit(11);
    }
    std::memset(d, 1, 6 * MB);
    if (NLargeBlocks::usage().kept != 0 || NLargeBlocks::usage().inUse != 22 * MB) _exit(12);
    try {
      NLargeBlocks::allocate(512 * MB, Pages::Small);
      _exit(13);
    } catch (const std::bad_alloc&) {
    }
    if (NLargeBlocks::usage().inUse != 22 * MB) _exit(14);
    NLargeBlocks::release(c);
    NLargeBlocks::release(d);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// The process's mapped memory in bytes (the first field of /proc/self/statm,
// in pages), read without allocating; 0 when it cannot be read.
std::size_t mappedBytes() {
  char text[128] = {0};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  return got > 0 ? std::strtoull(text, nullptr, 10) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A fresh block is mapped 2 MB longer than asked, so that an aligned start
// lies inside; what lies outside the block goes back at once. Cycles of
// allocation, release and trim of sizes that are not multiples of 2 MB
// leave the process's mapped memory where it started.
TEST_F(LargeBlocksTest, TrimmedCyclesLeaveNoMappingBehind) {
  const std::size_t sizes[] = {3 * MB + 4096, 5 * MB + 12345, 2 * MB + 1, 7 * MB - 4096};
  void* blocks[4];
  auto cycle = [&] {
    for (int i = 0; i < 4; i++) blocks[i] = NLargeBlocks::allocate(sizes[i], i % 2 ? Pages::Huge : Pages::Small);
    for (void* b : blocks) NLargeBlocks::release(b);
    NLargeBlocks::trim();
  };
  // The pool's bookkeeping grows in the first.
  cycle();
  const std::size_t before = mappedBytes();
  ASSERT_GT(before, 0u);
  for (int round = 0; round < 8; round++) cycle();
  const std::size_t after = mappedBytes();
  EXPECT_EQ(NLargeBlocks::usage().kept, 0u);
  EXPECT_EQ(after, before) << (static_cast<long long>(after) - static_cast<long long>(before)) / 1024
                           << " KB more mapped";
}

// The array templates take their buffers of 2 MB and more from the pool,
// on huge pages, and give them back whatever sizes the array has when it
// frees them: the resampling members swap a buffer into an array of other
// sizes.
TEST_F(LargeBlocksTest, ArrayBuffersFromTwoMegabytesOn) {
  if (!NLargeBlocks::kArraysUsePool) GTEST_SKIP() << "this build takes every array from operator new";
  const std::size_t base = NLargeBlocks::usage().inUse;
  static std::vector<int> advice;
  advice.clear();
  NLargeBlocks::setAdvise([](void* start, std::size_t length, int how) {
    advice.push_back(how);
    return madvise(start, length, how);
  });
  {
    CMatrix<float> below(1024, 511);  // just under 2 MB
    EXPECT_EQ(NLargeBlocks::usage().inUse, base);
    CMatrix<float> m(1024, 512);
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 2 * MB);
    EXPECT_TRUE(hugeAligned(m.data()));
    EXPECT_EQ(advice, std::vector<int>{MADV_HUGEPAGE});
    CVector<double> v(1 << 18);
    CTensor<float> t(512, 512, 2);
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 6 * MB);
    for (int i = 0; i < m.size(); i++) m[i] = 1.0f;
    // The large buffer leaves through the small result.
    m.downsample(16, 16);
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 4 * MB);
    EXPECT_EQ(m(3, 5), 1.0f);
    // And a small one is replaced by a large one.
    m.upsample(1024, 1024);
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 8 * MB);
    EXPECT_EQ(m(1000, 1000), 1.0f);
    CMatrix<float> copy(m);
    copy = below;
    t = CTensor<float>();
  }
  EXPECT_EQ(NLargeBlocks::usage().inUse, base);
}

// A moved array hands its block over: the pool counts it once while the
// arrays pass it on, and takes it back once, from the last holder.
TEST_F(LargeBlocksTest, MovedArrayHandsItsBlockOver) {
  if (!NLargeBlocks::kArraysUsePool) GTEST_SKIP() << "this build takes every array from operator new";
  const std::size_t base = NLargeBlocks::usage().inUse;
  {
    CMatrix<float> first(1024, 1024, 3.0f);
    const float* block = first.data();
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 4 * MB);
    CMatrix<float> second(std::move(first));
    CMatrix<float> third(1024, 512);
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 6 * MB);
    third = std::move(second);  // third's own block goes back
    EXPECT_EQ(NLargeBlocks::usage().inUse, base + 4 * MB);
    EXPECT_EQ(third.data(), block);
    EXPECT_EQ(third(1023, 1023), 3.0f);
  }
  EXPECT_EQ(NLargeBlocks::usage().inUse, base);
}

// The vector allocator of the solver's buffers: the pool from 2 MB on, the
// C++ allocator below, with the bits a vector is given.
TEST_F(LargeBlocksTest, BufferVectorTakesPoolBlocksFromTwoMegabytesOn) {
  if (!NLargeBlocks::kArraysUsePool) GTEST_SKIP() << "this build takes every buffer from operator new";
  const std::size_t base = NLargeBlocks::usage().inUse;
  using Buffer = std::vector<float, NLargeBlocks::BufferAllocator<float>>;
  Buffer small(1000, 2.0f);
  EXPECT_EQ(NLargeBlocks::usage().inUse, base);
  Buffer v;
  v.reserve(1 << 20);
  EXPECT_EQ(NLargeBlocks::usage().inUse, base + 4 * MB);
  EXPECT_TRUE(hugeAligned(v.data()));
  v.assign(1 << 20, 3.0f);
  v.insert(v.end(), small.begin(), small.end());  // grows into a new block
  EXPECT_EQ(v[(1 << 20) - 1], 3.0f);
  EXPECT_EQ(v.back(), 2.0f);
  Buffer().swap(v);
  EXPECT_EQ(NLargeBlocks::usage().inUse, base);
}

// Only the default form of the vector allocator asks for huge pages.
TEST_F(LargeBlocksTest, BufferVectorOnOrdinaryPagesAsksForNoHugePages) {
  if (!NLargeBlocks::kArraysUsePool) GTEST_SKIP() << "this build takes every buffer from operator new";
  static int advised;
  advised = 0;
  NLargeBlocks::setAdvise([](void*, std::size_t, int) {
    advised++;
    return 0;
  });
  std::vector<float, NLargeBlocks::BufferAllocator<float, Pages::Small>> plain;
  plain.reserve(1 << 20);
  EXPECT_TRUE(hugeAligned(plain.data()));
  EXPECT_EQ(advised, 0);
  std::vector<float, NLargeBlocks::BufferAllocator<float>> swept;
  swept.reserve(1 << 20);
  EXPECT_EQ(advised, 1);
}

}  // namespace large_blocks_test
