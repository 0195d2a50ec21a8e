// Large-displacement matching: per-pixel orientation histograms, corner
// strength, descriptor matching and the frame-pair flow driver.
// CMatching only qualifies static operations; it is never instantiated.
// Each operation group lives in its own source file.
#ifndef FLOW_CMATCHING_H
#define FLOW_CMATCHING_H

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

class CMatching {
public:
  CMatching() = delete;

  // Replaces hog by the W x H x 15 histograms of oriented gradients of image
  // (W x H x K, channels summed), smoothed across bins and by a 7 x 7 box.
  static void computeHOG(const CTensor<float>& image, CTensor<float>& hog);

  // Replaces cornerMap by the W x H smaller eigenvalue of the colour
  // structure tensor of image, its entries smoothed with sigma rho.
  static void computeCorners(const CTensor<float>& image, CMatrix<float>& cornerMap, float rho);
};

#endif
