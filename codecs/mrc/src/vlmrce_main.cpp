// VLMRC: the multi-rate encoder program of one series (TETHRA_MRC_SERIES).
//   VLMRC <original_file> <compressed_file> <compression_rate>
#include "tethra/mrc/mrc_files.h"

int main(int argc, char** argv) {
    return tethra::mrc::MrcEncoderMain(tethra::mrc::SeriesByNumber(TETHRA_MRC_SERIES), argc, argv);
}
