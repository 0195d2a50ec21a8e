// Resampling members of CMatrix<float> and CTensor<float>. Each replaces the
// array's buffer and sizes; the tensor forms work channel by channel through
// the matrix forms.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"

namespace {

// Area walk along one axis of an array seen as [outer][n][inner], into a
// zeroed destination of m samples per line. `shrink` is the reduction
// (destination cells of width ratio = n/m collect overlap-weighted source
// samples); otherwise the enlargement (source cells of width ratio = m/n
// are handed out to the destination samples they overlap). The walk depends
// on the ratio only, so whole inner rows share it.
void areaWalk(const float* source, float* dest, int outer, int n, int m, int inner, bool shrink) {
  float ratio = shrink ? static_cast<float>(n) / static_cast<float>(m) : static_cast<float>(m) / static_cast<float>(n);
  for (int o = 0; o < outer; o++) {
    const float* in = source + static_cast<std::int64_t>(o) * n * inner;
    float* out = dest + static_cast<std::int64_t>(o) * m * inner;
    // `open`: the part of the current cell of width `ratio` not yet
    // settled; `rest`: the part of the current unit sample left.
    float open = ratio;
    float rest = 1.0f;
    int s = 0, d = 0;
    while (s < n && d < m) {
      const float* src = in + static_cast<std::int64_t>(s) * inner;
      float* dst = out + static_cast<std::int64_t>(d) * inner;
      if (open > 1.0f) {
        for (int i = 0; i < inner; i++) dst[i] += src[i] * rest;
        open -= rest;
        rest = 1.0f;
        if (shrink) s++;
        else d++;
      } else {
        for (int i = 0; i < inner; i++) dst[i] += src[i] * open;
        rest = 1.0f - open;
        open = ratio;
        if (shrink) d++;
        else s++;
      }
    }
  }
}

void requireNotLarger(int newSize, int size, const char* what) {
  if (newSize > size) throw std::invalid_argument(what);
}

}  // namespace

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize) {
  // Past the current size the walk is meaningless and would read outside
  // the rows, so such a request is refused.
  requireNotLarger(newXSize, mXSize, "downsample: new xSize is larger than the array's");
  requireNotLarger(newYSize, mYSize, "downsample: new ySize is larger than the array's");
  int oldXSize = mXSize, oldYSize = mYSize;
  CMatrix<float> current(*this);
  if (newXSize < mXSize) {
    CMatrix<float> next(newXSize, mYSize, 0.0f);
    areaWalk(current.data(), next.data(), mYSize, mXSize, newXSize, 1, true);
    current = next;
  }
  if (newYSize < mYSize) {
    CMatrix<float> next(current.xSize(), newYSize, 0.0f);
    areaWalk(current.data(), next.data(), 1, mYSize, newYSize, current.xSize(), true);
    current = next;
  }
  // Sums become means through one float factor of the two element counts.
  float factor = static_cast<float>(newXSize * newYSize) / static_cast<float>(oldXSize * oldYSize);
  int n = current.size();
  for (int i = 0; i < n; i++) current.data()[i] *= factor;
  *this = current;
}

template <>
void CMatrix<float>::upsample(int newXSize, int newYSize) {
  requireNotLarger(mXSize, newXSize, "upsample: new xSize is smaller than the array's");
  requireNotLarger(mYSize, newYSize, "upsample: new ySize is smaller than the array's");
  CMatrix<float> current(*this);
  if (mXSize < newXSize) {
    CMatrix<float> next(newXSize, mYSize, 0.0f);
    areaWalk(current.data(), next.data(), mYSize, mXSize, newXSize, 1, false);
    current = next;
  }
  if (mYSize < newYSize) {
    CMatrix<float> next(current.xSize(), newYSize, 0.0f);
    areaWalk(current.data(), next.data(), 1, mYSize, newYSize, current.xSize(), false);
    current = next;
  }
  *this = current;
}

template <>
void CMatrix<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  // Weights of other extents would be read outside their buffer.
  if (weights.xSize() != mXSize || weights.ySize() != mYSize)
    throw ETensorIncompatibleSize(weights.xSize(), weights.ySize(), mXSize, mYSize);
  CMatrix<float> num(newXSize, newYSize, 0.0f);
  CMatrix<float> den(newXSize, newYSize, 0.0f);
  float rx = static_cast<float>(newXSize) / static_cast<float>(mXSize);
  float ry = static_cast<float>(newYSize) / static_cast<float>(mYSize);
  for (int y = 0; y < mYSize; y++) {
    for (int x = 0; x < mXSize; x++) {
      float w = weights(x, y);
      if (!(w > 0.0f)) continue;
      float px = rx * x;
      float py = ry * y;
      int ix = static_cast<int>(px);
      int iy = static_cast<int>(py);
      // Only a target without samples (or a coordinate rounded onto its
      // far edge) can put the corner outside it.
      if (ix >= newXSize || iy >= newYSize) continue;
      float fx = px - ix;
      float fy = py - iy;
      float v = (*this)(x, y) * w;
      bool right = ix + 1 < newXSize;
      bool below = iy + 1 < newYSize;
      auto spread = [&](int dx, int dy, float weight) {
        num(dx, dy) += weight * v;
        den(dx, dy) += weight * w;
      };
      spread(ix, iy, (1.0f - fx) * (1.0f - fy));
      if (right) spread(ix + 1, iy, fx * (1.0f - fy));
      if (below) spread(ix, iy + 1, (1.0f - fx) * fy);
      if (right && below) spread(ix + 1, iy + 1, fx * fy);
    }
  }
  int n = num.size();
  for (int i = 0; i < n; i++) num.data()[i] = den.data()[i] > 0.0f ? num.data()[i] / den.data()[i] : 0.0f;
  *this = num;
}

