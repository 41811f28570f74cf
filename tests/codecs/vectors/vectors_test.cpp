// Reference vectors of the two speech streams the recorder decodes, kept in
// data/ (see data/README): each stream decodes to its expected 16-bit PCM
// byte for byte, and the Stream32 input codes to its stream.  A missing or
// empty vector file fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "tethra/adpcm32.h"
#include "tethra/celp48/file48.h"

namespace fs = std::filesystem;
namespace tu = tethra::testutil;

namespace {

const fs::path kData = TETHRA_VECTORS_DIR;

std::vector<uint8_t> Vector(const std::string& name) {
    std::vector<uint8_t> bytes = tu::ReadBytes((kData / name).string());
    EXPECT_FALSE(bytes.empty()) << "reference vector " << (kData / name) << " is missing or empty";
    return bytes;
}

// Index of the first differing byte, or the shorter size when one is a prefix
// of the other, or SIZE_MAX when both are equal.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? SIZE_MAX : std::min(a.size(), b.size());
}

struct StreamVector {
    const char* stream;
    const char* expected_pcm;
    const char* input_pcm;  // Stream32 only: the samples the stream was coded from
};

const StreamVector kStream32[] = {
    {"loud_speech_and_full_scale_square.32", "loud_speech_and_full_scale_square.32.pcm",
     "loud_speech_and_full_scale_square.pcm"},
};

const StreamVector kStream48[] = {
    {"speech_with_pause.48", "speech_with_pause.48.pcm", nullptr},
};

}  // namespace

TEST(Stream32Vectors, DecodeToTheExpectedSamples) {
    for (const StreamVector& v : kStream32) {
        SCOPED_TRACE(v.stream);
        const auto expected = Vector(v.expected_pcm);
        ASSERT_FALSE(Vector(v.stream).empty());
        tu::TempDir dir;
        std::string err;
        ASSERT_EQ(tethra::adpcm::DecodeStream32((kData / v.stream).string(), dir / "out.pcm", 0, nullptr, 0, err),
                  tethra::adpcm::kDone)
            << err;
        const auto decoded = tu::ReadBytes(dir / "out.pcm");
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_EQ(FirstDifference(decoded, expected), SIZE_MAX);
    }
}

TEST(Stream32Vectors, InputCodesToTheStream) {
    for (const StreamVector& v : kStream32) {
        SCOPED_TRACE(v.stream);
        const auto stream = Vector(v.stream);
        ASSERT_FALSE(Vector(v.input_pcm).empty());
        tu::TempDir dir;
        std::string err;
        ASSERT_EQ(tethra::adpcm::EncodeStream32((kData / v.input_pcm).string(), dir / "out.32", 1.0f, nullptr, 0,
                                                err),
                  tethra::adpcm::kDone)
            << err;
        const auto coded = tu::ReadBytes(dir / "out.32");
        EXPECT_EQ(coded.size(), stream.size());
        EXPECT_EQ(FirstDifference(coded, stream), SIZE_MAX);
    }
}

TEST(Stream48Vectors, DecodeToTheExpectedSamples) {
    for (const StreamVector& v : kStream48) {
        SCOPED_TRACE(v.stream);
        const auto expected = Vector(v.expected_pcm);
        ASSERT_FALSE(Vector(v.stream).empty());
        tu::TempDir dir;
        tethra::celp48::DecodeOptions48 options;
        options.outputKind = 0;
        size_t cut = 99;
        options.cutTailBytes = &cut;
        ASSERT_EQ(tethra::celp48::DecodeFile48((kData / v.stream).c_str(), (dir / "out.pcm").c_str(), options),
                  tethra::celp48::kDone48);
        EXPECT_EQ(cut, 0u);
        const auto decoded = tu::ReadBytes(dir / "out.pcm");
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_EQ(FirstDifference(decoded, expected), SIZE_MAX);
    }
}
