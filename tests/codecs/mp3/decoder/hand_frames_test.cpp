// Granule decoding on hand-built frames whose side information and main data
// are chosen bit by bit: the requantiser's lowest gain, granules whose main
// data is not there, and the Huffman decoding's end at part2_3_length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "hand_frames.h"
#include "tethra/mp3_decoder.h"

using namespace mp3test;

namespace {

struct Block {
    std::vector<std::int16_t> samples;
    int muted = 0;
};

// Decodes a whole stream; one Block per frame.
std::vector<Block> decode_frames(const std::vector<std::uint8_t>& d) {
    tethra::mp3::Mp3Decoder dec;
    EXPECT_EQ(dec.push(d.data(), d.size()), d.size());
    dec.finish();
    std::vector<Block> out;
    tethra::mp3::PcmBlock blk;
    while (dec.pull(blk) == tethra::mp3::DecodeStatus::Ok)
        out.push_back({std::vector<std::int16_t>(blk.samples, blk.samples + blk.frames * std::size_t(blk.channels)),
                       blk.muted_granules});
    return out;
}

std::vector<std::uint8_t> repeat(const std::vector<std::uint8_t>& frame, int n) {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < n; ++i) d.insert(d.end(), frame.begin(), frame.end());
    return d;
}

int peak(const std::vector<Block>& blocks) {
    int p = 0;
    for (const Block& b : blocks)
        for (std::int16_t v : b.samples) p = std::max(p, std::abs(int(v)));
    return p;
}

// Both granules: `pairs` pairs of the largest value (15 + 8191 = 8206) in
// table 31, at the given global gain.
std::vector<std::uint8_t> loud_lines_frame(int global_gain, int pairs) {
    HandGranule g[2];
    for (HandGranule& x : g) {
        x.global_gain = global_gain;
        x.big_values = pairs;
        x.table_select[0] = 31;
        for (int i = 0; i < pairs; ++i) put_escaped_pair(x.data, 8191, 8191);
    }
    return hand_frame(g);
}

TEST(Requantiser, GainBelowTheLowestExponentSilencesTheBand) {
    // Global gain 83 puts the band's exponent at -127 quarter steps, the
    // lowest that is scaled; 82 puts it at -128, below.  Forty lines of
    // magnitude 8206^(4/3) at 2^(-128/4) would still reach the 16-bit output.
    const auto at_lowest = decode_frames(repeat(loud_lines_frame(83, 20), 6));
    const auto below = decode_frames(repeat(loud_lines_frame(82, 20), 6));
    ASSERT_EQ(at_lowest.size(), 6u);
    ASSERT_EQ(below.size(), 6u);
    EXPECT_GE(peak(at_lowest), 2);
    EXPECT_EQ(peak(below), 0);
    for (const Block& b : below) EXPECT_EQ(b.muted, 0);
}

// Both granules: `quads` count-one quadruples (1, 1, 1, 1) of table B, 8 bits
// each; part2_3_length as given (-1: all of them).
HandGranule quad_granule(int quads, int part2_3_length = -1) {
    HandGranule x;
    x.part2_3_length = part2_3_length;
    for (int q = 0; q < quads; ++q) put_quad_b(x.data, 1, 1, 1, 1);
    return x;
}

std::vector<std::uint8_t> quad_frame(int quads, int part2_3_length = -1, int main_data_begin = 0) {
    const HandGranule g[2] = {quad_granule(quads, part2_3_length), quad_granule(quads, part2_3_length)};
    return hand_frame(g, main_data_begin);
}

TEST(MainData, GranulesWhoseMainDataIsNotThereAreMuted) {
    // The first frame's main data would start 100 bytes back, before the
    // stream: both its granules are silence, even though its own main data
    // holds decodable bits.  The next frame is decoded.
    std::vector<std::uint8_t> d = quad_frame(12, -1, 100);
    const std::vector<std::uint8_t> next = quad_frame(12);
    d.insert(d.end(), next.begin(), next.end());
    const auto blocks = decode_frames(d);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].muted, 2);
    EXPECT_EQ(peak({blocks[0]}), 0);
    EXPECT_EQ(blocks[1].muted, 0);
    EXPECT_GT(peak({blocks[1]}), 10);
}

TEST(Huffman, CountOneRegionEndsAtPart23Length) {
    // Each case must decode exactly like the same granule cut down to the
    // quadruples that lie wholly inside part2_3_length.
    struct Case {
        const char* name;
        int quads, part2_3_length, whole_quads;
    } cases[] = {
        {"quadruple crossing the end by its sign bits", 12, 92, 11},
        {"quadruple crossing the end in its codeword", 12, 90, 11},
        {"bits after the end are not read", 12, 48, 6},
        {"ends exactly after a quadruple", 12, 96, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode_frames(repeat(quad_frame(c.quads, c.part2_3_length), 4));
        const auto want = decode_frames(repeat(quad_frame(c.whole_quads), 4));
        ASSERT_EQ(got.size(), 4u);
        ASSERT_EQ(want.size(), 4u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].muted, 0);
            EXPECT_EQ(got[i].samples, want[i].samples) << "frame " << i;
        }
    }
}

TEST(Huffman, BigValuesRunningPastPart23LengthMuteTheGranule) {
    // Twenty escaped pairs take 640 bits; part2_3_length of the first
    // granule says fewer.  Its pairs would read bits that are not its own:
    // it is not decoded.  The second granule is empty (all lines 0).
    for (int length : {639, 600, 40, 1}) {
        SCOPED_TRACE(length);
        HandGranule g[2];
        g[0].part2_3_length = length;
        g[0].global_gain = 120;
        g[0].big_values = 20;
        g[0].table_select[0] = 31;
        for (int i = 0; i < 20; ++i) put_escaped_pair(g[0].data, 100, 100);
        const auto blocks = decode_frames(repeat(hand_frame(g), 3));
        ASSERT_EQ(blocks.size(), 3u);
        for (const Block& b : blocks) {
            EXPECT_EQ(b.muted, 1);
            EXPECT_EQ(peak({b}), 0);
        }
    }
}

}  // namespace
