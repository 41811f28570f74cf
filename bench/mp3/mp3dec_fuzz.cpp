// Fuzz target for the frame search, side information and granule decoder.
// Built with libFuzzer (clang -fsanitize=fuzzer) by run_fuzz.sh; without
// libFuzzer the same entry runs from a small driver that mutates seed files
// for a bounded time (see main below).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "tethra/mp3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tethra::mp3;
    if (size == 0) return 0;
    // The first byte picks the push size, so that frames split across pushes
    // at every offset are exercised.
    const std::size_t chunk = std::size_t(data[0]) * 13 + 1;
    ++data;
    --size;
    Mp3Decoder dec;
    std::size_t at = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        PcmBlock blk;
        DecodeStatus st = dec.pull(blk);
        if (st == DecodeStatus::NeedInput) {
            if (at == size) {
                dec.finish();
                continue;
            }
            std::size_t n = dec.push(data + at, std::min(chunk, size - at));
            if (n == 0) std::abort();   // asked for input but took none
            at += n;
            continue;
        }
        if (st != DecodeStatus::Ok) break;
        if (blk.frames != 576 && blk.frames != 1152) std::abort();
        if (blk.channels != dec.channels() || blk.channels < 1 || blk.channels > 2) std::abort();
    }
    return 0;
}

#ifndef TETHRA_LIBFUZZER
// Standalone driver: mp3dec_fuzz <seconds> <seed files...>
int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int i = 2; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) seeds.push_back(std::vector<std::uint8_t>(4096, 0xFF));
    std::mt19937_64 rng(12345);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::uint8_t> d = seeds[rng() % seeds.size()];
        if (d.size() > 20000) {   // a random slice keeps each run short
            std::size_t from = rng() % (d.size() - 20000);
            d = std::vector<std::uint8_t>(d.begin() + std::ptrdiff_t(from), d.begin() + std::ptrdiff_t(from + 20000));
        }
        d.insert(d.begin(), std::uint8_t(rng()));
        int flips = int(rng() % 64);
        for (int k = 0; k < flips && d.size() > 1; ++k) {
            std::size_t at = 1 + rng() % (d.size() - 1);
            switch (rng() % 4) {
            case 0: d[at] ^= std::uint8_t(1u << (rng() % 8)); break;
            case 1: d[at] = std::uint8_t(rng()); break;
            case 2: d[at] = 0xFF; break;
            default: d.erase(d.begin() + std::ptrdiff_t(at)); break;
            }
        }
        if (rng() % 8 == 0) d.resize(rng() % (d.size() + 1));
        LLVMFuzzerTestOneInput(d.data(), d.size());
        ++runs;
    }
    std::printf("mp3dec_fuzz: %lu runs in %.0f s, no fault\n", runs, seconds);
    return 0;
}
#endif
