// Converts an MP3 file to Stream32 with the audec conversion and prints the
// time taken; with a third argument, also times that command line (run
// through /bin/sh) on the same machine in the same run and prints the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tethra/codec_status.h"
#include "tethra/mp3_to_stream32.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: stream32_bench <in.mp3> <out.32> [\"reference command\"]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    tethra::audec::ConversionReport report;
    const int32_t status = tethra::audec::ConvertMp3ToStream32(argv[1], argv[2], 1.0f, nullptr, 0, &report);
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != tethra::status::kAudecDone) {
        std::fprintf(stderr, "conversion failed (status %d): %s\n", status, report.message.c_str());
        return 1;
    }
    const double seconds = double(report.input_frames) / double(report.sample_rate);
    std::printf("audec conversion: %.3f s for %.1f s of %d Hz %d-channel audio (%llu Stream32 words)\n", ours,
                seconds, report.sample_rate, report.channels, (unsigned long long)report.words);
    if (argc == 4) {
        const auto t1 = Clock::now();
        const int rc = std::system(argv[3]);
        const double ref = std::chrono::duration<double>(Clock::now() - t1).count();
        if (rc != 0) {
            std::fprintf(stderr, "reference command failed: %s\n", argv[3]);
            return 1;
        }
        std::printf("reference: %.3f s (%s)\nratio audec / reference: %.2f\n", ref, argv[3], ours / ref);
    }
    return 0;
}
