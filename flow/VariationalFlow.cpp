// Coarse-to-fine variational flow: the smoothness weights, the level solver
// and the pyramid driver of COpticFlow.
//
// Every result is compared bit for bit, so the order of each float sum, the
// neighbour order of the sweeps and the steps done in double are kept as
// they are on purpose.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/FlowStages.h"
#include "flow/VariationalLevel.h"
#include "flow/VariationalPyramid.h"
#include "numeric/FloatSteps.h"
#include "numeric/Resample.h"

// The level solver once per instruction-set path.
#define NLANES_KERNELS "flow/VariationalLevel.inc"
#define NLANES_UNIT NVariationalLevel
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace {

using NFloatSteps::toFloat;
using NVariationalLevel::LevelBuffers;
using NVariationalLevel::LevelInput;
using NVariationalLevel::WorkBuffer;

// Buffers of the level solver, kept across the passes of one driver call and
// reserved for its largest level, w x h, so that a level does not allocate
// (and fault in) fresh memory. They hold the current path's sweep, with
// which the path's level solver solves every level of the call.
struct LevelWorkspace {
  LevelWorkspace(int w, int h) { pathKernels().reserve(buffers, w, h); }

  // flow: u, then v, of the level's size.
  void solve(const LevelInput& in, float* flow, const NVariationalLevel::LevelSettings& s) {
    pathKernels().solveLevel(in, flow, s, buffers);
  }

  LevelBuffers buffers;
};

// Plane z of a tensor as a matrix of its own.
CMatrix<float> planeOf(const CTensor<float>& tensor, int z) {
  CMatrix<float> plane(tensor.xSize(), tensor.ySize());
  tensor.getMatrix(plane, z);
  return plane;
}

// The channel planes of a W x H x Z tensor.
std::vector<const float*> planesOf(const CTensor<float>& tensor) {
  const size_t n = static_cast<size_t>(tensor.xSize()) * tensor.ySize();
  std::vector<const float*> planes;
  for (int k = 0; k < tensor.zSize(); k++) planes.push_back(tensor.data() + n * k);
  return planes;
}

}  // namespace

void NVariationalLevel::warpSecondImage(int w, int h, const std::vector<const float*>& first,
                                        const std::vector<const float*>& second, const float* flow, float* warped,
                                        float* mask) {
  NFlowStages::Scope stage(NFlowStages::Warp);
  const size_t n = static_cast<size_t>(w) * h;
  pathKernels().warpSecondImage(w, h, first, second, flow, flow + n, warped, mask);
}

void COpticFlow::diffusivity(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dx, CMatrix<float>& dy,
                             CMatrix<float>* confidence, float epsilon) {
  const int w = flow.xSize(), h = flow.ySize();
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> rows;
  pathKernels().smoothnessWeights(flow.data(), flow.data() + n, increment.data(), increment.data() + n, w, h, dx.data(),
                                  dy.data(), confidence != nullptr ? confidence->data() : nullptr, epsilon, rows);
}

void COpticFlow::nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                    CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                    CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                    float gamma, float epsilon, int outerIterations, int sorIterations, float omega,
                                    float delta) {
  const size_t n = static_cast<size_t>(image1.xSize()) * image1.ySize();
  LevelInput in;
  in.w = image1.xSize();
  in.h = image1.ySize();
  in.first = planesOf(image1);
  for (int k = 0; k < image1.zSize(); k++) in.second.push_back(image2.data() + n * k);
  in.mask = mask.data();
  for (int l = 0; l < matchWeight.zSize(); l++) {
    in.matchU.push_back(matchU.data() + n * l);
    in.matchV.push_back(matchV.data() + n * l);
    in.matchWeight.push_back(matchWeight.data() + n * l);
  }
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
  LevelWorkspace ws(in.w, in.h);
  ws.solve(in, flow.data(), {alpha, beta, gamma, epsilon, outerIterations, sorIterations, omega, delta});
}

