// libvlmrc1.so / libvlmrc2.so: the one export of the multi-rate encoder
// library of series TETHRA_MRC_SERIES.  Every call resets the encoder, so
// calls do not influence each other.
#include "tethra/codec_contract.h"
#include "tethra/mrc/mrc_files.h"

#if TETHRA_MRC_SERIES == 2
#define TETHRA_MRC_EXPORT_NAME vlmrc2
#else
#define TETHRA_MRC_EXPORT_NAME vlmrc1
#endif

extern "C" TETHRA_CODEC_EXPORT CodecResult TETHRA_MRC_EXPORT_NAME(const char* input, const char* output,
                                                                  float compression_rate,
                                                                  ProgressCallback progress, intptr_t context) {
    return tethra::mrc::EncodeMrcExport(tethra::mrc::SeriesByNumber(TETHRA_MRC_SERIES), input, output,
                                        compression_rate, progress, context);
}
