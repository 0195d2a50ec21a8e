// motionseg: segments a short video into independently moving objects.
//
//   motionseg <frame list .zsq> <first frame> <number of frames> <step> <prior>
//
// The run: make sure of the standard descriptors, check the command line
// and the frame list, create the result directories beside the list, open
// the status log, read the first frame, then track, segment, write the
// results and time the run.

#include "numeric/CTensor.h"
#include "numeric/Errors.h"
#include "numeric/LargeBlocks.h"
#include "segmentation/ColorCode.h"
#include "segmentation/Evaluation.h"
#include "segmentation/Globals.h"
#include "segmentation/Results.h"
#include "segmentation/Segmentation.h"
#include "segmentation/StartUp.h"
#include "segmentation/TrackCache.h"
#include "segmentation/Tracking.h"

#include <signal.h>

#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <new>

namespace {

void doNothing(int) {}

// Signals that would end the run at a write which can fail instead, each
// caught by a handler that does nothing, so that the write fails with an
// error the run reports as it reports every failed write. SIGPIPE: the
// progress text on stdout must never cost the results, and a standard
// output whose reader has gone (`motionseg ... | head -n 1`) would end the
// run at its next line; the write fails with EPIPE, after which std::cout
// and stdout just print nothing more. SIGXFSZ: a file-size limit (`ulimit
// -f`) would end the run at the first output past it and leave its
// temporary; the write fails with EFBIG, the output is named on stderr and
// the others are still written. Caught rather than ignored: a program this
// one started would inherit an ignored signal, but not a handler.
void catchSignalsOfFailedWrites() {
  struct sigaction action = {};
  action.sa_handler = doNothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
}

// The exit status of a run that ends with status, once its status log is
// closed: a log that could not be opened or written fails the run.
int endRun(int status) { return closeStatusLog() ? status : kRunFailed; }

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened: a file of the run on descriptor 0, 1 or
  // 2 would get the text meant for the terminal.
  if (!openStandardDescriptors()) return kRunFailed;
  catchSignalsOfFailedWrites();
  try {
    if (!checkArgumentCount(argc)) return kRefusedInput;
    limitDataSegment();
    keepFreedMemory();
    mInputDir = directoryOf(argv[1]);
    if (!checkFrameListExtension(argv[1])) return kRefusedInput;
    // The numeric arguments are checked here, before the frame list that
    // they are checked against and before anything is created.
    float cutPrior = 0.0f;
    if (!parseRunArguments(argv, cutPrior)) return kRefusedInput;
    if (!readFrameList(argv[1])) return kRefusedInput;
    mFilename = frameListStem(argv[1]);

    if (!createResultDirectories()) return kRunFailed;
    // The log is opened, emptied, as soon as its folder is there, before
    // any step that can fail: an earlier run's log left as it was would end
    // with that run's timing line, as if this run had succeeded. A log that
    // cannot be opened is named on stderr; like an output that cannot be
    // written, it fails the run at the end, after the others.
    openStatusLog();
    buildColorCode();
    if (!createSegmentResultDirectory(cutPrior)) return endRun(kRunFailed);
    removeLeftoverTemporaries();
    std::clock_t t0 = std::clock();

    // The first frame of the range: its size is the size of every frame and
    // flow field of the run.
    std::unique_ptr<CTensor<float>> frame(new CTensor<float>);
    CFileDigest frameDigest;
    readFrame(mStartFrame, *frame, &frameDigest);
    mXSize = frame->xSize();
    mYSize = frame->ySize();

    // Trajectories: the cache of this list, first frame, length and step,
    // or else the tracking of the frames from *frame on. A pair's flow that
    // could not be stored fails the run at the end, like any other output.
    bool written = true;
    if (!readTrackFromFile(mTracks)) {
      mStatus << "Tracks are being computed..." << std::endl;
      written = trackPoints(*frame, frameDigest);
    }
    // The blocks the tracking kept go back to the system: the clustering
    // allocates its graph elsewhere and would only hold them as dead weight.
    NLargeBlocks::trim();

    mStatus << "Compute clustering for " << mTracks.size() << " tracks" << std::endl;
    clustering(mTracks, cutPrior);

    // Outputs: the result file, the evaluation against the ground truth
    // when there is one, and one segment image per frame of the range. An
    // output that cannot be written is reported on stderr and the others
    // are still written; the run then fails at the end, without its timing
    // line.
    written = writeTracks() && written;
    // The percentage is not used: without a ground-truth file the
    // evaluation writes nothing, and a ground truth or frame it cannot use
    // is reported on stderr while the run goes on.
    bool evaluationWritten = true;
    computeError(mTracks, &evaluationWritten);
    written = evaluationWritten && written;
    for (int k = 0; k < mSequenceLength; k++)
      written = showSegments(mTracks, static_cast<unsigned int>(k), -1, false) && written;
    if (!written) return endRun(kRunFailed);

    logComputationTime(t0);
    return endRun(0);
  } catch (const std::bad_alloc&) {
    // Named with the step it happened in, which the log announced last.
    reportOutOfMemory();
  } catch (const EInvalidFileFormat&) {
    // Each error class has printed its message when it was made.
  } catch (const ETensorIncompatibleSize&) {
  } catch (const ETensor4DIncompatibleSize&) {
  } catch (const EFilterIncompatibleSize&) {
  } catch (const EFilterNotAvailable&) {
  } catch (const EIncompatibleMatrices&) {
  } catch (const ENonquadraticMatrix&) {
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  }
  return endRun(kRunFailed);
}
