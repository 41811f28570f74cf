// Layer III granule decoding: scale factors, Huffman decoding, requantisation,
// reordering, MS and intensity stereo, alias reduction, IMDCT with overlap and
// the polyphase synthesis filter bank.  All arithmetic is in double.
#include "layer3.h"

#include "tethra/vector_clones.h"

#include <cmath>
#include <memory>
#include <cstring>
#include <vector>

namespace tethra::mp3::detail {

namespace {

struct HuffCode {
    std::uint32_t code;   // right-aligned codeword
    std::uint8_t len;
    std::uint8_t x;
    std::uint8_t y;
};
struct HuffTableInfo {
    const HuffCode* codes;
    std::size_t count;
    int linbits;
    int xymax;
};
struct SfbTable {
    int version;    // 1, 2, 25
    int rate;
    int is_long;
    int variant;    // 0, or 16000 / 22050 for the two 11.025/12 kHz readings
    int b[23];
};

#include "mp3_tables.inc"

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- Huffman --
// Multi-level lookup tables built once from the code lists.  An entry is
// either a leaf (bit 31 set; bits 8..15 the bits to consume at this level;
// bits 0..7 the value x << 4 | y, or v w x y for the count-one tables) or a
// link to a sub-table (bits 24..28 its index width, bits 0..23 its offset).
constexpr std::uint32_t kLeaf = 0x80000000u;

struct HuffLut {
    std::vector<std::uint32_t> e;
    int root_bits = 0;
};

struct CodeRef {
    std::uint32_t code;
    int len;
    int value;
};

void fill_level(std::vector<std::uint32_t>& e, std::size_t base, int bits,
                const std::vector<CodeRef>& codes, int consumed) {
    std::vector<std::vector<CodeRef>> groups(std::size_t(1) << bits);
    for (const CodeRef& c : codes) {
        int rem = c.len - consumed;
        std::uint32_t rest = c.code & ((rem >= 32) ? 0xFFFFFFFFu : ((1u << rem) - 1u));
        if (rem <= bits) {
            std::size_t idx = std::size_t(rest) << (bits - rem);
            std::size_t n = std::size_t(1) << (bits - rem);
            for (std::size_t j = 0; j < n; ++j)
                e[base + idx + j] = kLeaf | (std::uint32_t(rem) << 8) | std::uint32_t(c.value);
        } else {
            groups[rest >> (rem - bits)].push_back(c);
        }
    }
    for (std::size_t idx = 0; idx < groups.size(); ++idx) {
        if (groups[idx].empty()) continue;
        int maxrem = 0;
        for (const CodeRef& c : groups[idx]) maxrem = std::max(maxrem, c.len - consumed - bits);
        int sub = std::min(maxrem, 8);
        std::size_t off = e.size();
        e.resize(off + (std::size_t(1) << sub), 0);
        e[base + idx] = (std::uint32_t(sub) << 24) | std::uint32_t(off);
        fill_level(e, off, sub, groups[idx], consumed + bits);
    }
}

HuffLut build_lut(const HuffCode* codes, std::size_t count, bool quad) {
    std::vector<CodeRef> refs;
    int maxlen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int v = quad ? codes[i].x : (codes[i].x << 4 | codes[i].y);
        refs.push_back({codes[i].code, codes[i].len, v});
        maxlen = std::max(maxlen, int(codes[i].len));
    }
    HuffLut lut;
    lut.root_bits = std::min(maxlen, 9);
    lut.e.assign(std::size_t(1) << lut.root_bits, 0);
    fill_level(lut.e, 0, lut.root_bits, refs, 0);
    return lut;
}

// Lowest gain exponent, in quarter steps, that the requantiser scales by;
// lines of a band whose exponent lies below it are set to 0.  At 2^(-128/4)
// even the largest magnitude (8206^(4/3)) stays within about one step of the
// 16-bit output, so nothing audible is lost.
constexpr int kMinGainExponent = -127;
// Highest gain exponent: global_gain 255 less the offset 210; every other
// term only lowers it.
constexpr int kMaxGainExponent = 255 - 210;
// Largest Huffman magnitude: 15 plus the largest 13-bit linbits value.
constexpr int kMaxMagnitude = 15 + 8191;

struct Tables {
    HuffLut pairs[32];   // tables without codes stay empty
    HuffLut quads[2];
    // sign(v) |v|^(4/3) for v = -8206..8206 at [v + kMaxMagnitude]: the
    // negative half is the positive half negated.
    double pow43[2 * kMaxMagnitude + 1];
    double gain[kMaxGainExponent - kMinGainExponent + 1];   // 2^(g/4), g from kMinGainExponent up
    double window[4][36];
    double imdct_long[18][18];    // [input k][output r]; outputs r: 0..8 and 18..26
    double imdct_short[6][18];    // [input k][window w * 6 + output r]; outputs r: 0..2 and 6..8
    double cs[8], ca[8];
    double synth_d[512];
    double dct_factor[32];        // 1 / (2 cos(pi (2n + 1) / (2N))) for N = 32, 16, 8, 4, 2
    double ratio_mpeg1[7];
    double is_mpeg2[2][16];       // i0^j, j = 0..15
};

const Tables& tables() {
    // Built once on first use and freed with the module, so a host that
    // loads and unloads the library does not lose the tables each time.
    static const std::unique_ptr<const Tables> t = [] {
        auto t = std::make_unique<Tables>();
        for (int i = 0; i < 32; ++i)
            if (kHuffTableInfo[i].codes)
                t->pairs[i] = build_lut(kHuffTableInfo[i].codes, kHuffTableInfo[i].count, false);
        t->quads[0] = build_lut(kHuffQuads0, 16, true);
        t->quads[1] = build_lut(kHuffQuads1, 16, true);
        for (int i = 0; i <= kMaxMagnitude; ++i) {
            t->pow43[kMaxMagnitude + i] = std::pow(double(i), 4.0 / 3.0);
            t->pow43[kMaxMagnitude - i] = -t->pow43[kMaxMagnitude + i];
        }
        double gain_frac[4];   // 2^(k/4)
        for (int k = 0; k < 4; ++k) gain_frac[k] = std::pow(2.0, k / 4.0);
        for (int g = kMinGainExponent; g <= kMaxGainExponent; ++g)
            t->gain[g - kMinGainExponent] = std::ldexp(gain_frac[g & 3], g >> 2);   // g >> 2 rounds down
        for (int i = 0; i < 36; ++i) t->window[0][i] = std::sin(kPi / 36 * (i + 0.5));
        for (int i = 0; i < 36; ++i) {
            t->window[1][i] = i < 18   ? std::sin(kPi / 36 * (i + 0.5))
                              : i < 24 ? 1.0
                              : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5))
                                       : 0.0;
            t->window[3][i] = i < 6    ? 0.0
                              : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5))
                              : i < 18 ? 1.0
                                       : std::sin(kPi / 36 * (i + 0.5));
        }
        for (int i = 0; i < 12; ++i) t->window[2][i] = std::sin(kPi / 12 * (i + 0.5));
        for (int r = 0; r < 18; ++r) {
            int i = r < 9 ? r : r + 9;
            for (int k = 0; k < 18; ++k)
                t->imdct_long[k][r] = std::cos(kPi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
        }
        for (int r = 0; r < 6; ++r) {
            int i = r < 3 ? r : r + 3;
            for (int k = 0; k < 6; ++k)
                for (int w = 0; w < 3; ++w)
                    t->imdct_short[k][6 * w + r] = std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
        }
        for (int i = 0; i < 8; ++i) {
            double c = kAliasCi[i], d = std::sqrt(1.0 + c * c);
            t->cs[i] = 1.0 / d;
            t->ca[i] = c / d;
        }
        for (int i = 0; i < 512; ++i) t->synth_d[i] = kSynthWindowX65536[i] / 65536.0;
        int at = 0;
        for (int n = 32; n >= 2; n /= 2)
            for (int i = 0; i < n / 2; ++i)
                t->dct_factor[at++] = 1.0 / (2.0 * std::cos(kPi * (2 * i + 1) / (2.0 * n)));
        for (int k = 0; k < 7; ++k) {
            double tn = std::tan(k * kPi / 12);
            t->ratio_mpeg1[k] = (k == 6) ? 1.0 : tn / (1.0 + tn);
        }
        for (int j = 0; j < 16; ++j) {
            t->is_mpeg2[0][j] = std::pow(2.0, -0.25 * j);
            t->is_mpeg2[1][j] = std::pow(2.0, -0.5 * j);
        }
        return t;
    }();
    return *t;
}

