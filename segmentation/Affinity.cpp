#include "segmentation/Affinity.h"

#include <cmath>
#include <cstddef>

namespace {

// Frames are counted from the run's first frame. A trajectory exists in the
// frames firstFrame ... endFrame; the start pixel is its position at
// firstFrame, entry t - firstFrame - 1 of mPositionX/Y its position at t.
int endFrame(const CTrack& track) { return track.mFirstFrame + static_cast<int>(track.mPositionX.size()); }

float positionX(const CTrack& track, int t) {
  if (t == track.mFirstFrame) return static_cast<float>(track.mStartX);
  return track.mPositionX[t - track.mFirstFrame - 1];
}

float positionY(const CTrack& track, int t) {
  if (t == track.mFirstFrame) return static_cast<float>(track.mStartY);
  return track.mPositionY[t - track.mFirstFrame - 1];
}

// Flow variation accumulated up to frame t; none at the start pixel.
float variation(const CTrack& track, int t) {
  if (t == track.mFirstFrame) return 0.0f;
  return track.mVariation[t - track.mFirstFrame - 1];
}

// The whole-number part of a position, by truncation toward zero. Values that
// an int cannot hold (and NaN) are returned as they are instead of going
// through an undefined conversion.
float wholePart(float value) {
  if (value > -2147483648.0f && value < 2147483648.0f) return static_cast<float>(static_cast<int>(value));
  return value;
}

// 1 - 1/(exp(a) + 1), in double and rounded to float.
float logistic(double a) { return static_cast<float>(1.0 - 1.0 / (std::exp(a) + 1.0)); }

// Mean position of a trajectory over the frames s ... e, which it must cover.
// The first sample is truncated to whole pixels unless it is the start pixel;
// the quirk is kept because the neighbour lists and the distance cut-off
// depend on it.
void meanPosition(const CTrack& track, int s, int e, float D, float& meanX, float& meanY) {
  float sumX = positionX(track, s);
  float sumY = positionY(track, s);
  if (s != track.mFirstFrame) {
    sumX = wholePart(sumX);
    sumY = wholePart(sumY);
  }
  for (int t = s + 1; t <= e; t++) {
    sumX += positionX(track, t);
    sumY += positionY(track, t);
  }
  meanX = sumX * D;
  meanY = sumY * D;
}

// Squared length of a neighbour slot, in float as the list order is kept in it.
float slotLength(const CTrack& track, int j) {
  return track.mNeighbourDx(j) * track.mNeighbourDx(j) + track.mNeighbourDy(j) * track.mNeighbourDy(j);
}

void insertNeighbour(CTrack& track, int index, float E, float dx, float dy) {
  int length = track.mNeighbour.size();
  if (length == 0) return;
  for (int j = 0; j < length; j++)
    if (track.mNeighbour(j) == index) return;
  int last = length - 1;
  if (!(E <= slotLength(track, last))) return;
  int q = last;
  // Stepping over slots of equal length puts the newcomer before them.
  while (q > 0 && slotLength(track, q - 1) >= E) q--;
  for (int j = last; j > q; j--) {
    track.mNeighbour(j) = track.mNeighbour(j - 1);
    track.mNeighbourDx(j) = track.mNeighbourDx(j - 1);
    track.mNeighbourDy(j) = track.mNeighbourDy(j - 1);
  }
  track.mNeighbour(q) = index;
  track.mNeighbourDx(q) = dx;
  track.mNeighbourDy(q) = dy;
}

// A trajectory loaded from the cache has no colour samples; the colour term
// of a pair then counts as 0 rather than reading samples that are not there.
bool hasColours(const CTrack& track, int lastFrame) {
  std::size_t needed = static_cast<std::size_t>(lastFrame - track.mFirstFrame) + 1;
  return track.mColorL.size() >= needed && track.mColorA.size() >= needed && track.mColorB.size() >= needed;
}

float overlapAffinity(const CTrack& A, const CTrack& B, int s, int e, float p) {
  int h = e - s;
  float D = 1.0f / static_cast<float>(h + 1);
  float meanXA, meanYA, meanXB, meanYB;
  meanPosition(A, s, e, D, meanXA, meanYA);
  meanPosition(B, s, e, D, meanXB, meanYB);
  float E = (meanYA - meanYB) * (meanYA - meanYB) + (meanXA - meanXB) * (meanXA - meanXB);
  float meanDist = std::sqrt(E);
  if (meanDist > 100.0f) return -1.0f;

  float colourMean = 0.0f;
  if (hasColours(A, e - 1) && hasColours(B, e - 1)) {
    // Each root is taken in double and the running sum rounded back to float
    // after every addition.
    float colourSum = 0.0f;
    for (int t = s; t < e; t++) {
      int a = t - A.mFirstFrame;
      int b = t - B.mFirstFrame;
      float dL = A.mColorL[a] - B.mColorL[b];
      float da = A.mColorA[a] - B.mColorA[b];
      float db = A.mColorB[a] - B.mColorB[b];
      float q = (dL * dL + da * da) + db * db;
      colourSum = static_cast<float>(static_cast<double>(colourSum) + std::sqrt(static_cast<double>(q)));
    }
    colourMean = colourSum * D;
  }

  int m = h < 5 ? h : 5;
  float F = 0.0f;
  for (int k = s; k <= e - m; k++) {
    float dX = (positionX(A, k + m) - positionX(A, k)) - (positionX(B, k + m) - positionX(B, k));
    float dY = (positionY(A, k + m) - positionY(A, k)) - (positionY(B, k + m) - positionY(B, k));
    float L2 = dY * dY + dX * dX;
    float vA = variation(A, k + m) - variation(A, k);
    float vB = variation(B, k + m) - variation(B, k);
    float v = vA < vB ? vA : vB;
    // Without flow variation the motion difference counts infinitely (or,
    // with no difference, NaN, which does not raise F): intended.
    float term = (1.0f / (v * v)) * L2;
    if (term > F) F = term;
  }
  float I = (1.0f / static_cast<float>(m)) * std::sqrt(F);

  float K = std::log(p / (1.0f - p));
  float a1 = (2.0f - K) + (-4.0f * I);
  float a2 = (((6.0f - K) + (-0.02f * meanDist)) + (-4.0f * I)) + (-0.02f * colourMean);
  float s1 = logistic(a1);
  float s2 = logistic(a2);
  return s1 > s2 ? s1 : s2;
}

// X ends before Y starts (or in Y's start frame).
float gapAffinity(const CTrack& X, const CTrack& Y) {
  int eX = endFrame(X);
  if (Y.mFirstFrame > eX + 5) return -1.0f;
  float g = static_cast<float>(Y.mFirstFrame - eX + 1);
  int nX = static_cast<int>(X.mPositionX.size());
  int nY = static_cast<int>(Y.mPositionX.size());
  float lastX = X.mPositionX[nX - 1];
  float lastY = X.mPositionY[nX - 1];
  float startX = static_cast<float>(Y.mStartX);
  float startY = static_cast<float>(Y.mStartY);

  int n = nX < 10 ? nX : 10;
  float wX = X.mPositionX[nX - n];
  float wY = X.mPositionY[nX - n];
  float predX = ((lastX - wX) / static_cast<float>(n)) * g + lastX;
  float predY = ((lastY - wY) / static_cast<float>(n)) * g + lastY;
  float dx = predX - startX;
  float dy = predY - startY;
  float u = std::sqrt(dx * dx + dy * dy);

  int nb = nY < 10 ? nY : 10;
  float qX = Y.mPositionX[nb - 1];
  float qY = Y.mPositionY[nb - 1];
  float backX = ((startX - qX) / static_cast<float>(nb)) * g + startX;
  float backY = ((startY - qY) / static_cast<float>(nb)) * g + startY;
  dx = lastX - backX;
  dy = lastY - backY;
  float dist = std::sqrt(dx * dx + dy * dy);

  float d = u > dist ? u : dist;
  if (d > 20.0f) return -1.0f;
  return logistic(2.0 - 0.1 * static_cast<double>(d));
}

}  // namespace

