// VL32D: decodes a 32 kbit/s Stream32 file into 8 kHz speech, raw (0) or WAV (1).
#include <cstdio>
#include <cstring>
#include <string>

#include "tethra/adpcm32.h"
#include "tethra/console_progress.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    std::printf("VL32D  32 kbit/s ADPCM speech decoder  Version 1.10\n");
    if (argc != 4 || (std::strcmp(argv[3], "0") != 0 && std::strcmp(argv[3], "1") != 0)) {
        std::fprintf(stderr, "usage: VL32D <compressed_file> <speech_file> <output_kind: 0 raw, 1 WAV>\n");
        return 2;
    }
    std::string err;
    const int32_t status = tethra::adpcm::DecodeStream32(argv[1], argv[2], argv[3][0] - '0', tethra::PrintPercent, 0, err);
    std::printf("\n");
    if (status != tethra::adpcm::kDone) {
        std::fprintf(stderr, "VL32D: %s%s%s\n", tethra::adpcm::StatusText(status), err.empty() ? "" : ": ",
                     err.c_str());
        return 1;
    }
    std::printf("VL32D: \"%s\" decoded into \"%s\"\n", argv[1], argv[2]);
    return 0;
}
