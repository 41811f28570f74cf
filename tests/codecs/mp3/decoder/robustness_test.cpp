// Streaming behaviour and damaged input: bounded memory, chunking, resync,
// format changes, and inputs that must end with a status, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "layer3.h"
#include "mp3_test_util.h"
#include "tethra/mp3_decoder.h"

using namespace mp3test;
using tethra::mp3::DecodeStatus;
using tethra::mp3::DecoderStats;
using tethra::mp3::Mp3Decoder;
using tethra::mp3::PcmBlock;

namespace {

// Everything one decode leaves behind: the PCM and its format, the decoder's counters, the last
// status other than NeedInput, and the layer the decoder reports.
struct Decoded {
    Wav wav;
    DecoderStats stats;
    DecodeStatus last = DecodeStatus::Ok;
    int layer = 0;
};

// Same pull-driven loop as decode_with_library, but stricter in two ways. If a push takes nothing
// after NeedInput, the test fails and the loop breaks instead of spinning. Each block's channels
// and rate must also match what the decoder reports. With `chunk` 1 every byte arrives in its own
// push; with the whole size the stream is offered in one push, and the decoder takes as much as
// fits.
Decoded decode_bytes(const std::vector<std::uint8_t>& data, std::size_t chunk = 4096) {
    Decoded d;
    Mp3Decoder dec;
    std::size_t at = 0;
    for (;;) {
        PcmBlock blk;
        DecodeStatus st = dec.pull(blk);
        if (st == DecodeStatus::NeedInput) {
            if (at == data.size()) {
                dec.finish();
                continue;
            }
            std::size_t n = dec.push(data.data() + at, std::min(chunk, data.size() - at));
            EXPECT_GT(n, 0u) << "decoder asked for input but took none";
            if (n == 0) break;
            at += n;
            continue;
        }
        // last ends as the status that stopped decoding, such as EndOfStream after finish() or
        // UnsupportedLayer.
        d.last = st;
        if (st != DecodeStatus::Ok) break;
        EXPECT_EQ(blk.channels, dec.channels());
        EXPECT_EQ(blk.sample_rate, dec.sample_rate());
        d.wav.samples.insert(d.wav.samples.end(), blk.samples, blk.samples + blk.frames * std::size_t(blk.channels));
    }
    d.wav.channels = dec.channels();
    d.wav.rate = dec.sample_rate();
    d.stats = dec.stats();
    d.layer = dec.layer();
    return d;
}

// Offsets and lengths of the frames of a clean CBR/VBR stream.
std::vector<std::pair<std::size_t, std::size_t>> frames_of(const std::vector<std::uint8_t>& d) {
    // Walks headers back to back from offset 0 with the library's own parser. It stops at the
    // first position whose header does not parse, at a size of zero or less, or at a frame running
    // past the end. A clean stream yields each frame's offset and length; data with anything in
    // front of the first header yields an empty list.
    std::vector<std::pair<std::size_t, std::size_t>> f;
    std::size_t i = 0;
    while (i + 4 <= d.size()) {
        tethra::mp3::detail::FrameHeader h;
        if (tethra::mp3::detail::ParseHeader(&d[i], h) != 0) break;
        int n = tethra::mp3::detail::frame_size(h, 0);
        if (n <= 0 || i + std::size_t(n) > d.size()) break;
        f.emplace_back(i, std::size_t(n));
        i += std::size_t(n);
    }
    return f;
}

// Overwrites n bits starting at bit offset `bit`, most significant first, and leaves the other
// bits of each byte intact. For example, set_bits(p, 50, 8, 255) sets the low six bits of p[6] and
// the top two of p[7].
void set_bits(std::uint8_t* p, int bit, int n, unsigned value) {
    for (int k = 0; k < n; ++k) {
        int b = bit + k;
        unsigned v = (value >> (n - 1 - k)) & 1u;
        p[b / 8] = std::uint8_t((p[b / 8] & ~(0x80 >> (b % 8))) | (v << (7 - b % 8)));
    }
}

// The fixtures are encoded once per suite into one ScratchDir held through a static pointer,
// because building them takes many external tool runs. SetUpTestSuite only records the outcome in
// ok_; each test's SetUp turns a missing tool or a failed build into a fatal assertion.
class Robustness : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returns early with dir_ null and ok_ false when a tool is missing. SetUp then fails on
        // have_tool before any test calls file(), which dereferences dir_.
        if (!have_tool("lame") || !have_tool("sox") || !have_tool("espeak-ng")) return;
        dir_ = new ScratchDir;
        std::string st = make_source(*dir_, "st", 44100, 2, true);
        std::string mo = make_source(*dir_, "mo", 44100, 1, false);
        std::string lo = make_source(*dir_, "lo", 22050, 2, false);
        auto enc = [](const std::string& src, const std::string& opts, const std::string& out) {
            return run("lame --quiet -t " + opts + " '" + src + "' '" + dir_->file(out) + "'") == 0;
        };
        // The && chain stops at the first failed encode, so ok_ is true only when all eight files
        // exist. Both --nores files come from the same source, which is what lets their frames be
        // interleaved later.
        ok_ = enc(st, "-b 128", "joint.mp3") && enc(st, "-m s -b 128", "stereo.mp3") &&
              enc(mo, "-m m -b 64", "mono.mp3") && enc(lo, "-b 48", "low.mp3") && enc(st, "-b 128 -p", "crc.mp3") &&
              enc(mo, "-m m -b 64 --freeformat", "free.mp3") &&
              enc(st, "-b 128 --nores", "joint_nores.mp3") && enc(st, "-m s -b 128 --nores", "stereo_nores.mp3");
    }
    static void TearDownTestSuite() {
        // Deletes the folder and every fixture after the last test. Resetting dir_ leaves no
        // dangling pointer for a later setup of the suite.
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        for (const char* tool : {"lame", "mpg123", "sox", "espeak-ng"}) ASSERT_TRUE(have_tool(tool)) << tool;
        ASSERT_TRUE(ok_) << "the fixtures could not be made";
    }
    static std::vector<std::uint8_t> file(const char* name) { return read_file(dir_->file(name)); }
    static ScratchDir* dir_;
    static bool ok_;
};
ScratchDir* Robustness::dir_ = nullptr;
bool Robustness::ok_ = false;

