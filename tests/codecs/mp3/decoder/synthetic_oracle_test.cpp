// Streams written by a random frame generator (every block type, mixed
// blocks, scale-factor sharing, all Huffman tables, MS and intensity stereo,
// the three versions) decoded by the library and by mpg123.  Encoders in use
// leave mixed blocks and intensity stereo out, so this is where those paths
// meet an oracle.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "mp3_test_util.h"

using namespace mp3test;

namespace {

// A codeword with its bits right-aligned in bits; a default entry has len 0, and Bits::put writes
// nothing for it.
struct Code {
    std::uint32_t bits = 0;
    int len = 0;
};

// The standard tables, read from the data files the decoder's tables come from.
struct StdTables {
    // Set only at the end of the constructor, so it stays false when any of the three data files
    // cannot be opened and the tables are left zeroed.
    bool ok = false;
    Code pair[32][16][16];
    int linbits[32] = {0};
    int xymax[32] = {0};
    bool has[32] = {false};
    Code quad[2][16];
    // Keyed by (version index 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5; sampling rate in Hz); each value
    // lists the band boundaries as written in the file.
    std::map<std::pair<int, int>, std::vector<int>> sfb_long, sfb_short;   // (version, rate)

    explicit StdTables(const std::string& dir) {
        std::ifstream p(dir + "/huffman_pairs.txt"), q(dir + "/huffman_quads.txt"), s(dir + "/sfb_bands.txt");
        if (!p || !q || !s) return;
        std::string line;
        // The first line of each file is a header and is skipped.
        std::getline(p, line);
        while (std::getline(p, line)) {
            std::istringstream in(line);
            int t, lb, x, y, len;
            std::string cw;
            in >> t >> lb >> x >> y >> len >> cw;
            // The codeword is stored as a string of binary digits, so std::stoul parses it in base
            // 2.
            pair[t][x][y] = {std::uint32_t(std::stoul(cw, nullptr, 2)), len};
            linbits[t] = lb;
            // xymax records the largest x or y a table can code; random_value draws values no
            // larger than this.
            xymax[t] = std::max(xymax[t], std::max(x, y));
            has[t] = true;
        }
        std::getline(q, line);
        while (std::getline(q, line)) {
            std::istringstream in(line);
            int t, v, w, x, y, len;
            std::string cw;
            in >> t >> v >> w >> x >> y >> len >> cw;
            // The four quad values index the table as bits 8, 4, 2 and 1: v=1, w=0, x=1, y=1 gives
            // entry 11.
            quad[t][v * 8 + w * 4 + x * 2 + y] = {std::uint32_t(std::stoul(cw, nullptr, 2)), len};
        }
        std::getline(s, line);
        while (std::getline(s, line)) {
            std::istringstream in(line);
            std::string ver, block, variant;
            int rate;
            in >> ver >> rate >> block >> variant;
            // Rows whose variant is as22050 are ignored, so only one long and one short band list
            // is kept per (version, rate).
            if (variant == "as22050") continue;
            // Any version string other than MPEG-1 or MPEG-2 is taken as MPEG-2.5.
            int v = ver == "MPEG-1" ? 0 : ver == "MPEG-2" ? 1 : 2;
            std::vector<int> b;
            int x;
            while (in >> x) b.push_back(x);
            (block == "long" ? sfb_long : sfb_short)[{v, rate}] = b;
        }
        ok = true;
    }
};

// Collects a bit string most significant bit first, one bool per bit, so pieces can be measured
// and concatenated before being placed in a frame.
class Bits {
public:
    void put(std::uint32_t v, int n) {
        for (int k = n - 1; k >= 0; --k) bits_.push_back((v >> k) & 1u);
    }
    std::size_t size() const { return bits_.size(); }
    void append(const Bits& o) { bits_.insert(bits_.end(), o.bits_.begin(), o.bits_.end()); }
    // Only ORs in the set bits, so the destination bytes must start zeroed, as Generator::frame's
    // freshly allocated frame is; the size of out is not checked.
    void write_to(std::vector<std::uint8_t>& out, std::size_t byte_at) const {
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[byte_at + i / 8] |= std::uint8_t(0x80 >> (i % 8));
    }

private:
    std::vector<bool> bits_;
};

// One granule and channel's side-information fields plus its main data; part2_3_length is filled
// in from data.size() after generation.
struct Granule {
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    int window_switching = 0, block_type = 0, mixed = 0;
    int table_select[3] = {0, 0, 0}, subblock_gain[3] = {0, 0, 0};
    int region0_count = 0, region1_count = 0, preflag = 0, scalefac_scale = 0, count1table_select = 0;
    Bits data;   // scale factors and Huffman bits
};

class Generator {
public:
    Generator(const StdTables& t, unsigned seed) : t_(t), rng_(seed) {}

