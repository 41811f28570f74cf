// The 12.8 kbit/s speech coder of rate code 0 (".128").
//
// Stream format: headerless 16-bit little-endian words.  The 8 kHz speech is
// band-limited and resampled to 6400 samples per second (our band-limited
// resampler, unity gain) and each sample is coded in 2 bits by the adaptive
// ADPCM core of the 32 kbit/s coder run with its 2-bit quantiser (codes 0 and
// 1: small and large positive steps, 3 and 2: small and large negative).
// Word k of a frame holds the codes of samples 8k..8k+7, the earliest in the
// lowest two bits.  One frame is 20 ms: 128 codes in 16 words, so
// 16 x 16 bits / 20 ms = 12800 bit/s.  The last frame is completed with
// silence, so no speech is dropped.  The coder state starts afresh for
// every file.
//
// Decoding runs the same core on the codes and resamples the 6400 Hz samples
// back to 8000 Hz: every frame gives 160 samples.
#ifndef TETHRA_VL128_H
#define TETHRA_VL128_H

#include <cstdint>
#include <string>
#include <vector>

#include "tethra/codec_contract.h"

namespace tethra::vl128 {

inline constexpr int kCodedRate = 6400;
inline constexpr int kFrameCodes = 128;   // 2-bit codes per 20 ms frame
inline constexpr int kFrameWords = 16;
inline constexpr int kFrameSamples = 160;  // 8 kHz samples per frame

// In-memory forms, for tests and tools: speech (8 kHz) to stream words and back.
std::vector<uint16_t> EncodeSpeech(const std::vector<int16_t>& speech8k);
std::vector<int16_t> DecodeWords(const std::vector<uint16_t>& words);

// File forms with the statuses of the outside coders (see adpcm32.h).
// silence_enable must be 0 or 1 (status 6 otherwise); the stream has no
// silence frames, so it does not change the output.
int32_t EncodeFile(const std::string& input, const std::string& output, float scale, int32_t silence_enable,
                   ProgressCallback progress, intptr_t context, std::string& err);
int32_t DecodeFile(const std::string& input, const std::string& output, int32_t kind, ProgressCallback progress,
                   intptr_t context, std::string& err);

}  // namespace tethra::vl128

#endif
