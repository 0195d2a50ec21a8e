// The per-frame point tracking of a run: seeds trajectories on the grid of
// mStep, follows them along the forward flow of every frame pair of the
// range and stops them at flow that leaves the frame, forward-backward
// mismatches, motion boundaries and weak structure.
#ifndef SEGMENTATION_TRACKING_H
#define SEGMENTATION_TRACKING_H

#include "numeric/CTensor.h"
#include "segmentation/FlowRecord.h"

// Fills mTracks (emptied first) from the frames mStartFrame ...
// mStartFrame + mSequenceLength - 1 of mInput; firstFrame is frame
// mStartFrame as read by main (mXSize x mYSize x 3), firstDigest the digest
// of the bytes it was read from (readFrame). The tracking smooths it in
// place, uses it as the current frame of the first pair and then frees its
// buffer. The flow of a pair comes from its two ".flo" files in mResultDir
// when both can be read at the frames' size and the pair's flow record
// (FlowRecord.h), if there is one, matches them and the frames; otherwise
// both are computed and written, after a new record. Returns false, after
// a message on stderr for each, when a record or flow file could not be
// written; the tracking still goes on. Throws std::runtime_error (or the
// frame reader's error) when the run cannot go on: a frame that is missing
// or of another size, or a step below 1.
bool trackPoints(CTensor<float>& firstFrame, const CFileDigest& firstDigest);

#endif
