// Frames for the matching and pair-flow tests and the hogFlow benchmark:
// the pipeline's preparation of a frame, and a frame with its orientation
// histograms and their energy. Nothing of gtest, so that benchmarks can use
// it too.
#ifndef TESTS_FLOW_FLOWTESTSUPPORT_H
#define TESTS_FLOW_FLOWTESTSUPPORT_H

#include "flow/CMatching.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "numeric/NFilter.h"
#include "tests/HashNoise.h"

#include <algorithm>

// Smoothing 0.8 and clamping to 0..255, as the pipeline prepares every frame
// before its histograms are computed.
inline void prepareAsThePipeline(CTensor<float>& image) {
  NFilter::recursiveSmoothX(image, 0.8f);
  NFilter::recursiveSmoothY(image, 0.8f);
  for (int i = 0; i < image.size(); i++) image[i] = std::min(255.0f, std::max(0.0f, image[i]));
}

// The sum of the histogram bins at each pixel, bins in ascending order.
inline CMatrix<float> energyOf(const CTensor<float>& hog) {
  CMatrix<float> energy(hog.xSize(), hog.ySize(), 0.0f);
  const int plane = hog.xSize() * hog.ySize();
  for (int b = 0; b < hog.zSize(); b++)
    for (int i = 0; i < plane; i++) energy[i] += hog[b * plane + i];
  return energy;
}

// A frame as the matching takes it: the image, its histograms and their
// energy.
struct HogFrame {
  CTensor<float> image;
  CTensor<float> hog;
  CMatrix<float> energy;
};

inline HogFrame describe(const CTensor<float>& image) {
  HogFrame f{image, {}, {}};
  CMatching::computeHOG(f.image, f.hog);
  f.energy = energyOf(f.hog);
  return f;
}

#endif
