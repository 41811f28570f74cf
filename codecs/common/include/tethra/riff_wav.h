// A small reader for RIFF/WAVE files: walks the chunks of a file, honouring
// pad bytes and chunks it does not know (LIST, fact, cue ...), and reports
// the format and where the sample data lies.  The data length is clipped to
// what the file really holds, so no reader ever runs past its end.
#ifndef TETHRA_RIFF_WAV_H
#define TETHRA_RIFF_WAV_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace tethra::riff {

inline constexpr uint16_t kFormatPcm = 0x0001;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;

// One chunk as found in the file.
struct Chunk {
    std::array<char, 4> id{};
    uint32_t declared_size = 0;  // the size field of the chunk header
    uint64_t data_offset = 0;    // file offset of the chunk's first data byte
    uint64_t available = 0;      // bytes of the chunk that the file really holds
};

enum class WavStatus {
    Ok,
    NotRiff,       // does not start with "RIFF"
    NotWave,       // RIFF form type is not "WAVE"
    NoFormat,      // no "fmt " chunk
    BadFormat,     // "fmt " chunk too short or its extensible part is cut
    NoData,        // no "data" chunk
    ReadError,     // the stream cannot be sized, positioned or read
};

struct WavInfo {
    uint16_t format_tag = 0;  // for an extensible header: the tag of its sub-format
    bool extensible = false;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint64_t data_offset = 0;    // file offset of the first sample byte
    uint64_t data_declared = 0;  // size field of the "data" chunk
    uint64_t data_size = 0;      // bytes of data that the file really holds
    bool data_truncated() const { return data_size < data_declared; }
    // 16-bit PCM, one channel, 8000 samples per second: the speech input of the coders.
    bool IsSpeechPcm() const;
};

// Calls visit for each chunk after the 12-byte RIFF header, in file order,
// until visit returns false or the file ends.  The file position is left
// unspecified.  Returns NotRiff/NotWave/ReadError for a file that is not a
// readable RIFF/WAVE file, Ok otherwise.
WavStatus WalkChunks(std::FILE* file, const std::function<bool(const Chunk&)>& visit);

// Reads the "fmt " chunk and finds the "data" chunk.  Chunks before, between
// and after them are skipped by their sizes (plus the pad byte of an odd size).
WavStatus ReadWavInfo(std::FILE* file, WavInfo& info);
WavStatus ReadWavInfo(const std::filesystem::path& path, WavInfo& info);

const char* WavStatusText(WavStatus status);

// The 44-byte header of a 16-bit PCM WAVE file: "RIFF", "fmt " and the
// "data" chunk header for data_bytes bytes of interleaved samples.  The RIFF
// size field wraps as a 32-bit number; callers with larger data clip or fail.
inline std::array<uint8_t, 44> PcmWavHeader(uint16_t channels, uint32_t sample_rate, uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    auto put = [&h](std::size_t at, uint32_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto tag = [&h](std::size_t at, const char* id) {
        for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(id[i]);
    };
    tag(0, "RIFF");
    put(4, data_bytes + 36u, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put(16, 16, 4);
    put(20, kFormatPcm, 2);
    put(22, channels, 2);
    put(24, sample_rate, 4);
    put(28, sample_rate * 2u * channels, 4);
    put(32, 2u * channels, 2);
    put(34, 16, 2);
    tag(36, "data");
    put(40, data_bytes, 4);
    return h;
}

}  // namespace tethra::riff

#endif
