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
#include <map>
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
  CRegularFileStream file(name, UINT64_MAX);
  if (!file.opened()) return file.why() == kFileMissing ? EGroundTruth::kMissing : refuseGroundTruth(name, file.why());
  // A failed read ends the stream like the end of the file: its reason
  // comes first.
  auto refuse = [&](const char* parse) { return refuseGroundTruth(name, file.why().empty() ? parse : file.why()); };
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
  // A read that failed may have cut the last number short.
  if (!file.why().empty()) return refuseGroundTruth(name, file.why());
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

  // Regions over all T rows, ordered by descending count. Only labels that
  // occur get an entry: a label without samples selects no point and would
  // sort behind every other region, so leaving it out changes nothing, and
  // a large label cannot ask for a long list.
  std::map<int, int> countOfLabel;
  for (int label : truth.label) countOfLabel[label]++;
  std::vector<CSizeStruct> regions;
  for (const auto& entry : countOfLabel) regions.push_back(CSizeStruct{entry.second, entry.first});
  std::sort(regions.begin(), regions.end());

  const int regionNo = std::max(mRegionNo, 0);
  std::vector<char> available(static_cast<size_t>(regionNo), 1);
  std::vector<CTensor<float>> frames;  // list frames F ... F + L - 1, RGB 0..255, painted in place
  const int length = std::max(mSequenceLength, 0);
  if (!readEvaluationFrames(truth.firstFrame, length, frames)) return -1.0f;

  const int points = truth.points;
  long long correct = 0, errors = 0;
  std::vector<int> sampleLabel;  // nearest segment of each sample of the current region, point by point
  for (size_t g = 0; g < regions.size(); g++) {
    // Beyond 38 regions the rows wrap around the ramp.
    const int row = static_cast<int>((400LL * static_cast<long long>(g)) % mColorCode.ySize());
    const float colour[3] = {mColorCode(0, row), mColorCode(1, row), mColorCode(2, row)};
    const int regionLabel = regions[g].mLabel;

    std::vector<long long> counts(static_cast<size_t>(regionNo), 0);
    long long counted = 0;
    sampleLabel.clear();
    for (int i = 0; i < points; i++) {
      if (truth.label[i] != regionLabel) continue;
      for (int r = 0; r < length; r++) {
        const size_t k = static_cast<size_t>(points) * r + i;
        paintSquare(frames[r], truth.x[k], truth.y[k], 1, colour);
        const int label = nearestLabel(tracks, truth.firstFrame + r, truth.x[k], truth.y[k]);
        sampleLabel.push_back(label);
        counted++;
        // A label the count table does not hold (no segments at all) can
        // match no segment: the sample is an error whatever wins.
        if (label >= 0 && label < regionNo) counts[label]++;
      }
    }

    // The available segment with the largest positive count; the lowest
    // label wins ties.
    int best = -1;
    for (int s = 0; s < regionNo; s++)
      if (available[s] && counts[s] > (best < 0 ? 0 : counts[best])) best = s;
    if (best < 0) {
      errors += counted;
    } else {
      correct += counts[best];
      errors += counted - counts[best];
      available[best] = 0;
    }

    size_t sample = 0;
    for (int i = 0; i < points; i++) {
      if (truth.label[i] != regionLabel) continue;
      for (int r = 0; r < length; r++, sample++) {
        const size_t k = static_cast<size_t>(points) * r + i;
        if (sampleLabel[sample] != best) paintSquare(frames[r], truth.x[k], truth.y[k], 3, colour);
      }
    }
  }

  bool written = true;
  for (int r = 0; r < length; r++) {
    const std::string name = formatText("%s%03d.ppm", (mResultDir + "Truth").c_str(), truth.firstFrame + r);
    // The writer reports its own failure.
    written = frames[r].writeToPPM(name.c_str()) && written;
  }

  // A float quotient of the two counts; 0 / 0 (no sample) gives NaN.
  const float percent = static_cast<float>(errors * 100) / static_cast<float>(correct + errors);
  const std::string errorName = mResultDir + "error.txt";
  std::ostringstream errorText;
  errorText << correct << " " << errors << " " << static_cast<double>(percent) << std::endl;
  if (!writeFileAtomically(errorName, errorText.str())) {
    std::cerr << "Could not write " << errorName << std::endl;
    written = false;
  }
  if (outputsWritten != nullptr) *outputsWritten = written;
  return written ? percent : -1.0f;
}
