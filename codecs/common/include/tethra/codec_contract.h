// The calling contract shared by every coder library and every host that
// loads one.  A library exports exactly one extern "C" function named after
// the library; it converts one whole file and returns a CodecResult by value.
#ifndef TETHRA_CODEC_CONTRACT_H
#define TETHRA_CODEC_CONTRACT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16 bytes: a signed 32-bit status, four bytes that carry nothing, and the
// library's interface version (1.1, or 1.2 for the MP3 library).
typedef struct CodecResult {
    int32_t status;
    int32_t reserved;
    double version;
} CodecResult;

// Called as (context, 0, 100, percent, 1) on the calling thread, inside the
// export.  The return value is ignored.  A null callback means no reports.
// The context word is pointer-sized so a host can pass an object through it.
typedef int (*ProgressCallback)(intptr_t context, int32_t lower, int32_t upper,
                                int32_t position, int32_t constant);

#if defined(__GNUC__)
#define TETHRA_CODEC_EXPORT __attribute__((visibility("default")))
#else
#define TETHRA_CODEC_EXPORT
#endif

// Signatures of the exports, one per library.  A library defines only its own.
typedef CodecResult (*Vl48eExport)(const char* input, const char* output, float scale,
                                   int16_t silence_enable, int16_t silence_start,
                                   ProgressCallback progress, intptr_t context);
typedef CodecResult (*AudecExport)(const char* input, const char* output, float scale,
                                   ProgressCallback progress, intptr_t context);
typedef CodecResult (*VlmrcExport)(const char* input, const char* output,
                                   float compression_rate, ProgressCallback progress,
                                   intptr_t context);
typedef CodecResult (*Vl128eExport)(const char* input, const char* output, float scale,
                                    int32_t option, ProgressCallback progress,
                                    intptr_t context);
typedef CodecResult (*Vl32eExport)(const char* input, const char* output, float scale,
                                   ProgressCallback progress, intptr_t context);
// vl128d, vl32d, vl48d: output kind 0 = raw PCM, 1 = WAV.
typedef CodecResult (*DecoderExport)(const char* input, const char* output,
                                     int32_t output_kind, ProgressCallback progress,
                                     intptr_t context);

TETHRA_CODEC_EXPORT CodecResult vl48e(const char* input, const char* output, float scale,
                                      int16_t silence_enable, int16_t silence_start,
                                      ProgressCallback progress, intptr_t context);
TETHRA_CODEC_EXPORT CodecResult audec(const char* input, const char* output, float scale,
                                      ProgressCallback progress, intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vlmrc1(const char* input, const char* output,
                                       float compression_rate, ProgressCallback progress,
                                       intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vlmrc2(const char* input, const char* output,
                                       float compression_rate, ProgressCallback progress,
                                       intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vl128e(const char* input, const char* output, float scale,
                                       int32_t option, ProgressCallback progress,
                                       intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vl32e(const char* input, const char* output, float scale,
                                      ProgressCallback progress, intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vl128d(const char* input, const char* output,
                                       int32_t output_kind, ProgressCallback progress,
                                       intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vl32d(const char* input, const char* output,
                                      int32_t output_kind, ProgressCallback progress,
                                      intptr_t context);
TETHRA_CODEC_EXPORT CodecResult vl48d(const char* input, const char* output,
                                      int32_t output_kind, ProgressCallback progress,
                                      intptr_t context);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(CodecResult) == 16, "CodecResult is a 16-byte record");
#endif

#endif
