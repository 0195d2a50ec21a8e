#include "segmentation/TrackCache.h"

#include "numeric/CAtomicFile.h"
#include "numeric/RegularFile.h"
#include "segmentation/Globals.h"
#include "segmentation/StartUp.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <sstream>

std::string trackCacheName(const std::string& resultDir, const std::string& filename,
                           int startFrame, int sequenceLength, int step) {
  return resultDir + filename + formatText("Tracks_%03d_%03d_%02d.txt", startFrame, sequenceLength, step);
}

bool writeTrackCache(const CFolder& folder, const std::string& name, std::vector<CTrack>& tracks) {
  std::ostringstream file;
  file << tracks.size() << std::endl;
  for (size_t i = 0; i < tracks.size(); i++) tracks[i].writeToFile(file);
  // Replaced whole: a run reads the old cache or the new one.
  const CFileResult<void> written = writeFileAtomically(folder, name, file.str());
  if (written) return true;
  std::cerr << "Could not write the trajectory cache " << folder.shown(name) << ": " << written.fault().text()
            << std::endl;
  return false;
}

long long seedableTracks(int sequenceLength, int xSize, int ySize, int step) {
  if (sequenceLength < 2 || xSize <= 8 || ySize <= 8 || step < 1) return 0;
  const long long columns = (static_cast<long long>(xSize) - 8 + step - 1) / step;
  const long long rows = (static_cast<long long>(ySize) - 8 + step - 1) / step;
  return (static_cast<long long>(sequenceLength) - 1) * columns * rows;
}

namespace {

// The tracking keeps a position only while it rounds to a pixel of the frame,
// so a stored position lies in [-0.5, size - 0.5]; the closed ends admit the
// six-digit rounding of the text. The comparisons are false for NaN.
bool insideFrame(float position, int size) {
  return position >= -0.5f && position <= static_cast<float>(size) - 0.5f;
}

// Checks a loaded trajectory against the run; returns the fault or null.
const char* trackFault(const CTrack& track, const TrackCacheBounds& bounds, size_t trackCount) {
  if (track.mStartX < 0 || track.mStartX >= bounds.xSize || track.mStartY < 0 ||
      track.mStartY >= bounds.ySize)
    return "start point outside the frame";
  // The trajectory exists in frames mFirstFrame ... mFirstFrame + n.
  const long long n = static_cast<long long>(track.mPositionX.size());
  if (track.mFirstFrame < 0 || track.mFirstFrame + n >= bounds.sequenceLength)
    return "frames outside the run";
  for (size_t i = 0; i < track.mPositionX.size(); i++) {
    if (!insideFrame(track.mPositionX[i], bounds.xSize) ||
        !insideFrame(track.mPositionY[i], bounds.ySize))
      return "position not finite or outside the frame";
    // Scores of the graph construction are built from the variation; a
    // NaN there would break their ordering.
    if (!std::isfinite(track.mVariation[i])) return "flow variation not finite";
  }
  for (int j = 0; j < track.mNeighbour.size(); j++) {
    const int neighbour = track.mNeighbour[j];
    if (neighbour < -1 || (neighbour >= 0 && static_cast<size_t>(neighbour) >= trackCount))
      return "neighbour index outside the cache";
    if (!std::isfinite(track.mNeighbourDx[j]) || !std::isfinite(track.mNeighbourDy[j]))
      return "neighbour offset not finite";
  }
  return nullptr;
}

// The fewest characters a record can take: nine tokens (start point, n = 0,
// label, stopped, level, first frame, m = 0, k = 0), each preceded by a
// separator (the first one by the line end after N).
const long long kMinRecordChars = 18;

}  // namespace

bool readTrackCache(const CFolder& folder, const std::string& name, const TrackCacheBounds& bounds,
                    std::vector<CTrack>& tracks, std::ostream& status) {
  auto reject = [&](const std::string& fault) {
    status << "Ignoring trajectory cache " << folder.shown(name) << ": " << fault << std::endl;
    return false;
  };
  // No bound on the bytes: the count is bounded below, and every record
  // holds only what the file gives it.
  CRegularFileStream file(folder, name, UINT64_MAX);
  if (!file.opened()) return file.fault().kind() == CFileFault::kMissing ? false : reject(file.fault().text());
  auto fault = [&](const std::string& parse) { return reject(file.refusal(parse)); };
  const long long end = file.length();
  long long count;
  if (!(file >> count)) return fault("no trajectory count");
  if (count < 0) return reject("negative trajectory count");
  // A token that ends the file leaves the stream at its end, which tellg
  // does not report.
  const std::streampos afterCount = file.eof() ? std::streampos(end) : file.tellg();
  if (afterCount < 0) return reject("cannot determine its size");
  const long long left = end - static_cast<long long>(afterCount);
  if (count > left / kMinRecordChars) return reject("more trajectories announced than the file holds");
  if (count > bounds.maxTracks)
    return reject(std::to_string(count) + " trajectories announced, more than the " + std::to_string(bounds.maxTracks) +
                  " the run's frames can seed");
  try {
    std::vector<CTrack> loaded;
    for (long long i = 0; i < count; i++) {
      loaded.emplace_back();
      // A record's last number may end the file: only a failed read refuses.
      if (!loaded.back().readFromFile(file)) return fault("record " + std::to_string(i) + " is truncated or malformed");
    }
    if (file.fault()) return reject(file.fault().text());
    for (size_t i = 0; i < loaded.size(); i++) {
      const char* problem = trackFault(loaded[i], bounds, loaded.size());
      if (problem != nullptr) return reject("record " + std::to_string(i) + ": " + problem);
    }
    tracks.swap(loaded);
  } catch (const std::bad_alloc&) {
    return reject("its trajectories do not fit in memory");
  }
  return true;
}

namespace {

// Its name in mResultFolder.
std::string runCacheName() { return trackCacheName("", mFilename, mStartFrame, mSequenceLength, mStep); }

}  // namespace

bool writeTrackToFile(std::vector<CTrack>& tracks) { return writeTrackCache(mResultFolder, runCacheName(), tracks); }

bool readTrackFromFile(std::vector<CTrack>& tracks) {
  return readTrackCache(mResultFolder, runCacheName(),
                        {mSequenceLength, mXSize, mYSize, seedableTracks(mSequenceLength, mXSize, mYSize, mStep)},
                        tracks, mStatus);
}
