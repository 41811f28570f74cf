// Library form of the 32 kbit/s decoder: one export, vl32d.
#include <cstdio>
#include <string>

#include "tethra/adpcm32.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"

// Null paths become empty strings, so DecodeStream32 reports them as empty paths rather than
// reading through a null pointer.
extern "C" TETHRA_CODEC_EXPORT CodecResult vl32d(const char* input, const char* output,
                                                 int32_t output_kind, ProgressCallback progress,
                                                 intptr_t context) {
    CodecResult r = tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl32d, 0);
    std::string err;
    r.status = tethra::adpcm::DecodeStream32(input ? input : "", output ? output : "", output_kind,
                                             progress, context, err);
    // The text goes to standard error only on a failure that left a message; the returned status
    // carries the outcome either way.
    if (r.status != 0 && !err.empty()) std::fprintf(stderr, "vl32d: %s\n", err.c_str());
    return r;
}
