// The test of many trajectory places at once that Affinity.cpp runs in
// lanes (CPairCache::notSurelyApart), as one instruction-set path's table
// (segmentation/AffinityKernels.inc, compiled once per path).
#ifndef SEGMENTATION_AFFINITYKERNELS_H
#define SEGMENTATION_AFFINITYKERNELS_H

#include <cstddef>
#include <vector>

#include "segmentation/Affinity.h"

namespace NAffinity {

struct Kernels {
  // CPairCache::notSurelyApart.
  void (*notSurelyApart)(const CPairCache::Place& p, const CPairCache::PlaceColumns& places, std::size_t from,
                         std::size_t count, std::vector<std::size_t>& positions);
};

// The lane width the current path's table was compiled with, its
// backend's (numeric/ForEachPath.inc), for the tests, which force each
// path.
int kernelLanes();

}  // namespace NAffinity

#endif
