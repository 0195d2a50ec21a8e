// Integer hash noise, the texture of the synthetic frames of the flow and
// segmentation tests and of the benchmarks: 0..255 per pixel and channel,
// strong gradients in every direction, endless in both directions, the same
// on every machine. `salt` picks another texture.
#ifndef TESTS_HASHNOISE_H
#define TESTS_HASHNOISE_H

#include <cstdint>

inline int hashNoise(int x, int y, int channel, std::uint32_t salt = 0) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(channel) * 83492791u ^ salt;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h & 255u);
}

// The same noise in blocks of 2 x 2 pixels: a texture that the smoothing of
// the frames keeps.
inline int blockNoise(int x, int y, int channel, std::uint32_t salt = 0) {
  return hashNoise(x >> 1, y >> 1, channel, salt);
}

#endif