// 2^(g/4) for g >= kMinGainExponent, else 0.
inline double gain_pow2(int g) {
    if (g < kMinGainExponent) return 0.0;
    return tables().gain[g - kMinGainExponent];
}

// The 64 bits of `data` from bit `pos` on, the first in the top bit; at
// least 57 of them are the data's (the last up to 7 are the next bytes' low
// bits shifted in as zeros).  Reads the 8 bytes from pos / 8 on.
inline std::uint64_t bits_at(const std::uint8_t* data, std::size_t pos) {
    const std::uint8_t* q = data + (pos >> 3);
    const std::uint64_t w = (std::uint64_t(q[0]) << 56) | (std::uint64_t(q[1]) << 48) |
                            (std::uint64_t(q[2]) << 40) | (std::uint64_t(q[3]) << 32) |
                            (std::uint64_t(q[4]) << 24) | (std::uint64_t(q[5]) << 16) |
                            (std::uint64_t(q[6]) << 8) | std::uint64_t(q[7]);
    return w << (pos & 7);
}

// The n bits (1..32) of the window w after its first `used` bits.
inline std::uint32_t window_bits(std::uint64_t w, int used, int n) {
    return std::uint32_t((w << used) >> (64 - n));
}

// A magnitude with its sign: a value that is not 0 is followed by its sign
// bit (1 negative) at bit `used` of the window, which it consumes.  Without
// branches, as the signs of music are as good as random.
inline int signed_value(int magnitude, std::uint64_t w, int& used) {
    const int nonzero = magnitude != 0;
    const int negative = int((w << used) >> 63) & nonzero;
    used += nonzero;
    return (magnitude ^ -negative) + negative;
}

// Decodes the codeword at the start of window w (up to 19 bits); returns its
// value and adds its length to `used`.
inline int huff_decode(const HuffLut& lut, std::uint64_t w, int& used) {
    int bits = lut.root_bits;
    int at = 0;
    std::uint32_t e = lut.e[w >> (64 - bits)];
    while (!(e & kLeaf)) {
        at += bits;
        bits = int(e >> 24);
        e = lut.e[(e & 0xFFFFFFu) + window_bits(w, at, bits)];
    }
    used = at + int((e >> 8) & 0xFF);
    return int(e & 0xFF);
}

// ------------------------------------------------------------- DCT (Lee) --
// The 18 time slots of a granule.
constexpr int kSlots = 18;

