// Intensity stereo on hand-built frames (encoders in use do not write it):
// the left channel carries a few spectral lines, the right channel only
// intensity positions, so every output sample of each channel is the same
// decoded signal scaled by the position's gains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tethra/mp3_decoder.h"

namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out, std::size_t at) : out_(out), bit_(at * 8) {}
    void put(unsigned value, int n) {
        for (int k = n - 1; k >= 0; --k) {
            if ((value >> k) & 1u) out_[bit_ / 8] |= std::uint8_t(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t bit_;
};

constexpr int kQuads = 12;      // left channel: lines 0..47 all +1 (count-one table B)
constexpr int kGain = 186;      // global gain: well below clipping

// One granule's main data for both channels: left quads, right scale factors.
struct GranuleBits {
    int left_bits = kQuads * 8;
    int right_bits = 0;
};

// MPEG-1, 44.1 kHz, 128 kbit/s, joint stereo with intensity and MS stereo.
std::vector<std::uint8_t> mpeg1_frame(int position) {
    std::vector<std::uint8_t> f(417, 0);
    f[0] = 0xFF; f[1] = 0xFB; f[2] = 0x90; f[3] = 0x40 | (3 << 4);
    // Positions above 7 need 4-bit scale factors (bands 0..10, scalefac_compress 15).
    const int sfc = position > 7 ? 15 : 13;
    const int slen1 = position > 7 ? 4 : 3, slen2 = 3;
    const int right_bits = 11 * slen1 + 10 * slen2;
    BitWriter side(f, 4);
    side.put(0, 9);   // main_data_begin
    side.put(0, 3);   // private bits
    side.put(0, 8);   // scfsi
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            side.put(ch == 0 ? kQuads * 8 : unsigned(right_bits), 12);
            side.put(0, 9);                        // big_values
            side.put(kGain, 8);
            side.put(ch == 0 ? 0 : unsigned(sfc), 4);
            side.put(0, 1);                        // no window switching
            side.put(0, 15);                       // table_select
            side.put(0, 4);
            side.put(0, 3);
            side.put(0, 1);                        // preflag
            side.put(0, 1);                        // scalefac_scale
            side.put(1, 1);                        // count-one table B
        }
    BitWriter main(f, 36);
    for (int gr = 0; gr < 2; ++gr) {
        for (int q = 0; q < kQuads; ++q) main.put(0x00, 8);   // code 0000 = (1,1,1,1), four + signs
        for (int b = 0; b < 21; ++b) {
            int len = b < 11 ? slen1 : slen2;
            main.put(unsigned(b < 11 ? position : std::min(position, 7)), len);
        }
    }
    return f;
}

// MPEG-2, 22.05 kHz, 64 kbit/s, joint stereo with intensity and MS stereo.
std::vector<std::uint8_t> mpeg2_frame(int position, int slen = 3) {
    std::vector<std::uint8_t> f(208, 0);
    f[0] = 0xFF; f[1] = 0xF3; f[2] = 0x80; f[3] = 0x40 | (3 << 4);
    // Right channel: intensity scale 0, the same slen for the three
    // partitions of 7 bands each.
    const int sfc_right = 2 * (36 * slen + 6 * slen + slen);
    BitWriter side(f, 4);
    side.put(0, 8);   // main_data_begin
    side.put(0, 2);   // private bits
    for (int ch = 0; ch < 2; ++ch) {
        side.put(ch == 0 ? kQuads * 8 : unsigned(21 * slen), 12);
        side.put(0, 9);
        side.put(kGain, 8);
        side.put(ch == 0 ? 0 : unsigned(sfc_right), 9);
        side.put(0, 1);
        side.put(0, 15);
        side.put(0, 4);
        side.put(0, 3);
        side.put(0, 1);
        side.put(1, 1);
    }
    BitWriter main(f, 4 + 17);
    for (int q = 0; q < kQuads; ++q) main.put(0x00, 8);
    for (int b = 0; b < 21; ++b) main.put(unsigned(position), slen);
    return f;
}

// RMS of the left and right outputs over the frames after the first two.
std::pair<double, double> decode_rms(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 8; ++i) d.insert(d.end(), frame.begin(), frame.end());
    tethra::mp3::Mp3Decoder dec;
    EXPECT_EQ(dec.push(d.data(), d.size()), d.size());
    dec.finish();
    double l = 0, r = 0;
    int n = 0;
    tethra::mp3::PcmBlock blk;
    int frames = 0;
    while (dec.pull(blk) == tethra::mp3::DecodeStatus::Ok) {
        EXPECT_EQ(blk.muted_granules, 0);
        if (++frames <= 2) continue;
        for (std::size_t i = 0; i < blk.frames; ++i) {
            l += double(blk.samples[2 * i]) * blk.samples[2 * i];
            r += double(blk.samples[2 * i + 1]) * blk.samples[2 * i + 1];
            ++n;
        }
    }
    EXPECT_EQ(frames, 8);
    return {std::sqrt(l / n), std::sqrt(r / n)};
}

