// `decode`: turns the MP3 working file "VLTRTEMP.TM1" in the current folder
// into the 16-bit PCM WAV working file "VLTRTEMP.TM2".  Exit code 0 when the
// file was written, 1 otherwise.
#include "tethra/mp3_decoder.h"

int main() {
    const tethra::mp3::StageStatus st =
        tethra::mp3::run_decode_stage("VLTRTEMP.TM1", "VLTRTEMP.TM2", nullptr, 0);
    return st == tethra::mp3::StageStatus::Done ? 0 : 1;
}