// X_k = sum_n x_n cos(pi (2n + 1) k / (2N)), for the 18 time slots of a
// granule at once: in[n][t] is input n of slot t, out[k * stride][t] output
// k.  Each slot goes through the same additions and multiplications in the
// same order as a transform of its own, so the slots are independent lanes
// the compiler can vectorise.  The even outputs are the first half's
// transform, written in place; the odd ones are sums of neighbours of the
// second half's.
template <int N>
TETHRA_INLINE_INTO_CLONES void dct2(const double (*in)[kSlots], double (*out)[kSlots], int stride,
                                    const double* factor) {
    if constexpr (N == 2) {
        for (int t = 0; t < kSlots; ++t) {
            const double x0 = in[0][t], x1 = in[1][t];
            out[0][t] = x0 + x1;
            out[stride][t] = (x0 - x1) * factor[0];
        }
    } else {
        double a[N / 2][kSlots], b[N / 2][kSlots], B[N / 2][kSlots];
        for (int n = 0; n < N / 2; ++n)
            for (int t = 0; t < kSlots; ++t) {
                a[n][t] = in[n][t] + in[N - 1 - n][t];
                b[n][t] = (in[n][t] - in[N - 1 - n][t]) * factor[n];
            }
        dct2<N / 2>(a, out, 2 * stride, factor + N / 2);
        dct2<N / 2>(b, B, 1, factor + N / 2);
        for (int k = 0; k < N / 2 - 1; ++k)
            for (int t = 0; t < kSlots; ++t) out[(2 * k + 1) * stride][t] = B[k][t] + B[k + 1][t];
        for (int t = 0; t < kSlots; ++t) out[(N - 1) * stride][t] = B[N / 2 - 1][t];
    }
}

struct Scalefactors {
    int l[22];
    int s[13][3];
    int l_max[22];      // MPEG-2: the illegal intensity position of each band
    int s_max[13][3];
};

struct SfbBands {
    const int* l;   // 23 boundaries
    const int* s;   // 14 boundaries
};

SfbBands bands_for(const FrameHeader& h) {
    int ver = h.version == kMpeg1 ? 1 : h.version == kMpeg2 ? 2 : 25;
    // MPEG-2.5 at 11.025 and 12 kHz: the 16 kHz tables, which are what
    // encoders in use write (verified against encoder-made short-block files).
    int variant = (ver == 25 && h.sample_rate != 8000) ? 16000 : 0;
    SfbBands r{nullptr, nullptr};
    for (const SfbTable& t : kSfbTables) {
        if (t.version != ver || t.rate != h.sample_rate || t.variant != variant) continue;
        (t.is_long ? r.l : r.s) = t.b;
    }
    return r;
}

}  // namespace

// ----------------------------------------------------------- frame header --
int ParseHeader(const std::uint8_t* p, FrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 1;
    int vbits = (p[1] >> 3) & 3;
    if (vbits == 1) return 1;
    int lbits = (p[1] >> 1) & 3;
    if (lbits == 0) return 2;
    int bri = p[2] >> 4;
    if (bri == 15) return 3;
    int sri = (p[2] >> 2) & 3;
    if (sri == 3) return 4;
    h.version = vbits == 3 ? kMpeg1 : vbits == 2 ? kMpeg2 : kMpeg25;
    h.layer = 4 - lbits;
    h.protected_ = (p[1] & 1) == 0;
    h.bitrate_index = bri;
    h.sr_index = sri;
    h.padding = (p[2] >> 1) & 1;
    h.private_bit = p[2] & 1;
    h.mode = p[3] >> 6;
    h.mode_ext = (p[3] >> 4) & 3;
    h.copyright = (p[3] >> 3) & 1;
    h.original = (p[3] >> 2) & 1;
    h.emphasis = p[3] & 3;
    if (h.layer == 2) {
        if ((bri >= 11 && h.mode == 3) || ((bri == 1 || bri == 2 || bri == 3 || bri == 5) && h.mode != 3))
            return 5;
    }
    h.sample_rate = kSampleRateHz[h.version][sri];
    h.bitrate_kbps = kBitrateKbps[h.version == kMpeg1 ? 0 : 1][h.layer - 1][bri];
    h.channels = h.mode == 3 ? 1 : 2;
    h.granules = h.version == kMpeg1 ? 2 : 1;
    if (h.version == kMpeg1)
        h.side_info_size = h.channels == 1 ? 17 : 32;
    else
        h.side_info_size = h.channels == 1 ? 9 : 17;
    std::memcpy(h.bytes, p, 4);
    return 0;
}

