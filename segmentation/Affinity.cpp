#include "segmentation/Affinity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "segmentation/AffinityKernels.h"

// The test of many places at once, once per instruction-set path.
#define NLANES_KERNELS "segmentation/AffinityKernels.inc"
#define NLANES_UNIT NAffinity
#include "numeric/ForEachPath.inc"
#undef NLANES_UNIT
#undef NLANES_KERNELS

namespace {

// Frames are counted from the run's first frame. A trajectory exists in the
// frames first ... first + n; the start pixel is its position at first,
// entry t - first - 1 of x/y its position at t.
int endFrame(const CTrackView& track) { return track.first + track.n; }

float positionX(const CTrackView& track, int t) {
  if (t == track.first) return track.startX;
  return track.x[t - track.first - 1];
}

float positionY(const CTrackView& track, int t) {
  if (t == track.first) return track.startY;
  return track.y[t - track.first - 1];
}

// Flow variation accumulated up to frame t; none at the start pixel.
float variation(const CTrackView& track, int t) {
  if (t == track.first) return 0.0f;
  return track.variation[t - track.first - 1];
}

CTrackView viewOf(const CTrack& track) {
  CTrackView view;
  view.first = track.mFirstFrame;
  view.n = static_cast<int>(track.mPositionX.size());
  view.startX = static_cast<float>(track.mStartX);
  view.startY = static_cast<float>(track.mStartY);
  view.x = track.mPositionX.data();
  view.y = track.mPositionY.data();
  view.variation = track.mVariation.data();
  view.colourL = track.mColorL.data();
  view.colourA = track.mColorA.data();
  view.colourB = track.mColorB.data();
  std::size_t colours = std::min(track.mColorL.size(), std::min(track.mColorA.size(), track.mColorB.size()));
  view.colours = static_cast<int>(colours);
  view.means = nullptr;
  return view;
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

// K = ln(p / (1 - p)), quotient and logarithm in float.
float priorLogOdds(float p) { return std::log(p / (1.0f - p)); }

// Running position sums of a trajectory from frame s on: for every frame
// t = s + 1 ... last, emit(t, sumX, sumY) with the sums over s ... t, added
// in frame order. The first sample is truncated to whole pixels unless it is
// the start pixel; the quirk is kept because the neighbour lists and the
// distance cut-off depend on it.
template <class EMIT>
void runningSums(const CTrackView& track, int s, int last, EMIT emit) {
  float sumX = positionX(track, s);
  float sumY = positionY(track, s);
  if (s != track.first) {
    sumX = wholePart(sumX);
    sumY = wholePart(sumY);
  }
  for (int t = s + 1; t <= last; t++) {
    sumX += positionX(track, t);
    sumY += positionY(track, t);
    emit(t, sumX, sumY);
  }
}

// 1 / (number of frames of s ... e), in float.
float meanFactor(int s, int e) { return 1.0f / static_cast<float>(e - s + 1); }

// Position of the mean over the frames first + r ... first + end (0 <= r <
// end <= n) in the table of a trajectory with n positions: the ranges by
// start, those of one start by end.
std::size_t rangeIndex(int n, int r, int end) {
  std::size_t start = static_cast<std::size_t>(r);
  std::size_t before = start * static_cast<std::size_t>(n) - (start == 0 ? 0 : start * (start - 1) / 2);
  return before + static_cast<std::size_t>(end - r - 1);
}

// Mean position of a trajectory over the frames s ... e, which it must cover:
// from its table when it has one, otherwise summed for this range.
void meanPosition(const CTrackView& track, int s, int e, float& meanX, float& meanY) {
  if (track.means != nullptr) {
    const float* mean = track.means + 2 * rangeIndex(track.n, s - track.first, e - track.first);
    meanX = mean[0];
    meanY = mean[1];
    return;
  }
  float D = meanFactor(s, e);
  runningSums(track, s, e, [&](int t, float sumX, float sumY) {
    if (t == e) {
      meanX = sumX * D;
      meanY = sumY * D;
    }
  });
}

// The mean positions of A and B over their common frames s ... e, and E, the
// squared distance between them.
struct MeanPair {
  float xA, yA, xB, yB;
  float E;
};

MeanPair meanPair(const CTrackView& A, const CTrackView& B, int s, int e) {
  MeanPair m;
  meanPosition(A, s, e, m.xA, m.yA);
  meanPosition(B, s, e, m.xB, m.yB);
  m.E = (m.yA - m.yB) * (m.yA - m.yB) + (m.xA - m.xB) * (m.xA - m.xB);
  return m;
}

// Squared length of a neighbour slot, in float as the list order is kept in it.
float slotLength(const CTrack& track, int j) {
  return track.mNeighbourDx(j) * track.mNeighbourDx(j) + track.mNeighbourDy(j) * track.mNeighbourDy(j);
}

// The squared length up to which a newcomer enters the list: that of the
// last slot; -infinity for a list of length 0, which takes nobody.
float listReach(const CTrack& track) {
  int length = track.mNeighbour.size();
  if (length == 0) return -std::numeric_limits<float>::infinity();
  return slotLength(track, length - 1);
}

void insertNeighbour(CTrack& track, int index, float E, float dx, float dy) {
  int length = track.mNeighbour.size();
  if (length == 0) return;
  int last = length - 1;
  // Tested before the search for the index: either test alone leaves the
  // list as it is, and this one settles most pairs.
  if (!(E <= slotLength(track, last))) return;
  for (int j = 0; j < length; j++)
    if (track.mNeighbour(j) == index) return;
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
bool hasColours(const CTrackView& track, int lastFrame) { return lastFrame - track.first + 1 <= track.colours; }

float overlapAffinity(const CTrackView& A, const CTrackView& B, int s, int e, float K) {
  int h = e - s;
  float D = meanFactor(s, e);
  MeanPair means = meanPair(A, B, s, e);
  float meanDist = std::sqrt(means.E);
  if (meanDist > 100.0f) return -1.0f;

  float colourMean = 0.0f;
  if (hasColours(A, e - 1) && hasColours(B, e - 1)) {
    // Each root is taken in double and the running sum rounded back to float
    // after every addition.
    float colourSum = 0.0f;
    for (int t = s; t < e; t++) {
      int a = t - A.first;
      int b = t - B.first;
      float dL = A.colourL[a] - B.colourL[b];
      float da = A.colourA[a] - B.colourA[b];
      float db = A.colourB[a] - B.colourB[b];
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

  float a1 = (2.0f - K) + (-4.0f * I);
  float a2 = (((6.0f - K) + (-0.02f * meanDist)) + (-4.0f * I)) + (-0.02f * colourMean);
  float s1 = logistic(a1);
  float s2 = logistic(a2);
  return s1 > s2 ? s1 : s2;
}

// X ends before Y starts (or in Y's start frame).
float gapAffinity(const CTrackView& X, const CTrackView& Y) {
  int eX = endFrame(X);
  if (Y.first > eX + 5) return -1.0f;
  float g = static_cast<float>(Y.first - eX + 1);
  int nX = X.n;
  int nY = Y.n;
  float lastX = X.x[nX - 1];
  float lastY = X.y[nX - 1];
  float startX = Y.startX;
  float startY = Y.startY;

  int n = nX < 10 ? nX : 10;
  float wX = X.x[nX - n];
  float wY = X.y[nX - n];
  float predX = ((lastX - wX) / static_cast<float>(n)) * g + lastX;
  float predY = ((lastY - wY) / static_cast<float>(n)) * g + lastY;
  float dx = predX - startX;
  float dy = predY - startY;
  float u = std::sqrt(dx * dx + dy * dy);

  int nb = nY < 10 ? nY : 10;
  float qX = Y.x[nb - 1];
  float qY = Y.y[nb - 1];
  float backX = ((startX - qX) / static_cast<float>(nb)) * g + startX;
  float backY = ((startY - qY) / static_cast<float>(nb)) * g + startY;
  dx = lastX - backX;
  dy = lastY - backY;
  float dist = std::sqrt(dx * dx + dy * dy);

  float d = u > dist ? u : dist;
  if (d > 20.0f) return -1.0f;
  return logistic(2.0 - 0.1 * static_cast<double>(d));
}

float affinity(const CTrackView& A, const CTrackView& B, float K) {
  // Every trajectory in the graph has at least one position; one without
  // would have no last position to extrapolate from.
  if (A.n == 0 || B.n == 0) return -1.0f;
  int s = A.first > B.first ? A.first : B.first;
  int eA = endFrame(A);
  int eB = endFrame(B);
  int e = eA < eB ? eA : eB;
  if (e - s >= 1) return overlapAffinity(A, B, s, e, K);
  if (A.first < B.first) return gapAffinity(A, B);
  return gapAffinity(B, A);
}

// The common frames s ... e of A and B; false when they share fewer than two.
bool commonFrames(const CTrackView& A, const CTrackView& B, int& s, int& e) {
  s = A.first > B.first ? A.first : B.first;
  int eA = endFrame(A);
  int eB = endFrame(B);
  e = eA < eB ? eA : eB;
  return e - s >= 1;
}

// The nearest floats at or below and at or above a double.
float floatBelow(double value) {
  float f = static_cast<float>(value);
  return static_cast<double>(f) > value ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
float floatAbove(double value) {
  float f = static_cast<float>(value);
  return static_cast<double>(f) < value ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

}  // namespace

void computeNearestNeighbors(CTrack& A, CTrack& B, int iA, int iB) {
  CTrackView a = viewOf(A), b = viewOf(B);
  int s, e;
  if (!commonFrames(a, b, s, e)) return;
  MeanPair m = meanPair(a, b, s, e);
  insertNeighbour(A, iB, m.E, m.xB - m.xA, m.yB - m.yA);
  insertNeighbour(B, iA, m.E, m.xA - m.xB, m.yA - m.yB);
}

float computeDistance(CTrack& A, CTrack& B, int, int, float, float p) {
  return affinity(viewOf(A), viewOf(B), priorLogOdds(p));
}

CPairCache::CPairCache(const std::vector<CTrack>& tracks, float p) : mK(priorLogOdds(p)) {
  std::size_t dataSize = 0, meansSize = 0;
  for (const CTrack& track : tracks) {
    CTrackView view = viewOf(track);
    std::size_t n = static_cast<std::size_t>(view.n);
    dataSize += 3 * n + 3 * static_cast<std::size_t>(view.colours);
    if (view.n <= kMaxTabledLength) meansSize += n * (n + 1);
  }
  mData.reserve(dataSize);
  mMeans.reserve(meansSize);
  std::vector<std::size_t> dataAt, meansAt;  // offsets of each trajectory's parts
  for (const CTrack& track : tracks) {
    CTrackView view = viewOf(track);
    dataAt.push_back(mData.size());
    for (const float* values : {view.x, view.y, view.variation}) mData.insert(mData.end(), values, values + view.n);
    for (const float* values : {view.colourL, view.colourA, view.colourB})
      mData.insert(mData.end(), values, values + view.colours);
    meansAt.push_back(mMeans.size());
    if (view.n > kMaxTabledLength) continue;
    // The running sums from each start give the means of all its ranges,
    // each with the sums and factor that a single pair would compute.
    for (int s = view.first; s < endFrame(view); s++)
      runningSums(view, s, endFrame(view), [&](int t, float sumX, float sumY) {
        float D = meanFactor(s, t);
        mMeans.push_back(sumX * D);
        mMeans.push_back(sumY * D);
      });
  }
  for (std::size_t i = 0; i < tracks.size(); i++) {
    CTrackView view = viewOf(tracks[i]);
    const float* data = mData.data() + dataAt[i];
    std::size_t n = static_cast<std::size_t>(view.n), colours = static_cast<std::size_t>(view.colours);
    view.x = data;
    view.y = data + n;
    view.variation = data + 2 * n;
    view.colourL = data + 3 * n;
    view.colourA = data + 3 * n + colours;
    view.colourB = data + 3 * n + 2 * colours;
    view.means = view.n <= kMaxTabledLength ? mMeans.data() + meansAt[i] : nullptr;
    mViews.push_back(view);
    mPlaces.push_back(placeOf(view));
  }
}

// The box of a trajectory's positions (NaN ignored) is widened so that every
// mean over its frames lies inside: by 1 for the truncated first sample and
// by the rounding of a float sum of up to n + 1 samples and its product with
// D, which stays below (n + 3) ulp(1) times the largest magnitude.
CPairCache::Place CPairCache::placeOf(const CTrackView& track) {
  double inf = std::numeric_limits<double>::infinity();
  double xLow = inf, xHigh = -inf, yLow = inf, yHigh = -inf;
  for (int t = track.first; t <= endFrame(track); t++) {
    double x = positionX(track, t), y = positionY(track, t);
    if (x < xLow) xLow = x;
    if (x > xHigh) xHigh = x;
    if (y < yLow) yLow = y;
    if (y > yHigh) yHigh = y;
  }
  double largest = std::max(std::max(std::fabs(xLow), std::fabs(xHigh)), std::max(std::fabs(yLow), std::fabs(yHigh)));
  double margin = 1.0 + (track.n + 3) * std::ldexp(largest + 1.0, -22);
  return Place{track.first,           endFrame(track),           floatBelow(xLow - margin),
               floatAbove(xHigh + margin), floatBelow(yLow - margin), floatAbove(yHigh + margin)};
}

void CPairCache::PlaceColumns::push_back(const Place& p) {
  first.push_back(p.first);
  end.push_back(p.end);
  xLow.push_back(p.xLow);
  xHigh.push_back(p.xHigh);
  yLow.push_back(p.yLow);
  yHigh.push_back(p.yHigh);
}

void CPairCache::notSurelyApart(const Place& p, const PlaceColumns& places, std::size_t from, std::size_t count,
                                std::vector<std::size_t>& positions) {
  pathKernels().notSurelyApart(p, places, from, count, positions);
}

void CPairCache::prefetchSamples(int i, int j) const {
  const CTrackView& A = mViews[static_cast<std::size_t>(i)];
  const CTrackView& B = mViews[static_cast<std::size_t>(j)];
  if (B.n == 0) return;
  int s, e;
  const bool common = commonFrames(A, B, s, e);
  // The samples from the later start on; only the first line of each run.
  const int k = s - B.first;
  const int at = std::min(k, B.n - 1);
  for (const float* p : {B.x, B.y, B.variation}) __builtin_prefetch(p + at);
  if (B.colours > 0) {
    const int c = std::min(k, B.colours - 1);
    for (const float* p : {B.colourL, B.colourA, B.colourB}) __builtin_prefetch(p + c);
  }
  if (B.means != nullptr && common) __builtin_prefetch(B.means + 2 * rangeIndex(B.n, s - B.first, e - B.first));
}

float CPairCache::distance(int i, int j) const {
  return affinity(mViews[static_cast<std::size_t>(i)], mViews[static_cast<std::size_t>(j)], mK);
}

void CPairCache::nearestNeighbors(std::vector<CTrack>& tracks, const CVector<char>& admitted) const {
  if (freshNearestNeighbors(tracks, admitted)) return;
  int count = static_cast<int>(tracks.size());
  // Kept beside the lists so that the pairs that enter neither list, nearly
  // all of them, are settled without touching the trajectories.
  std::vector<float> reach(tracks.size());
  for (int i = 0; i < count; i++) reach[i] = listReach(tracks[i]);
  std::vector<int> candidates(tracks.size());  // of one trajectory i
  for (int i = 0; i < count; i++) {
    if (!admitted(i)) continue;
    // First the partners j that share two frames with i and that one of the
    // lists might take, found without branching; the lists only shrink
    // while i's partners are tried, so none is missed.
    const Place a = mPlaces[i];
    const float reachA = reach[i];
    int found = 0;
    for (int j = i + 1; j < count; j++) {
      const Place& b = mPlaces[j];
      float least = leastSquaredDistance(a, b);
      bool open = !(least > reachA && least > reach[j]);
      candidates[found] = j;
      found += (admitted(j) != 0) & overlap(a, b) & open;
    }
    const CTrackView& A = mViews[i];
    for (int k = 0; k < found; k++) {
      int j = candidates[k];
      const CTrackView& B = mViews[j];
      int s, e;
      commonFrames(A, B, s, e);
      MeanPair m = meanPair(A, B, s, e);
      if (m.E <= reach[i]) {
        insertNeighbour(tracks[i], j, m.E, m.xB - m.xA, m.yB - m.yA);
        reach[i] = listReach(tracks[i]);
      }
      if (m.E <= reach[j]) {
        insertNeighbour(tracks[j], i, m.E, m.xA - m.xB, m.yA - m.yB);
        reach[j] = listReach(tracks[j]);
      }
    }
  }
}

namespace {

// A list that nothing has entered yet: every slot (-1, 1e9, 1e9).
bool isFresh(const CTrack& track) {
  for (int j = 0; j < track.mNeighbour.size(); j++)
    if (track.mNeighbour(j) != -1 || !(track.mNeighbourDx(j) == 1e9f) || !(track.mNeighbourDy(j) == 1e9f))
      return false;
  return true;
}

// A pair offered to a list: who, E, the offset, and when the pair-by-pair
// loop offers it, as the pair's smaller and larger index.
struct Offer {
  int partner;
  float E, dx, dy;
  int first, second;
};

// The order of a list: ascending E, and of equal E the later offer first.
bool before(const Offer& a, const Offer& b) {
  if (a.E != b.E) return a.E < b.E;
  return a.first != b.first ? a.first > b.first : a.second > b.second;
}

}  // namespace

bool CPairCache::freshNearestNeighbors(std::vector<CTrack>& tracks, const CVector<char>& admitted) const {
  // The pair-by-pair loop keeps each list sorted by ascending E, a newcomer
  // going before equal ones, and takes a newcomer when it is not after the
  // last slot. Starting from fresh lists (slots of E = 2e18, older than any
  // offer) each list thus ends as the best of all pairs offered to it in
  // that order, the later offer first among equal E (NaN is never taken).
  // That best set is found here from the partners near in x only. Lists
  // that hold anything already, or a box that is not finite, leave the
  // work to the loop.
  int count = static_cast<int>(tracks.size());
  struct Entry {
    double centre;  // of the box in x
    int track;
  };
  std::vector<Entry> byX;  // the admitted trajectories with positions, by box centre
  double widest = 0.0;     // the largest half width of a box
  for (int i = 0; i < count; i++) {
    if (!admitted(i)) continue;
    if (!isFresh(tracks[i])) return false;
    if (mViews[i].n == 0) continue;  // no common frames with anyone
    const Place& p = mPlaces[i];
    if (!std::isfinite(p.xLow) || !std::isfinite(p.xHigh) || !std::isfinite(p.yLow) || !std::isfinite(p.yHigh))
      return false;
    byX.push_back(Entry{0.5 * (static_cast<double>(p.xLow) + p.xHigh), i});
    widest = std::max(widest, 0.5 * (static_cast<double>(p.xHigh) - p.xLow));
  }
  std::sort(byX.begin(), byX.end(), [](const Entry& a, const Entry& b) {
    return a.centre != b.centre ? a.centre < b.centre : a.track < b.track;
  });

  const float empty = 1e9f * 1e9f + 1e9f * 1e9f;  // the length of a fresh slot
  std::vector<Offer> best;
  for (std::size_t r = 0; r < byX.size(); r++) {
    const int x = byX[r].track;
    CTrack& track = tracks[x];
    const std::size_t length = static_cast<std::size_t>(track.mNeighbour.size());
    if (length == 0) continue;
    const Place& a = mPlaces[x];
    const CTrackView& A = mViews[x];
    const double reachX = 0.5 * (static_cast<double>(a.xHigh) - a.xLow) + widest;
    best.clear();
    // The E a newcomer must not exceed to enter: that of the last of a full
    // list, or a fresh slot's.
    auto limit = [&]() { return best.size() < length ? empty : best.back().E; };
    auto offer = [&](int y) {
      const Place& b = mPlaces[y];
      if (!overlap(a, b) || leastSquaredDistance(a, b) > limit()) return;
      int s, e;
      commonFrames(A, mViews[y], s, e);
      MeanPair m = meanPair(A, mViews[y], s, e);
      Offer o{y, m.E, m.xB - m.xA, m.yB - m.yA, std::min(x, y), std::max(x, y)};
      if (!(o.E <= empty)) return;
      if (best.size() == length && !before(o, best.back())) return;
      if (best.size() == length) best.pop_back();
      best.insert(std::upper_bound(best.begin(), best.end(), o, before), o);
    };
    // Outward in x on both sides, each side until the gap in x alone, less
    // the half widths, puts every further box beyond the limit.
    auto beyond = [&](double centre) {
      double gap = std::fabs(centre - byX[r].centre) - reachX;
      return gap > 0.0 && gap * gap * 0.999 > limit();
    };
    std::size_t left = r, right = r + 1;
    bool leftOpen = left > 0, rightOpen = right < byX.size();
    while (leftOpen || rightOpen) {
      if (leftOpen) {
        if (beyond(byX[left - 1].centre)) {
          leftOpen = false;
        } else {
          offer(byX[--left].track);
          leftOpen = left > 0;
        }
      }
      if (rightOpen) {
        if (beyond(byX[right].centre)) {
          rightOpen = false;
        } else {
          offer(byX[right++].track);
          rightOpen = right < byX.size();
        }
      }
    }
    for (std::size_t k = 0; k < best.size(); k++) {
      int slot = static_cast<int>(k);
      track.mNeighbour(slot) = best[k].partner;
      track.mNeighbourDx(slot) = best[k].dx;
      track.mNeighbourDy(slot) = best[k].dy;
    }
  }
  return true;
}
