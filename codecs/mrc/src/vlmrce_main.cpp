// VLMRC: the multi-rate encoder program of one series (TETHRA_MRC_SERIES).
//   VLMRC <original_file> <compressed_file> <compression_rate>
#include "tethra/mrc/mrc_files.h"
#include "tethra/platform/output_place.h"

int main(int argc, char** argv) {
    // Messages stay off an output that is the standard output.
    if (argc > 2) tethra::platform::KeepMessagesOffOutput(argv[2]);
    return tethra::mrc::MrcEncoderMain(tethra::mrc::SeriesByNumber(TETHRA_MRC_SERIES), argc, argv);
}
