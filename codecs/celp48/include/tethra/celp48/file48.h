// Whole-file conversions of the 4.8 kbit/s coder: speech file -> Stream48
// (the vl48e export and program) and Stream48 -> speech (vl48d).
#ifndef TETHRA_CELP48_FILE48_H
#define TETHRA_CELP48_FILE48_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/celp48/coder48.h"

namespace tethra::celp48 {

// Status codes: the coder suite's table (tethra/codec_status.h) plus one of
// the decoder's own.
inline constexpr int32_t kDone48 = status::kDone;
inline constexpr int32_t kOutputKindRefused48 = 7;   // vl48d: output kind neither 0 nor 1
inline constexpr double kVersion48 = 1.1;

const char* StatusText48(int32_t status);

struct EncodeOptions48 {
    float scale = 1.0f;
    int16_t silenceEnable = 0;
    int16_t silenceStart = 0;
    ProgressCallback progress = nullptr;
    intptr_t context = 0;
    std::vector<int16_t>* recon = nullptr;   // receives the local synthesis, if set
};
int32_t EncodeFile48(const char* input, const char* output, const EncodeOptions48& opt);

struct DecodeOptions48 {
    int32_t outputKind = 1;  // 0 raw PCM, 1 WAV
    ProgressCallback progress = nullptr;
    intptr_t context = 0;
    std::vector<int16_t>* recon = nullptr;  // receives the synthesis before the level is restored
    // Receives the number of bytes after the last whole record: a stream cut
    // inside its last record still decodes, its whole records, and succeeds.
    size_t* cutTailBytes = nullptr;
};
int32_t DecodeFile48(const char* input, const char* output, const DecodeOptions48& opt);

}  // namespace tethra::celp48

#endif