TEST_F(Robustness, ChunkSizeDoesNotChangeTheOutput) {
    // Output must be identical whether the decoder gets one byte at a time, odd chunk sizes, or
    // everything at once. free.mp3 is included because a free-format frame's length is not given
    // by its header's bitrate field.
    for (const char* name : {"joint.mp3", "free.mp3"}) {
        std::vector<std::uint8_t> d = file(name);
        Decoded whole = decode_bytes(d, d.size());
        ASSERT_GT(whole.wav.samples.size(), 0u);
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(333), std::size_t(100000)}) {
            Decoded part = decode_bytes(d, chunk);
            EXPECT_EQ(part.wav.samples, whole.wav.samples) << name << " chunk " << chunk;
        }
    }
}

TEST_F(Robustness, InputBufferIsBounded) {
    // Without pulling, the decoder takes no more than its fixed capacity,
    // however long the stream is.
    std::vector<std::uint8_t> d = file("joint.mp3");
    Mp3Decoder dec;
    std::size_t taken = 0;
    // The total taken must equal kInputCapacity exactly, so the file must exceed the capacity and
    // the later pushes into the full buffer must take nothing.
    for (int i = 0; i < 10; ++i) taken += dec.push(d.data(), d.size());
    EXPECT_EQ(taken, Mp3Decoder::kInputCapacity);
    EXPECT_EQ(dec.space(), 0u);
    // Pulling frees room again.
    PcmBlock blk;
    // One pull decodes a frame and must release the bytes that frame consumed.
    ASSERT_EQ(dec.pull(blk), DecodeStatus::Ok);
    EXPECT_GT(dec.space(), 0u);
}

