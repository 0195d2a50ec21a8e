// The frame-pair flow of CMatching::hogFlow for a caller that has no more
// use for some of the frames' histograms after the pair: the pipeline,
// which drops a frame's histograms once its last pair is matched.
#ifndef FLOW_FRAMEPAIRFLOW_H
#define FLOW_FRAMEPAIRFLOW_H

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

namespace NFramePairFlow {

// The histograms and energy of a frame that the caller gives up to the pair:
// emptied (their buffers given back to the system) as soon as the matching
// no longer reads them, so that the matching's copy of them and the solver
// that follows run without them. Null: the caller keeps them.
struct Spent {
  CTensor<float>* hog = nullptr;
  CMatrix<float>* hogEnergy = nullptr;
};

// CMatching::hogFlow, the pipeline's overload, with the same results. The
// histograms and energies of a frame that is `spent` must be that frame's
// hog and hogEnergy themselves.
void hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
             const CTensor<float>& hog2, CMatrix<float>* confidence, const CMatrix<float>& hogEnergy1,
             const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow, CTensor<float>& backwardFlow,
             const Spent& spent1, const Spent& spent2);

}  // namespace NFramePairFlow

#endif
