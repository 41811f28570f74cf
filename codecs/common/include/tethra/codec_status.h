// Status codes that the coder library exports return in CodecResult::status,
// the order in which each export checks its arguments, and the codes a host
// reports when a library call never came back (crash, exit, cancel).
#ifndef TETHRA_CODEC_STATUS_H
#define TETHRA_CODEC_STATUS_H

#include <cstdint>

#include "tethra/codec_contract.h"

namespace tethra {

enum class CodecLibraryKind { Vl48e, Audec, Vlmrc1, Vlmrc2, Vl128e, Vl32e, Vl128d, Vl32d, Vl48d };

namespace status {
// Library statuses.  The meaning of a value is per library; the comments name
// the libraries that use it.
inline constexpr int32_t kDone = 0;                  // vl48e, vlmrc1, vlmrc2 and the outside coders
inline constexpr int32_t kAudecDone = 1;             // audec
inline constexpr int32_t kInputPathEmpty = 2;        // vl48e, vlmrc1, vlmrc2
inline constexpr int32_t kOutputPathEmpty = 3;       // vl48e, vlmrc1, vlmrc2
inline constexpr int32_t kAudecInputPathEmpty = 3;   // audec
inline constexpr int32_t kAudecOutputPathEmpty = 4;  // audec
inline constexpr int32_t kScaleRefused = 5;          // vl48e, audec: scale exactly -1.0
inline constexpr int32_t kSilenceEnableRefused = 6;  // vl48e: neither 0 nor 1
inline constexpr int32_t kSilenceStartRefused = 8;   // vl48e: exactly -1
inline constexpr int32_t kOpenFailed = 9;            // input unreadable or output/working file not creatable
inline constexpr int32_t kVlmrc1RateRefused = 12;    // vlmrc1: rate exactly -1.0
inline constexpr int32_t kNotSpeechFile = 13;        // vlmrc1, vlmrc2
inline constexpr int32_t kVlmrc2RateRefused = 14;    // vlmrc2: rate exactly -1.0
// Failures that a library reports instead of ending its caller's process.
inline constexpr int32_t kUnsupportedWav = 15;       // WAV input not 16-bit PCM mono at 8000 Hz
inline constexpr int32_t kMalformedWav = 16;         // starts with "RIFF" but no readable WAVE file
inline constexpr int32_t kInputTooShort = 17;        // vlmrc1, vlmrc2: first read too short
inline constexpr int32_t kArithmeticFault = 18;      // vlmrc1, vlmrc2: division argument error
inline constexpr int32_t kUnsupportedLayer = 19;     // audec: a Layer I or Layer II stream
inline constexpr int32_t kDecodeFailed = 20;         // audec: the decoding stage failed
inline constexpr int32_t kResampleFailed = 21;       // audec: resampling failed
inline constexpr int32_t kWriteFailed = 22;          // writing the output or a working file failed
inline constexpr int32_t kRateRefused = 24;          // resampling: input rate outside the MPEG audio set

// Host statuses: the call did not return normally from the library.
inline constexpr int32_t kHostLoadFailed = -101;        // library file missing or not loadable
inline constexpr int32_t kHostExportMissing = -102;     // library lacks its export
inline constexpr int32_t kHostLibraryCrashed = -103;    // the call died on a signal
inline constexpr int32_t kHostLibraryExited = -104;     // the library ended the process
inline constexpr int32_t kHostHelperFailed = -105;      // the helper process could not run
inline constexpr int32_t kHostCancelled = -106;         // the caller cancelled the call
inline constexpr int32_t kHostWorkingFolderFailed = -107;
inline constexpr int32_t kHostDeliveryFailed = -108;    // the output could not be moved into place
}  // namespace status

// Interface version that a library writes into every CodecResult.
double LibraryVersion(CodecLibraryKind kind);
// The status with which the library reports a finished conversion.
int32_t SuccessStatus(CodecLibraryKind kind);
// The export's name, which is also the library's name.
const char* LibraryName(CodecLibraryKind kind);

CodecResult MakeCodecResult(CodecLibraryKind kind, int32_t status);

// Argument checks in each export's order; the first refusal decides.  A null
// path counts as empty.  Return 0 (or audec's 0 meaning "no refusal") when
// every check passes.  None of them touches a file.
int32_t CheckVl48eArguments(const char* input, const char* output, float scale,
                            int16_t silence_enable, int16_t silence_start);
int32_t CheckAudecArguments(const char* input, const char* output, float scale);
int32_t CheckVlmrcArguments(CodecLibraryKind kind, const char* input, const char* output,
                            float compression_rate);

// A short English text for a status of the given library, for logs and tests.
const char* CodecStatusText(CodecLibraryKind kind, int32_t status);

}  // namespace tethra

#endif
