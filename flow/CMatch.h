// One grid point of the descriptor matching and its match in the other frame.
#ifndef FLOW_CMATCH_H
#define FLOW_CMATCH_H

// A plain record: creators set x, y, cluster = -1 and rejected = false;
// matchX, matchY and reliability mean something only while rejected is false
// after a matching call.
struct CMatch {
  int x;              // column of the grid point in the first frame
  int y;              // row of the grid point in the first frame
  int matchX;         // matched column in the second frame (absolute, not a displacement)
  int matchY;         // matched row in the second frame
  int cluster;        // motion cluster of the match clustering; -1 = none
  bool rejected;      // no acceptable match; later matching calls skip the record
  float reliability;  // weight of the accepted match in the variational solver
};

#endif
