// Start-up of a run: the command line, the frame list, the result
// directories, the status log, the first frame and the timing line.
//
// Everything the user hands in is checked before the first directory is
// made, so that a refused run leaves nothing behind. The checks write their
// message to stderr (the extension test to stdout) and return false; main
// then returns kRefusedInput.
#ifndef SEGMENTATION_STARTUP_H
#define SEGMENTATION_STARTUP_H

#include "numeric/CTensor.h"
#include "numeric/FileRule.h"

#include <ctime>
#include <string>

struct CFileDigest;

// Exit values of main: a refused command line or frame list (the shell
// sees 255), and a run that could not go on (a directory that cannot be
// made, a frame that cannot be used, an error of a step) or could not write
// an output or its status log.
constexpr int kRefusedInput = -1;
constexpr int kRunFailed = 1;

// The number and meaning of the five arguments, for the usage line.
extern const char* const kUsage;

// printf-style formatting into a string of whatever length it needs.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// False, after the usage line on stderr, unless there are exactly five
// arguments (argc 6).
bool checkArgumentCount(int argc);

// Descriptors 0, 1 and 2 open: each one that is closed (a caller's `>&-`)
// is opened on /dev/null, so that no file the run opens later takes its
// number and gets the text meant for the terminal. To be called before
// anything else is opened. False, after a message on stderr, when one is
// closed and /dev/null cannot be opened.
bool openStandardDescriptors();

// At most 6,000,000,000 bytes of data segment soft and 7,000,000,000 hard:
// a limit above them is lowered, one below them (a user's `ulimit -d`) is
// kept, and the soft limit never exceeds the hard one. A failure is
// ignored. The memory the C allocator keeps for reuse (see keepFreedMemory)
// and the large-block pool count against it.
void limitDataSegment();

// Lets the C allocator keep what the run frees for its next allocations:
// it neither gives the top of its heap back nor maps blocks below 32 MB of
// their own, which would be faulted in again page by page on their next
// use.
void keepFreedMemory();

// The path up to and including its last '/'; empty when it has none.
std::string directoryOf(const std::string& path);

// True when the path ends in ".zsq" or ".ZSQ" from its last '.' on (case
// matters). Otherwise writes "Must pass a zsq file as input" to stdout.
bool checkFrameListExtension(const std::string& path);

// The file name without its directory, cut before its first '.'.
std::string frameListStem(const std::string& path);

// Strict parses of one argument: the whole text must be a decimal int of at
// least minimum, or a number whose float lies strictly between 0 and 1.
// On failure a message naming the argument goes to stderr.
bool parseIntArgument(const char* text, const char* name, int minimum, int& value);
bool parseProbabilityArgument(const char* text, const char* name, float& value);

// Arguments 2 to 5 of argv into mStartFrame, mSequenceLength, mStep and
// cutPrior.
bool parseRunArguments(char** argv, float& cutPrior);

// Reads the frame list at path into mInput (each relative name prefixed by
// mInputDir, an absolute one as it stands). Refused: anything but a regular
// file (never waited on), a file that does not open or read, a count or
// names that do not parse, fewer names than the count, a name of more than
// PATH_MAX - 1 bytes or with a NUL byte, a list that goes on past 16 MiB
// before its last name, or fewer frames than mStartFrame + mSequenceLength.
bool readFrameList(const std::string& path);

// The name of frame index as the frame list gives it (mInput without the
// mInputDir that readFrameList put in front).
std::string listedFrameName(int index);

// The folder name in parent (makeFolder in numeric/FileRule.h: made with
// the default permissions where nothing is, an existing one reused, links
// followed as for an output) held as folder. False, after "Cannot create
// the directory <folder>: <why>" on stderr, when there is no folder the
// run may use there.
bool makeResultFolder(const CFolder& parent, const std::string& name, CFolder& folder);

// The results root mInputDir + "MulticutResults" and its "/qarn", held in
// mResultFolder; sets mResultDir (ending in '/') and mSegResultDir (the
// root, completed by createSegmentResultDirectory).
bool createResultDirectories();

// Opens mStatus at mResultDir + "Status<mSequenceLength>.txt": emptied,
// unless another run has it open (StatusLog.h). False, after a message on
// stderr naming the log and why, when it cannot be opened; the run then
// goes on without it.
bool openStatusLog();

// Closes mStatus. False when it could not be opened, or when some of its
// text could not be written (then named on stderr with the reason); true
// also when it was never opened.
bool closeStatusLog();

// Appends "/qarn%f%d" (cutPrior, mStep) and '/' to mSegResultDir and
// makes that folder in the results root, held in mSegResultFolder.
bool createSegmentResultDirectory(float cutPrior);

// Removes from the result folders the temporary files of runs that are no
// longer running (CAtomicFile), each with a line in the status log, and
// has every later output written through a link remove those beside the
// link's target in the same way.
void removeLeftoverTemporaries();

// Reads frame index of mInput into frame and, when digest is given, the
// digest of the bytes it was decoded from (named as the list names the
// frame), from one read of the file. Throws EInvalidFileFormat for a file
// that is missing or not a PGM/PPM, and std::runtime_error for one that
// cannot be read and for a frame that is not a three-plane colour image or,
// once mXSize and mYSize are set, not of their size (the message names the
// first frame too, whose size that is); those two are told by the header,
// before any sample is read.
void readFrame(int index, CTensor<float>& frame, CFileDigest* digest = nullptr);

// "Computation time: <processor seconds since t0> seconds" in the log.
void logComputationTime(std::clock_t t0);

// Says on stderr and in the status log that the run ran out of memory, and
// in which step: the status log's last complete line ("The run ran out of
// memory in the step "Compute optical flow. Frame0""), or "before its first
// step" when it has none. A log whose open ran out of memory is opened
// first (emptied, as openStatusLog does), so that the message is its last
// line.
void reportOutOfMemory();

#endif
