// Helpers shared by the 4.8 kbit/s coder tests: temporary folders, WAV
// files, espeak-ng speech and running the coder programs.
#ifndef TETHRA_TESTS_CELP48_UTIL48_H
#define TETHRA_TESTS_CELP48_UTIL48_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace celp48test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed on destruction;
// the process works inside it while the object lives (the library keeps its
// working file in the current folder).
class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
    fs::path previous_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples);
// A canonical 44-byte-header WAV file.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 8000,
              uint16_t channels = 1, uint16_t bits = 16);
std::vector<int16_t> ReadWavSamples(const std::string& path);
std::vector<int16_t> WordsToSamples(const std::vector<uint8_t>& bytes);

bool HaveTool(const char* name);
// Speech from espeak-ng in the given voice, converted by sox to 8 kHz mono
// 16-bit without dither (the same samples every run); empty when a tool is
// missing or fails.
std::vector<int16_t> Speech(const std::string& voice, const std::string& text);

// Runs a program with an argument vector (no shell); returns its exit code.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Segmental SNR in dB of out against ref, with out delayed by delay samples;
// frames of 160 samples whose reference power is below floor are skipped and
// each frame's value is limited to -10..35 dB.
double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay,
                    double floor = 1.0e4);

}  // namespace celp48test

#endif
