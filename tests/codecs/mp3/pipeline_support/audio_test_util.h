// Helpers for the conversion tests: temporary folders, WAV files in memory,
// running Debian tools as oracles, and signal measures.
#ifndef TETHRA_TESTS_AUDIO_TEST_UTIL_H
#define TETHRA_TESTS_AUDIO_TEST_UTIL_H

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tethra::testutil {

// A fresh folder under the test temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names of the files the folder holds, sorted.
    std::vector<std::string> Listing() const;
private:
    std::filesystem::path path_;
};

struct Wav {
    int channels = 1;
    int rate = 8000;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return samples.size() / size_t(channels); }
};

bool WriteWav(const std::string& path, const Wav& wav);
// Reads a 16-bit PCM WAV file (chunks walked); false when it is not one.
bool ReadWav(const std::string& path, Wav& wav);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<int16_t> ReadRaw16(const std::string& path);

// Runs a program with arguments (no shell) in the given folder, with its
// output discarded; returns the exit code, or -1 when it could not run.
int Run(const std::vector<std::string>& argv, const std::string& cwd = "");
bool HaveProgram(const std::string& name);

// Speech from espeak-ng at 22050 Hz, resampled by sox to rate (0 keeps 22050)
// without dither, so every run sees the same samples.
bool SpeechWav(const std::string& text, const std::string& path, int rate = 0);

std::vector<int16_t> Sine(int rate, double freq, double amplitude, size_t n, double phase = 0.0);

// Segmental SNR in dB over frames of 'frame' samples; frames whose reference
// energy is below 'floor' (per-sample mean square) are skipped, and each
// frame's SNR is limited to -10..80 dB.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t frame = 160,
                    double floor = 1e4);
// Overall SNR of test against ref scaled by gain, over [from, to).
double Snr(const std::vector<double>& ref, const std::vector<int16_t>& test, size_t from, size_t to);
double Rms(const std::vector<int16_t>& x, size_t from, size_t to);

}  // namespace tethra::testutil

#endif
