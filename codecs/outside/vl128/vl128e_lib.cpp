// Library form of the 12.8 kbit/s encoder: one export, vl128e.
#include <cstdio>
#include <string>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/vl128.h"

// Null paths become empty strings for EncodeFile's empty-path checks. option is passed as
// silence_enable, so only 0 and 1 are accepted.
extern "C" TETHRA_CODEC_EXPORT CodecResult vl128e(const char* input, const char* output, float scale,
                                                  int32_t option, ProgressCallback progress, intptr_t context) {
    CodecResult r = tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl128e, 0);
    std::string err;
    r.status = tethra::vl128::EncodeFile(input ? input : "", output ? output : "", scale, option, progress,
                                         context, err);
    // Text is printed only for a failure that produced it.
    if (r.status != 0 && !err.empty()) std::fprintf(stderr, "vl128e: %s\n", err.c_str());
    return r;
}
