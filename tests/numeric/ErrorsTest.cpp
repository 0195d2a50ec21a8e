// The error classes' one-line reports: users and scripts read these exact
// texts, spacing and the misspelt "ENonquadarticMatrix" included.
#include "numeric/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace errors_test {

// What constructing one error object writes to the error stream.
std::string reportOf(const std::function<void()>& construct) {
  // The capture must start before the error object is built, since the object writes its report
  // while being constructed; GetCapturedStderr ends the capture and returns everything written in
  // between.
  testing::internal::CaptureStderr();
  construct();
  return testing::internal::GetCapturedStderr();
}

TEST(Errors, ExactReports) {
  const struct {
    const char* what;
    // Each lambda builds a temporary that is discarded at once, so only what its constructor
    // prints is compared.
    std::function<void()> construct;
    // The whole expected text, trailing newline and double spaces included; for
    // ETensorIncompatibleSize(5, 4, 6, 3) arguments pair first with third and second with fourth,
    // giving "x = 5:6, y = 4:3", and EFilterNotAvailable with order -1 stops after the mask size.
    const char* report;
  } cases[] = {
      {"file format", [] { EInvalidFileFormat("PPM"); }, "Exception EInvalidFileFormat: File is not in PPM format\n"},
      {"plane copy", [] { ETensorIncompatibleSize(5, 4, 6, 3); },
       "Exception ETensorIncompatibleSize: x = 5:6, y = 4:3\n"},
      {"slice copy", [] { ETensor4DIncompatibleSize(1, 2, 3, 4, 5, 6); },
       "Exception ETensor4DIncompatibleSize: x = 1:4, y = 2:5, z = 3:6\n"},
      {"filter sizes", [] { EFilterIncompatibleSize(12, 16); },
       "Exception EFilterIncompatibleSize: Initial container size: 12  Resulting container size: 16\n"},
      {"mask without order", [] { EFilterNotAvailable(11, -1); }, "Exception EFilterNotAvailable: Mask size: 11\n"},
      {"mask of order 0", [] { EFilterNotAvailable(3, 0); },
       "Exception EFilterNotAvailable: Mask size: 3  Derivative order: 0\n"},
      {"mask of order 4", [] { EFilterNotAvailable(40, 4); },
       "Exception EFilterNotAvailable: Mask size: 40  Derivative order: 4\n"},
      {"matrix product", [] { EIncompatibleMatrices(2, 3, 4, 5); },
       "Exception EIncompatibleMatrices: M1 = 2x3  M2 = 4x5\n"},
      {"square only", [] { ENonquadraticMatrix(3, 4); }, "Exception ENonquadarticMatrix: M = 3x4\n"},
      {"negative sizes in plain decimal", [] { ETensorIncompatibleSize(-1, 0, 1000000, -25); },
       "Exception ETensorIncompatibleSize: x = -1:1000000, y = 0:-25\n"},
  };
  for (const auto& c : cases) {
    // Names the failing case, since the report texts alone look alike.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reportOf(c.construct), c.report);
  }
}

}  // namespace errors_test
