// Resampling members of CMatrix<float> and CTensor<float>, and the
// reductions from a const source (Resample.h). Each member replaces the
// array's buffer and sizes; the tensor forms work channel by channel, plane
// by plane, straight between the old and the new buffer. The steps that run
// in lanes are compiled once per instruction-set path (ResampleKernels.inc)
// and taken from the current path's table here.
#include "numeric/Resample.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/FloatSteps.h"
#include "numeric/ResampleKernels.h"

#define NLANES_KERNELS "numeric/ResampleKernels.inc"
#define NLANES_UNIT NResample::detail
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace NResample {
namespace detail {

void areaWalk(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink, bool scale,
              float factor, Workspace& workspace) {
  pathKernels().areaWalk(source, dest, outer, n, m, inner, shrink, scale, factor, workspace);
}

void resize(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize) {
  pathKernels().resize(source, xSize, ySize, dest, newXSize, newYSize);
}

}  // namespace detail

namespace {

void requireNotLarger(int newSize, int size, const char* what) {
  if (newSize > size) throw std::invalid_argument(what);
}

void ensureSize(CMatrix<float>& matrix, int xSize, int ySize) {
  if (matrix.xSize() != xSize || matrix.ySize() != ySize || matrix.data() == nullptr) matrix.setSize(xSize, ySize);
}

// The area reduction of an xSize x ySize plane into a newXSize x newYSize
// one: the x walk, the y walk, then the sums become means through one float
// factor of the two element counts (applied as the last walk stores).
void reducePlane(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize,
                 Workspace& workspace) {
  const float factor = static_cast<float>(newXSize * newYSize) / static_cast<float>(xSize * ySize);
  const bool alongX = newXSize < xSize, alongY = newYSize < ySize;
  if (alongX && alongY) {
    // The x walk's result, newXSize x ySize.
    float* between = workspace.buffer(Workspace::BETWEEN, static_cast<size_t>(newXSize) * ySize);
    detail::areaWalk(source, between, ySize, xSize, newXSize, 1, true, false, factor, workspace);
    detail::areaWalk(between, dest, 1, ySize, newYSize, newXSize, true, true, factor, workspace);
  } else if (alongX) {
    detail::areaWalk(source, dest, ySize, xSize, newXSize, 1, true, true, factor, workspace);
  } else if (alongY) {
    detail::areaWalk(source, dest, 1, ySize, newYSize, xSize, true, true, factor, workspace);
  } else {
    const int n = xSize * ySize;
    for (int i = 0; i < n; i++) dest[i] = source[i] * factor;
  }
}

void checkReduction(int newXSize, int newYSize, int xSize, int ySize) {
  // Past the current size the walk is meaningless and would read outside
  // the rows, so such a request is refused.
  requireNotLarger(newXSize, xSize, "downsample: new xSize is larger than the array's");
  requireNotLarger(newYSize, ySize, "downsample: new ySize is larger than the array's");
}

void reduceWeighted(const float* const* sources, float* const* nums, int count, const float* weights, int xSize,
                    int ySize, int newXSize, int newYSize, Workspace& workspace) {
  float* den = workspace.buffer(Workspace::DEN, static_cast<size_t>(newXSize) * newYSize);
  pathKernels().weightedPlanes(sources, nums, count, weights, xSize, ySize, newXSize, newYSize, den);
}

void checkWeights(const CMatrix<float>& weights, int xSize, int ySize) {
  // Weights of other extents would be read outside their buffer.
  if (weights.xSize() != xSize || weights.ySize() != ySize)
    throw ETensorIncompatibleSize(weights.xSize(), weights.ySize(), xSize, ySize);
}

void checkResize(int newXSize, int newYSize, int xSize, int ySize) {
  if (static_cast<std::int64_t>(newXSize) * newYSize > 0 && static_cast<std::int64_t>(xSize) * ySize == 0)
    throw std::invalid_argument("upsampleBilinear: the array is empty");
}

}  // namespace

void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                Workspace& workspace) {
  checkReduction(newXSize, newYSize, source.xSize(), source.ySize());
  ensureSize(dest, newXSize, newYSize);
  reducePlane(source.data(), source.xSize(), source.ySize(), dest.data(), newXSize, newYSize, workspace);
}