void computeNearestNeighbors(CTrack& A, CTrack& B, int iA, int iB) {
  int s = A.mFirstFrame > B.mFirstFrame ? A.mFirstFrame : B.mFirstFrame;
  int eA = endFrame(A);
  int eB = endFrame(B);
  int e = eA < eB ? eA : eB;
  int h = e - s;
  if (h < 1) return;
  float D = 1.0f / static_cast<float>(h + 1);
  float meanXA, meanYA, meanXB, meanYB;
  meanPosition(A, s, e, D, meanXA, meanYA);
  meanPosition(B, s, e, D, meanXB, meanYB);
  float E = (meanYA - meanYB) * (meanYA - meanYB) + (meanXA - meanXB) * (meanXA - meanXB);
  insertNeighbour(A, iB, E, meanXB - meanXA, meanYB - meanYA);
  insertNeighbour(B, iA, E, meanXA - meanXB, meanYA - meanYB);
}

float computeDistance(CTrack& A, CTrack& B, int, int, float, float p) {
  // Every trajectory in the graph has at least one position; one without
  // would have no last position to extrapolate from.
  if (A.mPositionX.empty() || B.mPositionX.empty()) return -1.0f;
  int s = A.mFirstFrame > B.mFirstFrame ? A.mFirstFrame : B.mFirstFrame;
  int eA = endFrame(A);
  int eB = endFrame(B);
  int e = eA < eB ? eA : eB;
  if (e - s >= 1) return overlapAffinity(A, B, s, e, p);
  if (A.mFirstFrame < B.mFirstFrame) return gapAffinity(A, B);
  return gapAffinity(B, A);
}
