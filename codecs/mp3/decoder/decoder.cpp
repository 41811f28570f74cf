// Streaming front of the decoder: input buffer, frame search and locking
// (free format included), CRC check, the main-data reservoir and the mapping
// of each frame onto the fixed output format.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "layer3.h"
#include "tethra/mp3_decoder.h"
#include "tethra/vector_clones.h"

namespace tethra::mp3 {

using detail::FrameHeader;
using detail::Layer3Decoder;
using detail::SideInfo;

namespace {

// Longest frame accepted: 320 kbit/s at 32 kHz with padding is 1441 bytes;
// free-format frames may be longer (up to 640 kbit/s at 32 kHz).
constexpr int kMaxFrame = 2882;
// Main data may start up to 511 bytes before the frame's own main data.
constexpr std::size_t kReservoir = 511;
// Zero margin after the main data so the bit reader never leaves the buffer.
constexpr std::size_t kMargin = 64;

enum class Sync { Start, Lost, Locked };

}  // namespace

namespace {
// x scaled to 16 bits, rounded half away from zero and clipped; NaN gives 0.
// Written with selects instead of branches so that a loop over a block
// compiles to vector code; the rounding adds the same 0.5 as ever.
TETHRA_INLINE_INTO_CLONES std::int16_t pcm16(double x) {
    const double s = x * 32768.0;
    const double up = s + 0.5, down = s - 0.5;
    double r = x > 0 ? up : down;
    r = r > 32767.0 ? 32767.0 : r;
    r = r < -32768.0 ? -32768.0 : r;
    r = s == s ? r : 0.0;
    return static_cast<std::int16_t>(static_cast<int>(r));
}

// out[i] = pcm16(x[i]) for n values.
TETHRA_VECTOR_CLONES void pcm16_block(const double* x, int n, std::int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = pcm16(x[i]);
}

// out[2 i] = pcm16(a[i]), out[2 i + 1] = pcm16(b[i]) for 576 values.
TETHRA_VECTOR_CLONES void pcm16_interleaved(const double* a, const double* b, std::int16_t* out) {
    std::int16_t l[576], r[576];
    for (int i = 0; i < 576; ++i) l[i] = pcm16(a[i]);
    for (int i = 0; i < 576; ++i) r[i] = pcm16(b[i]);
    for (int i = 0; i < 576; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
}

// out[i] = pcm16(0.5 (a[i] + b[i])) for n values: the two channels mixed.
TETHRA_VECTOR_CLONES void pcm16_mix_block(const double* a, const double* b, int n, std::int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = pcm16(0.5 * (a[i] + b[i]));
}
}  // namespace

std::int16_t to_pcm16(double x) { return pcm16(x); }

struct Mp3Decoder::Impl {
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kInputCapacity);
    std::size_t rd = 0, wr = 0;
    bool finished = false;
    std::uint64_t skip_pending = 0;   // bytes of a tag still to be skipped

    Sync sync = Sync::Start;
    int free_size = 0;
    bool have_format = false;
    bool first_frame_checked = false;
    FrameHeader fmt;                  // the format-fixing frame
    int out_channels = 0, out_rate = 0, out_layer = 0, out_version = 0;
    int last_bitrate = 0;
    int prev_channels = 0;
    bool unsupported = false;

    // Reservoir: main data of the frames since the last loss of lock.
    std::vector<std::uint8_t> res = std::vector<std::uint8_t>(kReservoir + kMaxFrame + kMargin);
    std::size_t res_len = 0;

    Layer3Decoder l3;
    double pcm[2][576];
    std::vector<std::int16_t> out = std::vector<std::int16_t>(2 * 1152);
    DecoderStats stats;

    std::size_t avail() const { return wr - rd; }

    void lose_sync() {
        if (sync == Sync::Locked) ++stats.sync_losses;
        sync = Sync::Lost;
        res_len = 0;       // the reservoir refers to bytes that are gone
        free_size = 0;
    }

    void consume(std::size_t n) {
        rd += n;
        stats.bytes_consumed += n;
    }

