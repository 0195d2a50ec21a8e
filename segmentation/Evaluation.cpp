#include "segmentation/Evaluation.h"

#include "numeric/CAtomicFile.h"
#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/RegularFile.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// The ground-truth file: the positions and labels of N points in T rows,
// row r for list frame F + r; entry N r + i of each array is point i.
struct CGroundTruth {
  int points = 0;
  long long rows = 0;
  int firstFrame = 0;
  std::vector<int> x;
  std::vector<int> y;
  std::vector<int> label;
};

enum class EGroundTruth { kMissing, kRefused, kRead };

EGroundTruth refuseGroundTruth(const std::string& name, const std::string& reason) {
  std::cerr << "The ground truth " << name << " is not used: " << reason << "; the evaluation is skipped"
            << std::endl;
  return EGroundTruth::kRefused;
}

// Everything is checked before the evaluation writes anything: the counts
// against the bytes the file holds and the run's frames, every triple, and
// every label. Only a regular file is read (a FIFO is not waited on), no
// further than its last triple, and what is kept is only what was read.
EGroundTruth readGroundTruth(const std::string& name, CGroundTruth& truth) {
  CRegularFileStream file(CFolder(), name, UINT64_MAX);
  if (!file.opened()) {
    if (file.fault().kind() == CFileFault::kMissing) return EGroundTruth::kMissing;
    return refuseGroundTruth(name, file.fault().text());
  }
  auto refuse = [&](const char* parse) { return refuseGroundTruth(name, file.refusal(parse)); };
  const long long bytes = file.length();

  long long points = 0, rows = 0, firstFrame = 0;
  if (!(file >> points >> rows >> firstFrame)) return refuse("it does not start with three integers");
  if (points < 0 || points > INT_MAX) return refuseGroundTruth(name, "the number of points is out of range");
  if (rows < mSequenceLength || rows > UINT_MAX)
    return refuseGroundTruth(name, "it gives fewer frames than the run has");
  if (firstFrame < 0 || firstFrame > static_cast<long long>(mInput.size()) - mSequenceLength)
    return refuseGroundTruth(name, "its frames are not all in the frame list");
  // A triple takes at least six bytes with its separator ("0 0 1 "), so a
  // file of B bytes holds at most (B + 1) / 6 of them.
  const long long samplesHeld = (bytes + 1) / 6;
  if (points > 0 && rows > samplesHeld / points)
    return refuseGroundTruth(name, "it holds fewer triples than its counts say");
  const long long samples = points * rows;

  truth.points = static_cast<int>(points);
  truth.rows = rows;
  truth.firstFrame = static_cast<int>(firstFrame);
  // The arrays grow with the triples read, never by the counts alone: a
  // sparse file can announce any number of them.
  try {
    for (long long k = 0; k < samples; k++) {
      int x, y, label;
      if (!(file >> x >> y >> label)) return refuse("it ends early or holds a value that is not an int");
      if (label < 1) return refuseGroundTruth(name, "a label is below 1");
      truth.x.push_back(x);
      truth.y.push_back(y);
      truth.label.push_back(label);
    }
  } catch (const std::bad_alloc&) {
    return refuseGroundTruth(name, "its triples do not fit in memory");
  }
  if (file.fault()) return refuseGroundTruth(name, file.fault().text());
  return EGroundTruth::kRead;
}

// Reads the frames the images are painted on: list frames F ... F + L - 1,
// each mXSize x mYSize x 3. False, after a message, for a frame that cannot
// be read or does not fit the run.
bool readEvaluationFrames(int firstFrame, int length, std::vector<CTensor<float>>& frames) {
  frames.resize(static_cast<size_t>(length));
  for (int r = 0; r < length; r++) {
    const std::string& name = mInput[firstFrame + r];
    try {
      frames[r].readFromPPM(name.c_str());
    } catch (const EInvalidFileFormat&) {
      std::cerr << "The frame " << name << " cannot be read; the evaluation is skipped" << std::endl;
      return false;
    } catch (const std::runtime_error& error) {
      // A frame that cannot be read at all: the reader left the reason to
      // its caller.
      std::cerr << error.what() << std::endl
                << "The frame " << name << " cannot be read; the evaluation is skipped" << std::endl;
      return false;
    }
    if (frames[r].xSize() != mXSize || frames[r].ySize() != mYSize || frames[r].zSize() != 3) {
      std::cerr << "The frame " << name << " is not a colour image of " << mXSize << " x " << mYSize
                << " pixels; the evaluation is skipped" << std::endl;
      return false;
    }
  }
  return true;
}

