// File conversions of the 4.8 kbit/s coder: speech file -> Stream48 (the
// vl48e export and program) and Stream48 -> speech (vl48d).  Both stream:
// they hold a bounded buffer, never the whole file, so an hour of speech
// needs no more memory than a minute.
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
    // Receives, for a file that could not be read or written, which file and
    // the system's reason.
    std::string* message = nullptr;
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
    // Receives, for a file that could not be read or written, which file and
    // the system's reason.
    std::string* message = nullptr;
};
// A WAV output's header carries the sizes before the first sample, so the
// output may be a pipe: the records are counted first (the stream is read
// twice, or held whole when it cannot be read again).
int32_t DecodeFile48(const char* input, const char* output, const DecodeOptions48& opt);

// The byte streams the frame loops read and write, so that the loops run
// on files as well as on memory.
class ByteSource48 {
public:
    virtual ~ByteSource48() = default;
    // Reads up to n bytes into dst; returns how many, 0 at the end or on a failure.
    virtual size_t Read(uint8_t* dst, size_t n) = 0;
    virtual bool Failed() const = 0;
};
class ByteSink48 {
public:
    virtual ~ByteSink48() = default;
    virtual bool Write(const uint8_t* src, size_t n) = 0;
};

// Input bytes the frame loops hold at most: 64 encoder frames.  A smaller
// buffer may be asked for; it still holds one encoder frame or one record.
inline constexpr size_t kStreamChunk48 = 64 * kFrame48 * 2;

// The encoder's frame loop: raw 16-bit little-endian samples from `in`, the
// Stream48 words to `out`.  A last partial frame is left uncoded.  The
// samples are scaled (saturating) when scaleInput is set; inputBytes, the
// size of the whole input file, sets the progress percentages.
int32_t EncodeStream48(ByteSource48& in, ByteSink48& out, const EncodeOptions48& opt, bool scaleInput,
                       uint64_t inputBytes, size_t bufferBytes = kStreamChunk48);

struct DecodeStreamResult48 {
    int32_t status = kDone48;
    uint64_t samples = 0;     // samples written to the sink
    size_t cutTailBytes = 0;  // bytes after the last whole record
};
// The decoder's frame loop: Stream48 from `in`, 16-bit little-endian samples
// to `out` (no header).  inputBytes, the size of the stream, sets the progress
// percentages.
DecodeStreamResult48 DecodeStream48(ByteSource48& in, ByteSink48& out, const DecodeOptions48& opt,
                                    uint64_t inputBytes, size_t bufferBytes = kStreamChunk48);

}  // namespace tethra::celp48

#endif
