// Decoding of encoder-made files compared against mpg123 sample by sample.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mp3_test_util.h"

using namespace mp3test;

namespace {

// One encoder configuration: a source synthesised at `rate` with `channels`, then encoded with the
// lame options in `lame`.
struct OracleCase {
    const char* name;
    int rate;          // source rate (the encoder keeps it)
    int channels;      // source channels
    bool clicks;       // transients that force short blocks
    const char* lame;  // encoder options
};

// gtest finds PrintTo by argument-dependent lookup in the parameter's namespace. Printing only the
// name keeps failure messages readable instead of dumping the struct's bytes.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

// Index of the first sample above a quarter of full scale in magnitude.
std::size_t first_loud(const Wav& w) {
    // 8192 is a quarter of 32768. The first such sample marks the onset of speech, so equal
    // indices in two decodes show that neither is shifted in time. A Wav that never exceeds it
    // gives its size.
    for (std::size_t i = 0; i < w.samples.size(); ++i)
        if (std::abs(int(w.samples[i])) > 8192) return i;
    return w.samples.size();
}

class OracleTest : public ::testing::TestWithParam<OracleCase> {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so a missing tool fails the
        // case instead of feeding empty files to the decoders.
        for (const char* tool : {"lame", "mpg123", "sox", "espeak-ng"}) ASSERT_TRUE(have_tool(tool)) << tool;
    }
};

TEST_P(OracleTest, MatchesMpg123WithinOneStep) {
    const OracleCase& c = GetParam();
    // Each case owns its folder, so the fixture, the MP3 and the oracle WAV are deleted when the
    // test ends, even after a failed assertion.
    ScratchDir dir;
    const std::string src = make_source(dir, "src", c.rate, c.channels, c.clicks);
    ASSERT_FALSE(src.empty());
    const std::string mp3 = dir.file("in.mp3");
    // run returns lame's exit status, so a failed encode stops the test before a missing file is
    // decoded.
    ASSERT_EQ(run(std::string("lame --quiet ") + c.lame + " '" + src + "' '" + mp3 + "'"), 0);

    tethra::mp3::DecoderStats stats;
    Wav got = decode_with_library(mp3, 4096, &stats);
    Wav want = decode_with_oracle(dir, mp3);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.rate, c.rate) << "the encoder changed the rate";
    // Equal length is asserted before the samples are compared, because compare() looks only at
    // the common prefix and would accept a shorter output.
    ASSERT_EQ(got.samples.size(), want.samples.size()) << "length (time offset) differs";
    ASSERT_GT(got.samples.size(), 10000u);
    // Aligned in time: the speech starts at the same sample in both.
    EXPECT_EQ(first_loud(got), first_loud(want));
    // Requires at most one step of difference everywhere away from clipping, and above 90 dB SNR
    // overall.
    Compare cmp = compare(got, want);
    EXPECT_EQ(cmp.over_one, 0u) << "max difference " << cmp.max_diff;
    EXPECT_GT(cmp.snr_db, 90.0);
    // A clean encoder-made file must decode with no granule muted; a muted granule would show up
    // only as silence.
    EXPECT_EQ(stats.granules_muted, 0u);
    // For click fixtures the stats confirm that the encoder really chose short blocks, so the case
    // covers what its name says.
    if (c.clicks) {
        EXPECT_GT(stats.short_granules, 0u) << "the fixture has no short blocks";
    }
}

// Every sampling rate of the three versions, all channel modes, CRC, VBR,
// free format, short blocks, and the encoder's information frame (files made
// without -t), with and without CRC in each version.
const OracleCase kCases[] = {
    {"mpeg1_44k_joint", 44100, 2, false, "-t --resample 44.1 -b 128"},
    {"mpeg1_44k_joint_short", 44100, 2, true, "-t --resample 44.1 -b 128"},
    {"mpeg1_48k_stereo_short", 48000, 2, true, "-t --resample 48 -m s -b 160"},
    {"mpeg1_32k_dual", 32000, 2, false, "-t --resample 32 -m d -b 96"},
    {"mpeg1_32k_320_largest_frames", 32000, 2, true, "-t --resample 32 -b 320"},
    {"mpeg1_44k_mono_crc", 44100, 1, true, "-t --resample 44.1 -m m -p -b 64"},
    {"mpeg1_48k_forced_ms_crc", 48000, 2, false, "-t --resample 48 -m f -p -b 112"},
    {"mpeg1_44k_vbr", 44100, 2, true, "-t --resample 44.1 -V 2"},
    {"mpeg1_44k_free_format", 44100, 2, false, "-t --resample 44.1 --freeformat -b 200"},
    {"mpeg1_info_frame_skipped", 44100, 2, false, "--resample 44.1 -b 128"},
    {"mpeg1_info_frame_crc_skipped", 44100, 2, false, "--resample 44.1 -p -b 128"},
    {"mpeg1_mono_info_frame_crc_skipped", 48000, 1, true, "--resample 48 -m m -p -b 80"},
    {"mpeg1_vbr_xing_frame_crc_skipped", 44100, 2, true, "--resample 44.1 -p -V 4"},
    {"mpeg2_info_frame_crc_skipped", 22050, 2, true, "--resample 22.05 -p -b 56"},
    {"mpeg2_mono_info_frame_skipped", 16000, 1, false, "--resample 16 -m m -b 32"},
    {"mpeg25_info_frame_crc_skipped", 8000, 1, true, "--resample 8 -m m -p -b 32"},
    {"mpeg25_stereo_info_frame_skipped", 11025, 2, false, "--resample 11.025 -b 32"},
    {"mpeg1_id3v2_tag_in_front", 44100, 2, false, "-t --resample 44.1 -b 128 --id3v2-only --tt Title --ta Artist --tc Comment"},
    {"mpeg2_22k_joint_short", 22050, 2, true, "-t --resample 22.05 -b 48"},
    {"mpeg2_24k_stereo_short", 24000, 2, true, "-t --resample 24 -m s -b 64"},
    {"mpeg2_24k_joint_short_low_rate", 24000, 2, true, "-t --resample 24 -b 32"},
    {"mpeg2_16k_mono_crc_short", 16000, 1, true, "-t --resample 16 -m m -p -b 24"},
    {"mpeg2_22k_vbr", 22050, 1, true, "-t --resample 22.05 -V 5"},
    {"mpeg25_11k_stereo_short", 11025, 2, true, "-t --resample 11.025 -b 16"},
    {"mpeg25_12k_joint_short", 12000, 2, true, "-t --resample 12 -b 24"},
    {"mpeg25_12k_mono_short", 12000, 1, true, "-t --resample 12 -m m -b 16"},
    {"mpeg25_8k_mono_short", 8000, 1, true, "-t --resample 8 -m m -b 8"},
    {"mpeg25_8k_dual", 8000, 2, false, "-t --resample 8 -m d -b 16"},
};

// The fourth argument names each instance after the case's name field, for example
// Lame/OracleTest.MatchesMpg123WithinOneStep/mpeg1_44k_vbr. Names must therefore stay unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lame, OracleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

}  // namespace
