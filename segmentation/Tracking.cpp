#include "segmentation/Tracking.h"

#include "flow/CMatching.h"
#include "flow/COpticFlow.h"
#include "flow/FramePairFlow.h"
#include "numeric/CAtomicFile.h"
#include "numeric/CFilter.h"
#include "numeric/CMatrix.h"
#include "numeric/NFilter.h"
#include "segmentation/DistanceTransform.h"
#include "segmentation/FlowRecord.h"
#include "segmentation/Globals.h"
#include "segmentation/LocalFlowVariation.h"
#include "segmentation/StartUp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A frame with what every pair needs of it; moves from the next frame's
// role to the current frame's without a copy.
struct PreparedFrame {
  CTensor<float>* image = nullptr;        // W x H x 3, RGB 0..255, smoothed and clamped
  std::unique_ptr<CTensor<float>> owned;  // holds image for every frame but the caller's first
  // Only the flow computation reads the histograms: a pair whose flow files
  // are read leaves them unmade.
  bool hasHistograms = false;
  CTensor<float> hog;                     // W x H x 15 orientation histograms
  CMatrix<float> hogEnergy;               // W x H, the sum of the 15 bins
  // The frame file's digest for the flow records, of the bytes the image
  // was decoded from.
  CFileDigest digest;
};

// What a run has to say about its stored flow as a whole.
struct FlowStoreState {
  bool allStored = true;      // every computed pair's record and flow files were written
  bool lockReported = false;  // the status log has said that the folder cannot be locked
};

// Smoothing and clamping.
void prepareFrame(PreparedFrame& frame) {
  CTensor<float>& image = *frame.image;
  NFilter::recursiveSmoothX(image, 0.8f);
  NFilter::recursiveSmoothY(image, 0.8f);
  for (int i = 0; i < image.size(); i++) {
    if (image[i] > 255.0f)
      image[i] = 255.0f;
    else if (image[i] < 0.0f)
      image[i] = 0.0f;
  }
}

// The histograms and their energy, made once per frame.
void prepareHistograms(PreparedFrame& frame) {
  if (frame.hasHistograms) return;
  frame.hasHistograms = true;
  const CTensor<float>& image = *frame.image;
  CMatching::computeHOG(image, frame.hog);
  frame.hogEnergy.setSize(image.xSize(), image.ySize());
  frame.hogEnergy.fill(0.0f);
  const int plane = image.xSize() * image.ySize();
  for (int b = 0; b < frame.hog.zSize(); b++)
    for (int i = 0; i < plane; i++) frame.hogEnergy[i] += frame.hog[b * plane + i];
}

// Why the stored flow file at path cannot be used, or "" when flow holds
// it: a complete flow file, read whole (its bytes in bytes), of the frames'
// size. A file of another size is refused on its header, before its body
// is read.
std::string readFlow(const std::string& name, CTensor<float>& flow, std::string& bytes) {
  std::string why;
  if (!COpticFlow::readMiddlebury(mResultFolder, name, mXSize, mYSize, flow, bytes, why)) return why;
  return "";
}

