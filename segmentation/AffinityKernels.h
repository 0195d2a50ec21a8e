// The test of many trajectory places at once that Affinity.cpp runs in
// lanes (CPairCache::notSurelyApart), as one instruction-set path's table
// (segmentation/AffinityKernels.inc, compiled once per path), and first its
// plain form, whose positions every path's kernel gives, with which the
// tests compare each path.
#ifndef SEGMENTATION_AFFINITYKERNELS_H
#define SEGMENTATION_AFFINITYKERNELS_H

#include <cstddef>
#include <vector>

#include "segmentation/Affinity.h"

namespace NAffinity {

// ---------------------------------------------------------------------------
// The plain form.

// Appends the positions k, first .. count - 1 in turn, of the
// places[from + k] that CPairCache::surelyApart does not settle against p.
inline void appendNotSurelyApart(const CPairCache::Place& p, const CPairCache::PlaceColumns& places,
                                 std::size_t from, std::size_t first, std::size_t count,
                                 std::vector<std::size_t>& positions) {
  for (std::size_t k = first; k < count; k++)
    if (!CPairCache::surelyApart(p, places[from + k])) positions.push_back(k);
}

// The plain form of Kernels::notSurelyApart.
inline void notSurelyApartPlain(const CPairCache::Place& p, const CPairCache::PlaceColumns& places, std::size_t from,
                                std::size_t count, std::vector<std::size_t>& positions) {
  positions.clear();
  appendNotSurelyApart(p, places, from, 0, count, positions);
}

// ---------------------------------------------------------------------------
// The table.

struct Kernels {
  // CPairCache::notSurelyApart.
  void (*notSurelyApart)(const CPairCache::Place& p, const CPairCache::PlaceColumns& places, std::size_t from,
                         std::size_t count, std::vector<std::size_t>& positions);
};

// The current path's table and the width of the lanes it was compiled
// with, its backend's (numeric/ForEachPath.inc), for the tests, which
// force each path.
const Kernels& kernels();
int kernelLanes();

}  // namespace NAffinity

#endif
