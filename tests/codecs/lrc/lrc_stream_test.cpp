// The low-rate stream and the encoder program vllrce: packet sizes at both
// rates, frame counts, the program's texts and exit codes, and how it reads
// its input (by content, 8 kHz only, silence past the end).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "audio_test_util.h"
#include "lrc_test_util.h"
#include "tethra/bit_packing.h"
#include "tethra/lrc/encoder_lrc.h"
#include "tethra/lrc/quantise_lrc.h"

namespace lrc = tethra::lrc;
namespace tu = tethra::testutil;

namespace {

// Absolute path of the encoder; the helpers below wrap it in single quotes for the shell.
const std::string kVllrce = std::string(TETHRA_BIN_DIR) + "/vllrce";

// Reads the whole file as bytes, so the program's line ends are compared as written; a missing
// file gives an empty string, and the find checks then fail instead of throwing.
std::string ReadText(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

// A glide from a 50- to a 90-sample period (160 Hz down to about 89 Hz) at the default peak of
// 6000, cut to int16 by truncation toward zero; that peak keeps every value inside 16 bits.
std::vector<int16_t> Speechlike(size_t n) {
    std::vector<int16_t> s(n);
    const auto x = lrc_test::Glide(50, 90, n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(x[i]);
    return s;
}

// Raw input as the program reads it: two bytes per sample, low byte first. The cast to uint16_t
// before the shift gives negative samples their two's-complement high byte, so -2 is written as
// 0xFE 0xFF.
void WriteRaw(const std::string& path, const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t v : s) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    ASSERT_TRUE(tu::WriteBytes(path, b));
}

// Runs vllrce, its standard output into dir/out.txt; returns the exit code
// as the shell sees it (-1 exits as 255).
int Vllrce(const tu::TempDir& dir, const std::string& in, const std::string& out, const std::string& rate) {
    // Runs inside dir, so the names passed are relative and appear in the program's texts exactly
    // as given; out.txt is written there too.
    return lrc_test::Shell("cd '" + dir.path().string() + "' && '" + kVllrce + "' '" + in + "' '" + out + "' '" +
                           rate + "' > out.txt");
}

// Each rate's row must agree with itself: frames times frame length equals packet samples, and the
// field widths add up to the packet's bits (36 per 240 samples at 1200 bit/s, 40 per 160 at 2000).
TEST(LrcStream, PacketsHaveTheirBitCounts) {
    struct Case {
        lrc::LrcRate rate;
        int bits;
        int samples;
        int frames;
    };
    for (Case c : {Case{lrc::LrcRate::Bps1200, 36, 240, 2}, Case{lrc::LrcRate::Bps2000, 40, 160, 1}}) {
        const auto& row = lrc::LrcRateRowOf(c.rate);
        EXPECT_EQ(row.bitsPerPacket, c.bits);
        EXPECT_EQ(row.samplesPerPacket, c.samples);
        EXPECT_EQ(row.framesPerPacket, c.frames);
        EXPECT_EQ(row.frameLength * row.framesPerPacket, row.samplesPerPacket);
        int sum = 0;
        for (int w : row.widths) sum += w;
        EXPECT_EQ(sum, c.bits);
        // All-ones fields in a packet between two zero packets: exactly the
        // packet's bits are set, and they read back.
        tu::TempDir dir;
        const std::string path = dir / "p.bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        {
            tethra::BitWriter w(f);
            lrc::LrcPacket ones;
            ones.pitch = 127;
            // The three lsf fields and voicing are filled to their table widths; pitch and gain
            // take the fixed all-ones values 127 and 63, and the set-bit count below checks the
            // total.
            ones.lsf = {uint16_t((1 << row.widths[1]) - 1), uint16_t((1 << row.widths[2]) - 1),
                        uint16_t((1 << row.widths[3]) - 1)};
            ones.gain = 63;
            ones.voicing = uint16_t((1 << row.widths[5]) - 1);
            lrc::PutLrcPacket(w, lrc::LrcPacket{}, c.rate);
            lrc::PutLrcPacket(w, ones, c.rate);
            lrc::PutLrcPacket(w, lrc::LrcPacket{}, c.rate);
            w.FlushBits();
        }
        std::fclose(f);
        const auto bytes = tu::ReadBytes(path);
        // Bits are flushed in whole 16-bit words: 3 × 36 = 108 bits round up to 7 words (14
        // bytes), and 3 × 40 = 120 bits to 8 words (16 bytes).
        EXPECT_EQ(bytes.size(), size_t((3 * c.bits + 15) / 16 * 2));
        int set = 0, first = -1, last = -1;
        // Bit i is read from the low end of byte i / 8 upward, so the middle packet must fill
        // exactly bits c.bits to 2·c.bits − 1 (36 to 71 at 1200 bit/s), with the zero packets on
        // either side left clear.
        for (size_t i = 0; i < bytes.size() * 8; ++i)
            if (bytes[i / 8] >> (i % 8) & 1) {
                ++set;
                if (first < 0) first = int(i);
                last = int(i);
            }
        EXPECT_EQ(set, c.bits);
        EXPECT_EQ(first, c.bits);
        EXPECT_EQ(last, 2 * c.bits - 1);
        f = std::fopen(path.c_str(), "rb");
        tethra::BitReader r(f);
        ASSERT_TRUE(r.Begin());
        // This first read consumes the leading zero packet, so the next read returns the all-ones
        // packet.
        lrc::GetLrcPacket(r, c.rate);
        const auto back = lrc::GetLrcPacket(r, c.rate);
        std::fclose(f);
        EXPECT_EQ(back.pitch, 127);
        EXPECT_EQ(back.gain, 63);
        EXPECT_EQ(back.voicing, (1 << row.widths[5]) - 1);
    }
}

// The spot values pin the codebook contents. The shape loop ties each split's entry count to its
// lsf field width: at 1200 bit/s, 256, 128 and 32 entries give widths 8, 7 and 5, so the lsf
// fields take 20 of the 36 bits (23 of 40 at 2000 bit/s).
TEST(LrcStream, CodebooksHaveTheirShapeAndCheckRows) {
    struct Row {
        lrc::LrcRate rate;
        int split;
        int entry;
        std::vector<float> values;
    };
    const Row rows[] = {
        {lrc::LrcRate::Bps2000, 0, 0, {-0.02077598f, -0.06551391f, -0.08621763f}},
        {lrc::LrcRate::Bps1200, 0, 255, {0.05505202f, 0.0794545f, 0.07488266f}},
        {lrc::LrcRate::Bps2000, 1, 0, {-0.02993929f, -0.06821154f, -0.05464235f}},
        {lrc::LrcRate::Bps1200, 1, 0, {-0.04728967f, 0.008347405f, 0.02237457f}},
        {lrc::LrcRate::Bps2000, 2, 0, {-0.04890335f, -0.03097481f, -0.005633006f, -0.01507417f}},
        {lrc::LrcRate::Bps1200, 2, 0, {-0.05853689f, -0.0639909f, -0.01781371f, -0.0144581f}},
    };
    for (const Row& r : rows) {
        const auto book = lrc::LrcCodebooks(r.rate)[r.split];
        for (size_t k = 0; k < r.values.size(); ++k) EXPECT_FLOAT_EQ(book.Entry(r.entry)[k], r.values[k]);
    }
    struct Shape {
        lrc::LrcRate rate;
        std::array<int, 3> entries;
    };
    for (Shape sh : {Shape{lrc::LrcRate::Bps2000, {256, 256, 128}}, Shape{lrc::LrcRate::Bps1200, {256, 128, 32}}}) {
        const auto books = lrc::LrcCodebooks(sh.rate);
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(books[s].entries, sh.entries[s]);
            // Each split's dimension is the gap between consecutive split starts; the value rows
            // above compare three, three and four components for splits 0, 1 and 2.
            EXPECT_EQ(books[s].dim, lrc::kLrcSplitStart[s + 1] - lrc::kLrcSplitStart[s]);
            EXPECT_EQ(1 << lrc::LrcRateRowOf(sh.rate).widths[1 + s], books[s].entries);
            for (int i = 0; i < books[s].entries * books[s].dim; ++i) EXPECT_LE(std::fabs(books[s].values[i]), 0.09f);
        }
    }
    // The first split is one table shared by both rates, which their equal 256-entry first shapes
    // allow.
    EXPECT_EQ(lrc::LrcCodebooks(lrc::LrcRate::Bps2000)[0].values, lrc::LrcCodebooks(lrc::LrcRate::Bps1200)[0].values);
}

