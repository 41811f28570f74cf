// vlsdu: the decompression front-end.  Decodes a compressed speech file with
// the decoder program that the rate code names, to raw PCM or a WAV file.
#include <cstdio>
#include <string>

#include "frontend.h"
#include "tethra/platform/output_place.h"

namespace fe = tethra::frontend;

namespace {

void Usage() {
    std::printf("Tethra Speech Decompression Utility   12-03-2001\n");
    std::printf("Decodes the recorder's formats into 8 kHz 16-bit speech\n\n");
    std::printf("Syntax:\n");
    std::printf("VLSDU <compressed_file> <decompressed_file> <compression rate> <0:PCM/1:WAV>\n");
    std::printf("\n<compression rate>:\nCompression Rate(0-4)\n");
    std::printf("0:12.8K BPS\n1:32K BPS\n2:1.2K BPS\n3:2.0K BPS\n4:4.8K BPS\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    long rate = 0, kind = 0;
    if (argc != 5 || !fe::ParseInt(argv[3], 0, 4, rate) || !fe::ParseInt(argv[4], 0, 1, kind)) {
        Usage();
        return 1;
    }
    const std::string in = fe::kWork1, out = fe::kWork2, k = std::to_string(kind);
    switch (rate) {
        case 0: return fe::RunOneCoder("VL128D", "vl128d", {in, out, k}, argv[1], argv[2]);
        case 1: return fe::RunOneCoder("VL32D", "vl32d", {in, out, k}, argv[1], argv[2]);
        case 2: return fe::RunOneCoder("VLLRCD", "vllrcd", {in, out, "1", k}, argv[1], argv[2]);
        case 3: return fe::RunOneCoder("VLLRCD", "vllrcd", {in, out, "0", k}, argv[1], argv[2]);
        default: return fe::RunOneCoder("VL48D", "vl48d", {in, out, k}, argv[1], argv[2]);
    }
}
