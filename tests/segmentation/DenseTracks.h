// A dense synthetic set of trajectories for the graph building and the
// segmentation, shaped like a real run at a small step: points seeded on a
// grid over a slowly drifting background with a few discs moving across it,
// some seeded again in later frames, some stopping early (also after one to
// three positions), with sub-pixel jitter, flow variation and colours. All
// values come from integer hashes, so every machine builds the same floats.
// Used by the segmentation tests and the graph benchmark.
#ifndef TESTS_SEGMENTATION_DENSETRACKS_H
#define TESTS_SEGMENTATION_DENSETRACKS_H

#include "segmentation/CTrack.h"
#include "tests/HashNoise.h"

#include <cstdint>
#include <vector>

namespace DenseTracks {

// 0 <= unit < 1 in steps of 1/65536.
inline float unit(int a, int b, int c, std::uint32_t salt) {
  return static_cast<float>(hashNoise(a, b, c, salt) * 256 + hashNoise(b, a, c, salt ^ 0x5555u)) / 65536.0f;
}

// A disc moving by (dx, dy) per frame; centre and radius in fractions of the
// frame width.
struct Mover {
  float cx, cy, radius, dx, dy;
  float colourL, colourA, colourB;
};

// Trajectories over `frames` frames of width x height pixels, seeded every
// `step` pixels in frame 0 and, more sparsely, in frames 2 and 5.
inline std::vector<CTrack> makeTracks(int width, int height, int frames, int step, std::uint32_t salt = 1) {
  const Mover movers[] = {
      {0.20f, 0.30f, 0.10f, 1.6f, 0.3f, 420.0f, 140.0f, 110.0f},
      {0.55f, 0.45f, 0.08f, -1.2f, 0.1f, 560.0f, 120.0f, 150.0f},
      {0.75f, 0.20f, 0.06f, 0.2f, 1.4f, 300.0f, 160.0f, 130.0f},
      {0.40f, 0.60f, 0.12f, -0.5f, -0.9f, 650.0f, 110.0f, 120.0f},
  };
  const Mover background = {0.0f, 0.0f, 0.0f, 0.4f, 0.1f, 500.0f, 128.0f, 128.0f};
  std::vector<CTrack> tracks;
  for (int first : {0, 2, 5}) {
    if (first >= frames - 1) break;
    const int every = first == 0 ? 1 : 5;  // later frames reseed only a few points
    int seed = 0;
    for (int y = step; y < height - step; y += step)
      for (int x = step; x < width - step; x += step, seed++) {
        if (seed % every != 0) continue;
        const Mover* mover = &background;
        for (const Mover& m : movers) {
          float cx = m.cx * width + m.dx * first, cy = m.cy * height + m.dy * first, r = m.radius * width;
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
            mover = &m;
            break;
          }
        }
        CTrack track;
        track.mFirstFrame = first;
        track.mStartX = x;
        track.mStartY = y;
        track.mLevel = 1;
        int length = frames - 1 - first;
        if (hashNoise(x, y, first, salt) < 32) length = 1 + hashNoise(y, x, first, salt) % length;
        float variation = 0.0f;
        for (int k = 1; k <= length; k++) {
          float px = static_cast<float>(x) + mover->dx * static_cast<float>(k) + 0.6f * (unit(x, y, k, salt) - 0.5f);
          float py = static_cast<float>(y) + mover->dy * static_cast<float>(k) +
                     0.6f * (unit(y, x, k, salt ^ 0x77u) - 0.5f);
          if (px < 0.0f || py < 0.0f || px >= static_cast<float>(width) || py >= static_cast<float>(height)) break;
          track.mPositionX.push_back(px);
          track.mPositionY.push_back(py);
          variation += 0.02f + 0.1f * unit(x + k, y, 3, salt);
          track.mVariation.push_back(variation);
        }
        for (size_t k = 0; k <= track.mPositionX.size(); k++) {
          float noise = unit(x, y, static_cast<int>(k) + 16, salt) - 0.5f;
          track.mColorL.push_back(mover->colourL + 40.0f * noise);
          track.mColorA.push_back(mover->colourA + 6.0f * noise);
          track.mColorB.push_back(mover->colourB - 6.0f * noise);
        }
        tracks.push_back(track);
      }
  }
  return tracks;
}

}  // namespace DenseTracks

#endif
