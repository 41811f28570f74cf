// VL48D: decoder of the 4.8 kbit/s Stream48.
//   VL48D <compressed_file> <decompressed_file> <0:raw PCM/1:WAV>
#include <cstdio>
#include <string>

#include "args48.h"
#include "tethra/celp48/file48.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    using namespace tethra::celp48;
    std::printf("VL48D 4.8 kbit/s speech decoder\n");
    if (argc != 4) {
        std::fprintf(stderr, "usage: VL48D <compressed_file> <decompressed_file> <0:raw/1:wav>\n");
        return 1;
    }
    long kind = 0;
    // Only 0 (raw PCM) or 1 (WAV) passes; any other argument ends the run with exit code 1 before
    // decoding starts.
    if (!ParseInt48(argv[3], 0, 1, kind)) {
        std::fprintf(stderr, "VL48D: output kind \"%s\" is not 0 (raw PCM) or 1 (WAV)\n", argv[3]);
        return 1;
    }
    DecodeOptions48 opt;
    opt.outputKind = static_cast<int32_t>(kind);
    // DecodeFile48 sets cut to the number of trailing bytes it left undecoded.
    size_t cut = 0;
    opt.cutTailBytes = &cut;
    // When the decoder leaves message empty, StatusText48 supplies the text instead.
    std::string message;
    opt.message = &message;
    const int32_t status = DecodeFile48(argv[1], argv[2], opt);
    if (status != kDone48) {
        std::fprintf(stderr, "VL48D: %s (status %d)\n", message.empty() ? StatusText48(status) : message.c_str(),
                     static_cast<int>(status));
        // A failure exits with the decoder's own status rather than 1.
        return status;
    }
    // A cut tail is only a warning: the run still succeeds.
    if (cut > 0)
        std::fprintf(stderr, "VL48D: %s ends inside a record: its last %zu bytes were not decoded\n", argv[1], cut);
    std::printf("%s -> %s: done\n", argv[1], argv[2]);
    return 0;
}