    // One frame of the given version (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5), rate
    // index, bitrate index and mode; main_data_begin is 0.
    std::vector<std::uint8_t> frame(int version, int sr_index, int br_index, int mode, int mode_ext) {
        static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
        static const int kbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
        const int rate = rates[version][sr_index];
        const bool v1 = version == 0;
        // Both flags are set before choose_blocks runs below, because it reads no_mixed_.
        lsf_ = !v1;
        no_mixed_ = !v1 && mode == 1 && (mode_ext & 1);
        const int kb = kbps[v1 ? 0 : 1][br_index];
        // The Layer III frame size without padding: MPEG-1 at 320 kbit/s and 44100 Hz gives 144000
        // * 320 / 44100 = 1044 bytes, and MPEG-2 at 160 kbit/s and 22050 Hz gives 72000 * 160 /
        // 22050 = 522 bytes.
        const int size = int((v1 ? 144000LL : 72000LL) * kb / rate);
        const int nch = mode == 3 ? 1 : 2;
        const int ngr = v1 ? 2 : 1;
        // Side information is 17 or 32 bytes for MPEG-1 (mono or two channels) and 9 or 17 bytes
        // for the lower-rate versions.
        const int side = v1 ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17);
        const std::vector<int>& L = t_.sfb_long.at({version, rate});
        const std::vector<int>& S = t_.sfb_short.at({version, rate});
        const bool is_on = mode == 1 && (mode_ext & 1);
        // With main_data_begin 0, each granule and channel must fit its share of this frame:
        // 1044-byte MPEG-1 stereo gives (1044 - 4 - 32) * 8 / 4 = 2016 bits.
        const int budget = (size - 4 - side) * 8 / (ngr * nch);

        Granule g[2][2];
        int scfsi[2][4] = {{0}};
        // Scale-factor sharing only between two long-block granules.
        for (int ch = 0; ch < nch; ++ch) {
            // Block types are drawn for both granules of a channel before scfsi is decided,
            // because sharing depends on both granules.
            for (int gr = 0; gr < ngr; ++gr) {
                choose_blocks(g[gr][ch]);
                if (ch == 1 && mode == 1) {   // joint stereo: both channels switch together
                    g[gr][1].window_switching = g[gr][0].window_switching;
                    g[gr][1].block_type = g[gr][0].block_type;
                    g[gr][1].mixed = g[gr][0].mixed;
                }
            }
            // scfsi is drawn only for MPEG-1 channels whose two granules both use long blocks, and
            // never for the right channel of an intensity frame.
            if (v1 && !g[0][ch].window_switching && !g[1][ch].window_switching && !(is_on && ch == 1))
                for (int k = 0; k < 4; ++k) scfsi[ch][k] = int(rng_() % 2);
        }
        for (int gr = 0; gr < ngr; ++gr)
            for (int ch = 0; ch < nch; ++ch) {
                // Every attempt draws new gain, scale factors and spectrum, and write_spectrum
                // shrinks the spectrum as the attempt count grows until the bits fit the budget.
                for (int attempt = 0;; ++attempt) {
                    Granule& x = g[gr][ch];
                    x.data = Bits();
                    x.global_gain = 130 + int(rng_() % 50);
                    x.scalefac_scale = int(rng_() % 2);
                    x.count1table_select = int(rng_() % 2);
                    x.preflag = v1 && !x.window_switching ? int(rng_() % 2) : 0;
                    write_scalefactors(x, v1, gr, ch, scfsi[ch], is_on && ch == 1);
                    write_spectrum(x, L, S, attempt);
                    if (int(x.data.size()) <= budget) break;
                    // After 22 attempts the failure is recorded and the last oversized granule is
                    // kept.
                    if (attempt > 20) {
                        ADD_FAILURE() << "granule does not fit: budget " << budget;
                        break;
                    }
                }
                g[gr][ch].part2_3_length = int(g[gr][ch].data.size());
            }