int frame_size(const FrameHeader& h, int free_size) {
    if (h.bitrate_index == 0) return free_size ? free_size + h.padding : 0;
    long br = long(h.bitrate_kbps) * 1000;
    long f = h.sample_rate;
    if (h.layer == 1) return int((12 * br / f + h.padding) * 4);
    if (h.layer == 3 && h.version != kMpeg1) return int(72 * br / f + h.padding);
    return int(144 * br / f + h.padding);
}

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    static const auto table = [] {
        struct T { std::uint16_t v[256]; } t{};
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = std::uint16_t(i << 8);
            for (int b = 0; b < 8; ++b) c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : (c << 1));
            t.v[i] = c;
        }
        return t;
    }();
    for (std::size_t i = 0; i < n; ++i) crc = std::uint16_t((crc << 8) ^ table.v[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

void read_side_info(const FrameHeader& h, const std::uint8_t* p, SideInfo& si) {
    // Side information is at most 32 bytes; copy it with a zero margin so the
    // reader never looks past the caller's bytes.
    std::uint8_t buf[40] = {0};
    std::memcpy(buf, p, std::size_t(h.side_info_size));
    BitUnpacker br{buf, 0};
    const int nch = h.channels;
    const bool v1 = h.version == kMpeg1;
    si = SideInfo{};
    si.main_data_begin = int(br.get(v1 ? 9 : 8));
    br.skip(v1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2));
    if (v1)
        for (int ch = 0; ch < nch; ++ch)
            for (int b = 0; b < 4; ++b) si.scfsi[ch][b] = int(br.get(1));
    for (int gr = 0; gr < h.granules; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            GranuleInfo& g = si.gr[gr][ch];
            g.part2_3_length = int(br.get(12));
            g.big_values = int(br.get(9));
            g.global_gain = int(br.get(8));
            g.scalefac_compress = int(br.get(v1 ? 4 : 9));
            g.window_switching = int(br.get(1));
            if (g.window_switching) {
                g.block_type = int(br.get(2));
                g.mixed_block = int(br.get(1));
                for (int i = 0; i < 2; ++i) g.table_select[i] = int(br.get(5));
                for (int i = 0; i < 3; ++i) g.subblock_gain[i] = int(br.get(3));
            } else {
                for (int i = 0; i < 3; ++i) g.table_select[i] = int(br.get(5));
                g.region0_count = int(br.get(4));
                g.region1_count = int(br.get(3));
            }
            g.preflag = v1 ? int(br.get(1)) : 0;
            g.scalefac_scale = int(br.get(1));
            g.count1table_select = int(br.get(1));
        }
    }
}

// ---------------------------------------------------------- granule state --
// The filter-bank histories of one channel: the IMDCT's overlap store and the
// polyphase synthesis history.
struct Mp3FilterBank {
    double overlap[32][18];   // windowed second halves of the last granule
    double vbuf[2048];        // synthesis history: a ring of 1024 kept twice, so reads need no wrap
    int voff;
};

struct Layer3Decoder::State {
    Scalefactors sf[2];        // kept across granules for scfsi
    Mp3FilterBank bank[2];
    int values[2][576];        // Huffman values, coded order
    int nonzero[2];            // lines at and above this are 0
    double xr[2][576];         // requantised, then reordered spectrum
    double slots[32][kSlots];  // hybrid filter bank output: 32 subbands of 18 time slots
};

Layer3Decoder::Layer3Decoder() : s_(new State) {
    (void)tables();
    reset();
}
Layer3Decoder::~Layer3Decoder() { delete s_; }

void Layer3Decoder::reset() {
    std::memset(static_cast<void*>(s_), 0, sizeof(State));
}

void Layer3Decoder::reset_channel(int ch) {
    std::memset(static_cast<void*>(&s_->bank[ch]), 0, sizeof(Mp3FilterBank));
    std::memset(&s_->sf[ch], 0, sizeof(Scalefactors));
}

namespace {

bool is_short(const GranuleInfo& g) { return g.window_switching && g.block_type == 2; }

// Reads the scale factors of one granule and channel.
void read_scalefactors(const FrameHeader& h, const SideInfo& si, int gr, int ch, BitUnpacker& br,
                       Scalefactors& sf) {
    const GranuleInfo& g = si.gr[gr][ch];
    if (h.version == kMpeg1) {
        int slen1 = kSlenMpeg1[g.scalefac_compress][0];
        int slen2 = kSlenMpeg1[g.scalefac_compress][1];
        if (is_short(g)) {
            int b = 0;
            if (g.mixed_block) {
                for (; b < 8; ++b) sf.l[b] = int(br.get(slen1));
                b = 3;
            }
            for (; b < 12; ++b)
                for (int w = 0; w < 3; ++w) sf.s[b][w] = int(br.get(b < 6 ? slen1 : slen2));
            for (int w = 0; w < 3; ++w) sf.s[12][w] = 0;
        } else {
            static const int group_start[5] = {0, 6, 11, 16, 21};
            for (int k = 0; k < 4; ++k) {
                if (gr == 1 && si.scfsi[ch][k]) continue;   // keep granule 0's values
                for (int b = group_start[k]; b < group_start[k + 1]; ++b)
                    sf.l[b] = int(br.get(k < 2 ? slen1 : slen2));
            }
            sf.l[21] = 0;
        }
        for (int b = 0; b < 22; ++b) sf.l_max[b] = 7;
        for (int b = 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w) sf.s_max[b][w] = 7;
        return;
    }
    // MPEG-2 and MPEG-2.5: slen and partition sizes from scalefac_compress.
    int slen[4] = {0, 0, 0, 0};
    int row = 0;
    int sfc = g.scalefac_compress;
    if (ch == 1 && (h.mode == 1) && (h.mode_ext & 1)) {
        int x = sfc >> 1;
        if (x < 180) {
            slen[0] = x / 36; slen[1] = (x % 36) / 6; slen[2] = (x % 36) % 6; row = 3;
        } else if (x < 244) {
            int t = x - 180;
            slen[0] = (t % 64) >> 4; slen[1] = (t % 16) >> 2; slen[2] = t % 4; row = 4;
        } else {
            int t = x - 244;
            slen[0] = t / 3; slen[1] = t % 3; row = 5;
        }
    } else {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5; slen[1] = (sfc >> 4) % 5; slen[2] = (sfc % 16) >> 2; slen[3] = sfc % 4;
            row = 0;
        } else if (sfc < 500) {
            int t = sfc - 400;
            slen[0] = (t >> 2) / 5; slen[1] = (t >> 2) % 5; slen[2] = t % 4; row = 1;
        } else {
            int t = sfc - 500;
            slen[0] = t / 3; slen[1] = t % 3; row = 2;
        }
    }
    int kind = is_short(g) ? (g.mixed_block ? 2 : 1) : 0;
    int vals[54], maxs[54];
    int n = 0;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < kNrOfSfb[row][kind][p]; ++k) {
            vals[n] = int(br.get(slen[p]));
            // The largest value of a field (2^slen - 1) is the illegal
            // intensity position; for a field of 0 bits that is position 0.
            maxs[n] = (1 << slen[p]) - 1;
            ++n;
        }
    std::memset(&sf, 0, sizeof(sf));
    for (int b = 0; b < 22; ++b) sf.l_max[b] = -1;   // -1: every position is legal (slen 0 bands)
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) sf.s_max[b][w] = -1;
    if (kind == 0) {
        for (int i = 0; i < n && i < 21; ++i) { sf.l[i] = vals[i]; sf.l_max[i] = maxs[i]; }
    } else {
        int i = 0;
        int b = 0;
        if (kind == 2) {
            for (; i < 6 && i < n; ++i) { sf.l[i] = vals[i]; sf.l_max[i] = maxs[i]; }
            b = 3;
        }
        for (int k = 0; i < n; ++i, ++k) {
            int band = b + k / 3;
            if (band > 11) break;
            sf.s[band][k % 3] = vals[i];
            sf.s_max[band][k % 3] = maxs[i];
        }
    }
}

