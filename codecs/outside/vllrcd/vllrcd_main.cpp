// VLLRCD: decoder of the low-rate vocoder's stream.
//   VLLRCD <compressed_file> <decompressed_file> <1:1200bps/0:2000bps> <0:raw/1:WAV>
#include <cstdio>
#include <cstring>
#include <string>

#include "tethra/lrc_synth.h"
#include "tethra/platform/output_place.h"

namespace {
bool IsFlag(const char* s) { return std::strcmp(s, "0") == 0 || std::strcmp(s, "1") == 0; }
}  // namespace

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    using namespace tethra::lrc;
    std::printf("VLLRCD  low-rate speech decoder, 1200 and 2000 bit/s\n");
    if (argc != 5 || !IsFlag(argv[3]) || !IsFlag(argv[4])) {
        std::printf("\nUSAGE: VLLRCD <compressed_file> <decompressed_file> <1:1200bps/0:2000bps> <0:raw/1:WAV>\n\n");
        return kLrcDecodeFailed;
    }
    const LrcRate rate = argv[3][0] == '1' ? LrcRate::Bps1200 : LrcRate::Bps2000;
    std::string err;
    if (DecodeLrcFile(argv[1], argv[2], rate, argv[4][0] == '1', err) != kLrcDecodeDone) {
        std::printf("VLLRCD: %s\n", err.c_str());
        return kLrcDecodeFailed;
    }
    std::printf("VLLRCD: \"%s\" decoded into \"%s\"\n", argv[1], argv[2]);
    return kLrcDecodeDone;
}
