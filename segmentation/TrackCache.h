// The trajectory cache: N, then N trajectory records, for one frame list,
// first frame, length and step. A run only reads it; the writer exists for
// producing caches outside a run.
#ifndef SEGMENTATION_TRACKCACHE_H
#define SEGMENTATION_TRACKCACHE_H

#include "numeric/FileRule.h"
#include "segmentation/CTrack.h"

#include <climits>
#include <ostream>
#include <string>
#include <vector>

// resultDir + filename + "Tracks_%03d_%03d_%02d.txt".
std::string trackCacheName(const std::string& resultDir, const std::string& filename,
                           int startFrame, int sequenceLength, int step);

// Writes N and the records of all trajectories to the file name in folder
// (numeric/FileRule.h), replaced whole (CAtomicFile). False, after a
// message on stderr and with the file as it was, when it cannot be
// written.
bool writeTrackCache(const CFolder& folder, const std::string& name, std::vector<CTrack>& tracks);

// What a loaded trajectory must fit: the run's frames and the frame size;
// and how many trajectories the cache may hold.
struct TrackCacheBounds {
  int sequenceLength;
  int xSize;
  int ySize;
  long long maxTracks = LLONG_MAX;
};

// The most trajectories the tracking can seed in a run of sequenceLength
// frames of xSize x ySize pixels with grid step `step`: one per grid point
// and frame pair, on the grid 4, 4 + step, ... < size - 4 of each axis, and
// none in frames of 8 pixels or fewer along either axis.
long long seedableTracks(int sequenceLength, int xSize, int ySize, int step);

// Loads the cache name in folder into tracks. False, with tracks left as
// they were,
// when there is nothing under the name (the normal first run: nothing
// reported) or when the file cannot be used: not a regular file (never
// waited on), unreadable, announcing more than maxTracks trajectories, too
// large for memory, or not holding N complete records that fit the bounds
// (a warning line naming the file and the fault goes to status).
bool readTrackCache(const CFolder& folder, const std::string& name, const TrackCacheBounds& bounds,
                    std::vector<CTrack>& tracks, std::ostream& status);

// The same for the cache of the current run: in mResultFolder, named from
// mFilename, mStartFrame, mSequenceLength and mStep, bounded by
// mSequenceLength, mXSize and mYSize and by the trajectories those and
// mStep can seed, warnings to mStatus.
bool writeTrackToFile(std::vector<CTrack>& tracks);
bool readTrackFromFile(std::vector<CTrack>& tracks);

#endif