TEST_F(Robustness, GarbageInFrontIsSkippedAndTheFirstConfirmedFrameDecoded) {
    std::vector<std::uint8_t> clean = file("joint.mp3");
    std::vector<std::uint8_t> d(1000);
    // The fixed seed makes the junk identical on every run, so a failure reproduces. Skipping the
    // junk must not change a single output sample.
    std::mt19937 rng(7);
    for (auto& b : d) b = std::uint8_t(rng() % 0xF0);   // no 0xFF: no false sync
    d.insert(d.end(), clean.begin(), clean.end());
    Decoded a = decode_bytes(clean), b = decode_bytes(d);
    EXPECT_EQ(b.wav.samples, a.wav.samples);
}

TEST_F(Robustness, LargeTagInFrontIsSkippedWhole) {
    // An ID3v2 tag larger than the input buffer, full of frame-header look-alikes.
    std::vector<std::uint8_t> clean = file("joint.mp3");
    const std::size_t body = 40000;
    // ID3v2 header: the tag, version 4.0, flags 0, then the body size in four 7-bit bytes, most
    // significant first. 40000 = 2·128² + 56·128 + 64, which gives the bytes 0, 2, 56, 64.
    std::vector<std::uint8_t> d = {'I', 'D', '3', 4, 0, 0,
                                   std::uint8_t((body >> 21) & 0x7F), std::uint8_t((body >> 14) & 0x7F),
                                   std::uint8_t((body >> 7) & 0x7F), std::uint8_t(body & 0x7F)};
    // The body repeats FF FB 90, the start of a valid header, so scanning inside the tag would
    // find sync candidates. Zero sync losses shows the tag was skipped by its size. With chunk
    // 777, the 40010-byte tag ends in the middle of a push.
    for (std::size_t i = 0; i < body; ++i) d.push_back(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0xFB : 0x90);
    d.insert(d.end(), clean.begin(), clean.end());
    Decoded a = decode_bytes(clean), b = decode_bytes(d, 777);
    EXPECT_EQ(b.wav.samples, a.wav.samples);
    EXPECT_EQ(b.stats.sync_losses, 0u);
}

TEST_F(Robustness, GarbageInsideTheStreamRestartsTheReservoir) {
    std::vector<std::uint8_t> clean = file("joint.mp3");
    auto fr = frames_of(clean);
    ASSERT_GT(fr.size(), 40u);
    // 517 bytes of 0x55 are inserted just before frame 20. The first 20 frames must come out
    // identical, and the junk must not be counted as a frame. After it, the granules that reach
    // back into the reservoir are muted, between one and four of them.
    std::vector<std::uint8_t> d(clean.begin(), clean.begin() + std::ptrdiff_t(fr[20].first));
    std::vector<std::uint8_t> junk(517, 0x55);
    d.insert(d.end(), junk.begin(), junk.end());
    d.insert(d.end(), clean.begin() + std::ptrdiff_t(fr[20].first), clean.end());
    Decoded a = decode_bytes(clean), b = decode_bytes(d);
    EXPECT_EQ(b.stats.sync_losses, 1u);
    EXPECT_EQ(b.stats.frames_decoded, a.stats.frames_decoded);
    // The frame after the loss cannot reach its reservoir: it is muted, not misdecoded.
    EXPECT_GE(b.stats.granules_muted, 1u);
    EXPECT_LE(b.stats.granules_muted, 4u);
    ASSERT_EQ(b.wav.samples.size(), a.wav.samples.size());
    // 1152 samples per MPEG-1 Layer III frame, times two interleaved channels.
    const std::size_t per_frame = 1152 * 2;
    for (std::size_t i = 0; i < 20 * per_frame; ++i) ASSERT_EQ(b.wav.samples[i], a.wav.samples[i]) << i;
}

