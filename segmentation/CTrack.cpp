#include "segmentation/CTrack.h"

#include <climits>
#include <ostream>

// The number of nearest-neighbour slots a trajectory keeps.
static const int kNeighbourSlots = 12;

CTrack::CTrack()
    : mStartX(0),
      mStartY(0),
      mLabel(-1),
      mStopped(false),
      mLevel(0),
      mFirstFrame(0),
      mFeature(0),
      mNeighbourDx(kNeighbourSlots),
      mNeighbourDy(kNeighbourSlots),
      mNeighbour(kNeighbourSlots) {
  mNeighbourDx.fill(1e9f);
  mNeighbourDy.fill(1e9f);
  mNeighbour.fill(-1);
}

// Floats go through the stream's default formatting (widened to double, six
// significant digits); the last neighbour entry has no line end, so the next
// record starts on the same line after its trailing blank.
void CTrack::writeToFile(std::ostream& file) {
  file << mStartX << ' ' << mStartY << std::endl;
  const size_t n = mPositionX.size();
  file << n << std::endl;
  for (size_t i = 0; i < n; i++)
    file << mPositionX[i] << ' ' << mPositionY[i] << ' ' << mVariation[i] << std::endl;
  file << mLabel << ' ' << mStopped << ' ' << mLevel << ' ' << mFirstFrame << std::endl;
  file << mFeature.size() << std::endl;
  for (int i = 0; i < mFeature.size(); i++) file << mFeature[i] << ' ';
  file << std::endl;
  file << mNeighbour.size() << std::endl;
  for (int j = 0; j < mNeighbour.size(); j++)
    file << mNeighbour[j] << ' ' << mNeighbourDx[j] << ' ' << mNeighbourDy[j] << ' ';
}

// Counts in the file are not trusted for allocations: values are appended
// one at a time, so a count larger than the data ends in a failed read after
// at most as many elements as the file holds.
bool CTrack::readFromFile(std::istream& file) {
  if (!(file >> mStartX >> mStartY)) return false;
  long long n;
  if (!(file >> n) || n < 0) return false;
  for (long long i = 0; i < n; i++) {
    float x, y, variation;
    if (!(file >> x >> y >> variation)) return false;
    mPositionX.push_back(x);
    mPositionY.push_back(y);
    mVariation.push_back(variation);
  }
  // A bool extraction accepts exactly 0 and 1.
  if (!(file >> mLabel >> mStopped >> mLevel >> mFirstFrame)) return false;
  long long m;
  if (!(file >> m) || m < 0 || m > INT_MAX) return false;
  std::vector<float> feature;
  for (long long i = 0; i < m; i++) {
    float value;
    if (!(file >> value)) return false;
    feature.push_back(value);
  }
  mFeature.setSize(static_cast<int>(feature.size()));
  for (int i = 0; i < mFeature.size(); i++) mFeature[i] = feature[i];
  long long k;
  if (!(file >> k) || k < 0 || k > mNeighbour.size()) return false;
  for (int j = 0; j < k; j++) {
    if (!(file >> mNeighbour[j] >> mNeighbourDx[j] >> mNeighbourDy[j])) return false;
  }
  return true;
}
