// Shared pieces of the sibling flow solvers; see SiblingFlow.h.
#include "flow/SiblingFlow.h"

#include "flow/FlowWarp.h"
#include "numeric/Errors.h"

namespace NSiblingFlow {

// Only xSize is tested: a tensor of xSize 0 is resized and zeroed whatever its other sizes, while
// a matching non-empty one is left untouched.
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

// Passes keep the order NVariationalPyramid::passes gives them; every pass numbered 0 or above is
// kept.
std::vector<NVariationalPyramid::Pass> levels(int width, int height, float eta) {
  std::vector<NVariationalPyramid::Pass> result;
  // The live solver's schedule, without its extra full-resolution passes.
  for (const NVariationalPyramid::Pass& p : NVariationalPyramid::passes(width, height, eta))
    if (p.pass >= 0) result.push_back(p);
  return result;
}

void warpBackward(const CTensor<float>& first, const CTensor<float>& second, const CTensor<float>& flow,
                  CTensor<float>& warped, CMatrix<float>& mask) {
  const int w = first.xSize(), h = first.ySize(), channels = first.zSize();
  // The plane size is a size_t, so w * h cannot overflow int; flow's v plane starts n floats after
  // its u plane, and channel c of warped starts at n * c.
  const size_t n = static_cast<size_t>(w) * h;
  warped.setSize(w, h, channels);
  float* out = warped.data();
  // Second, flow and mask are indexed with first's w x h, so they must have that size; mask is not
  // resized here and is written only for pixels that land outside.
  NFlowWarp::forEachPixel(
      w, h, flow.data(), flow.data() + n,
      [&](int i, const NFlowWarp::Landing& p) {
        // Every channel is sampled at the same landing position of pixel i.
        for (int c = 0; c < channels; c++) out[i + n * c] = NFlowWarp::bilinear(second.data() + n * c, w, p);
      },
      [&](int i) {
        mask.data()[i] = 0.0f;
        for (int c = 0; c < channels; c++) out[i + n * c] = first.data()[i + n * c];
      });
}

// Every matrix starts at 0, so a difference toward a missing neighbour stays 0; for example, at x
// = w - 1 uRight and vRight keep 0.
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
  // Each pixel reads only the entering flow and never a stored difference, so the visiting order
  // does not change the result.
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
