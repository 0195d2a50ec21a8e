// The state of one run of the pipeline: set up by main, filled by the
// tracking and the segmentation, read by the outputs. Every global lives for
// the whole process.
#ifndef SEGMENTATION_GLOBALS_H
#define SEGMENTATION_GLOBALS_H

#include "numeric/CMatrix.h"
#include "numeric/CVector.h"
#include "numeric/FileRule.h"
#include "segmentation/CTrack.h"
#include "segmentation/StatusLog.h"

#include <string>
#include <vector>

// Full path of every frame of the frame list, in list order (mInputDir
// followed by the name as listed).
extern CVector<std::string> mInput;
// The frame-list file name without its directory, cut before its first '.':
// the prefix of the trajectory-cache, graph-file and ground-truth names.
extern std::string mFilename;
// The frame-list path up to and including its last '/'; empty without one.
extern std::string mInputDir;
// mInputDir + "MulticutResults/qarn/": status log, flow files, trajectory
// cache, graph file, evaluation outputs.
extern std::string mResultDir;
// mInputDir + "MulticutResults/qarn" + prior (%f) + step (%d) + "/": result
// file and segment images.
extern std::string mSegResultDir;
// The two result folders themselves, named by mResultDir and mSegResultDir
// and held open once made (FileRule.h): every file of the run in them is
// reached through these, so that a folder swapped for a link while the run
// goes on redirects nothing.
extern CFolder mResultFolder;
extern CFolder mSegResultFolder;
// Index in the frame list of the first frame processed.
extern int mStartFrame;
// Number of frames processed.
extern int mSequenceLength;
// Seeding grid step in pixels.
extern int mStep;
// Number of segments; 0 until the segmentation has run.
extern int mRegionNo;
// Width and height of the first processed frame; every frame and flow field
// of the run has this size.
extern int mXSize;
extern int mYSize;
// All trajectories of the run.
extern std::vector<CTrack> mTracks;
// Read only by the graph-file operations; size 0 otherwise.
extern CVector<float> mEigVals;
// Colour ramp, 3 x 15000: element (c, r) is channel c (R, G, B; 0..255) of
// colour r.
extern CMatrix<float> mColorCode;
// The status log, open from start-up to the timing line (StatusLog.h).
extern CStatusLog mStatus;

#endif