// Label of the labelled trajectory nearest to (x, y) in list frame
// listFrame, or 0 when there is none (also for a frame outside the run).
// The squared distance is in single precision; a later trajectory wins only
// when strictly nearer.
int nearestLabel(const std::vector<CTrack>& tracks, int listFrame, int x, int y) {
  const long long t = static_cast<long long>(listFrame) - mStartFrame;
  if (t < 0 || t >= mSequenceLength) return 0;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  float best = 1e9f;
  int label = 0;
  for (const CTrack& track : tracks) {
    if (track.mLabel < 0) continue;
    const long long d = t - track.mFirstFrame;
    const long long n = static_cast<long long>(std::min(track.mPositionX.size(), track.mPositionY.size()));
    if (d < 0 || d > n) continue;
    const float px = d == 0 ? static_cast<float>(track.mStartX) : track.mPositionX[d - 1];
    const float py = d == 0 ? static_cast<float>(track.mStartY) : track.mPositionY[d - 1];
    const float dy = py - fy, dx = px - fx;
    const float distance = dy * dy + dx * dx;
    if (distance < best) {
      best = distance;
      label = track.mLabel;
    }
  }
  return label;
}

// Sets the pixels within half of (x, y) along both axes, clipped to the
// image, to the colour.
void paintSquare(CTensor<float>& image, int x, int y, int half, const float colour[3]) {
  const long long x0 = std::max<long long>(static_cast<long long>(x) - half, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + half, image.xSize() - 1);
  const long long y0 = std::max<long long>(static_cast<long long>(y) - half, 0);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + half, image.ySize() - 1);
  for (int c = 0; c < 3; c++)
    for (long long py = y0; py <= y1; py++)
      for (long long px = x0; px <= x1; px++) image(static_cast<int>(px), static_cast<int>(py), c) = colour[c];
}

// The regions over all T rows, ordered by descending count: one entry per
// label that occurs, in ascending label order, then sorted. A label without
// samples selects no point and would sort behind every other region, so
// leaving it out changes nothing, and a large label cannot ask for a long
// list. The sort is the one the regions always had, over the same
// sequence, so that regions of equal counts keep their order.
std::vector<CSizeStruct> sortedRegions(const std::vector<int>& labels, std::vector<int>& ascending) {
  std::vector<int> sorted(labels);
  std::sort(sorted.begin(), sorted.end());
  std::vector<CSizeStruct> regions;
  ascending.clear();
  for (size_t k = 0; k < sorted.size();) {
    size_t end = k;
    while (end < sorted.size() && sorted[end] == sorted[k]) end++;
    regions.push_back(CSizeStruct{static_cast<int>(end - k), sorted[k]});
    ascending.push_back(sorted[k]);
    k = end;
  }
  std::sort(regions.begin(), regions.end());
  return regions;
}