struct IsCase {
    int position;
    double left, right;   // gains against the plain left signal
};

TEST(IntensityStereo, Mpeg1PositionsAndIllegalPositions) {
    const double g = decode_rms(mpeg1_frame(6)).first;   // position 6: all on the left
    ASSERT_GT(g, 200.0);
    const double t15 = std::tan(M_PI / 12);
    const IsCase cases[] = {
        {0, 0.0, 1.0},
        {1, t15 / (1 + t15), 1 / (1 + t15)},
        {3, 0.5, 0.5},
        {6, 1.0, 0.0},
        {7, M_SQRT1_2, M_SQRT1_2},    // 7 is not a position: MS stereo applies
        {9, M_SQRT1_2, M_SQRT1_2},    // nor is anything above it
        {15, M_SQRT1_2, M_SQRT1_2},
    };
    for (const IsCase& c : cases) {
        auto [l, r] = decode_rms(mpeg1_frame(c.position));
        EXPECT_NEAR(l / g, c.left, 0.01) << "position " << c.position;
        EXPECT_NEAR(r / g, c.right, 0.01) << "position " << c.position;
    }
}

TEST(IntensityStereo, Mpeg2PositionsAndTheIllegalPosition) {
    const double g = decode_rms(mpeg2_frame(0)).first;   // position 0: both channels the left signal
    ASSERT_GT(g, 200.0);
    const double i0 = std::pow(2.0, -0.25);
    const IsCase cases[] = {
        {0, 1.0, 1.0},
        {1, i0, 1.0},
        {2, 1.0, i0},
        {5, i0 * i0 * i0, 1.0},
        {6, 1.0, i0 * i0 * i0},
        {7, M_SQRT1_2, M_SQRT1_2},   // the largest value of a 3-bit factor is illegal: MS stereo
    };
    for (const IsCase& c : cases) {
        auto [l, r] = decode_rms(mpeg2_frame(c.position));
        EXPECT_NEAR(l / g, c.left, 0.01) << "position " << c.position;
        EXPECT_NEAR(r / g, c.right, 0.01) << "position " << c.position;
    }
    // The illegal position is the largest value of the factor's field, whatever its width.
    struct WidthCase {
        int slen, position;
        double left, right;
    } widths[] = {
        {1, 1, M_SQRT1_2, M_SQRT1_2},
        {1, 0, 1.0, 1.0},
        {2, 3, M_SQRT1_2, M_SQRT1_2},
        {2, 2, 1.0, i0},
        {4, 7, i0 * i0 * i0 * i0, 1.0},
        {4, 14, 1.0, std::pow(i0, 7)},
        {4, 15, M_SQRT1_2, M_SQRT1_2},
    };
    for (const WidthCase& c : widths) {
        auto [l, r] = decode_rms(mpeg2_frame(c.position, c.slen));
        EXPECT_NEAR(l / g, c.left, 0.01) << "slen " << c.slen << " position " << c.position;
        EXPECT_NEAR(r / g, c.right, 0.01) << "slen " << c.slen << " position " << c.position;
    }
}

}  // namespace
