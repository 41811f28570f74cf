// libvl48d.so: the one export vl48d, Stream48 -> raw PCM (kind 0) or WAV (kind 1).
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/celp48/file48.h"

// Output kind, progress callback and context go to DecodeFile48 as given, with no check here; its
// status comes back wrapped as a CodecResult tagged Vl48d, so callers can tell which library
// reported it.
extern "C" TETHRA_CODEC_EXPORT CodecResult vl48d(const char* input, const char* output,
                                                 int32_t output_kind, ProgressCallback progress,
                                                 intptr_t context) {
    tethra::celp48::DecodeOptions48 opt;
    opt.outputKind = output_kind;
    opt.progress = progress;
    opt.context = context;
    return tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl48d, tethra::celp48::DecodeFile48(input, output, opt));
}
