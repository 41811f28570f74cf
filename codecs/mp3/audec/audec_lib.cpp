// The MP3 library: one export, audec, converting an MP3 file into a Stream32
// file in one call.  Failures return a status; messages go to stderr.
#include <cstdio>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/mp3_to_stream32.h"

extern "C" TETHRA_CODEC_EXPORT CodecResult audec(const char* input, const char* output, float scale,
                                                 ProgressCallback progress, intptr_t context) {
    using tethra::CodecLibraryKind;
    const int32_t refused = tethra::CheckAudecArguments(input, output, scale);
    if (refused != 0) return tethra::MakeCodecResult(CodecLibraryKind::Audec, refused);
    tethra::audec::ConversionReport report;
    const int32_t status = tethra::audec::ConvertMp3ToStream32(input, output, scale, progress, context, &report);
    if (status != tethra::status::kAudecDone)
        std::fprintf(stderr, "audec: %s\n", report.message.c_str());
    return tethra::MakeCodecResult(CodecLibraryKind::Audec, status);
}