        std::vector<std::uint8_t> f(std::size_t(size), 0);
        f[0] = 0xFF;
        f[1] = std::uint8_t((v1 ? 0xFA : version == 1 ? 0xF2 : 0xE2) | 1);   // Layer III, no CRC
        // Padding and private bits are left at 0, matching the unpadded size computed above.
        f[2] = std::uint8_t(br_index << 4 | sr_index << 2);
        f[3] = std::uint8_t(mode << 6 | mode_ext << 4);
        Bits si;
        // main_data_begin is written as 0 (9 bits for MPEG-1, 8 otherwise), then the private bits:
        // 5 or 3 for MPEG-1, and one per channel for the other versions.
        si.put(0, v1 ? 9 : 8);
        si.put(0, v1 ? (nch == 1 ? 5 : 3) : nch);
        if (v1)
            for (int ch = 0; ch < nch; ++ch)
                for (int k = 0; k < 4; ++k) si.put(std::uint32_t(scfsi[ch][k]), 1);
        Bits md;
        for (int gr = 0; gr < ngr; ++gr)
            for (int ch = 0; ch < nch; ++ch) {
                const Granule& x = g[gr][ch];
                si.put(std::uint32_t(x.part2_3_length), 12);
                si.put(std::uint32_t(x.big_values), 9);
                si.put(std::uint32_t(x.global_gain), 8);
                // scalefac_compress is 4 bits in MPEG-1 and 9 bits in the lower-rate versions,
                // which match the two decodings in write_scalefactors.
                si.put(std::uint32_t(x.scalefac_compress), v1 ? 4 : 9);
                si.put(std::uint32_t(x.window_switching), 1);
                if (x.window_switching) {
                    si.put(std::uint32_t(x.block_type), 2);
                    si.put(std::uint32_t(x.mixed), 1);
                    for (int i = 0; i < 2; ++i) si.put(std::uint32_t(x.table_select[i]), 5);
                    for (int i = 0; i < 3; ++i) si.put(std::uint32_t(x.subblock_gain[i]), 3);
                } else {
                    for (int i = 0; i < 3; ++i) si.put(std::uint32_t(x.table_select[i]), 5);
                    si.put(std::uint32_t(x.region0_count), 4);
                    si.put(std::uint32_t(x.region1_count), 3);
                }
                // Only MPEG-1 side information carries preflag.
                if (v1) si.put(std::uint32_t(x.preflag), 1);
                si.put(std::uint32_t(x.scalefac_scale), 1);
                si.put(std::uint32_t(x.count1table_select), 1);
                md.append(x.data);
            }
        // With no CRC, side information follows the 4-byte header directly and the concatenated
        // main data follows the side information.
        si.write_to(f, 4);
        md.write_to(f, 4 + std::size_t(side));
        return f;
    }

private:
    // Draws a value in [0, n) by reducing the generator's output modulo n.
    int pick(int n) { return int(rng_() % unsigned(n)); }

    // Window switching is chosen one time in three; the type table makes short blocks (type 2)
    // twice as likely as types 1 and 3, and only type 2 may be mixed.
    void choose_blocks(Granule& x) {
        x.window_switching = pick(3) == 0;
        if (x.window_switching) {
            static const int types[4] = {1, 2, 2, 3};
            x.block_type = types[pick(4)];
            x.mixed = x.block_type == 2 && pick(2);
            // Intensity stereo over mixed blocks at the lower sampling
            // frequencies is left out: the long part's bound is read
            // differently there.
            if (no_mixed_) x.mixed = 0;
            for (int i = 0; i < 3; ++i) x.subblock_gain[i] = pick(3);
        } else {
            x.block_type = 0;
            x.mixed = 0;
            x.region0_count = pick(16);
            x.region1_count = pick(8);
        }
    }