// Checks the side information of the granule's channels against the main
// data; gives each channel's first main-data bit.
bool granule_fits(const SideInfo& si, int gr, int nch, std::size_t bit_pos, std::size_t main_bits,
                  std::size_t start[2]) {
    std::size_t pos = bit_pos;
    for (int ch = 0; ch < nch; ++ch) {
        const GranuleInfo& g = si.gr[gr][ch];
        if (g.big_values > 288) return false;
        if (g.window_switching && g.block_type == 0) return false;
        start[ch] = pos;
        pos += std::size_t(g.part2_3_length);
    }
    return pos <= main_bits;
}

// Huffman decoding of one granule and channel, from the reader's position to
// bit `end` (the end of its part2_3_length): the big-values pairs, then the
// count-one quadruples.  Fills values[0..575] in coded order and sets
// *nonzero past the last line that is not 0.  Returns false when the pairs
// run past `end`: the bits they would read belong to the next channel.
bool huffman_decode(const GranuleInfo& g, const SfbBands& sfb, BitUnpacker& br, std::size_t end, int* v,
                    int* nonzero) {
    const Tables& T = tables();
    int region1, region2;
    if (g.window_switching) {
        region1 = (g.block_type == 2 && !g.mixed_block) ? 3 * sfb.s[3] : sfb.l[8];
        region2 = 576;
    } else {
        int r1 = std::min(g.region0_count + 1, 22);
        int r2 = std::min(g.region0_count + g.region1_count + 2, 22);
        region1 = sfb.l[r1];
        region2 = sfb.l[r2];
    }
    const int big_end = 2 * g.big_values;
    region1 = std::min(region1, big_end);
    region2 = std::min(region2, big_end);
    int line = 0;
    for (int r = 0; r < 3; ++r) {
        const int rend = r == 0 ? region1 : r == 1 ? region2 : big_end;
        int ts = g.table_select[r];
        if (ts == 4) ts = 5;
        if (ts == 14) ts = 15;
        if (ts == 0) {
            for (; line < rend; ++line) v[line] = 0;
            continue;
        }
        const HuffLut& lut = T.pairs[ts];
        const int linbits = kHuffTableInfo[ts].linbits;
        // A pair takes at most 19 + 2 x (13 + 1) = 47 bits: one window holds
        // all of them.  The reader stands at or before `end` when a window is
        // taken, so it reads within the zero margin after the main data.
        for (; line < rend; line += 2) {
            const std::uint64_t w = bits_at(br.data, br.pos);
            int used = 0;
            const int xy = huff_decode(lut, w, used);
            int x = xy >> 4, y = xy & 15;
            if (x == 15 && linbits) { x += int(window_bits(w, used, linbits)); used += linbits; }
            x = signed_value(x, w, used);
            if (y == 15 && linbits) { y += int(window_bits(w, used, linbits)); used += linbits; }
            y = signed_value(y, w, used);
            br.skip(used);
            if (br.pos > end) return false;
            v[line] = x;
            v[line + 1] = y;
        }
    }
    // Count-one region, up to part2_3_length.
    const HuffLut& q = T.quads[g.count1table_select];
    while (line < 576 && br.pos < end) {
        const std::uint64_t w = bits_at(br.data, br.pos);
        int used = 0;
        const int vwxy = huff_decode(q, w, used);
        int vals[4];
        for (int k = 0; k < 4; ++k) vals[k] = signed_value((vwxy >> (3 - k)) & 1, w, used);
        if (br.pos + std::size_t(used) > end) break;   // the quadruple crosses the granule's end: drop it
        br.skip(used);
        for (int k = 0; k < 4 && line < 576; ++k) v[line++] = vals[k];
    }
    for (int i = line; i < 576; ++i) v[i] = 0;
    while (line > 0 && v[line - 1] == 0) --line;
    *nonzero = line;
    return true;
}