// A count is one less than the number of whole frames in the input, never below zero: 1600 or 1759
// samples at L = 160 hold 10 whole frames and count 9, 1320 at L = 120 holds 11 and counts 10, and
// anything up to one frame counts 0.
TEST(LrcStream, FrameCounts) {
    struct Case {
        int32_t samples;
        int L;
        int32_t frames;
    };
    for (Case c : {Case{160 * 10, 160, 9}, Case{160 * 10 + 159, 160, 9}, Case{160, 160, 0}, Case{100, 160, 0},
                   Case{0, 160, 0}, Case{0, 120, 0}, Case{120 * 11, 120, 10}})
        EXPECT_EQ(lrc::LrcFrameCount(c.samples, c.L), c.frames) << c.samples << " / " << c.L;
}

// At L = 120, 1320 samples give 10 frames, two per packet, so 5 × 36 = 180 bits padded to 12 words
// (24 bytes). The text's 150 ms is those 10 frames of 120 samples at 8 kHz, not the 165 ms in the
// file, and its 22 bytes is 180 bits in whole bytes.
TEST(LrcProgram, StreamSizesAndTexts) {
    tu::TempDir dir;
    WriteRaw(dir / "in.raw", Speechlike(120 * 11));  // 10 frames at 1200 bit/s
    ASSERT_EQ(Vllrce(dir, "in.raw", "out.12", "1"), 0);
    // Five packets of 36 bits: eleven words and a zero-filled twelfth.
    EXPECT_EQ(tu::ReadBytes(dir / "out.12").size(), 24u);
    const std::string text = ReadText(dir / "out.txt");
    EXPECT_NE(text.find("<< Low Rate Speech Coding >>"), std::string::npos);
    EXPECT_NE(text.find("Input file : in.raw, Speech Length = 150 (ms)"), std::string::npos);
    EXPECT_NE(text.find("Compressed file: out.12,  File  Length = 22 (bytes)"), std::string::npos);
    EXPECT_NE(text.find("The bit rate is 1200 bps"), std::string::npos);
    EXPECT_NE(text.find("Total frame number is 10\n"), std::string::npos);
    EXPECT_NE(text.find("the 10th frame of 10 frames"), std::string::npos);

    // Any rate argument but "1" is 2000 bit/s: 40 bits per 160 samples.
    WriteRaw(dir / "in20.raw", Speechlike(160 * 11));
    // At L = 160, 1760 samples give 10 frames and 400 bits, exactly 25 words, so there is no
    // padding.
    for (const char* rate : {"0", "2", "x"}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(Vllrce(dir, "in20.raw", "out.20", rate), 0);
        EXPECT_EQ(tu::ReadBytes(dir / "out.20").size(), 50u);  // 10 packets of 40 bits
        EXPECT_NE(ReadText(dir / "out.txt").find("The bit rate is 2000 bps"), std::string::npos);
    }
}

