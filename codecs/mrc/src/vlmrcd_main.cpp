// VLMRD: the multi-rate decoder program of one series (TETHRA_MRC_SERIES).
//   VLMRD <compressed_file> <decoded_file> <compression_rate> <0:PCM/1:WAV>
#include "tethra/mrc/mrc_files.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    return tethra::mrc::MrcDecoderMain(tethra::mrc::SeriesByNumber(TETHRA_MRC_SERIES), argc, argv);
}