namespace {

// The settings of a coarse-to-fine solve, in the drivers' parameter order.
struct PyramidSettings {
  float alpha, beta, gamma, epsilon, eta;
  int outerIterations, sorIterations;
  float omega, delta;
};

// The buffers of one coarse-to-fine call, each reserved once for the
// largest level it serves: growing with the levels, they would be mapped
// and faulted in anew on every pass.
struct PyramidBuffers {
  PyramidBuffers(int fullW, int fullH, int channels, int layers, bool confidence,
                 const std::vector<NVariationalPyramid::Pass>& passes)
      : solver(fullW, fullH) {
    const size_t fullN = static_cast<size_t>(fullW) * fullH;
    // The warped image's room also carries an enlarged flow on its way (see
    // flowToLevel), two planes.
    warped.reserve(fullN * static_cast<size_t>(std::max(channels, 2)));
    mask.reserve(fullN);
    size_t coarseN = 0;  // the largest level above full resolution
    for (const NVariationalPyramid::Pass& p : passes)
      if (p.pass > 0) coarseN = std::max(coarseN, static_cast<size_t>(p.width) * p.height);
    images.reserve(coarseN * 2 * channels);
    matches.reserve(coarseN * (3 * static_cast<size_t>(layers) + (confidence ? 1 : 0)));
  }

  // Before the full-resolution passes, which need the most memory, the
  // buffers only the coarser passes use go back to the system.
  void endCoarsePasses() {
    NLargeBlocks::giveBack(images);
    NLargeBlocks::giveBack(matches);
    reduction = NResample::Workspace();
  }