// A missing argument, an unopenable input and an unopenable output each exit with 1 and print
// their own message. The input case uses a valid output name and the output case a valid input, so
// each message comes from one cause only.
TEST(LrcProgram, UsageAndOpenFailures) {
    tu::TempDir dir;
    WriteRaw(dir / "in.raw", Speechlike(1600));
    EXPECT_EQ(lrc_test::Shell("cd '" + dir.path().string() + "' && '" + kVllrce + "' in.raw > out.txt"), 1);
    EXPECT_NE(ReadText(dir / "out.txt").find("\nUSAGE: VLLRCE <input_file> <compressed_file> <0:2000bps/1:1200bps>\n\n"),
              std::string::npos);
    EXPECT_EQ(Vllrce(dir, "missing.raw", "out.20", "0"), 1);
    EXPECT_NE(ReadText(dir / "out.txt").find("\nCan't open missing.raw file\n\n"), std::string::npos);
    EXPECT_EQ(Vllrce(dir, "in.raw", "no/such/folder/out.20", "0"), 1);
    EXPECT_NE(ReadText(dir / "out.txt").find("\nCan't open no/such/folder/out.20 file\n\n"), std::string::npos);
}

// The last reads of a file run past its end: those positions are silence,
// so speech followed by enough silence codes to the very same stream.
TEST(LrcProgram, ReadsPastTheEndAreSilence) {
    // File b adds 301 − L zeros (181 at L = 120, 141 at L = 160); equal streams show that the
    // program reads zeros wherever it runs past the end of a.
    tu::TempDir dir;
    for (int L : {120, 160}) {
        SCOPED_TRACE(L);
        auto speech = Speechlike(size_t(L) * 12);
        WriteRaw(dir / "a.raw", speech);
        speech.resize(speech.size() + 301 - L, 0);  // the reads past the end filled in, same packets
        WriteRaw(dir / "b.raw", speech);
        const std::string rate = L == 120 ? "1" : "0";
        ASSERT_EQ(Vllrce(dir, "a.raw", "a.out", rate), 0);
        ASSERT_EQ(Vllrce(dir, "b.raw", "b.out", rate), 0);
        EXPECT_EQ(tu::ReadBytes(dir / "a.out"), tu::ReadBytes(dir / "b.out"));
    }
}

