// Hash helpers of the output-hash tests: FNV-1a 64 hashes of output bytes
// compared as hexadecimal text, and the committed inputs they are taken on.
#ifndef TETHRA_TESTS_OUTPUT_HASHES_H
#define TETHRA_TESTS_OUTPUT_HASHES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_util.h"

namespace tethra::testutil::hashes {

namespace fs = std::filesystem;

inline const fs::path kData = TETHRA_VECTORS_DIR;
inline const fs::path kMp3Vectors = TETHRA_MP3_VECTORS;

inline uint64_t Fnv1a64(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

inline uint64_t Hash(const std::vector<uint8_t>& bytes) { return Fnv1a64(bytes.data(), bytes.size()); }

// Samples as 16-bit little-endian bytes, the form the files hold.
inline std::vector<uint8_t> LittleEndianBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * samples.size());
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(uint16_t(s) & 0xff));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return bytes;
}

// Samples hash in that form.
inline uint64_t Hash(const std::vector<int16_t>& samples) { return Hash(LittleEndianBytes(samples)); }

inline uint64_t Hash(const std::vector<uint16_t>& words) {
    std::vector<int16_t> s(words.begin(), words.end());
    return Hash(s);
}

inline std::string Hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", (unsigned long long)h);
    return text;
}

#define EXPECT_HASH(expected, actual) EXPECT_EQ(Hex(expected), Hex(actual))

inline std::vector<uint8_t> Committed(const fs::path& path) {
    std::vector<uint8_t> bytes = ReadBytes(path.string());
    EXPECT_FALSE(bytes.empty()) << "reference input " << path << " is missing or empty";
    return bytes;
}

inline std::vector<int16_t> CommittedSamples(const fs::path& path) {
    const std::vector<uint8_t> bytes = Committed(path);
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return s;
}

// The committed speech with a pause, the loud speech with the full-scale
// square, and the first again: about 2.9 s of 8 kHz samples.
inline std::vector<int16_t> CommittedSpeechSequence() {
    const std::vector<int16_t> pause = CommittedSamples(kData / "speech_with_pause.48.pcm");
    const std::vector<int16_t> loud = CommittedSamples(kData / "loud_speech_and_full_scale_square.pcm");
    std::vector<int16_t> all = pause;
    all.insert(all.end(), loud.begin(), loud.end());
    all.insert(all.end(), pause.begin(), pause.end());
    return all;
}

}  // namespace tethra::testutil::hashes

#endif