    // Picks scalefac_compress and appends scale factors to x.data in band order, using the MPEG-1
    // slen pairs or the lower-rate partition scheme; for an intensity right channel it also keeps
    // the values clear of the positions the decoders read differently.
    void write_scalefactors(Granule& x, bool v1, int gr, int ch, const int* scfsi, bool is_right) {
        const bool shortb = x.window_switching && x.block_type == 2;
        if (v1) {
            static const int slen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                                            {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
            // A right channel of an intensity frame is given at least one
            // bit: mpg123 keeps the previous channel's intensity bound when a
            // channel has no bits at all.
            do {
                x.scalefac_compress = pick(16);
            } while (is_right && x.scalefac_compress == 0);
            // For example, scalefac_compress 11 gives slen1 = 3 and slen2 = 1.
            const int s1 = slen[x.scalefac_compress][0], s2 = slen[x.scalefac_compress][1];
            auto val = [&](int len) {
                std::uint32_t v = std::uint32_t(len ? pick(1 << len) : 0);
                // Positions above 7 are not intensity positions (no intensity
                // coding is applied, where other decoders extrapolate a ratio).
                if (is_right) v = std::min<std::uint32_t>(v, 7);
                return v;
            };
            // Short blocks carry three factors per band for bands 0..11, with slen1 for bands 0..5
            // and slen2 for bands 6..11.
            if (shortb) {
                int b = 0;
                if (x.mixed) {
                    for (; b < 8; ++b) x.data.put(val(s1), s1);
                    // A mixed block writes 8 long-band factors first and then resumes the short
                    // bands at band 3.
                    b = 3;
                }
                for (; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) x.data.put(val(b < 6 ? s1 : s2), b < 6 ? s1 : s2);
            } else {
                static const int groups[5] = {0, 6, 11, 16, 21};
                for (int k = 0; k < 4; ++k) {
                    // In granule 1, a group whose scfsi bit is set writes nothing, because the
                    // decoder reuses granule 0's factors.
                    if (gr == 1 && scfsi[k]) continue;
                    for (int b = groups[k]; b < groups[k + 1]; ++b) x.data.put(val(k < 2 ? s1 : s2), k < 2 ? s1 : s2);
                }
            }
            (void)ch;
            return;
        }
        // The numbers of bands in each of the four partitions, by table row and block kind (long,
        // short, mixed); rows 0..2 serve ordinary channels and rows 3..5 the intensity right
        // channel.
        static const int nr[6][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                        {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
                                        {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
                                        {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
                                        {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
                                        {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
        int sl[4] = {0, 0, 0, 0}, row = 0;
        if (is_right) {
            int v;
            do {
                v = pick(256);
            } while (v == 0 || v == 180 || v == 244);   // all slen 0: see above
            // The low bit of the 9-bit field is drawn separately and dropped by the shift below,
            // so only the upper eight bits choose the partition widths.
            x.scalefac_compress = v * 2 + pick(2);
            int xx = x.scalefac_compress >> 1;
            // For example, xx = 100 gives 100 / 36 = 2, then 28 / 6 = 4 and 28 % 6 = 4, so the
            // widths are {2, 4, 4} with row 3.
            if (xx < 180) { sl[0] = xx / 36; sl[1] = (xx % 36) / 6; sl[2] = (xx % 36) % 6; row = 3; }
            else if (xx < 244) { int t = xx - 180; sl[0] = (t % 64) >> 4; sl[1] = (t % 16) >> 2; sl[2] = t % 4; row = 4; }
            else { int t = xx - 244; sl[0] = t / 3; sl[1] = t % 3; row = 5; }
        } else {
            int sfc = pick(512);
            x.scalefac_compress = sfc;
            // For example, sfc = 123 gives 7 / 5 = 1, 7 % 5 = 2, 11 >> 2 = 2 and 123 % 4 = 3, so
            // the widths are {1, 2, 2, 3} with row 0.
            if (sfc < 400) { sl[0] = (sfc >> 4) / 5; sl[1] = (sfc >> 4) % 5; sl[2] = (sfc % 16) >> 2; sl[3] = sfc % 4; row = 0; }
            else if (sfc < 500) { int t = sfc - 400; sl[0] = (t >> 2) / 5; sl[1] = (t >> 2) % 5; sl[2] = t % 4; row = 1; }
            else { int t = sfc - 500; sl[0] = t / 3; sl[1] = t % 3; row = 2; }
        }
        // Block kind selects the table column: 0 long, 1 short, 2 mixed.
        const int kind = shortb ? (x.mixed ? 2 : 1) : 0;
        if (is_right) {
            // Illegal positions are read two ways: the largest value of the
            // field (ISO/IEC 13818-3, this decoder) or 7 (mpg123).  Keep
            // every field at least 1 bit wide and its value off both.
            for (int p = 0; p < 4; ++p)
                if (nr[row][kind][p] && sl[p] == 0) return write_scalefactors(x, v1, gr, ch, scfsi, is_right);
        }
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < nr[row][kind][p]; ++k) {
                int v = sl[p] ? pick(1 << sl[p]) : 0;
                // A value on either illegal reading, the field's maximum or 7, is replaced by 0.
                if (is_right && (v == (1 << sl[p]) - 1 || v == 7)) v = 0;
                x.data.put(std::uint32_t(v), sl[p]);
            }
    }

    // Tables 4 and 14 are not in the list; table 0 is, and write_spectrum skips it without writing
    // bits.
    int random_table() {
        static const int usable[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                     24, 25, 26, 27, 28, 29, 30, 31};
        return usable[pick(int(sizeof usable / sizeof usable[0]))];
    }

    // Half of the draws return 0, three in eight return 1 or 2 (capped by the table's largest
    // value) and one in eight is uniform up to that value.
    int random_value(int table) {
        const int m = t_.xymax[table];
        int r = pick(8);
        if (r < 4) return 0;
        if (r < 7) return std::min(m, 1 + pick(2));
        int v = pick(m + 1);
        // A drawn 15 in a table with linbits becomes an escape value: with 13 linbits the cap of
        // 300 gives values from 15 to 314, which always fit the field.
        if (v == 15 && t_.linbits[table]) v += pick(std::min(1 << t_.linbits[table], 300));
        return v;
    }

    void put_value_tail(Granule& x, int table, int v) {
        // Order per value: escape bits first, then the sign bit, which is written only for a
        // nonzero value.
        if (v >= 15 && t_.linbits[table]) x.data.put(std::uint32_t(v - 15), t_.linbits[table]);
        if (v) x.data.put(std::uint32_t(pick(2)), 1);
    }

    void write_spectrum(Granule& x, const std::vector<int>& L, const std::vector<int>& S, int attempt) {
        // The pair limit halves with each attempt (160, 80, 40, ...) and is 0 from attempt 8 on,
        // so a retried granule shrinks until only its scale factors remain.
        const int max_pairs = attempt >= 8 ? 0 : 160 >> attempt;
        x.big_values = max_pairs ? pick(max_pairs + 1) : 0;
        // Where region 1 of a mixed block starts at the lower sampling
        // frequencies is read two ways (long band 8, or line 36 as mpg123
        // does); keep the big values below both.
        if (lsf_ && x.window_switching && x.block_type == 2 && x.mixed) x.big_values = std::min(x.big_values, 18);
        // A window-switching granule uses only two regions, so its third table select is forced to
        // 0.
        for (int i = 0; i < 3; ++i) x.table_select[i] = random_table();
        if (x.window_switching) x.table_select[2] = 0;
        int r1, r2;
        if (x.window_switching) {
            // Region 1 starts at 3 * S[3] for pure short blocks and at long band 8 otherwise; with
            // r2 = 576 there is no region 2.
            r1 = (x.block_type == 2 && !x.mixed) ? 3 * S[3] : L[8];
            r2 = 576;
        } else {
            // The counts are clamped to band 22: region0_count 7 and region1_count 7 give r1 =
            // L[8] and r2 = L[16].
            r1 = L[std::min(x.region0_count + 1, 22)];
            r2 = L[std::min(x.region0_count + x.region1_count + 2, 22)];
        }
        int line = 0;
        // line advances by two even for table 0, so positions stay aligned with the regions the
        // decoder computes from big_values.
        for (int p = 0; p < x.big_values; ++p, line += 2) {
            int table = x.table_select[line < r1 ? 0 : line < r2 ? 1 : 2];
            if (!t_.has[table]) continue;   // table 0: no bits
            int a = random_value(table), b = random_value(table);
            const Code& c = t_.pair[table][std::min(a, 15)][std::min(b, 15)];
            x.data.put(c.bits, c.len);
            put_value_tail(x, table, a);
            put_value_tail(x, table, b);
        }
        // Quads are limited to the lines left below 576 and, from attempt 4 on, not written at
        // all.
        const int quads = std::min((576 - line) / 4, attempt > 3 ? 0 : pick(20));
        for (int q = 0; q < quads; ++q) {
            int v = pick(16);
            if (pick(2)) v = 0;
            // The quad is looked up by its packed value, and its sign bits follow in v, w, x, y
            // order for the nonzero values only.
            const Code& c = t_.quad[x.count1table_select][v];
            x.data.put(c.bits, c.len);
            for (int k = 3; k >= 0; --k)
                if ((v >> k) & 1) x.data.put(std::uint32_t(pick(2)), 1);
        }
    }

    // The generator holds only a reference to the tables, so the StdTables object must outlive it.
    const StdTables& t_;
    std::mt19937 rng_;
    bool lsf_ = false;
    bool no_mixed_ = false;
};

// One parameter set: a name, then version index, sampling-rate index, bitrate index, mode and mode
// extension as written into the frame header.
struct SynthCase {
    const char* name;
    int version, sr_index, br_index, mode, mode_ext;
};

// Makes gtest print the case name instead of raw bytes in failure messages.
void PrintTo(const SynthCase& c, std::ostream* os) { *os << c.name; }

class SyntheticOracle : public ::testing::TestWithParam<SynthCase> {};

TEST_P(SyntheticOracle, MatchesMpg123) {
    // The tables are loaded once per process and shared by every parameter case.
    static const StdTables tables(TETHRA_MP3_TABLE_DATA);
    ASSERT_TRUE(tables.ok) << "table data files not found in " << TETHRA_MP3_TABLE_DATA;
    ASSERT_TRUE(have_tool("mpg123"));
    const SynthCase& c = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        // Each case and seed gets its own fixed seed, so a failure reproduces on every run.
        Generator gen(tables, seed * 7919u + unsigned(c.version * 100 + c.mode * 10 + c.mode_ext));
        std::vector<std::uint8_t> d;
        for (int i = 0; i < 40; ++i) {
            auto f = gen.frame(c.version, c.sr_index, c.br_index, c.mode, c.mode_ext);
            d.insert(d.end(), f.begin(), f.end());
        }
        ScratchDir dir;
        write_file(dir.file("s.mp3"), d);
        tethra::mp3::DecoderStats stats;
        Wav got = decode_with_library(dir.file("s.mp3"), 4096, &stats);
        Wav want = decode_with_oracle(dir, dir.file("s.mp3"));
        ASSERT_TRUE(want.ok);
        // No granule may have been muted: each generated granule must decode, not just match in
        // length.
        EXPECT_EQ(stats.granules_muted, 0u);
        ASSERT_EQ(got.samples.size(), want.samples.size());
        Compare cmp = compare(got, want);
        // The check is that compare reports zero in over_one, with the largest difference and SNR
        // printed on failure.
        EXPECT_EQ(cmp.over_one, 0u) << "max difference " << cmp.max_diff << ", SNR " << cmp.snr_db;
    }
}

// All cases use bitrate index 14, the highest in each version's table, for the largest budget;
// mode 1 cases set mode extension 1 for intensity, 2 for MS and 3 for both.
const SynthCase kSynth[] = {
    {"mpeg1_stereo", 0, 0, 14, 0, 0},
    {"mpeg1_mono", 0, 1, 14, 3, 0},
    {"mpeg1_dual", 0, 2, 14, 2, 0},
    {"mpeg1_joint_ms", 0, 0, 14, 1, 2},
    {"mpeg1_joint_intensity", 0, 0, 14, 1, 1},
    {"mpeg1_joint_ms_intensity", 0, 1, 14, 1, 3},
    {"mpeg2_stereo", 1, 0, 14, 0, 0},
    {"mpeg2_mono", 1, 1, 14, 3, 0},
    {"mpeg2_joint_ms", 1, 2, 14, 1, 2},
    {"mpeg25_stereo", 2, 0, 14, 0, 0},
    {"mpeg25_joint_ms", 2, 1, 14, 1, 2},
    {"mpeg25_8k_mono", 2, 2, 14, 3, 0},
    {"mpeg2_joint_intensity", 1, 0, 14, 1, 1},
    {"mpeg2_joint_ms_intensity", 1, 1, 14, 1, 3},
    {"mpeg25_joint_ms_intensity", 2, 1, 14, 1, 3},
};

// The lambda turns each case's name into the test name suffix, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generated, SyntheticOracle, ::testing::ValuesIn(kSynth),
                         [](const ::testing::TestParamInfo<SynthCase>& i) { return std::string(i.param.name); });

}  // namespace
