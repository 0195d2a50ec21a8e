// A record of two indices and a value, ordered by the value, ascending.
// It belongs to the trajectory graph's data model; nothing in the system
// creates or sorts one.
#ifndef SEGMENTATION_CMERGETYPE_H
#define SEGMENTATION_CMERGETYPE_H

struct CMergeType {
  int mFirst;
  int mSecond;
  float mValue;

  // Only the value counts; the indices do not break ties.
  bool operator<(const CMergeType& other) const { return mValue < other.mValue; }
};

#endif
