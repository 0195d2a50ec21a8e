// A plain reference of the evaluation against ground truth, written step by
// step from its definition: the region list over all rows, largest region
// first, the points selected by their label in row 0, the nearest labelled
// trajectory of every sample, the greedy choice of segments and the painted
// squares. It works on data in memory; the test feeds the same data to the
// library through its files.
#ifndef TESTS_SEGMENTATION_EVALUATIONREFERENCE_H
#define TESTS_SEGMENTATION_EVALUATIONREFERENCE_H

#include <algorithm>
#include <vector>

#include "numeric/CMatrix.h"
#include "numeric/CTensor.h"
#include "segmentation/CTrack.h"

namespace EvaluationReference {

// The ground truth: entry N r + i of x, y and label is point i in row r,
// that is in list frame F + r.
struct Truth {
  int N = 0, T = 0, F = 0;
  std::vector<int> x, y, label;
};

struct Result {
  int correct = 0, errors = 0;
  float percent = 0.0f;
  std::vector<CTensor<float>> images;  // list frames F ... F + L - 1, painted
  // Per region in the sorted order: its label, its sample count per segment
  // and the segment it took (-1 for none), for a test to show what its
  // fixture reaches.
  struct Match {
    int label;
    std::vector<int> counts;
    int segment;
  };
  std::vector<Match> matches;
};

// Label of the labelled trajectory nearest to (x, y) in trajectory frame t,
// 0 when none exists there; a later trajectory wins only when strictly
// nearer, starting from 1e9.
inline int nearestLabel(const std::vector<CTrack>& tracks, int t, int x, int y) {
  float best = 1e9f;
  int label = 0;
  for (const CTrack& track : tracks) {
    if (track.mLabel < 0) continue;
    const int n = static_cast<int>(track.mPositionX.size());
    if (t < track.mFirstFrame || t > track.mFirstFrame + n) continue;
    const int j = t - track.mFirstFrame - 1;  // position index; -1 for the start point
    const float px = j < 0 ? static_cast<float>(track.mStartX) : track.mPositionX[j];
    const float py = j < 0 ? static_cast<float>(track.mStartY) : track.mPositionY[j];
    const float d = (py - static_cast<float>(y)) * (py - static_cast<float>(y)) +
                    (px - static_cast<float>(x)) * (px - static_cast<float>(x));
    if (d < best) {
      best = d;
      label = track.mLabel;
    }
  }
  return label;
}

inline void paint(CTensor<float>& image, int x, int y, int half, const float colour[3]) {
  for (int py = std::max(y - half, 0); py <= std::min(y + half, image.ySize() - 1); py++)
    for (int px = std::max(x - half, 0); px <= std::min(x + half, image.xSize() - 1); px++)
      for (int c = 0; c < 3; c++) image(px, py, c) = colour[c];
}

// A run over list frames 0 ... L - 1 (trajectory frame = list frame) with
// regionNo segments; frames holds list frames F ... F + L - 1 as read.
inline Result evaluate(const Truth& truth, const std::vector<CTrack>& tracks, int L, int regionNo,
                       const CMatrix<float>& colorCode, std::vector<CTensor<float>> frames) {
  struct Region {
    int count, label;
  };
  std::vector<Region> all;
  for (int label : truth.label) {
    while (static_cast<int>(all.size()) < label) all.push_back({0, static_cast<int>(all.size()) + 1});
    all[label - 1].count++;
  }
  // Regions of equal counts come in the order the program has always given
  // them: that of std::sort over the labels that occur, in ascending order.
  // The labels that do not occur follow; they select no point and change
  // nothing.
  std::vector<Region> regions, unused;
  for (const Region& region : all) (region.count > 0 ? regions : unused).push_back(region);
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.count > b.count; });
  regions.insert(regions.end(), unused.begin(), unused.end());

  Result result;
  std::vector<bool> available(regionNo, true);
  for (size_t g = 0; g < regions.size(); g++) {
    // Beyond 38 regions the rows wrap around the ramp.
    const int row = (400 * static_cast<int>(g)) % colorCode.ySize();
    const float colour[3] = {colorCode(0, row), colorCode(1, row), colorCode(2, row)};
    std::vector<int> counts(regionNo, 0);
    for (int i = 0; i < truth.N; i++) {
      if (truth.label[i] != regions[g].label) continue;
      for (int f = truth.F; f < truth.F + L; f++) {
        const int k = truth.N * (f - truth.F) + i;
        paint(frames[f - truth.F], truth.x[k], truth.y[k], 1, colour);
        counts[nearestLabel(tracks, f, truth.x[k], truth.y[k])]++;
      }
    }
    int sum = 0;
    for (int c : counts) sum += c;
    int best = -1;
    for (int s = 0; s < regionNo; s++)
      if (available[s] && counts[s] > 0 && (best < 0 || counts[s] > counts[best])) best = s;
    if (best < 0) {
      result.errors += sum;
    } else {
      result.correct += counts[best];
      result.errors += sum - counts[best];
      available[best] = false;
    }
    result.matches.push_back({regions[g].label, counts, best});
    for (int i = 0; i < truth.N; i++) {
      if (truth.label[i] != regions[g].label) continue;
      for (int r = 0; r < L; r++) {
        const int k = truth.N * r + i;
        if (nearestLabel(tracks, truth.F + r, truth.x[k], truth.y[k]) != best)
          paint(frames[r], truth.x[k], truth.y[k], 3, colour);
      }
    }
  }
  result.percent = static_cast<float>(result.errors * 100) / static_cast<float>(result.correct + result.errors);
  result.images = frames;
  return result;
}

}  // namespace EvaluationReference

#endif
