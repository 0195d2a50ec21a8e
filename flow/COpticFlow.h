// Dense optical flow: the variational solvers and the ".flo" flow files.
// COpticFlow only qualifies static operations; it is never instantiated.
// Each operation group lives in its own source file (FlowFile.cpp, ...).
#ifndef FLOW_COPTICFLOW_H
#define FLOW_COPTICFLOW_H

#include "numeric/CTensor.h"

#include <string>
#include <vector>

class CFolder;

class COpticFlow {
public:
  COpticFlow() = delete;

  // The bytes of the Middlebury ".flo" file of flow (u in channel 0, v in
  // channel 1, zSize >= 2).
  static std::string middleburyBytes(const CTensor<float>& flow);

  // Writes flow (zSize >= 2) as a ".flo" file. The data go to a temporary
  // file (CAtomicFile) that is renamed over path, or over the target of a
  // symbolic link at path that is the user's own or its folder owner's,
  // only once every write and the close succeeded.
  // False on failure, after a message on standard error; the file is then
  // as it was and no temporary is left.
  static bool writeMiddlebury(const CTensor<float>& flow, const char* path);

  // Reads a ".flo" file into flow (W x H x 2). Returns false, leaving flow
  // untouched, when the file cannot be opened, is not a regular file or is
  // not a complete, well formed flow file; verbose reports a file that
  // cannot be opened on standard output. The file is opened without waiting
  // and read no further than the length its header announces.
  static bool readMiddlebury(const char* path, CTensor<float>& flow, bool verbose);
  // The same, also giving the file's bytes (those decoded into flow) or, on
  // failure, why: "it is missing", "it is not a regular file", "it cannot be
  // read: <reason>" or "it is not a complete Middlebury flow file".
  static bool readMiddlebury(const char* path, CTensor<float>& flow, std::string& bytes, std::string& why);
  // The same for a flow of width x height only: a file whose header
  // announces another size is refused on its header, unread beyond it, why
  // "its flow is <w> x <h> pixels, the frames are <width> x <height>".
  static bool readMiddlebury(const char* path, int width, int height, CTensor<float>& flow, std::string& bytes,
                             std::string& why);
  // The same for the file name in folder (numeric/FileRule.h).
  static bool readMiddlebury(const CFolder& folder, const std::string& name, int width, int height,
                             CTensor<float>& flow, std::string& bytes, std::string& why);

  // Coarse-to-fine variational flow from image1 to image2 (same W x H,
  // image2 with at least image1's channels) guided by descriptor matches
  // (W x H x P: displacement matchU/matchV, weight matchWeight, 0 = none).
  // flow becomes W x H x 2 (u, v in pixels). The images are taken by value
  // because the optional pre-smoothing (sigma > 0) works on the copies.
  static void warpingGeometric(CTensor<float> image1, CTensor<float> image2, CTensor<float>& flow,
                               CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                               CMatrix<float>* confidence, float sigma, float alpha, float beta, float gamma,
                               float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                               float delta);

  // One direction of warpingGeometricBoth: the matches that guide it, one
  // W x H matrix per layer (the planes of warpingGeometric's matchU, matchV
  // and matchWeight), its optional confidence and the flow it gives.
  struct Direction {
    std::vector<CMatrix<float>> matchU, matchV, matchWeight;
    CMatrix<float>* confidence = nullptr;
    CTensor<float>* flow = nullptr;
  };

  // warpingGeometric from image1 to image2 into forward.flow and from
  // image2 to image1 into backward.flow (images of the same W x H x Z),
  // each flow with the bits of its own call. The passes of the two run in
  // turn, so that each level's reductions of the images are made once.
  static void warpingGeometricBoth(const CTensor<float>& image1, const CTensor<float>& image2, Direction forward,
                                   Direction backward, float sigma, float alpha, float beta, float gamma,
                                   float epsilon, float eta, int outerIterations, int sorIterations, float omega,
                                   float delta);

  // Smoothness weights of the links to the right (dx) and downward (dy)
  // neighbour from the flow plus increment; dx, dy must already be W x H.
  static void diffusivity(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dx, CMatrix<float>& dy,
                          CMatrix<float>* confidence, float epsilon);

