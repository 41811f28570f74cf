// RESAMPLE: the MP3 front-end's second step.  Reads the decoded WAV working
// file "VLTRTEMP.TM2" of the current folder and writes "VLTRTEMP.TM3", the
// same sound as 8000 Hz mono 16-bit WAV.
#include <cstdio>
#include <string>

#include "tethra/codec_status.h"
#include "tethra/resample_driver.h"

namespace {

int Progress(intptr_t, int32_t, int32_t, int32_t percent, int32_t) {
    std::printf("\r%3d%%", (percent - 60) * 5);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char**) {
    std::printf("RESAMPLE  band-limited resampler to 8000 Hz mono  Version 1.10\n");
    if (argc != 1) {
        std::fprintf(stderr, "usage: RESAMPLE (reads VLTRTEMP.TM2, writes VLTRTEMP.TM3)\n");
        return 2;
    }
    std::string err;
    if (tethra::resample::ResampleTo8k("VLTRTEMP.TM2", "VLTRTEMP.TM3", Progress, 0, err,
                                       tethra::platform::OutputName::WorkingFile) != tethra::status::kDone) {
        std::fprintf(stderr, "\nRESAMPLE: %s\n", err.c_str());
        return 1;
    }
    std::printf("\nRESAMPLE: \"VLTRTEMP.TM2\" resampled into \"VLTRTEMP.TM3\"\n");
    return 0;
}
