// Forward and backward flow of one frame pair: descriptor matches on a grid
// of strong corners seed the coarse-to-fine variational solver.
#include "flow/CMatching.h"

#include <cassert>
#include <memory>
#include <utility>
#include <vector>

#include "flow/COpticFlow.h"
#include "flow/DescriptorMatching.h"
#include "flow/FlowStages.h"
#include "flow/FramePairFlow.h"
#include "numeric/LargeBlocks.h"

namespace {

// Solver settings of one overload, in the solver's parameter order.
struct SolverSettings {
  float sigma, alpha, beta, gamma, epsilon, eta;
  int outerIterations, sorIterations;
  float omega, delta;
};

// The settings of the pipeline's overload.
const SolverSettings kPipelineSettings{0.0f, 100.0f, 400.0f, 5.0f, 0.0f, 0.95f, 3, 5, 1.85f, 1.0f};

// Mean of the W x H corner strengths: a float sum in buffer order.
float meanOf(const CMatrix<float>& map) {
  float sum = 0.0f;
  for (int i = 0; i < map.size(); i++) sum += map[i];
  return sum / static_cast<float>(map.size());
}

// The dense grid: every 4 px, 8 px inside the frame, where the corner
// strength reaches an eighth of its mean.
void denseGrid(const CMatrix<float>& cornerMap, float meanCorner, std::vector<CMatch>& grid) {
  grid.clear();
  const double threshold = 0.125 * static_cast<double>(meanCorner);
  for (int y = 8; y < cornerMap.ySize() - 8; y += 4)
    for (int x = 8; x < cornerMap.xSize() - 8; x += 4) {
      if (threshold > static_cast<double>(cornerMap(x, y))) continue;
      grid.push_back(CMatch{x, y, 0, 0, -1, false, 0.0f});
    }
}

// The matching term of the solver, one layer of W x H: displacement and
// reliability at the accepted grid points, weight 0 (and displacement 0)
// everywhere else.
void matchingTerm(const std::vector<CMatch>& grid, int width, int height, COpticFlow::Direction& direction) {
  for (std::vector<CMatrix<float>>* layers : {&direction.matchU, &direction.matchV, &direction.matchWeight}) {
    layers->clear();
    layers->emplace_back(width, height, 0.0f);
  }
  CMatrix<float>& matchU = direction.matchU[0];
  CMatrix<float>& matchV = direction.matchV[0];
  CMatrix<float>& matchWeight = direction.matchWeight[0];
  for (const CMatch& m : grid) {
    if (m.rejected) continue;
    matchU(m.x, m.y) = static_cast<float>(m.matchX - m.x);
    matchV(m.x, m.y) = static_cast<float>(m.matchY - m.y);
    matchWeight(m.x, m.y) = m.reliability;
  }
}

void pairFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
              const CTensor<float>& hog2, CMatrix<float>* forwardConfidence, CMatrix<float>* backwardConfidence,
              const CMatrix<float>& hogEnergy1, const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow,
              CTensor<float>& backwardFlow, const SolverSettings& s, const NFramePairFlow::Spent& spent1,
              const NFramePairFlow::Spent& spent2) {
  const int width = image1.xSize();
  const int height = image1.ySize();
  assert(image2.xSize() == width && image2.ySize() == height);
  assert(image1.zSize() >= 3 && image2.zSize() >= 3);
  assert((spent1.hog == nullptr || spent1.hog == &hog1) && (spent2.hog == nullptr || spent2.hog == &hog2));
  assert((spent1.hogEnergy == nullptr || spent1.hogEnergy == &hogEnergy1) &&
         (spent2.hogEnergy == nullptr || spent2.hogEnergy == &hogEnergy2));

  // The solver's matching term and flow of each direction.
  COpticFlow::Direction forward, backward;
  forward.confidence = forwardConfidence;
  forward.flow = &forwardFlow;
  backward.confidence = backwardConfidence;
  backward.flow = &backwardFlow;
  int dxMin, dyMin, dxMax, dyMax;  // displacement range of the motion search
  CMatrix<bool> motionMask;        // admissible displacements of that range

  using NFlowStages::Scope;
  {
    // The motion search and both dense matchings match the same two frames:
    // they are prepared once for all, and released before the solver runs,
    // as is everything else of the matching.
    std::unique_ptr<NDescriptorMatching::Frames> frames;
    CMatrix<float> cornerMap;  // W x H corner strength (rho 2.5) of the frame holding the grid
    std::vector<CMatch> grid;  // dense grid of the current direction

    // Forward.
    float meanCorner;
    {
      Scope stage(NFlowStages::Corners);
      CMatching::computeCorners(image1, cornerMap, 2.5f);
      meanCorner = meanOf(cornerMap);
    }
    {
      Scope stage(NFlowStages::MotionSearch);
      frames.reset(new NDescriptorMatching::Frames(image1, image2, hog1, hog2, hogEnergy1, hogEnergy2, spent1.hog,
                                                   spent2.hog));
      NDescriptorMatching::findMotions(*frames, cornerMap, meanCorner, dxMin, dyMin, dxMax, dyMax, motionMask);
    }
    {
      Scope stage(NFlowStages::Matching);
      denseGrid(cornerMap, meanCorner, grid);
      NDescriptorMatching::hogMatching(grid, *frames, dxMin, dyMin, dxMax, dyMax, motionMask);
      matchingTerm(grid, width, height, forward);
    }

    // Backward: the grid lies in the second frame; the forward range and
    // mask are point-reflected instead of searched again. The reflection of
    // the empty range is empty and its 0 x 0 mask stays so.
    {
      Scope stage(NFlowStages::Corners);
      CMatching::computeCorners(image2, cornerMap, 2.5f);
      meanCorner = meanOf(cornerMap);
    }
    Scope stage(NFlowStages::Matching);
    denseGrid(cornerMap, meanCorner, grid);
    CMatrix<bool> backwardMask(motionMask.xSize(), motionMask.ySize());  // motionMask point-reflected
    const int maskWidth = motionMask.xSize();
    const int maskHeight = motionMask.ySize();
    for (int b = 0; b < maskHeight; b++)
      for (int a = 0; a < maskWidth; a++) backwardMask(a, b) = motionMask(maskWidth - 1 - a, maskHeight - 1 - b);
    frames->reverse();
    NDescriptorMatching::hogMatching(grid, *frames, -dxMax, -dyMax, -dxMin, -dyMin, backwardMask);
    matchingTerm(grid, width, height, backward);
  }
  // The matching, the last reader of the energies, is done.
  for (CMatrix<float>* energy : {spent1.hogEnergy, spent2.hogEnergy})
    if (energy != nullptr) NLargeBlocks::giveBack(*energy);

  Scope stage(NFlowStages::Solver);
  COpticFlow::warpingGeometricBoth(image1, image2, std::move(forward), std::move(backward), s.sigma, s.alpha, s.beta,
                                   s.gamma, s.epsilon, s.eta, s.outerIterations, s.sorIterations, s.omega, s.delta);
}

}  // namespace

