// Internal pieces of the Layer III decoder: header parsing, the bit reader,
// the CRC, side information and the granule decoder with its filter banks.
#ifndef TETHRA_MP3_LAYER3_H
#define TETHRA_MP3_LAYER3_H

#include <cstddef>
#include <cstdint>

namespace tethra::mp3::detail {

// Version codes as the decoder uses them internally.
enum Version : int { kMpeg1 = 0, kMpeg2 = 1, kMpeg25 = 2 };

struct FrameHeader {
    int version = kMpeg1;      // kMpeg1, kMpeg2, kMpeg25
    int layer = 3;             // 1, 2, 3
    bool protected_ = false;   // a CRC word follows the header
    int bitrate_index = 0;
    int sr_index = 0;
    int padding = 0;
    int private_bit = 0;
    int mode = 0;              // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int mode_ext = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    int sample_rate = 0;       // Hz
    int bitrate_kbps = 0;      // 0 for free format
    int channels = 0;
    int granules = 0;          // Layer III: 2 (MPEG-1) or 1
    int side_info_size = 0;    // Layer III
    std::uint8_t bytes[4] = {0, 0, 0, 0};
};

// Header check status: 0 valid; 1 no sync or reserved version; 2 reserved
// layer; 3 bitrate index 15; 4 reserved sampling frequency; 5 Layer II
// bitrate/mode combination not allowed.
int ParseHeader(const std::uint8_t* p, FrameHeader& h);

// Frame length in bytes, padding included; free format (bitrate index 0)
// gives free_size + padding, or 0 when free_size is 0.
int frame_size(const FrameHeader& h, int free_size);

// CRC-16 of ISO/IEC 11172-3 (polynomial 0x8005, MSB first) continued from crc.
std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* p, std::size_t n);

// MSB-first bit reader over a buffer that has at least 4 readable bytes past
// any position it is asked to peek at (callers keep a zero-filled margin and
// check the position against their own limit).
struct BitUnpacker {
    const std::uint8_t* data = nullptr;
    std::size_t pos = 0;   // in bits

    std::uint32_t peek(int n) const {
        if (n == 0) return 0;
        const std::uint8_t* q = data + (pos >> 3);
        std::uint32_t w = (std::uint32_t(q[0]) << 24) | (std::uint32_t(q[1]) << 16) |
                          (std::uint32_t(q[2]) << 8) | std::uint32_t(q[3]);
        return (w << (pos & 7)) >> (32 - n);
    }
    std::uint32_t get(int n) {   // n = 0..24
        std::uint32_t v = peek(n);
        pos += static_cast<std::size_t>(n);
        return v;
    }
    void skip(int n) { pos += static_cast<std::size_t>(n); }
};

struct GranuleInfo {
    int part2_3_length = 0;
    int big_values = 0;
    int global_gain = 0;
    int scalefac_compress = 0;
    int window_switching = 0;
    int block_type = 0;
    int mixed_block = 0;
    int table_select[3] = {0, 0, 0};
    int subblock_gain[3] = {0, 0, 0};
    int region0_count = 0;
    int region1_count = 0;
    int preflag = 0;
    int scalefac_scale = 0;
    int count1table_select = 0;
};

struct SideInfo {
    int main_data_begin = 0;
    int scfsi[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    GranuleInfo gr[2][2];   // [granule][channel]
};

// Reads the side information of a Layer III frame (h.side_info_size bytes at p).
void read_side_info(const FrameHeader& h, const std::uint8_t* p, SideInfo& si);

// The granule decoder and filter banks of one stream, with all its histories.
class Layer3Decoder {
public:
    Layer3Decoder();
    // Clears every history (overlap, synthesis, scale factors).
    void reset();
    // Clears the histories of one channel (a channel that starts anew).
    void reset_channel(int ch);

    // Decodes granule `gr` of the frame, stage by stage: scale factors and
    // Huffman decoding per channel, requantisation and reordering, stereo,
    // then the hybrid filter bank and the synthesis per channel.  Main data
    // is read from `main` (with a zero margin of at least 16 bytes after
    // `main_bits`/8), starting at bit `bit_pos`; the granule's channels take
    // part2_3_length bits each.  On success fills pcm[ch][0..575] for the frame's channels and returns true.
    // On damaged data (bits past the main data or the granule, illegal side
    // information) returns false, leaves every history untouched and the pcm
    // arrays unspecified.  Either way the caller moves on by the granule's
    // part2_3_length sum.
    bool DecodeGranule(const FrameHeader& h, const SideInfo& si, int gr, const std::uint8_t* main,
                       std::size_t bit_pos, std::size_t main_bits, double pcm[2][576]);

    struct State;

private:
    State* s_;   // owned; kept out of the header to keep it small

public:
    ~Layer3Decoder();
    Layer3Decoder(const Layer3Decoder&) = delete;
    Layer3Decoder& operator=(const Layer3Decoder&) = delete;
};

}  // namespace tethra::mp3::detail

#endif
