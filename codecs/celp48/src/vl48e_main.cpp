// VL48E: the program form of the 4.8 kbit/s encoder.
//   VL48E <original_file> <compressed_file> <scale_factor> <silence_enable 1/0> <silence_start>
#include <cstdio>
#include <string>

#include "args48.h"
#include "tethra/celp48/file48.h"
#include "tethra/platform/output_place.h"

namespace {
// Matches the progress-callback signature but uses only the percent. The carriage return rewrites
// one console line in place.
int Report(intptr_t, int32_t, int32_t, int32_t percent, int32_t) {
    std::printf("\rEncoding... %3d%%", static_cast<int>(percent));
    std::fflush(stdout);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    using namespace tethra::celp48;
    // The banner comes before the argument check, so it is printed even when the usage text
    // follows.
    std::printf("VL48E 4.8 kbit/s speech encoder\n");
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: VL48E <original_file> <compressed_file> <scale_factor> "
                     "<silence_enable 1/0> <silence_start>\n");
        return 1;
    }
    float scale = 0.0f;
    long enable = 0, start = 0;
    if (!ParseFloat48(argv[3], scale)) {
        std::fprintf(stderr, "VL48E: scale factor \"%s\" is not a number\n", argv[3]);
        return 1;
    }
    // Only the 16-bit range is checked here, which keeps the later casts to int16_t from wrapping.
    // Other values of silence_enable are left to the encoder to judge.
    if (!ParseInt48(argv[4], -32768, 32767, enable)) {
        std::fprintf(stderr, "VL48E: silence_enable \"%s\" is not 0 or 1\n", argv[4]);
        return 1;
    }
    if (!ParseInt48(argv[5], -32768, 32767, start)) {
        std::fprintf(stderr, "VL48E: silence_start \"%s\" is not a 16-bit number\n", argv[5]);
        return 1;
    }
    EncodeOptions48 opt;
    opt.scale = scale;
    opt.silenceEnable = static_cast<int16_t>(enable);
    opt.silenceStart = static_cast<int16_t>(start);
    opt.progress = Report;
    // The encoder may fill this with a detailed reason. When it stays empty, the generic status
    // text is used instead.
    std::string message;
    opt.message = &message;
    const int32_t status = EncodeFile48(argv[1], argv[2], opt);
    // Ends the progress line before any result or error text.
    std::printf("\n");
    if (status != kDone48) {
        std::fprintf(stderr, "VL48E: %s (status %d)\n", message.empty() ? StatusText48(status) : message.c_str(),
                     static_cast<int>(status));
        // The encoder status becomes the process exit code.
        return status;
    }
    std::printf("%s -> %s: done\n", argv[1], argv[2]);
    return 0;
}
