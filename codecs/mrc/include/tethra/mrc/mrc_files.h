// Whole-file coding with the multi-rate codec: the encoder that both the
// programs vlmrce1/vlmrce2 and the libraries vlmrc1/vlmrc2 run, and the
// decoder programs vlmrcd1/vlmrcd2.
#ifndef TETHRA_MRC_MRC_FILES_H
#define TETHRA_MRC_MRC_FILES_H

#include <cstdint>

#include "tethra/codec_contract.h"
#include "tethra/mrc/mrc_series.h"

namespace tethra::mrc {

struct EncodeSettings {
    const MrcSeries* series = &kSeries1;
    int stages = kMinStages;
    ProgressCallback progress = nullptr;
    intptr_t context = 0;
    // The programs' texts: RIFF messages, the sample-rate warning, the
    // summary, error messages and the closing time.  The libraries print only
    // the per-frame line on the standard error stream.
    bool programTexts = false;
};

// Codes input into output (written under a temporary name and renamed into
// place when complete).  The stage count must already be valid.  Returns a
// library status: kDone, kOpenFailed, kNotSpeechFile, kInputTooShort,
// kWriteFailed or kArithmeticFault (library build of the operators only).
int32_t EncodeMrcFile(const char* input, const char* output, const EncodeSettings& settings);

// The library export's body: argument checks, then EncodeMrcFile.
CodecResult EncodeMrcExport(const MrcSeries& series, const char* input, const char* output,
                            float compression_rate, ProgressCallback progress, intptr_t context);

// Program mains; return the process exit code.
int MrcEncoderMain(const MrcSeries& series, int argc, char** argv);
int MrcDecoderMain(const MrcSeries& series, int argc, char** argv);

}  // namespace tethra::mrc

#endif