void downsample(const CMatrix<float>& source, CMatrix<float>& dest, int newXSize, int newYSize,
                const CMatrix<float>& weights, Workspace& workspace) {
  downsample({&source}, {&dest}, newXSize, newYSize, weights, workspace);
}

void downsample(const std::vector<const CMatrix<float>*>& sources, const std::vector<CMatrix<float>*>& dests,
                int newXSize, int newYSize, const CMatrix<float>& weights, Workspace& workspace) {
  if (sources.size() != dests.size()) throw std::invalid_argument("downsample: as many destinations as sources");
  for (const CMatrix<float>* source : sources) checkWeights(weights, source->xSize(), source->ySize());
  std::vector<const float*> in;
  std::vector<float*> out;
  for (size_t k = 0; k < sources.size(); k++) {
    ensureSize(*dests[k], newXSize, newYSize);
    in.push_back(sources[k]->data());
    out.push_back(dests[k]->data());
  }
  reduceWeighted(in.data(), out.data(), static_cast<int>(in.size()), weights.data(), weights.xSize(),
                 weights.ySize(), newXSize, newYSize, workspace);
}

void downsample(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize,
                Workspace& workspace) {
  checkReduction(newXSize, newYSize, xSize, ySize);
  reducePlane(source, xSize, ySize, dest, newXSize, newYSize, workspace);
}

void downsample(const float* const* sources, float* const* dests, int count, const float* weights, int xSize,
                int ySize, int newXSize, int newYSize, Workspace& workspace) {
  if (count > 0) reduceWeighted(sources, dests, count, weights, xSize, ySize, newXSize, newYSize, workspace);
}

void upsampleBilinear(const float* source, int xSize, int ySize, float* dest, int newXSize, int newYSize) {
  checkResize(newXSize, newYSize, xSize, ySize);
  detail::resize(source, xSize, ySize, dest, newXSize, newYSize);
}

}  // namespace NResample

// ---------------------------------------------------------------------------
// The members. Each builds the new buffer beside the old one and then takes
// it over, so a refused request leaves the array as it was.

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize) {
  // An array without buffer keeps none, as a copy of it would.
  if (data() == nullptr && newXSize == mXSize && newYSize == mYSize) return;
  CMatrix<float> result;
  NResample::Workspace workspace;
  NResample::downsample(*this, result, newXSize, newYSize, workspace);
  *this = std::move(result);
}

template <>
void CMatrix<float>::upsample(int newXSize, int newYSize) {
  NResample::requireNotLarger(mXSize, newXSize, "upsample: new xSize is smaller than the array's");
  NResample::requireNotLarger(mYSize, newYSize, "upsample: new ySize is smaller than the array's");
  if (data() == nullptr && newXSize == mXSize && newYSize == mYSize) return;
  const bool alongX = mXSize < newXSize, alongY = mYSize < newYSize;
  CMatrix<float> result(newXSize, newYSize);
  NResample::Workspace workspace;
  if (alongX && alongY) {
    float* between = workspace.buffer(NResample::Workspace::BETWEEN, static_cast<size_t>(newXSize) * mYSize);
    NResample::detail::areaWalk(data(), between, mYSize, mXSize, newXSize, 1, false, false, 1.0f, workspace);
    NResample::detail::areaWalk(between, result.data(), 1, mYSize, newYSize, newXSize, false, false, 1.0f,
                                workspace);
  } else if (alongX) {
    NResample::detail::areaWalk(data(), result.data(), mYSize, mXSize, newXSize, 1, false, false, 1.0f, workspace);
  } else if (alongY) {
    NResample::detail::areaWalk(data(), result.data(), 1, mYSize, newYSize, mXSize, false, false, 1.0f, workspace);
  } else {
    for (int i = 0; i < size(); i++) result.data()[i] = data()[i];
  }
  *this = std::move(result);
}

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  CMatrix<float> result;
  NResample::Workspace workspace;
  NResample::downsample(*this, result, newXSize, newYSize, weights, workspace);
  *this = std::move(result);
}

