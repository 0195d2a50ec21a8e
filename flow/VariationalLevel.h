// What the coarse-to-fine driver of COpticFlow (VariationalFlow.cpp) shares
// with its level solver of each instruction-set path (VariationalLevel.inc):
// the level's inputs and buffers and the table of the path's kernels.
// Internal to flow/.
#ifndef FLOW_VARIATIONALLEVEL_H
#define FLOW_VARIATIONALLEVEL_H

#include <cstddef>
#include <memory>
#include <vector>

#include "flow/RobustDataTerm.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/LargeBlocks.h"

namespace NVariationalLevel {

// Row-major W x H planes of a level inside LevelBuffers::planes.
enum Plane {
  DX,
  DY,                            // link weights to the right and downward neighbour
  SW, SU, SV,                    // matching sums
  DU, DV,                        // row-major copy of the increment
  PLANE_COUNT
};

// Makes a buffer of the level solver n elements long. Its content need not
// survive a level. The buffers are reserved once for the largest level
// (see Kernels::reserve), so that the levels in between neither reallocate
// nor copy: a big buffer freed and taken again level after level leaves
// the heap ever larger.
template <class Buffer>
void ensureLength(Buffer& buffer, std::size_t n) {
  if (buffer.capacity() < n) {
    Buffer().swap(buffer);
    buffer.reserve(n);
  }
  buffer.resize(n);
}

// A work buffer of the solver: from the large-block pool, and left
// unfilled on resize, as every element is written before it is read.
template <class T>
using WorkBuffer = std::vector<T, NLargeBlocks::BufferAllocator<T>>;

// Buffers of the level solver, kept across the levels and passes of one
// driver call.
struct LevelBuffers {
  WorkBuffer<float> planes;  // the row-major planes of one level, see Plane
  WorkBuffer<float> tensorBand;  // a band of rows of the twelve tensor planes J11 ... K23
  NRobustDataTerm::Scratch derivatives;  // one channel's derivative rows for a band
  std::vector<float> weightRows;  // rows of the flow plus its increment, for the smoothness weights
  // The sweeps' cells and their state, whose layout is the path's: made by
  // the path's kernels, which alone know its type (`sweepOf` names them).
  std::shared_ptr<void> sweep;
  const void* sweepOf = nullptr;
};

// One level's inputs, all W x H row-major: the first image's channels, the
// warped second image's channels, the data-term mask, the match layers and
// the optional confidence.
struct LevelInput {
  int w = 0, h = 0;
  std::vector<const float*> first;
  std::vector<const float*> second;
  const float* mask = nullptr;
  std::vector<const float*> matchU, matchV, matchWeight;
  const float* confidence = nullptr;
};

// The weights and iteration counts of a level's solve.
struct LevelSettings {
  float alpha, beta, gamma, epsilon;
  int outerIterations, sorIterations;
  float omega, delta;
};

struct Kernels {
  // Makes the path's sweep in `buffers`, reserved for levels up to w x h.
  void (*reserve)(LevelBuffers& buffers, int w, int h);
  // Solves one level: the increment of `flow` (u, then v, W x H each) from
  // the level's inputs, added to it at the end.
  void (*solveLevel)(const LevelInput& in, float* flow, const LevelSettings& s, LevelBuffers& buffers);
  // The backward warp of the second image by the flow (u, v) into `warped`
  // (channel c at warped + c W H) and its mask, see VariationalLevel.inc.
  void (*warpSecondImage)(int w, int h, const std::vector<const float*>& first,
                          const std::vector<const float*>& second, const float* u, const float* v, float* warped,
                          float* mask);
  // The smoothness weights dx and dy of the links to the right and the
  // downward neighbour from u + du and v + dv (COpticFlow::diffusivity).
  void (*smoothnessWeights)(const float* flowU, const float* flowV, const float* du, const float* dv, int w, int h,
                            float* dx, float* dy, const float* confidence, float epsilon, std::vector<float>& rows);
};

// The lane width the current path's table was compiled with (4 on the
// baseline path, 8 on AVX2, 16 on AVX-512; numeric/ForEachPath.inc), for
// the tests, which force each path.
int kernelLanes();

// The backward warp of the second image by the flow (u, then v, W x H
// each) on the current path, Kernels::warpSecondImage.
void warpSecondImage(int w, int h, const std::vector<const float*>& first, const std::vector<const float*>& second,
                     const float* flow, float* warped, float* mask);

// Levels whose sweep cells take more bytes than this have their terms
// written past the caches (they would be evicted before the sweeps come
// anyway): 16 MB, levels of about 480 x 360 and more. Tests lower it to
// reach those stores on small levels.
inline std::size_t& streamStoreBytes() {
  static std::size_t bytes = std::size_t(16) << 20;
  return bytes;
}

}  // namespace NVariationalLevel

#endif
