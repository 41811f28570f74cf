// File stages around the resampler: the stereo-to-mono downmix and the
// conversion of a WAV file to 8000 Hz mono.
#ifndef TETHRA_RESAMPLE_DRIVER_H
#define TETHRA_RESAMPLE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tethra/codec_contract.h"

namespace tethra::resample {

// Mono from interleaved frames: one channel is copied, two are averaged with
// the division rounding toward zero ((-3 + 2) / 2 = 0).
void DownmixFrames(const int16_t* interleaved, size_t frames, int channels, int16_t* mono);

// Writes the mono form of a 16-bit PCM WAV file (progress 40..60).
bool DownmixToMono(const std::string& input, const std::string& output, ProgressCallback progress,
                   intptr_t context, std::string& err);

// Writes an 8000 Hz mono WAV file from a 16-bit PCM WAV file of one or two
// channels at any rate (downmixing on the way), with exactly
// trunc(n * 8000 / rate + 0.5) samples for n input frames (progress 60..80).
// An input without samples, or one that gives no output sample, fails.
bool ResampleTo8k(const std::string& input, const std::string& output, ProgressCallback progress,
                  intptr_t context, std::string& err);

}  // namespace tethra::resample

#endif
