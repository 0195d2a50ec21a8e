// Reductions that read a const source and write a target, beside the
// in-place resampling members of CMatrix<float> and CTensor<float> (which
// run on them): a pyramid reduces the same full-resolution planes to every
// level without copying them first. Defined in numeric/Resample.cpp.
#ifndef NUMERIC_RESAMPLE_H
#define NUMERIC_RESAMPLE_H

#include "numeric/CMatrix.h"

namespace NResample {

// dest := source reduced to newXSize x newYSize, with the bits of
// source.downsample(newXSize, newYSize) on a copy: the area reduction, or
// the reduction weighted by `weights` (of the source's extents). The same
// requests are refused with the same exceptions, before dest is touched.
// dest takes the new extents (its buffer is kept when they are its own)
// and must be a different array from source and weights.
void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize);
void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                const CMatrix<float>& weights);

namespace detail {

// The area walk along one axis of an array seen as [outer][n][inner] into
// one of [outer][m][inner]: the reduction when `shrink` (destination cells
// of width n/m collect overlap-weighted source samples), otherwise the
// enlargement (source cells of width m/n are handed out to the destination
// samples they overlap). areaWalkPlain adds into a zeroed destination;
// areaWalk writes every destination sample, the same sums formed the same
// way, several lines at a time in the lanes of the path NCpu::current()
// names, and multiplies each by `factor` when `scale` is set.
void areaWalkPlain(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink);
void areaWalk(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink, bool scale,
              float factor);

}  // namespace detail

}  // namespace NResample

#endif