  LevelWorkspace solver;
  WorkBuffer<float> warped;  // second image warped onto the first, level size, the images' channels
  WorkBuffer<float> mask;    // 0 where the warped position left the image, level size
  // Passes above full resolution only:
  WorkBuffer<float> images;   // the pass's reduced images: the first's channels, then the second's
  WorkBuffer<float> matches;  // a direction's reduced matches: u, v, weight of each layer, then the confidence
  NResample::Workspace reduction;  // work buffers of the reductions
};

// One pass of one direction: from the images `first` and `second` at the
// pass's level (the full-resolution planes on the full-resolution passes)
// and the direction's matches and confidence at full resolution, its flow
// (flowW x flowH at the head of its full-size buffer) brought to the level
// and the level solved.
void solvePass(const NVariationalPyramid::Pass& p, int maxLevel, int fullW, int fullH,
               const std::vector<const float*>& first, const std::vector<const float*>& second,
               const COpticFlow::Direction& direction, int& flowW, int& flowH, const PyramidSettings& s,
               PyramidBuffers& buffers) {
  const int pass = p.pass;
  const int lev = p.level;
  const int curW = p.width, curH = p.height;
  const size_t n = static_cast<size_t>(curW) * curH;
  const int channels = static_cast<int>(first.size());
  const int layers = static_cast<int>(direction.matchWeight.size());
  CMatrix<float>* const confidence = direction.confidence;
  float* const flow = direction.flow->data();

  // The matches and confidence of the pass: above full resolution each
  // reduced straight from the full-resolution array (never from the level
  // before), which the reductions only read; at full resolution the arrays
  // themselves.
  LevelInput in;
  in.w = curW;
  in.h = curH;
  in.confidence = confidence != nullptr ? confidence->data() : nullptr;
  in.first = first;
  // The extra passes run without the matching term: no layers.
  for (int l = 0; l < layers && pass >= 0; l++) {
    in.matchU.push_back(direction.matchU[l].data());
    in.matchV.push_back(direction.matchV[l].data());
    in.matchWeight.push_back(direction.matchWeight[l].data());
  }
  if (pass > 0) {
    WorkBuffer<float>& planes = buffers.matches;
    planes.resize(n * (3 * static_cast<size_t>(layers) + (confidence != nullptr ? 1 : 0)));
    auto plane = [&](size_t k) { return planes.data() + n * k; };
    if (confidence != nullptr) {
      float* levelConfidence = plane(3 * static_cast<size_t>(layers));
      NResample::downsample(confidence->data(), fullW, fullH, levelConfidence, curW, curH, buffers.reduction);
      in.confidence = levelConfidence;
    }
    // A match weight is both averaged and its own averaging weight.
    const float scaleX = static_cast<float>(curW) / static_cast<float>(fullW);
    const float scaleY = static_cast<float>(curH) / static_cast<float>(fullH);
    for (int l = 0; l < layers; l++) {
      float* u = plane(3 * l);
      float* v = plane(3 * l + 1);
      float* weight = plane(3 * l + 2);
      const float* sources[] = {in.matchU[l], in.matchV[l], in.matchWeight[l]};
      float* const dests[] = {u, v, weight};
      NResample::downsample(sources, dests, 3, direction.matchWeight[l].data(), fullW, fullH, curW, curH,
                            buffers.reduction);
      for (size_t i = 0; i < n; i++) u[i] *= scaleX;
      for (size_t i = 0; i < n; i++) v[i] *= scaleY;
      in.matchU[l] = u;
      in.matchV[l] = v;
      in.matchWeight[l] = weight;
    }
  }

  // Reduced on the coarsest pass above full resolution, enlarged on the
  // later pyramid passes; the full-resolution coarsest pass and the extra
  // passes take it as it is. The warped image's room is free until the warp
  // below.
  if (pass > 0 || (pass == 0 && lev < maxLevel)) {
    buffers.warped.resize(std::max<size_t>(n * channels, 2 * n));
    NVariationalPyramid::flowToLevel(flow, flowW, flowH, p, lev == maxLevel, fullW, fullH, buffers.warped.data(),
                                     buffers.reduction);
  }

  buffers.mask.resize(n);
  in.mask = buffers.mask.data();
  if (pass == maxLevel) {
    // The flow is still 0: the second image serves as it is.
    std::fill(buffers.mask.begin(), buffers.mask.end(), 1.0f);
    in.second = second;
  } else {
    buffers.warped.resize(n * channels);
    for (int k = 0; k < channels; k++) in.second.push_back(buffers.warped.data() + n * k);
    NVariationalLevel::warpSecondImage(curW, curH, in.first, second, flow, buffers.warped.data(), buffers.mask.data());
  }

  // The extra full-resolution passes sweep twice as often.
  const int sorIterations =
      pass >= 0 ? s.sorIterations : (s.sorIterations > INT_MAX / 2 ? INT_MAX : 2 * s.sorIterations);
  const float gammaLevel = toFloat(static_cast<double>(s.gamma) * std::pow(static_cast<double>(s.eta), lev));
  buffers.solver.solve(in, flow,
                       {s.alpha, s.beta, gammaLevel, s.epsilon, s.outerIterations, sorIterations, s.omega, s.delta});
}

// The coarse-to-fine solve of warpingGeometric for direction 0, from image1
// to image2, and, when there are two, for direction 1 from image2 to image1
// (the images already pre-smoothed, with the same channels). The passes of
// the directions run in turn: each direction's arithmetic is that of its
// own solve, while the images are reduced once per pass for both and the
// solver's buffers serve both.
void coarseToFine(const CTensor<float>& image1, const CTensor<float>& image2,
                  const std::vector<COpticFlow::Direction>& directions, const PyramidSettings& s) {
  const int fullW = image1.xSize();
  const int fullH = image1.ySize();
  const int channels = image1.zSize();
  // The full-resolution channels, which the passes reduce one plane at a
  // time and the full-resolution passes solve on directly.
  const std::vector<const float*> full[2] = {planesOf(image1), planesOf(image2)};
  // Each flow has its full size from the start and holds its level,
  // flowW x flowH, at the head of its buffer.
  std::vector<int> flowW(directions.size(), fullW), flowH(directions.size(), fullH);
  int layers = 0;
  bool confidence = false;
  for (const COpticFlow::Direction& direction : directions) {
    direction.flow->setSize(fullW, fullH, 2);
    direction.flow->fill(0.0f);
    layers = std::max(layers, static_cast<int>(direction.matchWeight.size()));
    confidence = confidence || direction.confidence != nullptr;
  }

  const int maxLevel = NVariationalPyramid::maxLevel(fullW, fullH, s.eta);
  const std::vector<NVariationalPyramid::Pass> passes = NVariationalPyramid::passes(fullW, fullH, s.eta);
  PyramidBuffers buffers(fullW, fullH, channels, layers, confidence, passes);
  bool coarse = true;
  for (const NVariationalPyramid::Pass& p : passes) {
    // The images of the pass, reduced like the matches in solvePass.
    std::vector<const float*> level[2];
    if (p.pass > 0) {
      const size_t n = static_cast<size_t>(p.width) * p.height;
      buffers.images.resize(n * 2 * channels);
      for (int i = 0; i < 2; i++)
        for (int k = 0; k < channels; k++) {
          float* plane = buffers.images.data() + n * (static_cast<size_t>(i) * channels + k);
          NResample::downsample(full[i][k], fullW, fullH, plane, p.width, p.height, buffers.reduction);
          level[i].push_back(plane);
        }
    } else if (coarse) {
      coarse = false;
      buffers.endCoarsePasses();
    }
    const std::vector<const float*>& images1 = p.pass > 0 ? level[0] : full[0];
    const std::vector<const float*>& images2 = p.pass > 0 ? level[1] : full[1];
    for (size_t d = 0; d < directions.size(); d++)
      solvePass(p, maxLevel, fullW, fullH, d == 0 ? images1 : images2, d == 0 ? images2 : images1, directions[d],
                flowW[d], flowH[d], s, buffers);
  }
  // Every direction's flow has come to full size, unless no pass ran.
  for (size_t d = 0; d < directions.size(); d++) assert(passes.empty() || (flowW[d] == fullW && flowH[d] == fullH));
}

}  // namespace

