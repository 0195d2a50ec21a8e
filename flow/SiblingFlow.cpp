// Shared pieces of the sibling flow solvers; see SiblingFlow.h.
#include "flow/SiblingFlow.h"

#include "numeric/CFilter.h"
#include "numeric/Errors.h"
#include "numeric/NFilter.h"

namespace NSiblingFlow {

void startingFlow(CTensor<float>& flow, int width, int height) {
  if (flow.xSize() == 0) {
    flow.setSize(width, height, 2);
    flow.fill(0.0f);
    return;
  }
  // A starting flow of another size would be resampled and indexed as if
  // it had the frame's: refuse it instead.
  if (flow.xSize() != width || flow.ySize() != height || flow.zSize() != 2)
    throw ETensorIncompatibleSize(flow.xSize(), flow.ySize(), width, height);
}

void presmooth(CTensor<float>& image, float sigma) {
  if (!(sigma > 0.0f)) return;
  CSmooth<float> smooth(sigma, 3.0f);
  NFilter::filter(image, smooth, 1, 1);
  NFilter::filter(image, 1, smooth, 1);
}

std::vector<NVariationalPyramid::Pass> levels(int width, int height, float eta) {
  std::vector<NVariationalPyramid::Pass> result;
  // The live solver's schedule, without its extra full-resolution passes.
  for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(width, height, eta))
    if (p.pass >= 0) result.push_back(p);
  return result;
}

namespace {

void scalePlane(CTensor<float>& tensor, int z, float factor) {
  float* plane = tensor.data() + static_cast<size_t>(tensor.xSize()) * tensor.ySize() * z;
  const size_t n = static_cast<size_t>(tensor.xSize()) * tensor.ySize();
  for (size_t i = 0; i < n; i++) plane[i] *= factor;
}

}  // namespace

void flowToLevel(CTensor<float>& flow, const NVariationalPyramid::Pass& level, bool coarsest, int width, int height) {
  const int w = level.width, h = level.height;
  if (coarsest) {
    flow.downsample(w, h);
    scalePlane(flow, 0, static_cast<float>(w) / static_cast<float>(width));
    scalePlane(flow, 1, static_cast<float>(h) / static_cast<float>(height));
  } else {
    flow.upsampleBilinear(w, h);
    scalePlane(flow, 0, static_cast<float>(w) / static_cast<float>(level.nextWidth));
    scalePlane(flow, 1, static_cast<float>(h) / static_cast<float>(level.nextHeight));
  }
}

void warpBackward(const CTensor<float>& first, const CTensor<float>& second, const CTensor<float>& flow,
                  CTensor<float>& warped, CMatrix<float>& mask) {
  const int w = first.xSize(), h = first.ySize(), channels = first.zSize();
  warped.setSize(w, h, channels);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float fx = x + flow(x, y, 0);
      const float fy = y + flow(x, y, 1);
      // Inside means trunc(fx) in [0, w - 2] and trunc(fy) in [0, h - 2]; a
      // position in (-1, 0) truncates to 0 and counts as inside (it
      // extrapolates from the first two samples). Tested on the floats, so
      // that no NaN or out-of-range value is converted to int.
      if (!(fx > -1.0f && fx < static_cast<float>(w - 1) && fy > -1.0f && fy < static_cast<float>(h - 1))) {
        mask(x, y) = 0.0f;
        for (int c = 0; c < channels; c++) warped(x, y, c) = first(x, y, c);
        continue;
      }
      const int ix = static_cast<int>(fx);
      const int iy = static_cast<int>(fy);
      const float a = fx - ix;
      const float b = fy - iy;
      const double oneMinusA = 1.0 - a;
      const double oneMinusB = 1.0 - b;
      for (int c = 0; c < channels; c++) {
        // Each blend in double, its product with a or b in float.
        const float top =
            toFloat(second(ix, iy, c) * oneMinusA + static_cast<double>(second(ix + 1, iy, c) * a));
        const float bottom =
            toFloat(second(ix, iy + 1, c) * oneMinusA + static_cast<double>(second(ix + 1, iy + 1, c) * a));
        warped(x, y, c) = toFloat(top * oneMinusB + static_cast<double>(bottom * b));
      }
    }
}

NeighbourDifferences::NeighbourDifferences(const CTensor<float>& flow)
    : uUp(flow.xSize(), flow.ySize(), 0.0f),
      uRight(flow.xSize(), flow.ySize(), 0.0f),
      uDown(flow.xSize(), flow.ySize(), 0.0f),
      uLeft(flow.xSize(), flow.ySize(), 0.0f),
      vUp(flow.xSize(), flow.ySize(), 0.0f),
      vRight(flow.xSize(), flow.ySize(), 0.0f),
      vDown(flow.xSize(), flow.ySize(), 0.0f),
      vLeft(flow.xSize(), flow.ySize(), 0.0f) {
  const int w = flow.xSize(), h = flow.ySize();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float u = flow(x, y, 0), v = flow(x, y, 1);
      if (y > 0) {
        uUp(x, y) = flow(x, y - 1, 0) - u;
        vUp(x, y) = flow(x, y - 1, 1) - v;
      }
      if (x < w - 1) {
        uRight(x, y) = flow(x + 1, y, 0) - u;
        vRight(x, y) = flow(x + 1, y, 1) - v;
      }
      if (y < h - 1) {
        uDown(x, y) = flow(x, y + 1, 0) - u;
        vDown(x, y) = flow(x, y + 1, 1) - v;
      }
      if (x > 0) {
        uLeft(x, y) = flow(x - 1, y, 0) - u;
        vLeft(x, y) = flow(x - 1, y, 1) - v;
      }
    }
}

}  // namespace NSiblingFlow
