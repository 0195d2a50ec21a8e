// The outputs of a segmentation for the user: the result file with every
// labelled trajectory, and one image per frame that paints each trajectory
// in the colour of its segment.
#ifndef SEGMENTATION_RESULTS_H
#define SEGMENTATION_RESULTS_H

#include "segmentation/CTrack.h"

#include <vector>

// Writes mSegResultDir + "Tracks<mSequenceLength>.dat" from mTracks,
// replacing the file whole (CAtomicFile). Returns false, after a message on
// stderr and with the file as it was, when it cannot be written completely.
bool writeTracks();

// Paints the trajectories present in frame t (relative to mStartFrame) as
// squares of side 2 (mStep / 4) + 1 and writes mSegResultDir +
// "Segments%03d.ppm" (t + mStartFrame) when number < 1, else
// "Segments_%03d_%03d.ppm" (number, t + mStartFrame); half reduces the image
// to half size first. A frame outside the run writes nothing and succeeds.
// Returns false, after a message on stderr, when the image cannot be written.
bool showSegments(std::vector<CTrack>& tracks, unsigned int t, int number, bool half);

#endif
