// Descriptor matching on frames prepared once, internal to flow/: the motion
// search matches the same two frames at every stage and the pair driver
// again densely, so the matching's copy of the histograms (pixel-major,
// with the norms of the half cells) is made once for all those calls
// instead of once per call. CMatching::hogMatching and findMotions prepare
// their frames themselves and call these.
#ifndef FLOW_DESCRIPTORMATCHING_H
#define FLOW_DESCRIPTORMATCHING_H

#include <memory>
#include <vector>

#include "flow/CMatch.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

namespace NDescriptorMatching {

// Two frames as the matching reads them, matched from the first into the
// second. Holds pointers to the images and energies (which must outlive it)
// and a copy of the histograms of each.
class Frames {
 public:
  // spent1 and spent2, where not null, are hog1 and hog2 themselves, of no
  // more use to the caller: each is emptied (its buffer given back to the
  // system) as soon as its copy is made, so that the histograms of a frame
  // and their copy are not held both for both frames.
  Frames(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
         const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1, const CMatrix<float>& hogEnergy2,
         CTensor<float>* spent1 = nullptr, CTensor<float>* spent2 = nullptr);
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  int width() const;
  int height() const;

  // From now on matched from the second frame into the first: the frames
  // the other way round, without preparing them again.
  void reverse();

  struct Views;  // the two frames' views, defined by the matching
  const Views& views() const { return *mViews; }

 private:
  std::unique_ptr<Views> mViews;
};

// CMatching::hogMatching from the first of `frames` into the second.
void hogMatching(std::vector<CMatch>& matches, const Frames& frames, int dxMin, int dyMin, int dxMax, int dyMax,
                 const CMatrix<bool>& motionMask);

// CMatching::findMotions from the first of `frames` into the second.
void findMotions(const Frames& frames, const CMatrix<float>& cornerMap, float meanCorner, int& dxMin, int& dyMin,
                 int& dxMax, int& dyMax, CMatrix<bool>& motionMask);

}  // namespace NDescriptorMatching

#endif