TEST_F(Robustness, StereoModeChangeKeepsTheFilterHistories) {
    // A joint-stereo stream followed by a plain stereo one: the second part is
    // decoded as the oracle decodes it, continuing the filter histories.
    std::vector<std::uint8_t> d = file("joint.mp3");
    std::vector<std::uint8_t> s = file("stereo.mp3");
    d.insert(d.end(), s.begin(), s.end());
    // mpg123 reads from a file, so the concatenation is written into the suite's folder before the
    // oracle runs.
    write_file(dir_->file("cat.mp3"), d);
    Wav want = decode_with_oracle(*dir_, dir_->file("cat.mp3"));
    Decoded got = decode_bytes(d);
    ASSERT_EQ(got.wav.samples.size(), want.samples.size());
    EXPECT_EQ(compare(got.wav, want).over_one, 0u);

    // The same speech coded both ways without the bit reservoir, so that any
    // frame of one coding can follow any frame of the other: the stream
    // switches mode every seven frames, in the middle of the speech, where
    // restarting the histories would be heard (and seen against the oracle).
    const std::vector<std::uint8_t> joint = file("joint_nores.mp3"), stereo = file("stereo_nores.mp3");
    const auto fj = frames_of(joint), fs = frames_of(stereo);
    ASSERT_EQ(fj.size(), fs.size());
    ASSERT_GT(fj.size(), 60u);
    std::vector<std::uint8_t> mixed;
    int changes = 0;
    for (std::size_t k = 0; k < fj.size(); ++k) {
        // Frames 0–6 come from the joint file, 7–13 from the stereo file, and so on. Frame k of
        // either file covers the same audio, because both files encode one source and have equal
        // frame counts.
        const bool use_joint = (k / 7) % 2 == 0;
        const auto& src = use_joint ? joint : stereo;
        const auto& fr = use_joint ? fj[k] : fs[k];
        // One change at each multiple of 7 after 0. More than eight changes needs k to reach 63,
        // so at least 64 frames.
        if (k > 0 && k % 7 == 0) ++changes;
        mixed.insert(mixed.end(), src.begin() + std::ptrdiff_t(fr.first),
                     src.begin() + std::ptrdiff_t(fr.first + fr.second));
    }
    ASSERT_GT(changes, 8);
    write_file(dir_->file("mixed.mp3"), mixed);
    Wav mixed_want = decode_with_oracle(*dir_, dir_->file("mixed.mp3"));
    Decoded mixed_got = decode_bytes(mixed);
    EXPECT_EQ(mixed_got.stats.granules_muted, 0u);
    ASSERT_EQ(mixed_got.wav.samples.size(), mixed_want.samples.size());
    const Compare c = compare(mixed_got.wav, mixed_want);
    EXPECT_EQ(c.over_one, 0u) << "max difference " << c.max_diff;
}

TEST_F(Robustness, FirstFrameFixesTheOutputFormat) {
    std::vector<std::uint8_t> mono = file("mono.mp3"), st = file("joint.mp3"), low = file("low.mp3");
    // Each part is first decoded alone, so the expected lengths below are sums of those lengths.
    Decoded m = decode_bytes(mono), s = decode_bytes(st);
    {   // mono then stereo: stays mono, the stereo part is averaged
        std::vector<std::uint8_t> d = mono;
        d.insert(d.end(), st.begin(), st.end());
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.wav.channels, 1);
        // Stereo averaged to mono halves the sample count: N interleaved stereo samples become
        // N/2.
        EXPECT_EQ(r.wav.samples.size(), m.wav.samples.size() + s.wav.samples.size() / 2);
    }
    {   // stereo then mono: stays stereo, the mono part is copied to both channels
        std::vector<std::uint8_t> d = st;
        d.insert(d.end(), mono.begin(), mono.end());
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.wav.channels, 2);
        // Mono copied to both channels doubles its sample count, and from the mono part on each
        // left/right pair must be equal.
        ASSERT_EQ(r.wav.samples.size(), s.wav.samples.size() + 2 * m.wav.samples.size());
        for (std::size_t i = s.wav.samples.size(); i < r.wav.samples.size(); i += 2)
            ASSERT_EQ(r.wav.samples[i], r.wav.samples[i + 1]);
    }
    {   // 44.1 kHz then 22.05 kHz: the foreign frames are skipped
        std::vector<std::uint8_t> d = st;
        d.insert(d.end(), low.begin(), low.end());
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.wav.rate, 44100);
        // Only the 44.1 kHz part's samples are expected; the 22.05 kHz frames add none.
        EXPECT_EQ(r.wav.samples.size(), s.wav.samples.size());
    }
}