// Requantisation of one channel: xr[i] = sign(v) |v|^(4/3) 2^(g/4) with the
// band's gain exponent g, lines in coded order.  Lines at and above `lim`
// are 0.
void requantise(const GranuleInfo& g, const Scalefactors& sf, bool preflag, const SfbBands& sfb, const int* v,
                int lim, double* xr) {
    const Tables& T = tables();
    const int shift = g.scalefac_scale + 1;
    std::fill(xr, xr + 576, 0.0);
    // The signed magnitude times the gain: a product's magnitude does not
    // depend on its factors' signs, so this is -(|v|^(4/3) x gain) for a
    // negative value, bit for bit, and +0 for 0.
    const double* pow43 = T.pow43 + kMaxMagnitude;
    auto line_value = [&](int val, double gain) { return pow43[val] * gain; };
    int long_end = 0;   // lines below this are long bands
    if (!is_short(g))
        long_end = 576;
    else if (g.mixed_block)
        long_end = 3 * sfb.s[3];   // 36, or 72 at 8 kHz where short band 3 starts later
    for (int b = 0; b < 22 && sfb.l[b] < long_end && sfb.l[b] < lim; ++b) {
        int e = std::min(sfb.l[b + 1], long_end);
        int gexp = g.global_gain - 210 - ((sf.l[b] + (preflag ? kPretab[b] : 0)) << shift);
        double gain = gain_pow2(gexp);
        const int to = std::min(e, lim);
        for (int i = sfb.l[b]; i < to; ++i) xr[i] = line_value(v[i], gain);
    }
    if (!is_short(g)) return;
    for (int b = g.mixed_block ? 3 : 0; b < 13; ++b) {
        const int s = sfb.s[b], n = sfb.s[b + 1] - sfb.s[b];
        if (3 * s >= lim) break;
        for (int w = 0; w < 3; ++w) {
            int gexp = g.global_gain - 210 - 8 * g.subblock_gain[w] - (sf.s[b][w] << shift);
            double gain = gain_pow2(gexp);
            const int from = 3 * s + w * n, to = std::min(from + n, lim);
            for (int src = from; src < to; ++src) xr[src] = line_value(v[src], gain);
        }
    }
}

// Reordering of short blocks from coded order (band, window, line) to the
// filter bank's order (band, line, window); long bands stay.
void reorder(const GranuleInfo& g, const SfbBands& sfb, double* xr) {
    if (!is_short(g)) return;
    double coded[576];
    std::memcpy(coded, xr, sizeof(coded));
    for (int b = g.mixed_block ? 3 : 0; b < 13; ++b) {
        const int s = sfb.s[b], n = sfb.s[b + 1] - sfb.s[b];
        for (int w = 0; w < 3; ++w)
            for (int j = 0; j < n; ++j) xr[3 * s + 3 * j + w] = coded[3 * s + w * n + j];
    }
}

// MS and intensity stereo of a joint-stereo granule, on the reordered
// spectra xr[0] (left) and xr[1] (right).  The intensity bounds come from the
// right channel's Huffman values (coded order, `v`); nonzero[] gives where
// each channel's lines end and is updated.
void stereo(const FrameHeader& h, const GranuleInfo& g, const Scalefactors& sf, const SfbBands& sfb, const int* v,
            int nonzero[2], double xr[2][576]) {
    const Tables& T = tables();
    const bool ms_on = h.mode == 1 && (h.mode_ext & 2);
    const bool is_on = h.mode == 1 && (h.mode_ext & 1);
    static constexpr int kNone = -1;
    int is_pos[576];
    int is_bad[576];   // the band's illegal position (lower sampling frequencies)
    for (int i = 0; i < 576; ++i) { is_pos[i] = kNone; is_bad[i] = -1; }
    if (is_on) {
        const int lim = nonzero[1];
        auto long_bound = [&](int upto) {
            int last = -1;
            for (int i = std::min(lim, upto) - 1; i >= 0; --i)
                if (v[i]) { last = i; break; }
            if (last < 0) return 0;
            int b = 0;
            while (b < 21 && sfb.l[b + 1] <= last) ++b;
            return b + 1;
        };
        // Lines from..to-1 take the position of long band pos_band.
        auto set_long = [&](int pos_band, int from, int to) {
            for (int i = from; i < to; ++i) { is_pos[i] = sf.l[pos_band]; is_bad[i] = sf.l_max[pos_band]; }
        };
        if (!is_short(g)) {
            int bound = long_bound(576);
            for (int b = bound; b <= 20; ++b) set_long(b, sfb.l[b], sfb.l[b + 1]);
            if (bound <= 20) set_long(20, sfb.l[21], 576);   // band 21 takes band 20's position
        } else {
            int bound_s[3];
            for (int w = 0; w < 3; ++w) {
                bound_s[w] = 0;
                for (int b = 12; b >= 0; --b) {
                    const int s = sfb.s[b], n = sfb.s[b + 1] - sfb.s[b];
                    bool nz = false;
                    for (int j = 0; j < n && !nz; ++j) {
                        int src = 3 * s + w * n + j;
                        nz = src < lim && v[src] != 0;
                    }
                    if (nz) { bound_s[w] = b + 1; break; }
                }
            }
            int bound_l = -1;
            if (g.mixed_block) {
                if (bound_s[0] <= 3 && bound_s[1] <= 3 && bound_s[2] <= 3) {
                    bound_s[0] = bound_s[1] = bound_s[2] = 3;
                    bound_l = long_bound(3 * sfb.s[3]);
                }
            }
            for (int w = 0; w < 3; ++w) {
                int first = std::max(bound_s[w], g.mixed_block ? 3 : 0);
                for (int b = first; b <= 12; ++b) {
                    int pb = b == 12 ? 11 : b;
                    if (b == 12 && bound_s[w] > 11) break;
                    const int s = sfb.s[b], n = sfb.s[b + 1] - sfb.s[b];
                    for (int j = 0; j < n; ++j) {
                        int i = 3 * s + w + 3 * j;
                        is_pos[i] = sf.s[pb][w];
                        is_bad[i] = sf.s_max[pb][w];
                    }
                }
            }
            if (bound_l >= 0) {
                const int mixed_end = 3 * sfb.s[3];
                for (int b = bound_l; b < 22 && sfb.l[b] < mixed_end; ++b)
                    set_long(b, sfb.l[b], std::min(sfb.l[b + 1], mixed_end));
            }
        }
    }
    double* L = xr[0];
    double* R = xr[1];
    const double r2 = 0.7071067811865476;
    const bool v1 = h.version == kMpeg1;
    const int iscale = g.scalefac_compress & 1;
    const int lim = std::max(nonzero[0], nonzero[1]);
    for (int i = 0; i < 576; ++i) {
        int p = is_pos[i];
        if (p != kNone) {
            if (v1 ? p >= 7 : p == is_bad[i]) p = kNone;   // illegal position: no intensity
        }
        if (p == kNone) {
            if (ms_on && i < lim) {
                double l = L[i], r = R[i];
                L[i] = (l + r) * r2;
                R[i] = (l - r) * r2;
            }
            continue;
        }
        double l = L[i];
        if (v1) {
            double k = T.ratio_mpeg1[p];
            L[i] = l * k;
            R[i] = l - l * k;
        } else if (p == 0) {
            R[i] = l;
        } else if (p & 1) {
            L[i] = l * T.is_mpeg2[iscale][(p + 1) / 2];
            R[i] = l;
        } else {
            R[i] = l * T.is_mpeg2[iscale][p / 2];
        }
    }
    // Intensity coding copies from the left channel, so neither channel
    // extends past the larger of the two.
    nonzero[0] = nonzero[1] = lim;
}

