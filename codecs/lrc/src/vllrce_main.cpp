// VLLRCE: the low-rate speech encoder.
//   VLLRCE <input_file> <compressed_file> <0:2000bps/1:1200bps>
#include "tethra/lrc/encoder_lrc.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    return tethra::lrc::RunVllrce(argc, argv);
}
