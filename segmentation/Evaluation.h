// Evaluation of a segmentation against the ground truth that may accompany
// the frame list: every ground-truth object is matched, largest first, to
// the segment its points fall on most often, and the points that fall on
// another segment are counted as errors.
#ifndef SEGMENTATION_EVALUATION_H
#define SEGMENTATION_EVALUATION_H

#include "segmentation/CTrack.h"

#include <vector>

// One ground-truth object: how many samples carry its label, and the label
// (1, 2, ...). Sorting with operator< orders by descending count.
struct CSizeStruct {
  int mCount;
  int mLabel;
  bool operator<(const CSizeStruct& other) const { return mCount > other.mCount; }
};

// Evaluates the labels of tracks against mInputDir + mFilename +
// "_truth.txt": N, T, F, then T rows of N (x, y, label) triples for the
// list frames F, F + 1, ... Writes mResultDir + "Truth%03d.ppm" for the list
// frames F ... F + mSequenceLength - 1 (the frame with the ground-truth
// points painted in their object's colour of mColorCode, larger squares
// where they were segmented wrongly) and mResultDir + "error.txt" (correct,
// errors, error percentage). Returns the percentage (NaN when no sample was
// counted), or -1: with nothing written when there is no ground-truth file
// or when the file or one of its frames cannot be used (reported on
// stderr); after a message on stderr when an output cannot be written (a
// file is replaced whole or left as it was, the other outputs are still
// written, and *outputsWritten, when given, becomes false; it is true
// otherwise, also when there is nothing to write). The trajectory frame of
// list frame f is f - mStartFrame; a sample in a frame outside the run, or
// with no labelled trajectory in its frame, counts as falling on segment 0.
float computeError(std::vector<CTrack>& tracks, bool* outputsWritten = nullptr);

#endif
