#include "segmentation/Results.h"

#include "numeric/CAtomicFile.h"
#include "numeric/CTensor.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"

#include <iostream>
#include <sstream>
#include <string>

namespace {

// Segment colours by label, R G B. Labels of 16 and more reuse the table
// (label mod 16): a run can find more segments than it has colours.
const unsigned char kSegmentPalette[16][3] = {
    {255, 10, 10}, {10, 10, 255},  {200, 190, 0}, {0, 180, 0},     {255, 0, 255},  {0, 255, 255},
    {0, 255, 0},   {180, 0, 0},    {255, 210, 0}, {180, 0, 180},   {0, 0, 190},    {170, 170, 170},
    {100, 100, 100}, {240, 100, 10}, {0, 100, 255}, {255, 140, 0}};

// A trajectory without a segment.
const unsigned char kNoSegment[3] = {230, 230, 230};

// Truncation toward zero of a position; false for values an int cannot hold.
bool truncatedPosition(float value, long long& result) {
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return false;
  result = static_cast<int>(value);
  return true;
}

}  // namespace

bool writeTracks() {
  const std::string name = formatText("Tracks%d.dat", mSequenceLength);
  // Built whole in memory and then replaced at once: a run writing the same
  // file at the same time, or one that is stopped, leaves no mixed or
  // partial file.
  std::ostringstream file;
  file << mSequenceLength << std::endl;
  int count = 0;
  for (const CTrack& track : mTracks)
    if (track.mLabel >= 0) count++;
  file << count << std::endl;
  for (const CTrack& track : mTracks) {
    if (track.mLabel < 0) continue;
    std::size_t n = track.mPositionX.size();
    file << track.mLabel << " " << n + 1 << std::endl;
    file << track.mStartX << " " << track.mStartY << " " << track.mFirstFrame << std::endl;
    for (std::size_t j = 0; j < n; j++)
      file << track.mPositionX[j] << " " << track.mPositionY[j] << " " << track.mFirstFrame + static_cast<int>(j) + 1
           << std::endl;
  }
  const CFileResult<void> written = writeFileAtomically(mSegResultFolder, name, file.str());
  if (written) return true;
  std::cerr << "Could not write the result file " << mSegResultFolder.shown(name) << ": " << written.fault().text()
            << std::endl;
  return false;
}

bool showSegments(std::vector<CTrack>& tracks, unsigned int t, int number, bool half) {
  int frame = static_cast<int>(t);
  if (frame < 0 || frame >= mSequenceLength) return true;

  CTensor<float> image(mXSize, mYSize, 3, 255.0f);  // RGB 0..255, white background
  int r = mStep / 4;
  for (const CTrack& track : tracks) {
    long long d = static_cast<long long>(frame) - track.mFirstFrame;
    if (d < 0 || d > static_cast<long long>(track.mPositionX.size())) continue;
    long long px = track.mStartX;
    long long py = track.mStartY;
    if (d > 0) {
      if (!truncatedPosition(track.mPositionX[d - 1], px) || !truncatedPosition(track.mPositionY[d - 1], py)) continue;
    }
    const unsigned char* colour = track.mLabel < 0 ? kNoSegment : kSegmentPalette[track.mLabel % 16];
    long long x0 = px - r > 0 ? px - r : 0;
    long long x1 = px + r < mXSize - 1 ? px + r : mXSize - 1;
    long long y0 = py - r > 0 ? py - r : 0;
    long long y1 = py + r < mYSize - 1 ? py + r : mYSize - 1;
    for (long long y = y0; y <= y1; y++)
      for (long long x = x0; x <= x1; x++)
        for (int c = 0; c < 3; c++) image(static_cast<int>(x), static_cast<int>(y), c) = colour[c];
  }

  std::string name = number < 1 ? formatText("Segments%03d.ppm", frame + mStartFrame)
                                : formatText("Segments_%03d_%03d.ppm", number, frame + mStartFrame);
  if (half) image.downsample(mXSize / 2, mYSize / 2);
  // The writer reports its own failure on stderr.
  return image.writeToPPM(mSegResultFolder, name);
}
