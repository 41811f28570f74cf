// Helpers of the decoder tests: scratch folders, running Debian tools, WAV
// reading, decoding through the library and comparing against an oracle.
#ifndef TETHRA_MP3_TEST_UTIL_H
#define TETHRA_MP3_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "tethra/mp3_decoder.h"

namespace mp3test {

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples;   // interleaved
    bool ok = false;
};

// A fresh scratch folder, removed with its contents on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& cmd);
bool have_tool(const char* name);

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& data);
Wav read_wav(const std::string& path);

// Speech from espeak-ng, resampled and shaped by sox: `channels` 1 or 2 (the
// right channel is a delayed, filtered copy so that it differs from the left),
// at `rate` Hz; with `clicks`, sharp bursts are mixed in so that an encoder
// switches to short blocks.  Returns the WAV path.
std::string make_source(const ScratchDir& dir, const std::string& name, int rate, int channels, bool clicks);

// Decodes an MP3 file through the streaming API, pushing `chunk` bytes at a time.
Wav decode_with_library(const std::string& mp3, std::size_t chunk = 4096,
                        tethra::mp3::DecoderStats* stats = nullptr);
// Decodes with mpg123 (no gapless trimming).
Wav decode_with_oracle(const ScratchDir& dir, const std::string& mp3);

struct Compare {
    std::size_t compared = 0;
    int max_diff = 0;
    std::size_t over_one = 0;      // samples more than 1 LSB apart (away from clipping)
    double snr_db = 0.0;
};
Compare compare(const Wav& got, const Wav& want);

}  // namespace mp3test

#endif