void COpticFlow::warpingGeometric(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow,
                                  CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                  CMatrix<float>* confidence, float sigma, float alpha, float beta, float gamma,
                                  float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                  float delta) {
  NVariationalPyramid::presmooth(image1, sigma);
  NVariationalPyramid::presmooth(image2, sigma);
  std::vector<Direction> directions(1);
  Direction& d = directions[0];
  for (int l = 0; l < matchWeight.zSize(); l++) {
    d.matchU.push_back(planeOf(matchU, l));
    d.matchV.push_back(planeOf(matchV, l));
    d.matchWeight.push_back(planeOf(matchWeight, l));
  }
  d.confidence = confidence;
  d.flow = &flow;
  coarseToFine(image1, image2, directions,
               {alpha, beta, gamma, epsilon, eta, outerIterations, sorIterations, omega, delta});
}

void COpticFlow::warpingGeometricBoth(const CTensor<float>& image1, const CTensor<float>& image2, Direction forward,
                                      Direction backward, float sigma, float alpha, float beta, float gamma,
                                      float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                      float delta) {
  assert(image2.zSize() == image1.zSize());
  std::vector<Direction> directions;
  directions.push_back(std::move(forward));
  directions.push_back(std::move(backward));
  const PyramidSettings settings{alpha, beta, gamma, epsilon, eta, outerIterations, sorIterations, omega, delta};
  // The images are copied only to be pre-smoothed.
  if (!(sigma > 0.0f)) {
    coarseToFine(image1, image2, directions, settings);
    return;
  }
  CTensor<float> smoothed1 = image1, smoothed2 = image2;
  NVariationalPyramid::presmooth(smoothed1, sigma);
  NVariationalPyramid::presmooth(smoothed2, sigma);
  coarseToFine(smoothed1, smoothed2, directions, settings);
}