    // Header at p is acceptable: valid, and of the stream's format once fixed.
    bool header_ok(const std::uint8_t* p, FrameHeader& h) const {
        if (detail::ParseHeader(p, h) != 0) return false;
        if (have_format && (h.version != fmt.version || h.layer != fmt.layer || h.sample_rate != fmt.sample_rate))
            return false;
        return true;
    }

    static bool same_stream(const FrameHeader& a, const std::uint8_t* p) {
        return p[0] == 0xFF && (p[1] & 0xFE) == (a.bytes[1] & 0xFE) && (p[2] & 0xFC) == (a.bytes[2] & 0xFC);
    }

    // ID3v2 tag at the read position: its full length, else 0.
    std::size_t id3_length(const std::uint8_t* p) const {
        if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
        for (int i = 6; i < 10; ++i)
            if (p[i] & 0x80) return 0;
        std::size_t n = (std::size_t(p[6]) << 21) | (std::size_t(p[7]) << 14) | (std::size_t(p[8]) << 7) | p[9];
        return 10 + n + ((p[5] & 0x10) ? 10 : 0);
    }

    // Outcome of the frame search.
    enum class Search { Frame, NeedInput, EndOfStream, UnsupportedLayer };
    // Finds the next Layer III frame at the read position: skips tags and
    // bytes that are not a frame, learns the free-format length, confirms a
    // frame after a loss of sync by the header that follows it, and refuses
    // Layer I and II streams.  On Frame the whole frame (h, size bytes) is in
    // the buffer at the read position.
    Search FindFrame(FrameHeader& h, int& size);
    DecodeStatus pull(PcmBlock& block);
    bool decode_frame(const FrameHeader& h, const std::uint8_t* f, int size, PcmBlock& block);
};

Mp3Decoder::Mp3Decoder() : impl_(new Impl) {}
Mp3Decoder::~Mp3Decoder() = default;

std::size_t Mp3Decoder::space() const { return kInputCapacity - impl_->avail(); }

std::size_t Mp3Decoder::push(const std::uint8_t* data, std::size_t size) {
    Impl& m = *impl_;
    if (m.finished || !data) return 0;
    if (m.rd > 0) {
        std::memmove(m.in.data(), m.in.data() + m.rd, m.avail());
        m.wr -= m.rd;
        m.rd = 0;
    }
    std::size_t n = std::min(size, kInputCapacity - m.wr);
    std::memcpy(m.in.data() + m.wr, data, n);
    m.wr += n;
    return n;
}

void Mp3Decoder::finish() { impl_->finished = true; }

void Mp3Decoder::reset() { impl_.reset(new Impl); }

int Mp3Decoder::sample_rate() const { return impl_->out_rate; }
int Mp3Decoder::channels() const { return impl_->out_channels; }
int Mp3Decoder::layer() const { return impl_->out_layer; }
int Mp3Decoder::version() const { return impl_->out_version; }
int Mp3Decoder::bitrate_kbps() const { return impl_->last_bitrate; }
std::uint32_t Mp3Decoder::header_word() const {
    const Impl& m = *impl_;
    if (!m.have_format) return 0;
    return (std::uint32_t(m.fmt.bytes[0]) << 24) | (std::uint32_t(m.fmt.bytes[1]) << 16) |
           (std::uint32_t(m.fmt.bytes[2]) << 8) | m.fmt.bytes[3];
}
const DecoderStats& Mp3Decoder::stats() const { return impl_->stats; }

DecodeStatus Mp3Decoder::pull(PcmBlock& block) { return impl_->pull(block); }

Mp3Decoder::Impl::Search Mp3Decoder::Impl::FindFrame(FrameHeader& h, int& size) {
    if (unsupported) return Search::UnsupportedLayer;
    for (;;) {
        if (skip_pending) {
            std::size_t n = std::size_t(std::min<std::uint64_t>(skip_pending, avail()));
            consume(n);
            skip_pending -= n;
            if (skip_pending) return finished ? Search::EndOfStream : Search::NeedInput;
        }
        const std::size_t a = avail();
        const bool full = a == kInputCapacity;
        auto more = [&]() { return finished ? Search::EndOfStream : Search::NeedInput; };
        if (a < 4) return more();
        const std::uint8_t* p = in.data() + rd;

        // A tag in front of the stream, or between two streams: skip it whole.
        if (sync != Sync::Locked && p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
            if (a < 10 && !finished) return Search::NeedInput;
            if (a >= 10) {
                if (std::size_t n = id3_length(p)) {
                    skip_pending = n;
                    continue;
                }
            }
        }

        if (!header_ok(p, h)) {
            lose_sync();
            consume(1);
            continue;
        }
        size = detail::frame_size(h, free_size);
        if (h.bitrate_index == 0 && size == 0) {
            if (h.layer != 3) {   // free-format Layer I/II: reported as such below
                size = 4;
            } else {
                // Learn the free-format frame length from the next header of the same stream.
                const int min_dist = 4 + (h.protected_ ? 2 : 0) + h.side_info_size;
                // A candidate counts when the header after it also stands
                // where the learned length puts it, so that a chance sync
                // pattern inside the main data is not taken for a header.
                int found = 0;
                bool short_of_data = false;
                for (std::size_t d = std::size_t(min_dist); d + 4 <= a && d <= std::size_t(kMaxFrame); ++d) {
                    FrameHeader n, n2;
                    if (!same_stream(h, p + d) || detail::ParseHeader(p + d, n) != 0) continue;
                    const std::size_t d2 = d + (d - std::size_t(h.padding)) + std::size_t(n.padding);
                    if (d2 + 4 > a) {
                        if (!finished) {
                            short_of_data = true;
                            break;
                        }
                        found = int(d);   // the end of the input: one confirmation is all there is
                        break;
                    }
                    if (same_stream(h, p + d2) && detail::ParseHeader(p + d2, n2) == 0) {
                        found = int(d);
                        break;
                    }
                }
                if (!found) {
                    if (!finished && !full && (short_of_data || a < 2 * std::size_t(kMaxFrame) + 8))
                        return Search::NeedInput;
                    lose_sync();
                    consume(1);
                    continue;
                }
                free_size = found - h.padding;
                size = found;
            }
        }
        if (size < 4 + h.side_info_size + (h.protected_ ? 2 : 0) && h.layer == 3) {
            lose_sync();
            consume(1);
            continue;
        }
        if (a < std::size_t(size)) {
            if (!finished) return Search::NeedInput;
            consume(a);   // a frame cut off by the end of the input is not decoded
            return Search::EndOfStream;
        }
        if (sync == Sync::Lost) {
            // After a loss the frame must be confirmed by the next header,
            // which has to stand exactly where this frame ends.
            if (a < std::size_t(size) + 4) {
                if (!finished) return Search::NeedInput;
                consume(a);
                ++stats.frames_skipped;
                return Search::EndOfStream;
            }
            FrameHeader n;
            if (!same_stream(h, p + size) || !header_ok(p + size, n)) {
                consume(1);
                continue;
            }
        }
        sync = Sync::Locked;

        if (h.layer != 3) {
            if (!have_format) {
                out_layer = h.layer;
                out_version = h.version == detail::kMpeg1 ? 10 : h.version == detail::kMpeg2 ? 20 : 25;
                unsupported = true;
                return Search::UnsupportedLayer;
            }
            lose_sync();
            consume(1);
            continue;
        }
        return Search::Frame;
    }
}

DecodeStatus Mp3Decoder::Impl::pull(PcmBlock& block) {
    block = PcmBlock{};
    for (;;) {
        FrameHeader h;
        int size = 0;
        switch (FindFrame(h, size)) {
        case Search::Frame: break;
        case Search::NeedInput: return DecodeStatus::NeedInput;
        case Search::EndOfStream: return DecodeStatus::EndOfStream;
        case Search::UnsupportedLayer: return DecodeStatus::UnsupportedLayer;
        }
        const std::uint8_t* p = in.data() + rd;

        // The first frame of a stream may be an encoder's information frame:
        // it carries no audio.  Its "Xing" or "Info" mark stands right after
        // the side information counted from the end of the four header bytes,
        // also in a protected stream, where the encoder does not leave room
        // for the check word.
        if (!first_frame_checked) {
            first_frame_checked = true;
            const int mark = 4 + h.side_info_size;
            if (size >= mark + 4 &&
                (std::memcmp(p + mark, "Xing", 4) == 0 || std::memcmp(p + mark, "Info", 4) == 0)) {
                consume(std::size_t(size));
                ++stats.frames_skipped;
                continue;
            }
        }

        if (!have_format) {
            have_format = true;
            fmt = h;
            out_channels = h.channels;
            out_rate = h.sample_rate;
            out_layer = 3;
            out_version = h.version == detail::kMpeg1 ? 10 : h.version == detail::kMpeg2 ? 20 : 25;
            prev_channels = h.channels;
        }
        decode_frame(h, p, size, block);
        consume(std::size_t(size));
        return DecodeStatus::Ok;
    }
}

bool Mp3Decoder::Impl::decode_frame(const FrameHeader& h, const std::uint8_t* f, int size, PcmBlock& block) {
    last_bitrate = h.bitrate_kbps;
    const int side_at = 4 + (h.protected_ ? 2 : 0);
    const int md_at = side_at + h.side_info_size;
    bool ok = true;
    if (h.protected_) {
        std::uint16_t crc = detail::crc16_update(0xFFFF, f + 2, 2);
        crc = detail::crc16_update(crc, f + side_at, std::size_t(h.side_info_size));
        std::uint16_t want = std::uint16_t((f[4] << 8) | f[5]);
        if (crc != want) {
            ok = false;
            ++stats.crc_errors;
        }
    }
    SideInfo si;
    detail::read_side_info(h, f + side_at, si);

    // Main data: the reservoir followed by this frame's own main data.
    const std::size_t own = std::size_t(size - md_at);
    std::size_t begin = 0;
    if (std::size_t(si.main_data_begin) > res_len) {
        ok = false;   // the bytes it refers to are not here (start or after a loss)
    } else {
        begin = res_len - std::size_t(si.main_data_begin);
    }
    std::memcpy(res.data() + res_len, f + md_at, own);
    const std::size_t total = res_len + own;
    std::memset(res.data() + total, 0, kMargin);

    // A new channel starts from zero; a change of stereo mode keeps the histories.
    if (h.channels == 2 && prev_channels == 1) l3.reset_channel(1);
    prev_channels = h.channels;

    const int nch = h.channels;
    std::int16_t* o = out.data();
    std::size_t frames = 0;
    int muted = 0;
    std::size_t bit = begin * 8;
    for (int gr = 0; gr < h.granules; ++gr) {
        bool g_ok = ok && l3.DecodeGranule(h, si, gr, res.data(), bit, total * 8, pcm);
        for (int ch = 0; ch < nch; ++ch) {
            const detail::GranuleInfo& g = si.gr[gr][ch];
            bit += std::size_t(g.part2_3_length);
            if (g_ok && g.window_switching && g.block_type == 2) {
                ++stats.short_granules;
                if (g.mixed_block) ++stats.mixed_granules;
            }
        }
        if (g_ok && h.mode == 1 && (h.mode_ext & 1)) ++stats.intensity_granules;
        if (!g_ok) {
            ++muted;
            std::memset(pcm, 0, sizeof(pcm));
        }
        if (out_channels == 1) {
            if (nch == 1)
                pcm16_block(pcm[0], 576, o);
            else
                pcm16_mix_block(pcm[0], pcm[1], 576, o);
            o += 576;
        } else {
            pcm16_interleaved(pcm[0], pcm[nch == 2 ? 1 : 0], o);
            o += 2 * 576;
        }
        frames += 576;
    }

    // Keep the last bytes as the reservoir of the next frame.
    if (total > kReservoir) {
        std::memmove(res.data(), res.data() + (total - kReservoir), kReservoir);
        res_len = kReservoir;
    } else {
        res_len = total;
    }

    ++stats.frames_decoded;
    stats.granules_muted += std::uint64_t(muted);
    block.samples = out.data();
    block.frames = frames;
    block.channels = out_channels;
    block.sample_rate = out_rate;
    block.muted_granules = muted;
    return muted == 0;
}

}  // namespace tethra::mp3
