// VLLRCE: the low-rate speech encoder.
//   VLLRCE <input_file> <compressed_file> <0:2000bps/1:1200bps>
#include "tethra/lrc/encoder_lrc.h"

int main(int argc, char** argv) { return tethra::lrc::RunVllrce(argc, argv); }
