// Large-displacement matching: per-pixel orientation histograms, corner
// strength, descriptor matching and the frame-pair flow driver.
// CMatching only qualifies static operations; it is never instantiated.
// Each operation group lives in its own source file.
#ifndef FLOW_CMATCHING_H
#define FLOW_CMATCHING_H

#include "clustering/CGraph.h"
#include "flow/CMatch.h"
#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"

#include <vector>

class CMatching {
public:
  CMatching() = delete;

  // Replaces hog by the W x H x 15 histograms of oriented gradients of image
  // (W x H x K, channels summed), smoothed across bins and by a 7 x 7 box.
  static void computeHOG(const CTensor<float>& image, CTensor<float>& hog);

  // Replaces cornerMap by the W x H smaller eigenvalue of the colour
  // structure tensor of image, its entries smoothed with sigma rho.
  static void computeCorners(const CTensor<float>& image, CMatrix<float>& cornerMap, float rho);

  // Matches every record of `matches` that is not yet rejected, in vector
  // order, from image1/hog1 into image2/hog2 (3 x 3 cells of 15 bins, 4 px
  // apart) among the displacements of [dxMin, dxMax] x [dyMin, dyMax] that
  // motionMask ((dxMax - dxMin + 1) x (dyMax - dyMin + 1)) admits, with a
  // forward-backward check. An accepted record gets matchX, matchY and
  // reliability, any other is marked rejected. A range with a minimum above
  // its maximum is empty: it rejects every record and its mask is not read.
  // Records must lie 4 px inside the frame; both frames have one size and
  // at least three colour planes.
  static void hogMatching(std::vector<CMatch>& matches, const CTensor<float>& image1, const CTensor<float>& image2,
                          const CTensor<float>& hog1, const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1,
                          const CMatrix<float>& hogEnergy2, int dxMin, int dyMin, int dxMax, int dyMax,
                          const CMatrix<bool>& motionMask);

  // Coarse-to-fine search for the displacements worth matching from image1
  // to image2: grids of strong corners (cornerMap of image1, rho 2.5, and its
  // mean) are matched at spacings down to 8 px, each stage narrowing the
  // range and mask to the accepted displacements widened by half its
  // spacing. A stage without an accepted match leaves the empty range
  // (minima above maxima) with a 0 x 0 mask.
  static void findMotions(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                          const CTensor<float>& hog2, const CMatrix<float>& hogEnergy1,
                          const CMatrix<float>& hogEnergy2, const CMatrix<float>& cornerMap, float meanCorner,
                          int& dxMin, int& dyMin, int& dxMax, int& dyMax, CMatrix<bool>& motionMask);

  // Groups the accepted records into motion clusters (the `cluster` field)
  // by repeated principal eigenvectors of a graph between the bins of their
  // displacement histogram. Records must enter with cluster -1.
  static void fastOneFrameClustering(std::vector<CMatch>& matches);

  // Forward (image1 to image2) and backward flow of a frame pair, W x H x 2
  // each: descriptor matches on a 4 px grid of strong corners, within the
  // range of the motion search (reflected for the backward direction), seed
  // the variational solver. confidence goes unchanged to the solver.
  static void hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                      const CTensor<float>& hog2, CMatrix<float>* confidence, const CMatrix<float>& hogEnergy1,
                      const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow, CTensor<float>& backwardFlow);
  // The same with a confidence per direction and other solver settings.
  static void hogFlow(const CTensor<float>& image1, const CTensor<float>& image2, const CTensor<float>& hog1,
                      const CTensor<float>& hog2, CMatrix<float>* forwardConfidence,
                      CMatrix<float>* backwardConfidence, const CMatrix<float>& hogEnergy1,
                      const CMatrix<float>& hogEnergy2, CTensor<float>& forwardFlow, CTensor<float>& backwardFlow);
};

// Displacement histogram of the records listed in `indices` (bins: one list
// of record indices per displacement cell, replaced), its non-empty cells in
// raster order (nodes, cleared first) and a graph between them whose edges
// are appended to `graph`. False when there is nothing to build.
bool buildGraph(std::vector<CMatch>& matches, std::vector<int>& indices, CMatrix<std::vector<unsigned int>>& bins,
                std::vector<int>& nodes, std::vector<std::vector<CEdge>>& graph);

#endif
