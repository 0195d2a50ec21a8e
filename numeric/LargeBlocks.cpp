#include "numeric/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace NLargeBlocks {

namespace {

struct Block {
  void* start;
  std::size_t length;  // mapped bytes, a whole number of pages
  Pages pages;
};

struct Pool {
  std::vector<Block> inUse;
  std::vector<Block> kept;  // oldest first
  std::size_t inUseBytes = 0, keptBytes = 0;
  // The most bytes in use at once since the last trim: kept blocks are
  // given back before a new mapping would take the pool beyond it.
  std::size_t highWater = 0;
  Advise advise = madvise;
};

// Never destroyed: arrays with static lifetime free their buffers after
// every other destructor has run.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::size_t pageRounded(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  return bytes == 0 ? page : (bytes + page - 1) / page * page;
}

// A fresh mapping of `length` bytes starting on a huge-page boundary: a
// larger one is mapped and its ends beyond the aligned part unmapped. Only
// the huge pages that lie wholly inside the mapping are huge; the last,
// partial one stays in small pages, so no block makes the run resident
// beyond its length.
void* mapAligned(std::size_t length, Pages pages) {
  const std::size_t padded = length + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const std::uintptr_t end = begin + padded, used = aligned + length;
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
  void* start = reinterpret_cast<void*>(aligned);
  // Without huge pages (the system's setting is `never`, or the call is
  // refused) the block is ordinary memory: slower, never wrong.
  if (pages == Pages::Huge) pool().advise(start, length, MADV_HUGEPAGE);
  return start;
}

void unmapKept(std::size_t i) {
  Pool& p = pool();
  munmap(p.kept[i].start, p.kept[i].length);
  p.keptBytes -= p.kept[i].length;
  p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(i));
}

void unmapOldestKept() { unmapKept(0); }

void unmapKept() {
  while (!pool().kept.empty()) unmapOldestKept();
}

}  // namespace

void* allocate(std::size_t bytes, Pages pages) {
  Pool& p = pool();
  const std::size_t length = pageRounded(bytes);
  // The smallest kept block of the same pages that holds the request,
  // unless it is more than twice as long: a small array must not hold on to
  // a block that a larger one will ask for again.
  std::size_t best = p.kept.size();
  for (std::size_t i = 0; i < p.kept.size(); i++) {
    const std::size_t l = p.kept[i].length;
    if (p.kept[i].pages == pages && l >= length && l / 2 <= length &&
        (best == p.kept.size() || l < p.kept[best].length))
      best = i;
  }
  if (best < p.kept.size()) {
    const Block b = p.kept[best];
    p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(best));
    p.inUse.push_back(b);
    p.keptBytes -= b.length;
    p.inUseBytes += b.length;
    return b.start;
  }
  // Kept blocks that no request takes would only add to the run's memory:
  // the oldest go before the pool grows past the most it has had in use,
  // so that it never holds much more than a run that frees every block.
  while (!p.kept.empty() && p.inUseBytes + p.keptBytes + length > p.highWater) unmapOldestKept();
  // The bookkeeping grows first, so that a failure below leaves no mapping
  // unaccounted for, and so that release, called from destructors, never
  // allocates.
  p.inUse.reserve(p.inUse.size() + 1);
  p.kept.reserve(p.inUse.size() + p.kept.size() + 1);
  void* start = mapAligned(length, pages);
  if (start == nullptr && !p.kept.empty()) {
    // Under the data-segment limit the kept blocks may be what is in the
    // way.
    unmapKept();
    start = mapAligned(length, pages);
  }
  if (start == nullptr) throw std::bad_alloc();
  p.inUse.push_back(Block{start, length, pages});
  p.inUseBytes += length;
  if (p.inUseBytes > p.highWater) p.highWater = p.inUseBytes;
  return start;
}

bool release(void* start) {
  // Every block starts on a huge-page boundary: anything else is not ours,
  // without a search.
  if (start == nullptr || (reinterpret_cast<std::uintptr_t>(start) & (kHugePage - 1)) != 0) return false;
  Pool& p = pool();
  for (std::size_t i = p.inUse.size(); i-- > 0;) {
    if (p.inUse[i].start != start) continue;
    p.kept.push_back(p.inUse[i]);
    p.inUseBytes -= p.inUse[i].length;
    p.keptBytes += p.inUse[i].length;
    p.inUse[i] = p.inUse.back();
    p.inUse.pop_back();
    return true;
  }
  return false;
}

bool discard(const void* start) {
  Pool& p = pool();
  for (std::size_t i = 0; i < p.kept.size(); i++)
    if (p.kept[i].start == start) {
      unmapKept(i);
      return true;
    }
  return false;
}

void trim() {
  unmapKept();
  pool().highWater = pool().inUseBytes;
}

Usage usage() { return Usage{pool().inUseBytes, pool().keptBytes}; }

void setAdvise(Advise advise) { pool().advise = advise; }

}  // namespace NLargeBlocks