void CMatching::hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                        const CTensor<float>& hog2, CMatrix<float>* confidence, const CMatrix<float>& hogEnergy1,
                        const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow, CTensor<float>& backwardFlow) {
  pairFlow(image1, image2, hog1, hog2, confidence, confidence, hogEnergy1, hogEnergy2, forwardFlow, backwardFlow,
           kPipelineSettings, {}, {});
}

void CMatching::hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                        const CTensor<float>& hog2, CMatrix<float>* forwardConfidence,
                        CMatrix<float>* backwardConfidence, const CMatrix<float>& hogEnergy1,
                        const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow, CTensor<float>& backwardFlow) {
  const SolverSettings settings{0.0f, 140.0f, 400.0f, 5.0f, 0.001f, 0.95f, 10, 5, 1.95f, 1.0f};
  pairFlow(image1, image2, hog1, hog2, forwardConfidence, backwardConfidence, hogEnergy1, hogEnergy2, forwardFlow,
           backwardFlow, settings, {}, {});
}

void NFramePairFlow::hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                             const CTensor<float>& hog2, CMatrix<float>* confidence, const CMatrix<float>& hogEnergy1,
                             const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow,
                             CTensor<float>& backwardFlow, const Spent& spent1, const Spent& spent2) {
  pairFlow(image1, image2, hog1, hog2, confidence, confidence, hogEnergy1, hogEnergy2, forwardFlow, backwardFlow,
           kPipelineSettings, spent1, spent2);
}
