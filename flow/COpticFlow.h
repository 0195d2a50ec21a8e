// Dense optical flow: the variational solvers and the ".flo" flow files.
// COpticFlow only qualifies static operations; it is never instantiated.
// Each operation group lives in its own source file (FlowFile.cpp, ...).
#ifndef FLOW_COPTICFLOW_H
#define FLOW_COPTICFLOW_H

#include "numeric/CTensor.h"

class COpticFlow {
public:
  COpticFlow() = delete;

  // Writes flow (u in channel 0, v in channel 1, zSize >= 2) as a Middlebury
  // ".flo" file. The data go to a temporary file beside path that is renamed
  // over path only once every write and the close succeeded; on failure no
  // file is left and the failure is reported on standard output.
  static void writeMiddlebury(const CTensor<float>& flow, const char* path);

  // Reads a ".flo" file into flow (W x H x 2). Returns false, leaving flow
  // untouched, when the file cannot be opened or is not a complete, well
  // formed flow file; verbose reports an unopenable file on standard output.
  static bool readMiddlebury(const char* path, CTensor<float>& flow, bool verbose);
};

#endif
