#include "segmentation/Globals.h"

// Defined in one file, in this order, so that they are constructed in this
// order before main and destroyed in the reverse order after it.
CVector<std::string> mInput;
std::string mFilename;
std::string mInputDir;
std::string mResultDir;
std::string mSegResultDir;
CFolder mResultFolder;
CFolder mSegResultFolder;
int mStartFrame = 0;
int mSequenceLength = 0;
int mStep = 0;
int mRegionNo = 0;
int mXSize = 0;
int mYSize = 0;
std::vector<CTrack> mTracks;
// Size 0 with a zero-length buffer, unlike the default-constructed vector.
CVector<float> mEigVals(0);
CMatrix<float> mColorCode;
CStatusLog mStatus;
