// The colour ramp mColorCode, which the evaluation uses to colour regions.
#ifndef SEGMENTATION_COLORCODE_H
#define SEGMENTATION_COLORCODE_H

// Replaces mColorCode by the 3 x 15000 ramp blue, cyan, green, yellow, red,
// magenta (256 rows per transition), then magenta up to row 14999.
void buildColorCode();

#endif
