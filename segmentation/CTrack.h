// One point trajectory: where a grid point started, where it was found in
// each following frame, its colours, its accumulated flow variation, and what
// the segmentation decided about it.
#ifndef SEGMENTATION_CTRACK_H
#define SEGMENTATION_CTRACK_H

#include "numeric/CVector.h"

#include <istream>
#include <ostream>
#include <vector>

class CTrack {
public:
  CTrack();

  // x, y in frames mFirstFrame + 1, mFirstFrame + 2, ... (one entry per
  // successful tracking step; the start point is mStartX, mStartY).
  std::vector<float> mPositionX;
  std::vector<float> mPositionY;
  // CIELab samples (10 L, 1.275 a + 128, 1.275 b + 128) in frames
  // mFirstFrame, mFirstFrame + 1, ...: one entry more than mPositionX for a
  // tracked trajectory; empty after a cache load.
  std::vector<float> mColorL;
  std::vector<float> mColorA;
  std::vector<float> mColorB;
  // Running sum of the local flow variation, as long as mPositionX.
  std::vector<float> mVariation;
  int mStartX;
  int mStartY;
  // -1: none; 0: received an edge in the trajectory graph; after the
  // segmentation the segment index.
  int mLabel;
  bool mStopped;
  int mLevel;       // sampling level of the start point: 1, 2, 4, 8, 16 or 32
  int mFirstFrame;  // frame of the start point, counted from the run's first frame
  CVector<float> mFeature;
  // The 12 nearest trajectories: offsets (1e9 = empty slot) and indices into
  // mTracks (-1 = empty slot).
  CVector<float> mNeighbourDx;
  CVector<float> mNeighbourDy;
  CVector<int> mNeighbour;

  // The text record at the stream's position: start point, positions with
  // their variation, label, stopped flag, level, first frame, features and
  // neighbour slots; no colours.
  void writeToFile(std::ostream& file);
  // Reads one record into a default-constructed trajectory. False when a
  // token is missing or malformed, a count is negative or the record has
  // more neighbour slots than a trajectory keeps; the trajectory is then
  // partly filled and must be discarded.
  bool readFromFile(std::istream& file);
};

#endif
