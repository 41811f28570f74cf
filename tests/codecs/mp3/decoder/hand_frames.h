// Hand-built MPEG-1 Layer III mono frames (44.1 kHz, 128 kbit/s, no CRC) for
// tests that need exact control over the side information and main data.
#ifndef TETHRA_MP3_HAND_FRAMES_H
#define TETHRA_MP3_HAND_FRAMES_H

#include <cstdint>
#include <vector>

namespace mp3test {

// A bit string, most significant bit first.
class Bits {
public:
    void put(std::uint32_t v, int n) {
        for (int k = n - 1; k >= 0; --k) bits_.push_back((v >> k) & 1u);
    }
    void append(const Bits& o) { bits_.insert(bits_.end(), o.bits_.begin(), o.bits_.end()); }
    std::size_t size() const { return bits_.size(); }
    // ORs the bits into out from bit offset `bit` on.
    void write_to(std::vector<std::uint8_t>& out, std::size_t bit) const {
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[(bit + i) / 8] |= std::uint8_t(0x80 >> ((bit + i) % 8));
    }

private:
    std::vector<bool> bits_;
};

// One granule of the mono frame; long blocks, no scale-factor bits
// (scalefac_compress 0), so its main data is the Huffman bits alone.
struct HandGranule {
    int part2_3_length = -1;   // -1: the length of `data`
    int big_values = 0;
    int global_gain = 150;
    int table_select[3] = {0, 0, 0};
    int region0_count = 15;    // region 0 reaches line 162: one table for the low lines
    int region1_count = 7;
    int count1table_select = 1;
    Bits data;
};

constexpr int kHandFrameBytes = 417;     // 128 kbit/s at 44.1 kHz, no padding
constexpr int kHandMainDataAt = 4 + 17;  // header and mono side information

// Side information and header of a frame whose main data starts
// `main_data_begin` bytes before its own; main data bits are written by the
// caller (see hand_stream).
inline std::vector<std::uint8_t> hand_frame_head(const HandGranule g[2], int main_data_begin) {
    std::vector<std::uint8_t> f(kHandFrameBytes, 0);
    f[0] = 0xFF; f[1] = 0xFB; f[2] = 0x90; f[3] = 0xC0;   // MPEG-1 Layer III, single channel
    Bits si;
    si.put(std::uint32_t(main_data_begin), 9);
    si.put(0, 5);   // private bits
    si.put(0, 4);   // scfsi
    for (int gr = 0; gr < 2; ++gr) {
        const HandGranule& x = g[gr];
        si.put(std::uint32_t(x.part2_3_length < 0 ? int(x.data.size()) : x.part2_3_length), 12);
        si.put(std::uint32_t(x.big_values), 9);
        si.put(std::uint32_t(x.global_gain), 8);
        si.put(0, 4);   // scalefac_compress
        si.put(0, 1);   // no window switching
        for (int i = 0; i < 3; ++i) si.put(std::uint32_t(x.table_select[i]), 5);
        si.put(std::uint32_t(x.region0_count), 4);
        si.put(std::uint32_t(x.region1_count), 3);
        si.put(0, 1);   // preflag
        si.put(0, 1);   // scalefac_scale
        si.put(std::uint32_t(x.count1table_select), 1);
    }
    si.write_to(f, 32);
    return f;
}

// A frame whose main data is its own (main_data_begin 0): granule 0's bits,
// then granule 1's, from the first main-data byte on.
inline std::vector<std::uint8_t> hand_frame(const HandGranule g[2], int main_data_begin = 0) {
    std::vector<std::uint8_t> f = hand_frame_head(g, main_data_begin);
    Bits md;
    md.append(g[0].data);
    md.append(g[1].data);
    md.write_to(f, std::size_t(kHandMainDataAt) * 8);
    return f;
}

// Count-one quadruples of table B (count1table_select 1): the 4-bit code is
// 15 - (8v + 4w + 2x + y), then a sign bit (0: positive) for each value that
// is not 0.
inline void put_quad_b(Bits& b, int v, int w, int x, int y) {
    b.put(std::uint32_t(15 - (8 * v + 4 * w + 2 * x + y)), 4);
    for (int s : {v, w, x, y})
        if (s) b.put(0, 1);
}

// A pair (15 + e1, 15 + e2) of table 31 (13 linbits): code 0011, then the
// linbits and sign of each value.
inline void put_escaped_pair(Bits& b, std::uint32_t e1, std::uint32_t e2) {
    b.put(0x3, 4);
    b.put(e1, 13);
    b.put(0, 1);
    b.put(e2, 13);
    b.put(0, 1);
}

}  // namespace mp3test

#endif