// Alias reduction between neighbouring subbands of the long-block part.
TETHRA_INLINE_INTO_CLONES void alias_reduce(const GranuleInfo& g, double* x, int sb_lim) {
    const Tables& T = tables();
    const bool shortb = is_short(g);
    if (shortb && !g.mixed_block) return;
    int sb_end = shortb ? 2 : std::min(sb_lim, 32);
    for (int sb = 1; sb < sb_end; ++sb)
        for (int i = 0; i < 8; ++i) {
            double a = x[18 * sb - 1 - i], b = x[18 * sb + i];
            x[18 * sb - 1 - i] = a * T.cs[i] - b * T.ca[i];
            x[18 * sb + i] = b * T.cs[i] + a * T.ca[i];
        }
}

// IMDCT of one subband's 18 lines with the block's window, overlapped with
// the previous granule's second half; out[0..17] are the subband's samples.
TETHRA_INLINE_INTO_CLONES void imdct_overlap(int block_type, const double* in, double* ov, double* out) {
    const Tables& T = tables();
    if (block_type != 2) {
        // Input-major order: every y[r] still sums k = 0..17 in turn,
        // and the inner loop runs over independent outputs.  The lines of 0
        // after the last one that is not add only zeros: y starts at +0 and
        // a sum in round-to-nearest never turns +0 into -0, so leaving them
        // out leaves every bit of y as it was.
        int n = 18;
        while (n > 0 && in[n - 1] == 0.0) --n;
        double y[18] = {0};
        for (int k = 0; k < n; ++k) {
            const double* c = T.imdct_long[k];
            const double xk = in[k];
            for (int r = 0; r < 18; ++r) y[r] += xk * c[r];
        }
        // y[0..8] = out 0..8, y[9..17] = out 18..26.
        double full[36];
        for (int i = 0; i < 9; ++i) { full[i] = y[i]; full[17 - i] = -y[i]; }
        for (int i = 0; i < 9; ++i) { full[18 + i] = y[9 + i]; full[35 - i] = y[9 + i]; }
        const double* w = T.window[block_type];
        for (int t = 0; t < 18; ++t) {
            out[t] = full[t] * w[t] + ov[t];
            ov[t] = full[18 + t] * w[18 + t];
        }
        return;
    }
    // The three windows' 6-point transforms side by side: y6[6 * w + r]
    // sums its inputs k = 0..5 in turn from +0, as a transform of its own
    // would.
    double y6[18];
    for (int k = 0; k < 6; ++k) {
        const double* c = T.imdct_short[k];
        double x[18];
        for (int w = 0; w < 3; ++w)
            for (int r = 0; r < 6; ++r) x[6 * w + r] = in[3 * k + w];
        if (k == 0)
            for (int l = 0; l < 18; ++l) y6[l] = 0.0 + x[l] * c[l];
        else
            for (int l = 0; l < 18; ++l) y6[l] += x[l] * c[l];
    }
    // Each window's 12 windowed outputs p[w]; window w overlaps the block at
    // 6 + 6w.  Summed into a zeroed block window by window, that gives
    // z[t] = 0 for t < 6 and t >= 30, and elsewhere +0 plus the windows that
    // reach t in turn, as below.
    double p[3][12];
    for (int w = 0; w < 3; ++w) {
        const double* yw = y6 + 6 * w;
        double y[12];
        for (int i = 0; i < 3; ++i) { y[i] = yw[i]; y[5 - i] = -yw[i]; }
        for (int i = 0; i < 3; ++i) { y[6 + i] = yw[3 + i]; y[11 - i] = yw[3 + i]; }
        for (int i = 0; i < 12; ++i) p[w][i] = y[i] * T.window[2][i];
    }
    for (int i = 0; i < 6; ++i) {
        out[i] = 0.0 + ov[i];
        out[6 + i] = (0.0 + p[0][i]) + ov[6 + i];
        out[12 + i] = ((0.0 + p[0][6 + i]) + p[1][i]) + ov[12 + i];
        ov[i] = (0.0 + p[1][6 + i]) + p[2][i];
        ov[6 + i] = 0.0 + p[2][6 + i];
        ov[12 + i] = 0.0;
    }
}

