// vlscu: the compression front-end.  Compresses a speech file with the coder
// program that the rate code names.
#include <cstdio>
#include <string>
#include <vector>

#include "frontend.h"
#include "tethra/platform/output_place.h"

namespace fe = tethra::frontend;

namespace {

void Usage() {
    std::printf("Tethra Speech Compression Utility   12-03-2001\n");
    std::printf("Compresses 8 kHz 16-bit speech into the recorder's formats\n\n");
    std::printf("Syntax:\n");
    std::printf("VLSCU <original_file> <compressed_file> <compression rate> <scale factor> "
                "<silence_enable 1/0> <silence_start>\n");
    std::printf("\n<compression rate>:\nCompression Rate(0-4)\n");
    std::printf("0:12.8K BPS\n1:32K BPS\n2:1.2K BPS\n3:2.0K BPS\n4:4.8K BPS\n");
}

}  // namespace

// A successful parse requires exactly six arguments: rate 0..4, any finite scale, silence_enable 0
// or 1 and silence_start within int32.
int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    long rate = 0, silence_enable = 0, silence_start = 0;
    float scale = 0;
    if (argc != 7 || !fe::ParseInt(argv[3], 0, 4, rate) || !fe::ParseFloat(argv[4], scale) ||
        !fe::ParseInt(argv[5], 0, 1, silence_enable) || !fe::ParseInt(argv[6], INT32_MIN, INT32_MAX, silence_start)) {
        Usage();
        return 1;
    }
    // The coder receives arguments rebuilt from the parsed values, not the original text, so "07"
    // arrives as "7" and a scale of "1.5" as "1.500000".
    const std::string s = fe::FormatScale(scale), e = std::to_string(silence_enable),
                      st = std::to_string(silence_start);
    const std::string in = fe::kWork1, out = fe::kWork2;
    switch (rate) {
        case 0: return fe::RunOneCoder("VL128E", "vl128e", {in, out, s, e}, argv[1], argv[2]);
        case 1: return fe::RunOneCoder("VL32E", "vl32e", {in, out, s}, argv[1], argv[2]);
        // Rates 2 and 3 run the same program; "1" selects 1.2K BPS and "0" selects 2.0K BPS, as in
        // the usage table.
        case 2: return fe::RunOneCoder("VLLRCE", "vllrce", {in, out, "1"}, argv[1], argv[2]);
        case 3: return fe::RunOneCoder("VLLRCE", "vllrce", {in, out, "0"}, argv[1], argv[2]);
        // Only rate 4 reaches here, because ParseInt already limited the rate to 0..4.
        default: return fe::RunOneCoder("VL48E", "vl48e", {in, out, s, e, st}, argv[1], argv[2]);
    }
}
