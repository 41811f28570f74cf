// The stages around the resampler: the stereo-to-mono downmix and the
// conversion to 8000 Hz mono, over opened streams (the MP3 library) and over
// WAV files (the `resample` program).
#ifndef TETHRA_RESAMPLE_DRIVER_H
#define TETHRA_RESAMPLE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tethra/codec_contract.h"
#include "tethra/platform/output_place.h"

namespace tethra::resample {

// The sampling rates of MPEG audio: 32, 44.1 and 48 kHz (MPEG-1), their
// halves (MPEG-2) and quarters (MPEG-2.5).  The resampling stages take no
// other input rate: a header with any other rate (1 Hz would ask for 8000
// output samples per input sample) is refused.
bool IsMpegSampleRate(uint32_t rate);

// Mono from interleaved frames: one channel is copied, two are averaged with
// the division rounding toward zero ((-3 + 2) / 2 = 0).
void DownmixFrames(const int16_t* interleaved, size_t frames, int channels, int16_t* mono);

// The downmix stage: reads `frames` interleaved frames of `channels` (1 or 2)
// 16-bit little-endian samples from in and writes their mono form to out,
// reporting 40 + trunc(20 i / frames) after sample i.  A stream that ends
// early ends the output there.  Returns status::kDone or kWriteFailed.
int32_t DownmixToMono(std::FILE* in, int channels, uint64_t frames, std::FILE* out, ProgressCallback progress,
                      intptr_t context);

// The resampling stage: n mono samples at `rate` from in become exactly
// trunc(n * 8000 / rate + 0.5) samples at 8000 Hz in out (*m receives the
// count), with progress 60..80.  Returns status::kDone, kRateRefused for a
// rate outside the MPEG set, kResampleFailed when there is no output sample
// to make or the resampler fails, kWriteFailed; err says why.
int32_t ResampleTo8k(std::FILE* in, uint32_t rate, uint64_t n, std::FILE* out, ProgressCallback progress,
                     intptr_t context, uint64_t* m, std::string& err);

// The same from a 16-bit PCM WAV file of one or two channels (downmixed on
// the way) to an 8000 Hz mono WAV file, which appears only when complete.
// Returns status::kDone, or kOpenFailed, kMalformedWav, kUnsupportedWav (not
// 16-bit PCM WAV), kRateRefused, kResampleFailed, kWriteFailed.  kind says
// whether output is a name the user gave or a fixed working-file name (see
// tethra/platform/output_place.h).
int32_t ResampleTo8k(const std::string& input, const std::string& output, ProgressCallback progress,
                     intptr_t context, std::string& err,
                     platform::OutputName kind = platform::OutputName::UserNamed);

}  // namespace tethra::resample

#endif