  // Solves one pyramid level (image2 already warped onto image1) by lagged
  // fixed-point iterations with in-place SOR sweeps and adds the increment
  // to flow; every other array is only read.
  static void nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                 CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                 CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                 float gamma, float epsilon, int outerIterations, int sorIterations, float omega,
                                 float delta);

  // Inspection of flow fields (FlowColorCoding.cpp); no run path calls them.
  //
  // The hue-wheel colour (0..255 per channel) of the vector (x, y): right
  // red, down (64, 64, 255), left green, up yellow; saturation grows with
  // the length up to full colour at length 1. A vector whose direction is
  // not a number (a NaN component, or both components infinite) is black.
  static void cartesianToRGB(float x, float y, float& R, float& G, float& B);

  // image := W x H x 3, the colour of every flow vector scaled by
  // 1 / (2 sqrt(2) maxFlow); maxFlow must be positive. Throws
  // ETensorIncompatibleSize for a flow of fewer than two planes.
  static void flowToImage(CTensor<float>& flow, CTensor<float>& image, float maxFlow);

  // result := image (W x H x Z) warped backwards along flow (W x H x 2),
  // bilinear; outside := W x H, true where the moved position left the
  // image, and result is 0 there. Throws ETensorIncompatibleSize when the
  // flow is not of the image's W x H or has fewer than two planes.
  static void warp(const CTensor<float>& image, CTensor<float>& result, CMatrix<bool>& outside,
                   CTensor<float>& flow);

  // Mean angular error in degrees of flow against groundTruth over the
  // pixels whose ground truth is known (both components at most 1e9 in
  // magnitude); NaN when there is none. Throws ETensorIncompatibleSize
  // unless both are W x H with at least two planes.
  static float angularError(CTensor<float>& flow, CTensor<float>& groundTruth);

  // Sibling solvers beside warpingGeometric (QuadraticFlow.cpp,
  // RobustFlow.cpp, AnisotropicFlow.cpp); no run path calls them. Images
  // are W x H x Z (image2 with at least Z channels, W and H at least 3),
  // flows W x H x 2. The drivers work on the caller's images (sigma > 0
  // replaces them by their pre-smoothed versions) and take flow in as the
  // starting estimate: an empty flow becomes zeros, one of another size
  // than W x H x 2 throws ETensorIncompatibleSize before anything changes.

  // One level of the quadratic solver (image2 already warped onto image1,
  // mask the data weight): a single linear solve by sorIterations in-place
  // SOR sweeps, whose increment is added to flow.
  static void linearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                              CTensor<float>& flow, float alpha, float gamma, int sorIterations, float omega);
  // Coarse-to-fine quadratic flow, levels maxLevel ... 0; the images and
  // the data weight of every level are reduced weighted by the confidence
  // (W x H, only read).
  static void warpingLinear(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& confidence,
                            CTensor<float>& flow, float sigma, float alpha, float gamma, float eta, int sorIterations,
                            float omega);
  // The same with the plain reduction and a data weight of 1.
  static void warpingLinear(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                            float alpha, float gamma, float eta, int sorIterations, float omega);

  // The level of nonlinearIteration above without the matching term and
  // with brightness weight 1.
  static void nonlinearIteration(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                 CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float gamma,
                                 float epsilon, int outerIterations, int sorIterations, float omega);
  // Coarse-to-fine robust flow without matches, levels maxLevel ... 0; the
  // gradient weight on level L is gamma * eta^(L/2). confidence (W x H or
  // null) is only read.
  static void warpingNonlinear(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow,
                               CMatrix<float>* confidence, float sigma, float alpha, float gamma, float epsilon,
                               float eta, int outerIterations, int sorIterations, float omega);

  // One robust level with the data and matching terms of nonlinearIteration
  // (brightness weight 1) and smoothness steered by the image: robust along
  // the dominant image direction, quadratic across it. confidence and
  // epsilon are accepted and not read.
  static void nonlinearAnisotropic(CTensor<float>& image1, CTensor<float>& image2, CMatrix<float>& mask,
                                   CTensor<float>& matchU, CTensor<float>& matchV, CTensor<float>& matchWeight,
                                   CTensor<float>& flow, CMatrix<float>* confidence, float alpha, float beta,
                                   float gamma, float epsilon, int outerIterations, int sorIterations, float omega);
  // a, b, c (already W x H) := the entries xx, xy (= yx) and yy of
  // g e1 e1^T + e2 e2^T, with e1 = (dirX, dirY) and g the robust weight of
  // the derivative of flow + increment along e1.
  static void diffusionTensor(CTensor<float>& flow, CTensor<float>& increment, CMatrix<float>& dirX,
                              CMatrix<float>& dirY, CMatrix<float>& a, CMatrix<float>& b, CMatrix<float>& c);

  // Single-scale quadratic flow: brightness constancy linearised at zero
  // displacement, sorIterations SOR sweeps on flow itself.
  static void hornSchunck(CTensor<float>& image1, CTensor<float>& image2, CTensor<float>& flow, float sigma,
                          float alpha, int sorIterations, float omega);
};

#endif
