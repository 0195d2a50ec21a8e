// Reductions that read a const source and write a target, beside the
// in-place resampling members of CMatrix<float> and CTensor<float> (which
// run on them): a pyramid reduces the same full-resolution planes to every
// level without copying them first. Defined in numeric/Resample.cpp.
#ifndef NUMERIC_RESAMPLE_H
#define NUMERIC_RESAMPLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "numeric/CMatrix.h"

namespace NResample {

// Work buffers of the reductions. A caller that reduces many planes, as a
// pyramid does, keeps one, so that a reduction does not allocate (and fault
// in) its buffers anew each time. Contents carry nothing from one reduction
// to the next, so a buffer that must grow is replaced, not copied, and
// grows by half again at least: a pyramid asks for a little more on every
// level.
class Workspace {
public:
  enum Buffer { BETWEEN, COLUMNS, SUMS, DEN, BUFFERS };
  // At least `count` floats of the buffer, of undefined contents, starting
  // on a cache line so that a vector of the widest path does not straddle
  // two.
  float* buffer(Buffer which, std::size_t count) {
    if (mSizes[which] < count) {
      const std::size_t grown = mSizes[which] + mSizes[which] / 2;
      const std::size_t size = count > grown ? count : grown;
      mBuffers[which].reset(new float[size + kLine]);
      mSizes[which] = size;
    }
    float* p = mBuffers[which].get();
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(p) % (kLine * sizeof(float));
    return misaligned == 0 ? p : p + (kLine - misaligned / sizeof(float));
  }

private:
  static constexpr std::size_t kLine = 16;  // floats per 64-byte cache line
  std::unique_ptr<float[]> mBuffers[BUFFERS];
  std::size_t mSizes[BUFFERS] = {};
};

// dest := source reduced to newXSize x newYSize, with the bits of
// source.downsample(newXSize, newYSize) on a copy: the area reduction, or
// the reduction weighted by `weights` (of the source's extents). The same
// requests are refused with the same exceptions, before dest is touched.
// dest takes the new extents (its buffer is kept when they are its own)
// and must be a different array from source and weights.
void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                Workspace& workspace);
void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                const CMatrix<float>& weights, Workspace& workspace);
// The weighted reduction of several sources that share one weight matrix
// in one pass over the weights: dests[k] gets the bits of the reduction of
// sources[k] alone. A destination may not be any of the sources or the
// weights.
void downsample(const std::vector<const CMatrix<float>*>& sources, const std::vector<CMatrix<float>*>& dests,
                int newXSize, int newYSize, const CMatrix<float>& weights, Workspace& workspace);

// The same reductions and the bilinear resize of CMatrix<float>::
// upsampleBilinear on row-major planes held elsewhere (a solver's buffers
// kept from level to level): source xSize x ySize, dest room for
// newXSize x newYSize, not overlapping the sources or the weights. Refused
// as the matrix forms refuse them, before dest is touched.
void downsample(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize,
                Workspace& workspace);
void downsample(const float* const* sources, float* const* dests, int count, const float* weights, int xSize,
                int ySize, int newXSize, int newYSize, Workspace& workspace);
void upsampleBilinear(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize);

namespace detail {

// The area walk along one axis of an array seen as [outer][n][inner] into
// one of [outer][m][inner], with the sums of areaWalkPlain
// (ResampleKernels.h): it writes every destination sample, several lines at
// a time in the lanes of the path NCpu::current() names, and multiplies
// each by `factor` when `scale` is set.
void areaWalk(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink, bool scale,
              float factor, Workspace& workspace);

// The bilinear resize on pixel centres of an xSize x ySize plane into a
// newXSize x newYSize one (CMatrix<float>::upsampleBilinear), with the
// blends of resizePlain (ResampleKernels.h): each source row blended
// horizontally once and the vertical blends in the lanes of the path
// NCpu::current() names. The plane must not be empty unless the new one is.
void resize(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize);

}  // namespace detail

}  // namespace NResample

#endif
