// VL32E: codes an 8 kHz speech file (WAV or raw) into a 32 kbit/s Stream32 file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tethra/adpcm32.h"
#include "tethra/console_progress.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    std::printf("VL32E  32 kbit/s ADPCM speech encoder  Version 1.10\n");
    if (argc != 4) {
        std::fprintf(stderr, "usage: VL32E <input_file> <output_file> <scale_factor>\n");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const float scale = std::strtof(argv[3], &end);
    if (end == argv[3] || *end != '\0' || errno != 0) {
        std::fprintf(stderr, "VL32E: scale factor \"%s\" is not a number\n", argv[3]);
        return 2;
    }
    std::string err;
    const int32_t status = tethra::adpcm::EncodeStream32(argv[1], argv[2], scale, tethra::PrintPercent, 0, err, 0, 100);
    std::printf("\n");
    if (status != tethra::adpcm::kDone) {
        std::fprintf(stderr, "VL32E: %s%s%s\n", tethra::adpcm::StatusText(status), err.empty() ? "" : ": ",
                     err.c_str());
        return 1;
    }
    std::printf("VL32E: \"%s\" coded into \"%s\"\n", argv[1], argv[2]);
    return 0;
}
