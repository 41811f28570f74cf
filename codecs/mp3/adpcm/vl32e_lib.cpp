// Library form of the 32 kbit/s encoder: one export, vl32e.
#include <cstdio>
#include <string>

#include "tethra/adpcm32.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"

// Null or empty paths and a scale of exactly -1.0 are refused before any file is opened; otherwise
// the whole coding runs with progress mapped onto 0..100.
extern "C" TETHRA_CODEC_EXPORT CodecResult vl32e(const char* input, const char* output, float scale,
                                                 ProgressCallback progress, intptr_t context) {
    CodecResult r = tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl32e, 0);
    std::string err;
    if (!input || !*input)
        r.status = tethra::adpcm::kInputPathEmpty;
    else if (!output || !*output)
        r.status = tethra::adpcm::kOutputPathEmpty;
    else if (scale == -1.0f)
        r.status = tethra::adpcm::kBadScale;
    else
        r.status = tethra::adpcm::EncodeStream32(input, output, scale, progress, context, err, 0, 100);
    // Only a failed call with a message writes to stderr.
    if (r.status != 0 && !err.empty()) std::fprintf(stderr, "vl32e: %s\n", err.c_str());
    return r;
}
