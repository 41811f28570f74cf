// Decodes an MP3 file to a WAV file through the decoding stage and prints the
// time taken: mp3dec_bench <input.mp3> <output.wav>
#include <chrono>
#include <cstdio>

#include "tethra/mp3_decoder.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mp3dec_bench <input.mp3> <output.wav>\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    tethra::mp3::StageReport rep;
    auto st = tethra::mp3::run_decode_stage(argv[1], argv[2], nullptr, 0, &rep);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (st != tethra::mp3::StageStatus::Done) return 1;
    std::printf("tethra decode: %.3f s for %llu frames (%.1f s of audio)\n", s, (unsigned long long)rep.frames,
                rep.sample_rate ? double(rep.pcm_frames) / rep.sample_rate : 0.0);
    return 0;
}
