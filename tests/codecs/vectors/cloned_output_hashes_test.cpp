// Hashes of the outputs that pass through functions with vector clones (the
// MP3 decoder and the resampler): resampling, MP3 to Stream32 and the
// 12.8 kbit/s coder.  This file is built twice: into the output-hash test
// with the libraries as shipped, whose clone the running processor picks,
// and into a test with portable copies of those libraries built without
// clones, so both builds are held to the same bytes.  The suite name tells
// the two apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "output_hashes.h"
#include "tethra/codec_status.h"
#include "tethra/mp3_to_stream32.h"
#include "tethra/resample.h"
#include "tethra/resample_driver.h"
#include "tethra/vl128.h"

#ifndef TETHRA_HASH_SUITE
#define TETHRA_HASH_SUITE OutputHashes
#endif

namespace tu = tethra::testutil;
namespace rs = tethra::resample;
using namespace tethra::testutil::hashes;

namespace {

// Two seconds at `rate` of a loud swept tone that clips the output, a quiet
// passage and white noise from a fixed linear congruential generator.
std::vector<int16_t> TestSignal(int rate) {
    const size_t n = size_t(2 * rate);
    std::vector<int16_t> x(n);
    uint32_t seed = 12345u;
    const double pi = 3.14159265358979323846;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 20) - 2048;  // -2048..2047
        const double t = double(i) / double(n);
        const double freq = 50.0 + t * 0.45 * double(rate);  // sweeps past the 4 kHz cut-off
        phase += 2.0 * pi * freq / double(rate);
        double v;
        if (i < n / 2)
            v = 40000.0 * std::sin(phase);  // beyond full scale: saturates
        else if (i < 3 * n / 4)
            v = 300.0 * std::sin(phase);
        else
            v = 0.0;
        const long s = std::lround(v) + noise;
        x[i] = int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
    return x;
}

// The streaming converter fed in uneven pieces (one sample, odd sizes, more
// than a block), then finished at the exact output count.
std::vector<int16_t> StreamResample(const std::vector<int16_t>& x, double factor, int32_t gain) {
    rs::Resampler r(factor, gain);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<int16_t> out;
    const size_t pieces[] = {1, 777, 4097, 3, 1500, 9000};
    size_t at = 0, k = 0;
    while (at < x.size()) {
        const size_t n = std::min(pieces[k++ % 6], x.size() - at);
        r.Push(x.data() + at, n, out);
        at += n;
    }
    r.Finish(rs::OutputCount(x.size(), factor), out);
    return out;
}

// The file form of the resampling stage.
std::vector<uint8_t> FileResample(const std::vector<int16_t>& x, uint32_t rate) {
    tu::TempDir dir;
    const std::string in_path = dir / "in.raw", out_path = dir / "out.raw";
    std::vector<uint8_t> raw;
    for (int16_t s : x) {
        raw.push_back(uint8_t(uint16_t(s) & 0xff));
        raw.push_back(uint8_t(uint16_t(s) >> 8));
    }
    EXPECT_TRUE(tu::WriteBytes(in_path, raw));
    std::FILE* in = std::fopen(in_path.c_str(), "rb");
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    EXPECT_TRUE(in && out);
    if (!in || !out) return {};
    uint64_t m = 0;
    std::string err;
    EXPECT_EQ(rs::ResampleTo8k(in, rate, x.size(), out, nullptr, 0, &m, err), tethra::status::kDone) << err;
    std::fclose(in);
    std::fclose(out);
    return tu::ReadBytes(out_path);
}

struct RateHash {
    uint32_t rate;
    uint64_t hash;  // of the 8 kHz samples, the same from the streaming converter and the file stage
};

const RateHash kRates[] = {
    {8000, 0x6fc40513a6efa5fe},
    {11025, 0xc461de81ca0f1643},
    {12000, 0x923c4a2244ea949d},
    {16000, 0xa16c671dc0b24d3f},
    {22050, 0x6f31c3086186f570},
    {24000, 0x14d538b786fffa11},
    {32000, 0x611f165d2b325e1d},
    {44100, 0x748ee4f97b94f077},
    {48000, 0x5cb120e7070304cc},
};

}  // namespace

