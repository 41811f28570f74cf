// Sample conversion, header checks, frame lengths and the committed tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "layer3.h"
#include "mp3_test_util.h"
#include "tethra/mp3_decoder.h"

using tethra::mp3::to_pcm16;
using namespace tethra::mp3::detail;

TEST(Pcm16, RoundsHalfAwayFromZeroAndClips) {
    struct {
        double x;
        int want;
    } cases[] = {
        {0.0, 0},          {1.0, 32767},       {-1.0, -32768},    {0.5 / 32768, 1},
        {-0.5 / 32768, -1}, {0.49 / 32768, 0},  {-0.49 / 32768, 0}, {1.5 / 32768, 2},
        {1e300, 32767},     {-1e300, -32768},
        {std::numeric_limits<double>::infinity(), 32767},
        {-std::numeric_limits<double>::infinity(), -32768},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.x), c.want) << c.x;
}

TEST(FrameHeaderParse, StatusAndFrameLength) {
    struct {
        std::uint8_t b[4];
        int status;
        int size;       // frame length with free_size 0
        int rate;
        int channels;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, 0, 417, 44100, 2},    // MPEG-1 128k 44.1k joint
        {{0xFF, 0xFB, 0x92, 0x44}, 0, 418, 44100, 2},    // padded
        {{0xFF, 0xFB, 0xE8, 0xC0}, 0, 1440, 32000, 1},   // 320k at 32k: the largest standard frame
        {{0xFF, 0xF3, 0x84, 0xC0}, 0, 192, 24000, 1},    // MPEG-2 64k 24k
        {{0xFF, 0xE3, 0x18, 0xC0}, 0, 72, 8000, 1},      // MPEG-2.5 8k 8k
        {{0xFF, 0xE3, 0x10, 0xC0}, 0, 52, 11025, 1},     // MPEG-2.5 8k 11.025k
        {{0xFF, 0xFA, 0x00, 0x00}, 0, 0, 44100, 2},      // free format, CRC, length not known yet
        {{0xFE, 0xFB, 0x90, 0x44}, 1, 0, 0, 0},          // no sync
        {{0xFF, 0xEB, 0x90, 0x44}, 1, 0, 0, 0},          // reserved version
        {{0xFF, 0xF9, 0x90, 0x44}, 2, 0, 0, 0},          // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x44}, 3, 0, 0, 0},          // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x44}, 4, 0, 0, 0},          // reserved sampling frequency
        {{0xFF, 0xFD, 0x10, 0x00}, 5, 0, 0, 0},          // Layer II 32k stereo: not allowed
        {{0xFF, 0xFD, 0xB0, 0xC0}, 5, 0, 0, 0},          // Layer II 224k mono: not allowed
    };
    for (const auto& c : cases) {
        FrameHeader h;
        int st = ParseHeader(c.b, h);
        EXPECT_EQ(st, c.status) << std::hex << int(c.b[1]) << " " << int(c.b[2]);
        if (st != 0) continue;
        EXPECT_EQ(frame_size(h, 0), c.size);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
    }
    FrameHeader h;
    const std::uint8_t free_format[4] = {0xFF, 0xFB, 0x02, 0x00};
    ASSERT_EQ(ParseHeader(free_format, h), 0);
    EXPECT_EQ(frame_size(h, 700), 701);   // free format: learned length plus padding
}

TEST(Crc16, MatchesTheStandardPolynomial) {
    // CRC-16 with polynomial 0x8005, initial value 0xFFFF, MSB first, no final xor.
    const std::uint8_t msg[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_update(0xFFFF, msg, sizeof msg), 0xAEE7);
    // Split updates give the same value.
    EXPECT_EQ(crc16_update(crc16_update(0xFFFF, msg, 4), msg + 4, 5), 0xAEE7);
}

TEST(Tables, CommittedTablesMatchTheDataFiles) {
    const std::string data = TETHRA_MP3_TABLE_DATA;
    ASSERT_TRUE(mp3test::have_tool("python3"));
    ASSERT_EQ(mp3test::run("test -f '" + data + "/huffman_pairs.txt'"), 0) << data;
    mp3test::ScratchDir dir;
    const std::string src = std::string(TETHRA_MP3_DECODER_DIR);
    ASSERT_EQ(mp3test::run("python3 '" + src + "/gen_tables.py' '" + data + "' '" + dir.file("t.inc") + "'"), 0);
    EXPECT_EQ(mp3test::read_file(dir.file("t.inc")), mp3test::read_file(src + "/mp3_tables.inc"));
}
