// VLMRD: the multi-rate decoder program of one series (TETHRA_MRC_SERIES).
//   VLMRD <compressed_file> <decoded_file> <compression_rate> <0:PCM/1:WAV>
#include "tethra/mrc/mrc_files.h"

int main(int argc, char** argv) {
    return tethra::mrc::MrcDecoderMain(tethra::mrc::SeriesByNumber(TETHRA_MRC_SERIES), argc, argv);
}