TEST(TETHRA_HASH_SUITE, ResampleEveryMpegRateTo8k) {
    for (const RateHash& r : kRates) {
        SCOPED_TRACE(r.rate);
        const std::vector<int16_t> x = TestSignal(int(r.rate));
        EXPECT_HASH(r.hash, Hash(StreamResample(x, 8000.0 / double(r.rate), rs::kDefaultGain)));
        EXPECT_HASH(r.hash, Hash(FileResample(x, r.rate)));
    }
}

TEST(TETHRA_HASH_SUITE, ResampleCommittedSpeech) {
    const std::vector<int16_t> speech = CommittedSamples(kData / "loud_speech_and_full_scale_square.pcm");
    ASSERT_FALSE(speech.empty());
    // Unity gain both ways between 8000 and 6400 Hz, and the default gain
    // taking the 8 kHz speech as 44.1 kHz.
    EXPECT_HASH(0x41efe82a388ec9a3, Hash(StreamResample(speech, 6400.0 / 8000.0, rs::kUnityGain)));
    EXPECT_HASH(0x1881415e4f0b0696, Hash(StreamResample(speech, 8000.0 / 6400.0, rs::kUnityGain)));
    EXPECT_HASH(0xc5eb5f7106c4beeb, Hash(StreamResample(speech, 8000.0 / 44100.0, rs::kDefaultGain)));
}

TEST(TETHRA_HASH_SUITE, Mp3ToStream32OnTheDecoderVectors) {
    const struct {
        const char* name;
        uint64_t hash;
    } kFiles[] = {
        {"mpeg1_32k_mono.mp3", 0xaf8f9fd56a162be4},
        {"mpeg1_44k_joint_crc_tag.mp3", 0xfc0fd420560ad423},
        {"mpeg1_48k_stereo.mp3", 0xe8d07a38574a3d17},
        {"mpeg25_11k_dual.mp3", 0x0b2c25dc96a617ce},
        {"mpeg25_12k_ms_tag.mp3", 0x7f0ecbc9654e1197},
        {"mpeg25_8k_mono.mp3", 0x79f3c9d918fd5575},
        {"mpeg2_16k_mono_crc.mp3", 0xfc9a9169ac38e8e2},
        {"mpeg2_22k_joint.mp3", 0x136323869532fb04},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(Committed(kMp3Vectors / f.name).empty());
        tu::TempDir dir;
        tethra::audec::ConversionReport report;
        ASSERT_EQ(tethra::audec::ConvertMp3ToStream32((kMp3Vectors / f.name).string(), dir / "out.32", 1.0f,
                                                      nullptr, 0, &report),
                  tethra::status::kAudecDone)
            << report.message;
        EXPECT_HASH(f.hash, Hash(tu::ReadBytes(dir / "out.32")));
    }
}

TEST(TETHRA_HASH_SUITE, Stream128EncodeAndDecode) {
    const std::vector<int16_t> speech = CommittedSamples(kData / "loud_speech_and_full_scale_square.pcm");
    ASSERT_FALSE(speech.empty());
    const std::vector<uint16_t> words = tethra::vl128::EncodeSpeech(speech);
    EXPECT_HASH(0xbd592011bec45664, Hash(words));
    EXPECT_HASH(0x0d58a8ac4fccb002, Hash(tethra::vl128::DecodeWords(words)));
    // The file forms: a WAV file in, a WAV file out.
    tu::TempDir dir;
    tu::Wav wav;
    wav.samples = speech;
    ASSERT_TRUE(tu::WriteWav(dir / "in.wav", wav));
    std::string err;
    ASSERT_EQ(tethra::vl128::EncodeFile(dir / "in.wav", dir / "out.128", 1.0f, 0, nullptr, 0, err),
              tethra::status::kDone)
        << err;
    EXPECT_HASH(0xbd592011bec45664, Hash(tu::ReadBytes(dir / "out.128")));
    ASSERT_EQ(tethra::vl128::DecodeFile(dir / "out.128", dir / "out.wav", 1, nullptr, 0, err), tethra::status::kDone)
        << err;
    EXPECT_HASH(0x76aa65149e08bca6, Hash(tu::ReadBytes(dir / "out.wav")));
}
