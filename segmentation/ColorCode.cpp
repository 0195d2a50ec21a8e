/*
 * Fills the global ramp mColorCode with 15000 rows, one colour per index r, in six bands that each
 * change one channel across 256 rows.
 */
#include "segmentation/ColorCode.h"

#include "segmentation/Globals.h"

void buildColorCode() {
  const int colours = 15000;
  mColorCode.setSize(3, colours);
  auto set = [](int r, int red, int green, int blue) {
    mColorCode(0, r) = static_cast<float>(red);
    mColorCode(1, r) = static_cast<float>(green);
    mColorCode(2, r) = static_cast<float>(blue);
  };
  for (int r = 0; r < colours; r++) {
    // For example, r = 300 falls in the second band and gives (0, 255, 211).
    if (r < 256)
      set(r, 0, r, 255);
    else if (r < 512)
      set(r, 0, 255, 511 - r);
    else if (r < 768)
      set(r, r - 512, 255, 0);
    else if (r < 1024)
      set(r, 255, 1023 - r, 0);
    else if (r < 1280)
      set(r, 255, 0, r - 1024);
    else
      set(r, 255, 0, 255);
  }
}