// Every damaged input must end with EndOfStream after finish(), never another status or a hang.
// Its output is capped at 64 samples per byte of the clean file, which bounds blocks produced from
// nothing.
TEST_F(Robustness, DamagedInputsEndWithAStatus) {
    std::vector<std::uint8_t> clean = file("joint.mp3");
    auto fr = frames_of(clean);
    ASSERT_GT(fr.size(), 30u);
    std::mt19937 rng(1234);
    struct Damage {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Damage> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"three bytes", {0xFF, 0xFB, 0x90}});
    {
        std::vector<std::uint8_t> g(200000);
        for (auto& b : g) b = std::uint8_t(rng());
        cases.push_back({"random garbage", g});
        std::vector<std::uint8_t> ff(50000, 0xFF);
        cases.push_back({"all 0xFF", ff});
    }
    cases.push_back({"truncated mid-frame",
                     std::vector<std::uint8_t>(clean.begin(), clean.begin() + std::ptrdiff_t(fr[10].first + 100))});
    {
        std::vector<std::uint8_t> d = clean;
        // XOR with 0xF0 flips all four bitrate-index bits of the third header byte. Every seventh
        // frame from frame 5 on therefore claims a wrong or invalid length.
        for (std::size_t k = 5; k < fr.size(); k += 7) d[fr[k].first + 2] ^= 0xF0;   // corrupt headers
        cases.push_back({"corrupt headers", d});
    }
    for (int round = 0; round < 6; ++round) {
        std::vector<std::uint8_t> d = clean;
        for (auto& f : fr) {   // flip bits in every frame's side information
            for (int k = 0; k < 3; ++k) {
                // Bit offsets 32 to 287 cover the 32 bytes after the 4-byte header, which is the
                // whole side information of an MPEG-1 stereo frame without CRC. Each of the six
                // rounds flips different bits.
                std::size_t bit = 32 + rng() % (32 * 8);
                d[f.first + bit / 8] ^= std::uint8_t(0x80 >> (bit % 8));
            }
        }
        cases.push_back({"flipped side information", d});
    }
    {
        std::vector<std::uint8_t> d = clean;
        for (auto& f : fr) {   // flip bits anywhere in the main data
            for (int k = 0; k < 20; ++k) {
                // Bytes from offset 36 to the frame's end: past the header and the 32 bytes of
                // side information.
                std::size_t at = f.first + 36 + rng() % (f.second - 36);
                d[at] ^= std::uint8_t(1u << (rng() % 8));
            }
        }
        cases.push_back({"flipped main data", d});
    }
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded r = decode_bytes(c.bytes, 1000);
        EXPECT_EQ(r.last, DecodeStatus::EndOfStream);
        EXPECT_LE(r.wav.samples.size(), clean.size() * 64);
    }
}

