// Memory for large arrays: blocks of 2 MB and more, mapped 2 MB-aligned,
// marked for transparent huge pages and kept mapped when they are freed, so
// that the next array of about the same size takes them again.
//
// Why: a run allocates the same few big sizes over and over (frames, flow
// fields, histograms, the solver's planes and cells, the diffusion's work
// arrays). From the C allocator each of them is a fresh mapping, returned
// to the system on free and faulted in again page by page on the next use.
// glibc's thresholds (mallopt) keep freed memory but cannot ask for huge
// pages, which pay twice: the solver passes over its tens of megabytes
// hundreds of times a level, and on 4 KB pages misses the TLB all along;
// and an array faulted in 2 MB at a time costs one fault where 4 KB pages
// cost 512. Every array is written whole soon after it is made, so a huge
// page it first touches is one it fills, and the last, partial huge page of
// a block stays in ordinary pages. Measured on the pair runs once the
// solver's buffers were reserved for the whole pyramid: huge pages for
// every block cut the page faults of the 640 x 480 pair from 43,000 to
// 13,000 and its system time by a third, the processor time unchanged.
// (Before that, when the pyramid's flow fields were mapped anew on every
// level, huge pages for the arrays made a run slower.) Where the system
// gives no huge pages (transparent huge pages set to `never`, or madvise
// refused) the blocks are ordinary pages: the same results, only slower.
//
// One thread only, like the arrays themselves.
#ifndef NUMERIC_LARGEBLOCKS_H
#define NUMERIC_LARGEBLOCKS_H

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace NLargeBlocks {

// A huge page: the alignment of every block, and the least size taken here.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// False in builds checked by AddressSanitizer or valgrind
// (MOTIONSEG_PLAIN_ALLOCATION, which -DSANITIZE=ON defines; for valgrind,
// pass it in CMAKE_CXX_FLAGS): there every array comes from operator new,
// which they track, and the pool is used only where called directly.
constexpr bool kArraysUsePool =
#if defined(MOTIONSEG_PLAIN_ALLOCATION)
    false;
#else
    true;
#endif

// Small: ordinary pages. Huge: transparent huge pages asked for, which
// every buffer of the program takes.
enum class Pages { Small, Huge };

// At least `bytes` bytes (any size; callers use it from kHugePage on),
// 2 MB-aligned, contents undefined: a kept block of the same pages when one
// fits, else a new mapping. Throws std::bad_alloc when the system refuses
// the mapping (for instance under the data-segment limit).
void* allocate(std::size_t bytes, Pages pages);

// Keeps the block of p for reuse and returns true, or returns false (and
// does nothing) when p is not a block of this pool, null included. Kept
// blocks are unmapped, oldest first, before a new mapping would make the
// pool hold more than the most it has had in use at once since the last
// trim, and all of them when the system refuses a mapping.
bool release(void* p);

// Unmaps every kept block, for a phase of the run that needs the memory
// for other things; the phase's peak starts from what is in use.
void trim();

// Unmaps the kept block that starts at `start` and returns true, or returns
// false (and does nothing) when there is none: for a buffer just freed that
// nothing will ask for again, whose block would otherwise stay mapped until
// a new mapping pushes it out.
bool discard(const void* start);

// Empties an array (its sizes 0) and unmaps its buffer at once when it was
// a block of this pool: see discard.
template <class Array>
void giveBack(Array& array) {
  const void* block = array.data();
  array = Array();
  discard(block);
}

// Bytes mapped by the pool: in use, and kept for reuse.
struct Usage {
  std::size_t inUse = 0, kept = 0;
};
Usage usage();

// The call that asks for huge pages; madvise by default. Tests replace it
// by one that fails, as on a system that gives no huge pages.
using Advise = int (*)(void* start, std::size_t length, int advice);
void setAdvise(Advise advise);

// A std::vector allocator for work buffers written before they are read:
// blocks from kHugePage on come from the pool, on huge pages (the default)
// or on ordinary pages, and resize leaves
// new elements default-initialised (uninitialised for plain types) instead
// of zero-filling them, as the array templates do.
template <class T, Pages kPages = Pages::Huge>
struct BufferAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = BufferAllocator<U, kPages>;
  };
  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U, kPages>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (kArraysUsePool && bytes >= kHugePage && alignof(T) <= kHugePage)
      return static_cast<T*>(NLargeBlocks::allocate(bytes, kPages));
    return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
  }
  void deallocate(T* p, std::size_t) {
    if (!NLargeBlocks::release(p)) ::operator delete(p, std::align_val_t(alignof(T)));
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const BufferAllocator<U, kPages>&) const { return true; }
  template <class U>
  bool operator!=(const BufferAllocator<U, kPages>&) const { return false; }
};

// A plain array of n T from BufferAllocator, contents undefined, freed by
// its deleter. For
// buffers that live only for one step of a run, such as the matching's copy
// of the histograms: freed into the pool, their memory serves the next
// step instead of staying with the C allocator beside the pool's.
template <class T>
struct PooledDelete {
  void operator()(T* p) const { BufferAllocator<T>().deallocate(p, 0); }
};
template <class T>
using PooledArray = std::unique_ptr<T[], PooledDelete<T>>;
template <class T>
PooledArray<T> pooledArray(std::size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  return PooledArray<T>(BufferAllocator<T>().allocate(n));
}

}  // namespace NLargeBlocks

namespace NArray {

// Whether buffers of T can come from the pool: plain types, which need no
// construction or destruction and no alignment beyond new[]'s. newBuffer
// and deleteBuffer must agree on it.
template <class T>
constexpr bool kPooled = NLargeBlocks::kArraysUsePool && std::is_trivially_default_constructible_v<T> &&
                         std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t);

// The element buffer of an array template: n elements, uninitialised for
// plain types. Plain types from the large-block pool from 2 MB on; others,
// and every type in checked builds, from new[].
template <class T>
T* newBuffer(int n) {
  if constexpr (kPooled<T>) {
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
    if (bytes >= NLargeBlocks::kHugePage)
      return static_cast<T*>(NLargeBlocks::allocate(bytes, NLargeBlocks::Pages::Huge));
  }
  return new T[n];
}

// Frees a buffer of newBuffer (null allowed), whatever the array's sizes
// are by then.
template <class T>
void deleteBuffer(T* p) {
  if constexpr (kPooled<T>) {
    if (NLargeBlocks::release(p)) return;
  }
  delete[] p;
}

}  // namespace NArray

#endif
