/*
 * Maps each coder library kind to its name, version number and success status, checks the
 * arguments of the library entry points, and turns a status into text. The argument checks test
 * the paths first and return the first refusal's status, or 0 when every check passes. Audec
 * numbers its success and path statuses differently from the other kinds, and the text lookup
 * follows that.
 */
#include "tethra/codec_status.h"

namespace tethra {
namespace {

bool Empty(const char* path) { return path == nullptr || path[0] == '\0'; }

}  // namespace

// Audec reports its own version number; every other kind shares one.
double LibraryVersion(CodecLibraryKind kind) { return kind == CodecLibraryKind::Audec ? 1.2 : 1.1; }

// The text table below reads 0 as done for the other kinds and 1 for Audec.
int32_t SuccessStatus(CodecLibraryKind kind) {
    return kind == CodecLibraryKind::Audec ? status::kAudecDone : status::kDone;
}

const char* LibraryName(CodecLibraryKind kind) {
    switch (kind) {
        case CodecLibraryKind::Vl48e: return "vl48e";
        case CodecLibraryKind::Audec: return "audec";
        case CodecLibraryKind::Vlmrc1: return "vlmrc1";
        case CodecLibraryKind::Vlmrc2: return "vlmrc2";
        case CodecLibraryKind::Vl128e: return "vl128e";
        case CodecLibraryKind::Vl32e: return "vl32e";
        case CodecLibraryKind::Vl128d: return "vl128d";
        case CodecLibraryKind::Vl32d: return "vl32d";
        case CodecLibraryKind::Vl48d: return "vl48d";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

// reserved is set to zero, and version comes from the kind, so every result of one library carries
// the same version.
CodecResult MakeCodecResult(CodecLibraryKind kind, int32_t status) {
    CodecResult r{};
    r.status = status;
    r.reserved = 0;
    r.version = LibraryVersion(kind);
    return r;
}

// An empty path is refused before any numeric argument, and -1 marks a refused scale or silence
// start. With an empty output path and silence_enable 2 the result is kOutputPathEmpty; with both
// paths set it is kSilenceEnableRefused.
int32_t CheckVl48eArguments(const char* input, const char* output, float scale,
                            int16_t silence_enable, int16_t silence_start) {
    if (Empty(input)) return status::kInputPathEmpty;
    if (Empty(output)) return status::kOutputPathEmpty;
    if (scale == -1.0f) return status::kScaleRefused;
    if (silence_enable != 0 && silence_enable != 1) return status::kSilenceEnableRefused;
    if (silence_start == -1) return status::kSilenceStartRefused;
    return 0;
}

// Audec has its own path statuses but shares kScaleRefused with the other kinds.
int32_t CheckAudecArguments(const char* input, const char* output, float scale) {
    if (Empty(input)) return status::kAudecInputPathEmpty;
    if (Empty(output)) return status::kAudecOutputPathEmpty;
    if (scale == -1.0f) return status::kScaleRefused;
    return 0;
}

int32_t CheckVlmrcArguments(CodecLibraryKind kind, const char* input, const char* output,
                            float compression_rate) {
    if (Empty(input)) return status::kInputPathEmpty;
    if (Empty(output)) return status::kOutputPathEmpty;
    // Vlmrc2 has its own refusal code; any other kind passed here gets Vlmrc1's.
    if (compression_rate == -1.0f)
        return kind == CodecLibraryKind::Vlmrc2 ? status::kVlmrc2RateRefused
                                                : status::kVlmrc1RateRefused;
    return 0;
}

// Codes 0 to 4 are read per kind, because Audec's success and path codes sit one above the others'
// (success 1 against 0, input path 3 against 2). For example 3 is "input path empty" for Audec and
// "output path empty" otherwise. An unknown code gives "no such status".
const char* CodecStatusText(CodecLibraryKind kind, int32_t s) {
    const bool audec = kind == CodecLibraryKind::Audec;
    switch (s) {
        case 0: return audec ? "no such status" : "conversion done";
        case 1: return audec ? "conversion done" : "no such status";
        case 2: return audec ? "no such status" : "input path empty";
        case 3: return audec ? "input path empty" : "output path empty";
        case 4: return audec ? "output path empty" : "no such status";
        case status::kScaleRefused: return "scale factor refused";
        case status::kSilenceEnableRefused: return "silence_enable is neither 0 nor 1";
        case status::kSilenceStartRefused: return "silence_start refused";
        case status::kOpenFailed: return "input cannot be read or output cannot be created";
        case status::kVlmrc1RateRefused:
        case status::kVlmrc2RateRefused: return "compression_rate refused";
        case status::kNotSpeechFile: return "input is not a readable speech file";
        case status::kUnsupportedWav: return "WAV input is not 16-bit PCM mono at 8000 Hz";
        case status::kMalformedWav: return "input starts with RIFF but is no readable WAVE file";
        case status::kInputTooShort: return "input too short";
        case status::kArithmeticFault: return "arithmetic fault in the coder";
        case status::kUnsupportedLayer: return "MPEG Layer I and Layer II streams are not supported";
        case status::kDecodeFailed: return "MP3 decoding failed";
        case status::kResampleFailed: return "resampling failed";
        case status::kWriteFailed: return "writing failed";
        case status::kRateRefused: return "sampling rate is not one of MPEG audio";
        case status::kHostLoadFailed: return "coder library cannot be loaded";
        case status::kHostExportMissing: return "coder library lacks its export";
        case status::kHostLibraryCrashed: return "coder library crashed";
        case status::kHostLibraryExited: return "coder library ended its process";
        case status::kHostHelperFailed: return "coder helper process failed";
        case status::kHostCancelled: return "conversion cancelled";
        case status::kHostWorkingFolderFailed: return "working folder cannot be created";
        case status::kHostDeliveryFailed: return "output cannot be moved into place";
        default: return "no such status";
    }
}

}  // namespace tethra