template <>
void CMatrix<float>::upsampleBilinear(int newXSize, int newYSize) {
  CMatrix<float> result(newXSize, newYSize);
  NResample::checkResize(newXSize, newYSize, mXSize, mYSize);
  NResample::detail::resize(data(), mXSize, mYSize, result.data(), newXSize, newYSize);
  *this = std::move(result);
}

// ---------------------------------------------------------------------------
// Channel-wise tensor forms: every plane of the new buffer is made from the
// same plane of the old one, which the new buffer replaces only when all
// channels are done. Without channels the sizes still follow the request
// and nothing is checked.

template <>
void CTensor<float>::downsample(int newXSize, int newYSize) {
  if (mZSize > 0) NResample::checkReduction(newXSize, newYSize, mXSize, mYSize);
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  NResample::Workspace workspace;
  for (int z = 0; z < mZSize; z++)
    NResample::reducePlane(data() + plane * z, mXSize, mYSize, result.data() + newPlane * z, newXSize, newYSize,
                           workspace);
  *this = std::move(result);
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  if (mZSize > 0) NResample::checkWeights(weights, mXSize, mYSize);
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  std::vector<const float*> in;
  std::vector<float*> out;
  for (int z = 0; z < mZSize; z++) {
    in.push_back(data() + plane * z);
    out.push_back(result.data() + newPlane * z);
  }
  NResample::Workspace workspace;
  if (mZSize > 0)
    NResample::reduceWeighted(in.data(), out.data(), mZSize, weights.data(), mXSize, mYSize, newXSize, newYSize,
                              workspace);
  *this = std::move(result);
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CTensor<float>& weights) {
  if (mZSize > 0) {
    // Channel z is weighted by plane z, so the weights need as many planes;
    // their planes must have the array's extents, as for a plane copy.
    if (weights.zSize() < 1)
      throw std::invalid_argument("downsample: the weight tensor has fewer channels than the array");
    if (weights.xSize() != mXSize || weights.ySize() != mYSize)
      throw ETensorIncompatibleSize(mXSize, mYSize, weights.xSize(), weights.ySize());
    if (weights.zSize() < mZSize)
      throw std::invalid_argument("downsample: the weight tensor has fewer channels than the array");
  }
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  NResample::Workspace workspace;
  for (int z = 0; z < mZSize; z++) {
    const float* in = data() + plane * z;
    float* out = result.data() + newPlane * z;
    NResample::reduceWeighted(&in, &out, 1, weights.data() + plane * z, mXSize, mYSize, newXSize, newYSize,
                              workspace);
  }
  *this = std::move(result);
}

template <>
void CTensor<float>::upsampleBilinear(int newXSize, int newYSize) {
  if (mZSize > 0) {
    NArray::elementCount({newXSize, newYSize});  // a plane of the new size must be possible first
    NResample::checkResize(newXSize, newYSize, mXSize, mYSize);
  }
  CTensor<float> result(newXSize, newYSize, mZSize);
  const std::int64_t plane = static_cast<std::int64_t>(mXSize) * mYSize;
  const std::int64_t newPlane = static_cast<std::int64_t>(newXSize) * newYSize;
  for (int z = 0; z < mZSize; z++)
    NResample::detail::resize(data() + plane * z, mXSize, mYSize, result.data() + newPlane * z, newXSize, newYSize);
  *this = std::move(result);
}
