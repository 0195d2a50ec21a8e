// Where the time of a frame pair's flow goes, for the pair benchmark: one
// clock per stage, charged exclusively (a stage inside another stops the
// outer one's clock while it runs). Off unless turned on, when a scope costs
// one test of a flag; the program never turns it on.
#ifndef FLOW_FLOWSTAGES_H
#define FLOW_FLOWSTAGES_H

#include <chrono>

namespace NFlowStages {

enum Stage {
  Outside,         // not inside any stage
  Corners,         // corner strength of the grid's frame
  MotionSearch,    // the coarse-to-fine range search
  Matching,        // dense descriptor matching and the matching term
  Solver,          // the driver outside the stages below: level preparation (resampling, copies), flow to level
  Warp,            // backward warp of the second image
  DataTensors,     // brightness and gradient tensors, without their correlations
  Correlation,     // the derivative filters of the tensors
  SmoothnessWeights,
  MatchingSums,
  LevelTerms,      // the sweeps' terms fixed for a level, into the skewed layout
  Increment,       // the increment back from the skewed layout, added to the flow at the end
  Sweeps,          // the SOR sweeps, with the terms of their outer iteration
  STAGES
};

inline const char* name(Stage stage) {
  static const char* const names[STAGES] = {
      "outside",    "corners",    "motion_search", "matching",        "solver_rest", "warp",      "data_tensors",
      "correlation", "smoothness", "match_sums",   "level_terms", "increment", "sweeps"};
  return names[stage];
}

struct Clock {
  using Time = std::chrono::steady_clock::time_point;
  bool on = false;
  Stage current = Outside;
  Time since;
  double seconds[STAGES] = {};

  void charge(Time now) {
    seconds[current] += std::chrono::duration<double>(now - since).count();
    since = now;
  }
};

inline Clock& clock() {
  static Clock c;
  return c;
}

// Clears the clocks and starts charging to Outside.
inline void start() {
  Clock& c = clock();
  c = Clock();
  c.on = true;
  c.since = std::chrono::steady_clock::now();
}

// Stops charging; the seconds stay for reading.
inline void stop() {
  Clock& c = clock();
  if (c.on) c.charge(std::chrono::steady_clock::now());
  c.on = false;
}

// Charges the time of its life to `stage`.
class Scope {
public:
  explicit Scope(Stage stage) {
    Clock& c = clock();
    if (!c.on) return;
    c.charge(std::chrono::steady_clock::now());
    mPrevious = c.current;
    c.current = stage;
    mActive = true;
  }
  ~Scope() {
    if (!mActive) return;
    Clock& c = clock();
    if (c.on) c.charge(std::chrono::steady_clock::now());
    c.current = mPrevious;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

private:
  Stage mPrevious = Outside;
  bool mActive = false;
};

}  // namespace NFlowStages

#endif
