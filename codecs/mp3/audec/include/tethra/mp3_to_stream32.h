// The MP3 library's conversion: four stages in turn, MPEG audio Layer III
// decoding, downmix to mono, band-limited resampling to 8000 Hz, and scaling
// with 32 kbit/s ADPCM coding into a Stream32 file.  The stages hand their
// samples on through unnamed temporary files, so no file of the current
// folder is touched, and the output appears under its name only when it is
// complete.
#ifndef TETHRA_MP3_TO_STREAM32_H
#define TETHRA_MP3_TO_STREAM32_H

#include <cstdint>
#include <string>

#include "tethra/codec_contract.h"

namespace tethra::audec {

struct ConversionReport {
    int sample_rate = 0;        // of the MP3 stream (0 when no frame was decoded)
    int channels = 0;
    uint64_t input_frames = 0;  // decoded samples per channel
    uint64_t output_samples = 0;  // 8 kHz samples: trunc(input_frames * 8000 / rate + 0.5)
    uint64_t words = 0;         // Stream32 words written (40 per whole block of 160 samples)
    std::string message;        // why it failed, when it did
};

// Converts input (MP3) to output (Stream32).  Returns the library status:
// status::kAudecDone, or kOpenFailed, kUnsupportedLayer, kDecodeFailed,
// kResampleFailed, kWriteFailed.  Arguments are not checked here.
// Each stage reports progress in its own band: decoding 0..40 (the share of
// the input taken), downmix 40..60, resampling 60..80, coding 80..99.
int32_t ConvertMp3ToStream32(const std::string& input, const std::string& output, float scale,
                             ProgressCallback progress, intptr_t context, ConversionReport* report = nullptr);

}  // namespace tethra::audec

#endif