// The format is in the content: a WAV file under the front-ends' working
// name codes its samples, not its header.
TEST(LrcProgram, InputFormatIsDecidedByContent) {
    // All three files hold the same samples: one behind a WAV header under a name without a .wav
    // ending, one bare, and one bare under a .wav name. Equal streams mean the header is
    // recognised from the bytes and its bytes are never coded as samples.
    tu::TempDir dir;
    const auto speech = Speechlike(160 * 20);
    tu::Wav wav;
    wav.samples = speech;
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM1", wav));
    WriteRaw(dir / "speech.raw", speech);
    WriteRaw(dir / "named.wav", speech);  // raw samples under a WAV name
    ASSERT_EQ(Vllrce(dir, "VLTRTEMP.TM1", "wav.20", "0"), 0);
    ASSERT_EQ(Vllrce(dir, "speech.raw", "raw.20", "0"), 0);
    ASSERT_EQ(Vllrce(dir, "named.wav", "named.20", "0"), 0);
    EXPECT_EQ(tu::ReadBytes(dir / "wav.20"), tu::ReadBytes(dir / "raw.20"));
    EXPECT_EQ(tu::ReadBytes(dir / "named.20"), tu::ReadBytes(dir / "raw.20"));
}

// Each refusal exits with 255 (the program's -1), prints its reason and the header error, and
// leaves no output file; the 11025 Hz case matches only part of the message.
TEST(LrcProgram, WavOtherThan8kHzMono16BitIsRefused) {
    tu::TempDir dir;
    struct Case {
        int rate;
        int channels;
        const char* message;
    };
    for (Case c : {Case{16000, 1, "speech.wav is sampled at 16000 Hz: only 8000 Hz mono 16-bit speech can be coded\n"},
                   Case{11025, 1, "sampled at 11025 Hz"}, Case{8000, 2, "Only Mono data supported\n"}}) {
        SCOPED_TRACE(c.rate);
        tu::Wav wav;
        wav.rate = c.rate;
        wav.channels = c.channels;
        wav.samples = Speechlike(3200);
        ASSERT_TRUE(tu::WriteWav(dir / "speech.wav", wav));
        EXPECT_EQ(Vllrce(dir, "speech.wav", "out.20", "0"), 255);
        const std::string text = ReadText(dir / "out.txt");
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("Error in read header-- Main\n"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.20"));
    }
}

// Damaged WAV input: cut headers, sizes that lie, chunks that end early.
// The program ends by itself (0 or a refusal), never by a signal; the
// sanitizer build of this test runs the sanitizer build of the program.
TEST(LrcProgram, DamagedWavInput) {
    tu::TempDir dir;
    tu::Wav wav;
    wav.samples = Speechlike(4000);
    ASSERT_TRUE(tu::WriteWav(dir / "good.wav", wav));
    const auto good = tu::ReadBytes(dir / "good.wav");
    // The fixed seed makes the same 24 damaged files on every run. Trial % 4 picks the damage and
    // trial % 2 the rate, so damage kinds 0 and 2 are coded at 2000 bit/s and kinds 1 and 3 at
    // 1200 bit/s.
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int trial = 0; trial < 24; ++trial) {
        auto bad = good;
        switch (trial % 4) {
            case 0: bad.resize(next() % 60); break;                              // cut inside the header
            case 1: bad[40 + next() % 4] = uint8_t(next()); break;             // data size lies
            case 2: bad[16 + next() % 20] = uint8_t(next()); break;            // format chunk damaged
            default:
                for (int k = 0; k < 8; ++k) bad[12 + next() % 40] = uint8_t(next() >> 8);  // anywhere in the header
        }
        ASSERT_TRUE(tu::WriteBytes(dir / "bad.wav", bad));
        const int code = Vllrce(dir, "bad.wav", "bad.20", trial % 2 ? "1" : "0");
        EXPECT_TRUE(code == 0 || code == 255) << "trial " << trial << " exit " << code;
    }
}

}  // namespace
