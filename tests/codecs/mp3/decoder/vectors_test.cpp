// Committed reference vectors: short lame-made MP3 files of every version and
// channel mode with the PCM that mpg123 decodes from them (see
// vectors/make_vectors.sh).  They need no tools, so conformance is checked in
// every build; the oracle tests against lame and mpg123 are the second layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mp3_test_util.h"
#include "tethra/mp3_decoder.h"

using namespace mp3test;

namespace {

struct Vector {
    const char* name;
    int version;     // 10, 20, 25 as Mp3Decoder::version()
    int mode;        // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    bool crc;
    bool tag;        // the file starts with the encoder's information frame
    int rate, channels;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

class ReferenceVector : public ::testing::TestWithParam<Vector> {};

TEST_P(ReferenceVector, DecodesWithinOneStepOfTheExpectedPcm) {
    const Vector& v = GetParam();
    const std::string base = std::string(TETHRA_MP3_VECTORS) + "/" + v.name;
    const std::vector<std::uint8_t> mp3 = read_file(base + ".mp3");
    ASSERT_GT(mp3.size(), 1000u) << base << ".mp3";
    const Wav want = read_wav(base + ".wav");
    ASSERT_TRUE(want.ok) << base << ".wav";

    // The file is what its name says.
    tethra::mp3::Mp3Decoder dec;
    ASSERT_EQ(dec.push(mp3.data(), mp3.size()), mp3.size());
    dec.finish();
    Wav got;
    tethra::mp3::PcmBlock blk;
    while (dec.pull(blk) == tethra::mp3::DecodeStatus::Ok)
        got.samples.insert(got.samples.end(), blk.samples, blk.samples + blk.frames * std::size_t(blk.channels));
    const std::uint32_t header = dec.header_word();
    EXPECT_EQ(dec.version(), v.version);
    EXPECT_EQ(int(header >> 6) & 3, v.mode);
    EXPECT_EQ((header & 0x10000u) == 0, v.crc);
    EXPECT_EQ(dec.stats().frames_skipped, v.tag ? 1u : 0u) << "the information frame";
    EXPECT_EQ(dec.stats().granules_muted, 0u);
    EXPECT_EQ(dec.stats().crc_errors, 0u);
    EXPECT_GT(dec.stats().short_granules, 0u) << "the vector has no short blocks";

    EXPECT_EQ(dec.sample_rate(), v.rate);
    EXPECT_EQ(dec.channels(), v.channels);
    EXPECT_EQ(want.rate, v.rate);
    EXPECT_EQ(want.channels, v.channels);
    ASSERT_EQ(got.samples.size(), want.samples.size()) << "length (time offset) differs";
    const Compare c = compare(got, want);
    EXPECT_EQ(c.over_one, 0u) << "max difference " << c.max_diff;
    EXPECT_GT(c.snr_db, 90.0);
}

const Vector kVectors[] = {
    {"mpeg1_44k_joint_crc_tag", 10, 1, true, true, 44100, 2},
    {"mpeg1_48k_stereo", 10, 0, false, false, 48000, 2},
    {"mpeg1_32k_mono", 10, 3, false, false, 32000, 1},
    {"mpeg2_22k_joint", 20, 1, false, false, 22050, 2},
    {"mpeg2_16k_mono_crc", 20, 3, true, false, 16000, 1},
    {"mpeg25_12k_ms_tag", 25, 1, false, true, 12000, 2},
    {"mpeg25_11k_dual", 25, 2, false, false, 11025, 2},
    {"mpeg25_8k_mono", 25, 3, false, false, 8000, 1},
};

INSTANTIATE_TEST_SUITE_P(Committed, ReferenceVector, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& i) { return std::string(i.param.name); });

}  // namespace
