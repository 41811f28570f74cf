// libvl48e.so: the one export vl48e.  Every call starts from the coder's
// load-time state, so a host may call it again without reloading.
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/celp48/file48.h"

extern "C" TETHRA_CODEC_EXPORT CodecResult vl48e(const char* input, const char* output, float scale,
                                                 int16_t silence_enable, int16_t silence_start,
                                                 ProgressCallback progress, intptr_t context) {
    tethra::celp48::EncodeOptions48 opt;
    opt.scale = scale;
    opt.silenceEnable = silence_enable;
    opt.silenceStart = silence_start;
    opt.progress = progress;
    opt.context = context;
    return tethra::MakeCodecResult(tethra::CodecLibraryKind::Vl48e, tethra::celp48::EncodeFile48(input, output, opt));
}