// Hybrid filter bank of one channel: alias reduction, IMDCT with overlap and
// frequency inversion; slots[sb][t] receives time slot t of subband sb.
TETHRA_VECTOR_CLONES void hybrid_filter_bank(const GranuleInfo& g, double* x, int nonzero, Mp3FilterBank& bank,
                        double slots[32][kSlots]) {
    const bool shortb = is_short(g);
    // Subbands at and above sb_lim carry only zeros (alias reduction can
    // spread one subband's lines into the next).
    const int sb_lim = std::min(32, (nonzero + 17) / 18 + 1);
    alias_reduce(g, x, sb_lim);
    for (int sb = 0; sb < 32; ++sb) {
        double* ov = bank.overlap[sb];
        double* out = slots[sb];
        if (sb >= sb_lim) {
            for (int t = 0; t < 18; ++t) { out[t] = ov[t]; ov[t] = 0.0; }
        } else {
            int bt = (shortb && g.mixed_block && sb < 2) ? 0 : (g.window_switching ? g.block_type : 0);
            imdct_overlap(bt, x + 18 * sb, ov, out);
        }
        if (sb & 1)
            for (int t = 1; t < 18; t += 2) out[t] = -out[t];
    }
}

// Polyphase synthesis of one channel's 18 time slots into 576 PCM values.
TETHRA_VECTOR_CLONES void synthesis(const double slots[32][kSlots], Mp3FilterBank& bank, double* pcm) {
    const Tables& T = tables();
    double X[32][kSlots];
    dct2<32>(slots, X, 1, T.dct_factor);
    double* vb = bank.vbuf;
    for (int t = 0; t < kSlots; ++t) {
        const int off = (bank.voff - 64) & 1023;
        bank.voff = off;
        double* v = vb + off;   // v[0..63] is the new block; v[i] for i < 1024 is valid
        // The new block, and its mirror in the other copy of the ring.
        double* mirror = vb + off + 1024;
        auto put = [&](int i, double x) { v[i] = mirror[i] = x; };
        for (int i = 0; i < 16; ++i) put(i, X[i + 16][t]);
        put(16, 0.0);
        for (int i = 17; i < 48; ++i) put(i, -X[48 - i][t]);
        for (int i = 48; i < 64; ++i) put(i, -X[i - 48][t]);
        // The sums start from +0 and run in a local array, which stays in
        // registers.
        double o[32];
        for (int j = 0; j < 32; ++j) o[j] = 0.0 + (T.synth_d[j] * v[j] + T.synth_d[32 + j] * v[96 + j]);
        for (int i = 1; i < 8; ++i) {
            const double* d0 = T.synth_d + 64 * i;
            const double* v0 = v + 128 * i;
            for (int j = 0; j < 32; ++j) o[j] += d0[j] * v0[j] + d0[32 + j] * v0[96 + j];
        }
        std::memcpy(pcm + 32 * t, o, sizeof(o));
    }
}

}  // namespace

bool Layer3Decoder::DecodeGranule(const FrameHeader& h, const SideInfo& si, int gr, const std::uint8_t* main,
                                  std::size_t bit_pos, std::size_t main_bits, double pcm[2][576]) {
    State& S = *s_;
    const int nch = h.channels;
    const SfbBands sfb = bands_for(h);
    if (!sfb.l || !sfb.s) return false;
    const bool is_on = h.mode == 1 && (h.mode_ext & 1);

    // Nothing of the decoder's state changes before every channel's main
    // data has been read.
    std::size_t start[2];
    if (!granule_fits(si, gr, nch, bit_pos, main_bits, start)) return false;
    Scalefactors sf[2];
    bool preflag[2] = {false, false};
    for (int ch = 0; ch < nch; ++ch) {
        const GranuleInfo& g = si.gr[gr][ch];
        const std::size_t end = start[ch] + std::size_t(g.part2_3_length);
        BitUnpacker br{main, start[ch]};
        sf[ch] = S.sf[ch];
        read_scalefactors(h, si, gr, ch, br, sf[ch]);
        preflag[ch] = g.preflag || (h.version != kMpeg1 && !(ch == 1 && is_on) && g.scalefac_compress >= 500);
        if (br.pos > end) return false;
        if (!huffman_decode(g, sfb, br, end, S.values[ch], &S.nonzero[ch])) return false;
    }

    for (int ch = 0; ch < nch; ++ch) {
        const GranuleInfo& g = si.gr[gr][ch];
        requantise(g, sf[ch], preflag[ch], sfb, S.values[ch], S.nonzero[ch], S.xr[ch]);
        reorder(g, sfb, S.xr[ch]);
        // Reordered short blocks reach up to the end of their last band.
        if (is_short(g)) S.nonzero[ch] = 576;
    }

    if (nch == 2 && h.mode == 1 && (h.mode_ext & 3))
        stereo(h, si.gr[gr][1], sf[1], sfb, S.values[1], S.nonzero, S.xr);

    for (int ch = 0; ch < nch; ++ch) {
        hybrid_filter_bank(si.gr[gr][ch], S.xr[ch], S.nonzero[ch], S.bank[ch], S.slots);
        synthesis(S.slots, S.bank[ch], pcm[ch]);
        S.sf[ch] = sf[ch];
    }
    return true;
}

}  // namespace tethra::mp3::detail
