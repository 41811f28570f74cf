// The LSF split codebooks of the low-rate vocoder (residuals of the
// predicted LSF, cycles per sample).  Split 1 is shared by both rates.
#ifndef TETHRA_LRC_LSF_CODEBOOKS_LRC_H
#define TETHRA_LRC_LSF_CODEBOOKS_LRC_H

#include <array>

namespace tethra::lrc {

extern const std::array<float, 256 * 3> kLrcSplit1;
extern const std::array<float, 256 * 3> kLrcSplit2High;  // 2000 bit/s
extern const std::array<float, 128 * 4> kLrcSplit3High;
extern const std::array<float, 128 * 3> kLrcSplit2Low;   // 1200 bit/s
extern const std::array<float, 32 * 4> kLrcSplit3Low;

}  // namespace tethra::lrc

#endif