bool exists(const std::string& name) {
  struct stat info;
  return fstatat(mResultFolder.fd(), mResultFolder.at(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The files of one frame pair's flow in mResultFolder, numbered by the
// list index of the pair's first frame.
struct FlowPairFiles {
  explicit FlowPairFiles(int index)
      : forwardName(formatText("ForwardFlow%03d.flo", index)),
        backwardName(formatText("BackwardFlow%03d.flo", index)),
        recordName(flowRecordName(index)) {}
  std::string forwardName, backwardName, recordName;  // in the folder
};

// The lock on the folder's flow files; the first that cannot be had in a
// run gets a line in the status log.
void noteLock(const CFlowFilesLock& hold, FlowStoreState& state) {
  if (hold.held() || state.lockReported) return;
  state.lockReported = true;
  mStatus << "No lock on " << CFlowFilesLock::kFileName << ": " << hold.failure().text()
          << "; runs that share this folder at the same time are not kept from each other's flow files" << std::endl;
}

// Reads the pair's stored flow when both files can be read and the record
// beside them, if there is one, matches them and the frames; the status log
// says when the files are taken without a record, or why they are not
// taken.
bool readStoredFlow(const FlowPairFiles& files, const PreparedFrame& current, const PreparedFrame& next,
                    CTensor<float>& forwardFlow, CTensor<float>& backwardFlow, FlowStoreState& state) {
  CFlowFilesLock hold(mResultFolder, CFlowFilesLock::kShared);
  noteLock(hold, state);
  // The bytes that were read are the ones the record must describe.
  std::string forwardBytes, backwardBytes;
  const std::string* unusable = &files.forwardName;
  std::string why = readFlow(files.forwardName, forwardFlow, forwardBytes);
  if (why.empty()) {
    unusable = &files.backwardName;
    why = readFlow(files.backwardName, backwardFlow, backwardBytes);
  }
  if (!why.empty()) {
    // Where nothing of the pair is stored, its flow is simply computed for
    // the first time.
    if (exists(files.forwardName) || exists(files.backwardName) || exists(files.recordName))
      mStatus << "Flow file " << *unusable << " cannot be used: " << why << std::endl;
    return false;
  }
  if (!exists(files.recordName)) {
    mStatus << "Flow files " << files.forwardName << " and " << files.backwardName << " taken without a record"
            << std::endl;
    return true;
  }
  CFlowRecord stored;
  std::string mismatch;
  if (readFlowRecord(mResultFolder, files.recordName, stored, mismatch)) {
    const CFlowRecord actual = {current.digest, next.digest, digestOfBytes(files.forwardName, forwardBytes),
                                digestOfBytes(files.backwardName, backwardBytes)};
    mismatch = flowRecordMismatch(stored, actual);
  }
  if (mismatch.empty()) return true;
  mStatus << "Flow record " << files.recordName << " does not match: " << mismatch << std::endl;
  return false;
}

// Writes one of the pair's flow files whole; false, after a message on
// stderr, when it cannot be written.
bool writeFlowFile(const std::string& name, const std::string& bytes) {
  const CFileResult<void> written = writeFileAtomically(mResultFolder, name, bytes);
  if (written) return true;
  std::cerr << "Could not write the flow file " << mResultFolder.shown(name) << ": " << written.fault().text()
            << std::endl;
  return false;
}

// Writes the pair's record and then its two flow files, all while no other
// run reads them. The record goes first and describes the flow files about
// to be written, so that a run stopped on the way leaves a record beside
// flow files it does not describe (the old ones, or none), which the next
// run computes again: never new flow files without their record, which
// would be taken as flow files of another tool. For the same reason the
// flow files are not written when the record cannot be. False when any of
// the three could not be written.
bool storeFlow(const FlowPairFiles& files, const PreparedFrame& current, const PreparedFrame& next,
               const CTensor<float>& forwardFlow, const CTensor<float>& backwardFlow, FlowStoreState& state) {
  const std::string forwardBytes = COpticFlow::middleburyBytes(forwardFlow);
  const std::string backwardBytes = COpticFlow::middleburyBytes(backwardFlow);
  const CFlowRecord record = {current.digest, next.digest, digestOfBytes(files.forwardName, forwardBytes),
                              digestOfBytes(files.backwardName, backwardBytes)};
  CFlowFilesLock hold(mResultFolder, CFlowFilesLock::kExclusive);
  noteLock(hold, state);
  const CFileResult<void> recordWritten = writeFileAtomically(mResultFolder, files.recordName, flowRecordText(record));
  if (!recordWritten) {
    std::cerr << "Could not write the flow record " << mResultFolder.shown(files.recordName) << ": "
              << recordWritten.fault().text() << "; "
              << files.forwardName << " and " << files.backwardName << " are not written either" << std::endl;
    return false;
  }
  const bool forwardWritten = writeFlowFile(files.forwardName, forwardBytes);
  return writeFlowFile(files.backwardName, backwardBytes) && forwardWritten;
}

// What a frame whose last pair this is gives up to the pair's flow: its
// histograms, which no later pair reads.
NFramePairFlow::Spent spendHistograms(PreparedFrame& frame, bool lastPair) {
  if (!lastPair) return {};
  frame.hasHistograms = false;
  return {&frame.hog, &frame.hogEnergy};
}

// The forward and backward flow of pair k (frames `current` and `next`):
// the stored flow when it can be taken, or else both computed and stored,
// so that the next run reads them.
void obtainFlow(int k, PreparedFrame& current, PreparedFrame& next, CTensor<float>& forwardFlow,
                CTensor<float>& backwardFlow, FlowStoreState& state) {
  const FlowPairFiles files(mStartFrame + k);
  if (readStoredFlow(files, current, next, forwardFlow, backwardFlow, state)) return;
  mStatus << "Compute optical flow. Frame" << k << std::endl;
  prepareHistograms(current);
  prepareHistograms(next);
  // The current frame's last pair is this one; the next frame's too when
  // no pair follows.
  NFramePairFlow::hogFlow(*current.image, *next.image, current.hog, next.hog, nullptr, current.hogEnergy,
                          next.hogEnergy, forwardFlow, backwardFlow, spendHistograms(current, true),
                          spendHistograms(next, k + 2 >= mSequenceLength));
  if (!storeFlow(files, current, next, forwardFlow, backwardFlow, state)) state.allStored = false;
}

// d: distance to the nearest border; e = exp(-0.1 d) in double, rounded to
// float. Seeding and the structure stop test share it.
float borderWeight(int x, int y) {
  const int d = std::min(std::min(x, y), std::min(mYSize - y, mXSize - x));
  return static_cast<float>(std::exp(-0.1 * d));
}

// Sampling level of a grid point: the lowest set bit of (x - 4) | (y - 4),
// 32 when none of the five low bits is set.
int samplingLevel(int x, int y) {
  const int b = (x - 4) | (y - 4);
  for (int level = 1; level < 32; level *= 2)
    if (b & level) return level;
  return 32;
}

// lroundf as an index of a line of n pixels, or -1 when it falls outside.
// The comparisons come first so that NaN and huge values never reach the
// conversion: lroundf(p) lies in [0, n) exactly when -0.5 < p < n - 0.5.
int roundedIndex(float p, int n) {
  if (!(p > -0.5f && p < static_cast<float>(n) - 0.5f)) return -1;
  return static_cast<int>(lroundf(p));
}

// The stop tests of every pixel of the pair: 1 where a trajectory must stop.
void computeStopMask(const CTensor<float>& forwardFlow, const CTensor<float>& backwardFlow,
                     const CMatrix<float>& cornerMap, float meanCorner, CMatrix<float>& stopMask) {
  const int width = mXSize;
  const int height = mYSize;
  stopMask.setSize(width, height);
  stopMask.fill(0.0f);
  // Flow derivatives along x and y (central differences), W x H x 2.
  CDerivative<float> derivative(3);
  CTensor<float> flowDx(width, height, 2);
  CTensor<float> flowDy(width, height, 2);
  NFilter::filter(forwardFlow, flowDx, derivative, 1, 1);
  NFilter::filter(forwardFlow, flowDy, 1, derivative, 1);
  // Flow gradient energy, W x H; the order of the sum is part of the result.
  CMatrix<float> gradientEnergy(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const float dxu = flowDx(x, y, 0), dxv = flowDx(x, y, 1);
      const float dyu = flowDy(x, y, 0), dyv = flowDy(x, y, 1);
      gradientEnergy(x, y) = ((dxu * dxu + dxv * dxv) + dyu * dyu) + dyv * dyv;
    }
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const float u = forwardFlow(x, y, 0);
      const float v = forwardFlow(x, y, 1);
      // The flow leaves the frame: ix, the truncation of xb, has ix < 0 or
      // ix + 1 >= W. The float comparisons first keep NaN and huge targets
      // from the conversion (and count them as outside); the integer tests
      // then decide, since a target in (-1, 0) truncates to 0, which has no
      // successor in a frame one pixel wide.
      const float xb = static_cast<float>(x) + u;
      const float yb = static_cast<float>(y) + v;
      if (!(xb > -1.0f && xb < static_cast<float>(width) && yb > -1.0f && yb < static_cast<float>(height))) {
        stopMask(x, y) = 1.0f;
        continue;
      }
      // Truncation toward zero: a target in (-1, 0) reads pixel 0 with a
      // negative weight fraction.
      const int ix = static_cast<int>(xb);
      const int iy = static_cast<int>(yb);
      if (ix < 0 || ix + 1 >= width || iy < 0 || iy + 1 >= height) {
        stopMask(x, y) = 1.0f;
        continue;
      }
      const float fx = xb - static_cast<float>(ix);
      const float fy = yb - static_cast<float>(iy);
      const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
      const float w01 = (1.0f - fx) * fy, w11 = fx * fy;
      const float ub = w00 * backwardFlow(ix, iy, 0) + w10 * backwardFlow(ix + 1, iy, 0) +
                       w01 * backwardFlow(ix, iy + 1, 0) + w11 * backwardFlow(ix + 1, iy + 1, 0);
      const float vb = w00 * backwardFlow(ix, iy, 1) + w10 * backwardFlow(ix + 1, iy, 1) +
                       w01 * backwardFlow(ix, iy + 1, 1) + w11 * backwardFlow(ix + 1, iy + 1, 1);
      const float ex = (xb + ub) - static_cast<float>(x);
      const float ey = (yb + vb) - static_cast<float>(y);
      const float mismatch = ex * ex + ey * ey;
      const float lengths = u * u + v * v + ub * ub + vb * vb;
      if (static_cast<double>(mismatch) >= 0.01 * static_cast<double>(lengths) + 0.25) {
        stopMask(x, y) = 1.0f;
        continue;
      }
      // Motion boundary. 0.005 is a float constant widened: the threshold is
      // 0.004999999888241291, not 0.005.
      if (static_cast<double>(gradientEnergy(x, y)) >
          0.01 * static_cast<double>(u * u + v * v) + static_cast<double>(0.005f)) {
        stopMask(x, y) = 1.0f;
        continue;
      }
      // Weak structure: a quarter of the seeding thresholds, in float.
      const float e = borderWeight(x, y);
      const float corner = cornerMap(x, y);
      if (corner < meanCorner * 0.25f * (0.1f + e) || corner < (e + 1.0f) * 0.25f) stopMask(x, y) = 1.0f;
    }
}

}  // namespace

bool trackPoints(CTensor<float>& firstFrame, const CFileDigest& firstDigest) {
  mTracks.clear();
  // A step below 1 would never advance the seeding grid.
  if (mStep < 1) throw std::runtime_error("The sampling step must be at least 1 pixel, not " + std::to_string(mStep));
  if (firstFrame.xSize() != mXSize || firstFrame.ySize() != mYSize || firstFrame.zSize() != 3)
    throw std::runtime_error("The first frame is not a " + std::to_string(mXSize) + " x " + std::to_string(mYSize) +
                             " colour image");
  const int width = mXSize;
  const int height = mYSize;
  PreparedFrame current;
  current.image = &firstFrame;
  current.digest = firstDigest;
  prepareFrame(current);
  FlowStoreState flowState;

  // Squared distance in pixels to the nearest live trajectory, W x H,
  // reused by every pair.
  CMatrix<float> seedDistance(width, height);
  CMatrix<float> cornerMap;       // W x H corner strength of the current frame
  // W x H x 3 CIELab copy of frame k while seeding, of frame k + 1 while
  // tracking; that copy is the next pair's seeding copy.
  CTensor<float> cielab = *current.image;
  cielab.rgbToCielab();
  CTensor<float> forwardFlow;     // W x H x 2 flow from frame k to k + 1, pixels
  CTensor<float> backwardFlow;    // W x H x 2 flow from frame k + 1 to k, pixels
  CMatrix<float> flowVariation;   // W x H local flow variation of forwardFlow
  CMatrix<float> stopMask;        // W x H, 1 where a trajectory must stop

  for (int k = 0; k + 1 < mSequenceLength; k++) {
    const int nextIndex = mStartFrame + k + 1;
    if (nextIndex >= mInput.size())
      throw std::runtime_error("The frame list names " + std::to_string(mInput.size()) + " frames; frame " +
                               std::to_string(nextIndex) + " is missing");
    PreparedFrame next;
    next.owned = std::make_unique<CTensor<float>>();
    next.image = next.owned.get();
    readFrame(nextIndex, *next.image, &next.digest);
    prepareFrame(next);

    seedDistance.fill(1e20f);
    if (k > 0) {
      for (const CTrack& track : mTracks) {
        if (track.mStopped) continue;
        // Positions lie in (-0.5, W - 0.5), so truncation stays inside the
        // frame; the range test only guards the index.
        const float px = track.mPositionX.empty() ? track.mStartX : track.mPositionX.back();
        const float py = track.mPositionY.empty() ? track.mStartY : track.mPositionY.back();
        if (px > -1.0f && px < static_cast<float>(width) && py > -1.0f && py < static_cast<float>(height))
          seedDistance(static_cast<int>(px), static_cast<int>(py)) = 0.0f;
      }
      euclideanDistanceTransform(seedDistance);
    }

    CMatching::computeCorners(*current.image, cornerMap, 1.0f);
    float cornerSum = 0.0f;
    for (int i = 0; i < cornerMap.size(); i++) cornerSum += cornerMap[i];
    const float meanCorner = cornerSum / static_cast<float>(cornerMap.size());

    if (height > 8 && width > 8) {
      const float minSquaredDistance = static_cast<float>(static_cast<long long>(mStep) * mStep);
      // 64-bit grid steps: a step near INT_MAX must end the loop, not wrap.
      for (long long gy = 4; gy < height - 4; gy += mStep)
        for (long long gx = 4; gx < width - 4; gx += mStep) {
          const int x = static_cast<int>(gx), y = static_cast<int>(gy);
          if (minSquaredDistance > seedDistance(x, y)) continue;
          const float e = borderWeight(x, y);
          const float corner = cornerMap(x, y);
          if (static_cast<double>(meanCorner) * (static_cast<double>(e) + 0.1) > static_cast<double>(corner))
            continue;
          if (e + 1.0f > corner) continue;
          mTracks.emplace_back();
          CTrack& track = mTracks.back();
          track.mStartX = x;
          track.mStartY = y;
          track.mLabel = -1;
          track.mFirstFrame = k;
          track.mLevel = samplingLevel(x, y);
          track.mColorL.push_back(cielab(x, y, 0));
          track.mColorA.push_back(cielab(x, y, 1));
          track.mColorB.push_back(cielab(x, y, 2));
        }
    }

    // Seeded: the copy is not read again before it is made of frame k + 1,
    // so the flow computation runs without it.
    cielab.setSize(0, 0, 0);
    obtainFlow(k, current, next, forwardFlow, backwardFlow, flowState);
    computeLocalFlowVariation(forwardFlow, flowVariation);
    computeStopMask(forwardFlow, backwardFlow, cornerMap, meanCorner, stopMask);

    cielab = *next.image;
    cielab.rgbToCielab();

    for (CTrack& track : mTracks) {
      if (track.mStopped) continue;
      const bool seededNow = track.mFirstFrame == k;
      const float px = seededNow ? static_cast<float>(track.mStartX) : track.mPositionX.back();
      const float py = seededNow ? static_cast<float>(track.mStartY) : track.mPositionY.back();
      const float variation = seededNow ? 0.0f : track.mVariation.back();
      const int cx = roundedIndex(px, width);
      const int cy = roundedIndex(py, height);
      if (cx < 0 || cy < 0 || stopMask(cx, cy) > 0.0f) {
        track.mStopped = true;
        continue;
      }
      // The flow of the rounded pixel, not interpolated.
      const float nx = px + forwardFlow(cx, cy, 0);
      const float ny = py + forwardFlow(cx, cy, 1);
      const int rx = roundedIndex(nx, width);
      const int ry = roundedIndex(ny, height);
      if (rx < 0 || ry < 0) {
        track.mStopped = true;
        continue;
      }
      track.mPositionX.push_back(nx);
      track.mPositionY.push_back(ny);
      track.mColorL.push_back(cielab(rx, ry, 0));
      track.mColorA.push_back(cielab(rx, ry, 1));
      track.mColorB.push_back(cielab(rx, ry, 2));
      track.mVariation.push_back(variation + flowVariation(cx, cy));
    }

    // The caller's first frame is released by dropping its buffer.
    if (!current.owned) current.image->setSize(0, 0, 0);
    current = std::move(next);
  }
  if (!current.owned) current.image->setSize(0, 0, 0);
  return flowState.allStored;
}