TEST_F(Robustness, HugeGainAndOversizedSideInformationAreBounded) {
    std::vector<std::uint8_t> clean = file("mono.mp3");   // MPEG-1 mono, no CRC
    auto fr = frames_of(clean);
    ASSERT_GT(fr.size(), 10u);
    // MPEG-1 mono side information: 18 bits, then per granule part2_3_length (12),
    // big_values (9), global_gain (8), ...  59 bits per granule.
    const int hdr = 32;
    {
        std::vector<std::uint8_t> d = clean;
        // Offset 32 + 18 + 59·gr + 21 is global_gain of granule gr; for granule 1 that is bit 130.
        for (auto& f : fr)
            for (int gr = 0; gr < 2; ++gr) set_bits(&d[f.first], hdr + 18 + 59 * gr + 21, 8, 255);
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.last, DecodeStatus::EndOfStream);
        int peak = 0;
        for (auto v : r.wav.samples) peak = std::max(peak, std::abs(int(v)));
        // Gain 255 pushes samples far past 16 bits, and they must saturate at full scale rather
        // than wrap to small or negative values.
        EXPECT_GE(peak, 32767);   // clipped, not wrapped
    }
    {
        std::vector<std::uint8_t> d = clean;
        // 511 pairs are 1022 lines, more than the 576 of a granule, so granule 0 cannot be
        // decoded.
        for (auto& f : fr) set_bits(&d[f.first], hdr + 18 + 12, 9, 511);   // big_values 511 in granule 0
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.last, DecodeStatus::EndOfStream);
        EXPECT_GE(r.stats.granules_muted, fr.size() - 1);
    }
    {
        std::vector<std::uint8_t> d = clean;
        // part2_3_length 4095 is written in granule 0 only, yet at least one muted granule per
        // frame is expected.
        for (auto& f : fr) set_bits(&d[f.first], hdr + 18, 12, 4095);   // part2_3_length past the data
        Decoded r = decode_bytes(d);
        EXPECT_EQ(r.last, DecodeStatus::EndOfStream);
        EXPECT_GE(r.stats.granules_muted, fr.size());
    }
}

TEST_F(Robustness, CrcMismatchMutesTheFrame) {
    std::vector<std::uint8_t> clean = file("crc.mp3");
    auto fr = frames_of(clean);
    ASSERT_GT(fr.size(), 20u);
    Decoded a = decode_bytes(clean);
    EXPECT_EQ(a.stats.crc_errors, 0u);
    std::vector<std::uint8_t> d = clean;
    // Offset 4 is the first byte of the 16-bit check word that follows the header when protection
    // is on. One flipped bit must count one CRC error, mute both granules of frame 10, and keep
    // the output length.
    d[fr[10].first + 4] ^= 0x01;   // the check word
    Decoded b = decode_bytes(d);
    EXPECT_EQ(b.stats.crc_errors, 1u);
    EXPECT_EQ(b.stats.granules_muted, 2u);
    ASSERT_EQ(b.wav.samples.size(), a.wav.samples.size());
    const std::size_t per_frame = 1152 * 2;
    // Frame 10's interleaved samples, from 10·2304 to 11·2304, must all be zero.
    for (std::size_t i = 10 * per_frame; i < 11 * per_frame; ++i) ASSERT_EQ(b.wav.samples[i], 0) << i;
}

TEST(Mp3Layers, LayerTwoStreamIsReported) {
    // MPEG-1 Layer II, 128 kbit/s, 44.1 kHz, stereo: 417-byte frames.
    std::vector<std::uint8_t> d;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> f(417, 0);
        // FF FD gives sync, MPEG-1, Layer II and no CRC. 0x80 selects the bitrate and sample rate
        // named above, and 0x00 stereo. The zero body is never decoded, since the layer is
        // rejected first.
        f[0] = 0xFF; f[1] = 0xFD; f[2] = 0x80; f[3] = 0x00;
        d.insert(d.end(), f.begin(), f.end());
    }
    Decoded r = decode_bytes(d);
    EXPECT_EQ(r.last, DecodeStatus::UnsupportedLayer);
    EXPECT_EQ(r.layer, 2);
    EXPECT_TRUE(r.wav.samples.empty());
}

}  // namespace