// Matches every region, largest first, to the available segment its
// samples fall on most often, and paints the samples on frames (list frames
// F ... F + length - 1). Each point belongs to the region of its label in
// row 0 and each sample is looked at twice, so the cost grows with the
// samples, not with the number of regions times the points.
void matchRegions(const std::vector<CTrack>& tracks, const CGroundTruth& truth, int length,
                  std::vector<CTensor<float>>& frames, long long& correct, long long& errors) {
  std::vector<int> ascending;  // the labels that occur, ascending
  const std::vector<CSizeStruct> regions = sortedRegions(truth.label, ascending);
  // The region (its place in the sorted order) of each label of `ascending`.
  std::vector<int> regionOf(ascending.size());
  for (size_t g = 0; g < regions.size(); g++) {
    const size_t a = std::lower_bound(ascending.begin(), ascending.end(), regions[g].mLabel) - ascending.begin();
    regionOf[a] = static_cast<int>(g);
  }
  // The points of each region in ascending order: those of region g are
  // members[first[g]] ... members[first[g + 1] - 1].
  const int points = truth.label.empty() ? 0 : truth.points;
  std::vector<int> regionOfPoint(static_cast<size_t>(points));
  std::vector<size_t> first(regions.size() + 1, 0);
  for (int i = 0; i < points; i++) {
    const size_t a = std::lower_bound(ascending.begin(), ascending.end(), truth.label[i]) - ascending.begin();
    regionOfPoint[i] = regionOf[a];
    first[regionOf[a] + 1]++;
  }
  for (size_t g = 0; g < regions.size(); g++) first[g + 1] += first[g];
  std::vector<int> members(static_cast<size_t>(points));
  {
    std::vector<size_t> next(first.begin(), first.end() - 1);
    for (int i = 0; i < points; i++) members[next[regionOfPoint[i]]++] = i;
  }
  std::vector<int>().swap(regionOfPoint);

  const int regionNo = std::max(mRegionNo, 0);
  std::vector<char> available(static_cast<size_t>(regionNo), 1);
  // Samples per segment of the current region; only the segments in `hit`
  // are not 0, and they are set back to 0 after each region.
  std::vector<long long> counts(static_cast<size_t>(regionNo), 0);
  std::vector<int> hit;          // the segments with a count, in the order first met
  std::vector<int> sampleLabel;  // nearest segment of each sample of the current region, point by point
  for (size_t g = 0; g < regions.size(); g++) {
    // Beyond 38 regions the rows wrap around the ramp.
    const int row = static_cast<int>((400LL * static_cast<long long>(g)) % mColorCode.ySize());
    const float colour[3] = {mColorCode(0, row), mColorCode(1, row), mColorCode(2, row)};

    long long counted = 0;
    sampleLabel.clear();
    for (size_t m = first[g]; m < first[g + 1]; m++) {
      const int i = members[m];
      for (int r = 0; r < length; r++) {
        const size_t k = static_cast<size_t>(truth.points) * r + i;
        paintSquare(frames[r], truth.x[k], truth.y[k], 1, colour);
        const int label = nearestLabel(tracks, truth.firstFrame + r, truth.x[k], truth.y[k]);
        sampleLabel.push_back(label);
        counted++;
        // A label the count table does not hold (no segments at all) can
        // match no segment: the sample is an error whatever wins.
        if (label >= 0 && label < regionNo && counts[label]++ == 0) hit.push_back(label);
      }
    }

    // The available segment with the largest positive count; the lowest
    // label wins ties.
    int best = -1;
    for (int s : hit)
      if (available[s] && (best < 0 || counts[s] > counts[best] || (counts[s] == counts[best] && s < best))) best = s;
    if (best < 0) {
      errors += counted;
    } else {
      correct += counts[best];
      errors += counted - counts[best];
      available[best] = 0;
    }
    for (int s : hit) counts[s] = 0;
    hit.clear();

    size_t sample = 0;
    for (size_t m = first[g]; m < first[g + 1]; m++) {
      const int i = members[m];
      for (int r = 0; r < length; r++, sample++) {
        const size_t k = static_cast<size_t>(truth.points) * r + i;
        if (sampleLabel[sample] != best) paintSquare(frames[r], truth.x[k], truth.y[k], 3, colour);
      }
    }
  }
}

}  // namespace

float computeError(std::vector<CTrack>& tracks, bool* outputsWritten) {
  if (outputsWritten != nullptr) *outputsWritten = true;
  const std::string truthName = mInputDir + mFilename + "_truth.txt";
  CGroundTruth truth;
  EGroundTruth read = readGroundTruth(truthName, truth);
  if (read == EGroundTruth::kMissing) return -1.0f;
  if (read == EGroundTruth::kRefused) return -1.0f;
  if (mColorCode.xSize() < 3 || mColorCode.ySize() < 1) {
    std::cerr << "The colour ramp is not built; the evaluation is skipped" << std::endl;
    return -1.0f;
  }

  const int length = std::max(mSequenceLength, 0);
  std::vector<CTensor<float>> frames;  // list frames F ... F + L - 1, RGB 0..255, painted in place
  long long correct = 0, errors = 0;
  try {
    if (!readEvaluationFrames(truth.firstFrame, length, frames)) return -1.0f;
    matchRegions(tracks, truth, length, frames, correct, errors);
  } catch (const std::bad_alloc&) {
    std::cerr << "The ground truth " << truthName << " is not used: its evaluation does not fit in memory; the "
              << "evaluation is skipped" << std::endl;
    return -1.0f;
  }

  bool written = true;
  for (int r = 0; r < length; r++) {
    // The writer reports its own failure.
    written = frames[r].writeToPPM(mResultFolder, formatText("Truth%03d.ppm", truth.firstFrame + r)) && written;
  }

  // A float quotient of the two counts; 0 / 0 (no sample) gives NaN.
  const float percent = static_cast<float>(errors * 100) / static_cast<float>(correct + errors);
  std::ostringstream errorText;
  errorText << correct << " " << errors << " " << static_cast<double>(percent) << std::endl;
  const CFileResult<void> errorWritten = writeFileAtomically(mResultFolder, "error.txt", errorText.str());
  if (!errorWritten) {
    std::cerr << "Could not write " << mResultFolder.shown("error.txt") << ": " << errorWritten.fault().text()
              << std::endl;
    written = false;
  }
  if (outputsWritten != nullptr) *outputsWritten = written;
  return written ? percent : -1.0f;
}
