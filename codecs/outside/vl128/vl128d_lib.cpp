// Library form of the 12.8 kbit/s decoder: one export, vl128d.
#include <cstdio>
#include <string>

#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/vl128.h"

// Null paths become empty strings, so DecodeFile answers them with its empty-path statuses.
// output_kind outside 0 and 1 gives adpcm::kBadOutputKind.
extern "C" TETHRA_CODEC_EXPORT CodecResult vl128d(const char* input, const char* output,
                                                  int32_t output_kind, ProgressCallback progress,
                                                  intptr_t context) {
    CodecResult r = tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl128d, 0);
    std::string err;
    r.status = tethra::vl128::DecodeFile(input ? input : "", output ? output : "", output_kind, progress,
                                         context, err);
    // The message is printed only when the call failed and left text.
    if (r.status != 0 && !err.empty()) std::fprintf(stderr, "vl128d: %s\n", err.c_str());
    return r;
}