template <>
void CMatrix<float>::upsampleBilinear(int newXSize, int newYSize) {
  CMatrix<float> result(newXSize, newYSize);
  if (result.size() > 0 && size() == 0) throw std::invalid_argument("upsampleBilinear: the array is empty");
  float sx = static_cast<float>(mXSize) / static_cast<float>(newXSize);
  float sy = static_cast<float>(mYSize) / static_cast<float>(newYSize);
  // Neighbours and fraction of one destination coordinate along an axis of
  // `size` samples; left of the first centre the first sample is taken whole.
  struct Tap {
    int low, high;
    float f;
  };
  auto tap = [](int i, float scale, int size) {
    float u = static_cast<float>((i + 0.5) * static_cast<double>(scale) - 0.5);
    Tap t{0, size > 1 ? 1 : 0, 0.0f};
    if (u < 0.0f) return t;
    int low = static_cast<int>(u);
    if (low > size - 1) low = size - 1;
    t.low = low;
    t.f = u - static_cast<float>(low);
    t.high = low + 1 < size - 1 ? low + 1 : size - 1;
    return t;
  };
  // Each blend is formed in double with the second product in float.
  auto blend = [](float a, float b, float f) {
    return static_cast<float>(a * (1.0 - static_cast<double>(f)) + static_cast<double>(b * f));
  };
  std::vector<Tap> columns(newXSize > 0 ? newXSize : 0);
  for (int i = 0; i < newXSize; i++) columns[i] = tap(i, sx, mXSize);
  for (int j = 0; j < newYSize; j++) {
    Tap row = tap(j, sy, mYSize);
    for (int i = 0; i < newXSize; i++) {
      const Tap& c = columns[i];
      float top = blend((*this)(c.low, row.low), (*this)(c.high, row.low), c.f);
      float bottom = blend((*this)(c.low, row.high), (*this)(c.high, row.high), c.f);
      result(i, j) = blend(top, bottom, row.f);
    }
  }
  *this = result;
}

// ---------------------------------------------------------------------------
// Channel-wise tensor forms: every channel is copied out, resampled as a
// matrix and collected into the new buffer, which replaces the old one only
// when all channels are done.

namespace {

template <class Operation>
void eachChannel(CTensor<float>& tensor, int newXSize, int newYSize, Operation operation) {
  int planes = tensor.zSize();
  CTensor<float> result;
  // Without channels the sizes still follow the request.
  if (planes == 0) result.setSize(newXSize, newYSize, 0);
  for (int z = 0; z < planes; z++) {
    CMatrix<float> channel(tensor.xSize(), tensor.ySize());
    tensor.getMatrix(channel, z);
    operation(channel, z);
    if (z == 0) result.setSize(channel.xSize(), channel.ySize(), planes);
    result.putMatrix(channel, z);
  }
  tensor = result;
}

}  // namespace

template <>
void CTensor<float>::downsample(int newXSize, int newYSize) {
  eachChannel(*this, newXSize, newYSize, [&](CMatrix<float>& m, int) { m.downsample(newXSize, newYSize); });
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CMatrix<float>& weights) {
  eachChannel(*this, newXSize, newYSize, [&](CMatrix<float>& m, int) { m.downsample(newXSize, newYSize, weights); });
}

template <>
void CTensor<float>::downsample(int newXSize, int newYSize, const CTensor<float>& weights) {
  CMatrix<float> plane(mXSize, mYSize);
  eachChannel(*this, newXSize, newYSize, [&](CMatrix<float>& m, int z) {
    // Channel z is weighted by plane z, so the weights need as many planes.
    if (z >= weights.zSize())
      throw std::invalid_argument("downsample: the weight tensor has fewer channels than the array");
    weights.getMatrix(plane, z);
    m.downsample(newXSize, newYSize, plane);
  });
}

template <>
void CTensor<float>::upsampleBilinear(int newXSize, int newYSize) {
  eachChannel(*this, newXSize, newYSize, [&](CMatrix<float>& m, int) { m.upsampleBilinear(newXSize, newYSize); });
}
