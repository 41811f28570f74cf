// The low-rate decoder vllrcd: command line and outputs, robustness against
// arbitrary streams, and how well decoded espeak-ng speech keeps its
// spectral envelope and pitch contour, measured beside codec2 at 1200 bit/s.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio_test_util.h"
#include "lrc_test_util.h"

namespace tu = tethra::testutil;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

// Wraps a word in single quotes so that a path holding spaces reaches the shell as one argument.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Runs the decoder through the shell with arguments in the order stream, output, rate and kind,
// and sends its standard output to text, or discards it by default. Per the usage line checked
// below, rate 1 is 1200 bit/s, 0 is 2000 bit/s, and kind 0 is raw and 1 is WAV. It returns the
// exit code from lrc_test::Shell.
int Vllrcd(const std::string& in, const std::string& out, const std::string& rate, const std::string& kind,
           const std::string& text = "/dev/null") {
    return lrc_test::Shell(Q(kBin + "/vllrcd") + " " + Q(in) + " " + Q(out) + " " + rate + " " + kind + " > " + Q(text));
}
// The encoder takes the same rate argument as the decoder; its standard output is always
// discarded.
int Vllrce(const std::string& in, const std::string& out, const std::string& rate) {
    return lrc_test::Shell(Q(kBin + "/vllrce") + " " + Q(in) + " " + Q(out) + " " + rate + " > /dev/null");
}

class LrcDecoderTest : public testing::Test {
protected:
    // Builds one temporary folder and one 8000 Hz speech WAV for the whole suite, and every test
    // reads them. A failed assertion here means espeak-ng or sox could not make the input.
    static void SetUpTestSuite() {
        dir_ = new tu::TempDir;
        ASSERT_TRUE(tu::SpeechWav("The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore.",
                                  *dir_ / "speech.wav", 8000))
            << "espeak-ng and sox are needed";
    }
    // dir_ is held on the heap, so deleting it here ends the TempDir that every test used.
    static void TearDownTestSuite() { delete dir_; }
    static tu::TempDir* dir_;
};
tu::TempDir* LrcDecoderTest::dir_ = nullptr;

TEST_F(LrcDecoderTest, UsageAndFailures) {
    const std::string text = *dir_ / "usage.txt";
    // Each list is malformed in one way: three arguments only, a rate of 2, or a kind of "wav".
    // Each must exit with 1 and print the usage line on standard output.
    for (std::vector<std::string> args : {std::vector<std::string>{"a", "b", "1"}, {"a", "b", "2", "1"}, {"a", "b", "1", "wav"}}) {
        std::string line = Q(kBin + "/vllrcd");
        for (const auto& a : args) line += " " + a;
        EXPECT_EQ(lrc_test::Shell(line + " > " + Q(text)), 1);
        const auto bytes = tu::ReadBytes(text);
        EXPECT_NE(std::string(bytes.begin(), bytes.end())
                      .find("USAGE: VLLRCD <compressed_file> <decompressed_file> <1:1200bps/0:2000bps> <0:raw/1:WAV>"),
                  std::string::npos);
    }
    // A stream that does not exist fails with exit code 1, and no output file is created.
    EXPECT_EQ(Vllrcd(*dir_ / "missing.12", *dir_ / "x.wav", "1", "1"), 1);
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "x.wav"));
}

TEST_F(LrcDecoderTest, RawAndWavOutputs) {
    ASSERT_EQ(Vllrce(*dir_ / "speech.wav", *dir_ / "s.12", "1"), 0);
    ASSERT_EQ(Vllrce(*dir_ / "speech.wav", *dir_ / "s.20", "0"), 0);
    struct Case {
        const char* stream;
        const char* rate;
        int bits;
        int samples;
    };
    for (Case c : {Case{"s.12", "1", 36, 240}, Case{"s.20", "0", 40, 160}}) {
        SCOPED_TRACE(c.stream);
        // Bytes are read as 16-bit words, so an odd last byte is dropped. Bits are then split into
        // whole packets. For example, 90 bytes give 45 words, 720 bits, and 20 packets of 36 bits,
        // which is 4800 samples at 1200 bit/s.
        const size_t packets = tu::ReadBytes(*dir_ / c.stream).size() / 2 * 16 / c.bits;
        ASSERT_EQ(Vllrcd(*dir_ / c.stream, *dir_ / "out.raw", c.rate, "0"), 0);
        ASSERT_EQ(Vllrcd(*dir_ / c.stream, *dir_ / "out.wav", c.rate, "1"), 0);
        const auto raw = tu::ReadRaw16(*dir_ / "out.raw");
        EXPECT_EQ(raw.size(), packets * c.samples);
        tu::Wav wav;
        ASSERT_TRUE(tu::ReadWav(*dir_ / "out.wav", wav));
        EXPECT_EQ(wav.rate, 8000);
        EXPECT_EQ(wav.channels, 1);
        // The WAV output must carry the same samples as the raw output, so the two kinds differ
        // only by the header.
        EXPECT_EQ(wav.samples, raw);
        // Loudness is kept within a factor of two.
        tu::Wav in;
        ASSERT_TRUE(tu::ReadWav(*dir_ / "speech.wav", in));
        const double rin = tu::Rms(in.samples, 0, in.samples.size()), rout = tu::Rms(raw, 0, raw.size());
        EXPECT_GT(rout, 0.5 * rin);
        EXPECT_LT(rout, 2.0 * rin);
    }
}

// Decoded speech keeps the envelope and the pitch contour of its input.  The
// figures are printed beside those of codec2 (c2enc/c2dec 1200) on the same
// input; the bounds leave room but catch a broken synthesis.
TEST_F(LrcDecoderTest, KeepsEnvelopeAndPitchBesideCodec2) {
    tu::Wav in;
    ASSERT_TRUE(tu::ReadWav(*dir_ / "speech.wav", in));
    ASSERT_EQ(Vllrce(*dir_ / "speech.wav", *dir_ / "f.12", "1"), 0);
    ASSERT_EQ(Vllrcd(*dir_ / "f.12", *dir_ / "f12.raw", "1", "0"), 0);
    ASSERT_EQ(Vllrce(*dir_ / "speech.wav", *dir_ / "f.20", "0"), 0);
    ASSERT_EQ(Vllrcd(*dir_ / "f.20", *dir_ / "f20.raw", "0", "0"), 0);
    ASSERT_EQ(tu::Run({"sox", *dir_ / "speech.wav", "-t", "raw", *dir_ / "speech.raw"}), 0);
    ASSERT_EQ(tu::Run({"c2enc", "1200", *dir_ / "speech.raw", *dir_ / "c2.bit"}), 0) << "c2enc (codec2) is needed";
    ASSERT_EQ(tu::Run({"c2dec", "1200", *dir_ / "c2.bit", *dir_ / "c2.raw"}), 0) << "c2dec (codec2) is needed";

    // The same input is measured against both of our rates and against codec2. lag is printed as
    // the delay that was found between input and output.
    const auto ours12 = lrc_test::Measure(in.samples, tu::ReadRaw16(*dir_ / "f12.raw"));
    const auto ours20 = lrc_test::Measure(in.samples, tu::ReadRaw16(*dir_ / "f20.raw"));
    const auto c2 = lrc_test::Measure(in.samples, tu::ReadRaw16(*dir_ / "c2.raw"));
    auto show = [](const char* name, const lrc_test::Fidelity& f) {
        std::printf("%-22s LSD %5.2f dB  pitch error %5.1f %% (median)  gross %4.1f %%  (%d voiced frames, delay %d)\n", name,
                    f.lsd_db, 100 * f.pitch_error, 100 * f.gross_errors, f.voiced_frames, f.lag);
    };
    show("vllrce/vllrcd 1200", ours12);
    show("vllrce/vllrcd 2000", ours20);
    show("c2enc/c2dec 1200", c2);
    // The spectral distortion must stay within 2 dB of codec2's and also under 6 dB outright. The
    // count of voiced frames must be at least half of codec2's.
    for (const auto* f : {&ours12, &ours20}) {
        EXPECT_LT(f->lsd_db, c2.lsd_db + 2.0);
        EXPECT_LT(f->lsd_db, 6.0);
        EXPECT_LT(f->pitch_error, 0.05);
        EXPECT_LT(f->gross_errors, 0.25);
        EXPECT_GT(f->voiced_frames, 0.5 * c2.voiced_frames);
    }
}

// Arbitrary bytes as a stream: every field value is decoded into finite,
// bounded speech of the packets' length (run under the sanitizers too).
TEST_F(LrcDecoderTest, RandomStreams) {
    // A fixed seed makes every run draw the same bytes, and the top byte of the generator state is
    // used for each value.
    uint32_t seed = 12345;
    // These sizes include streams with no whole packet. Zero bytes and 1 byte give no full word. 4
    // or 5 bytes give 32 bits, which is below both 36 and 40. At 9 bytes there are 64 bits, so one
    // packet at either rate.
    for (size_t bytes : {0u, 1u, 4u, 5u, 9u, 400u, 2001u}) {
        std::vector<uint8_t> b(bytes);
        for (auto& v : b) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        ASSERT_TRUE(tu::WriteBytes(*dir_ / "random.bin", b));
        for (auto [rate, bits, samples] : {std::tuple{"1", 36, 240}, std::tuple{"0", 40, 160}}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, rate " << rate);
            ASSERT_EQ(Vllrcd(*dir_ / "random.bin", *dir_ / "random.raw", rate, "0"), 0);
            // For example, 400 bytes give 3200 bits. That is 88 packets of 36 bits, or 21120
            // samples, and 80 packets of 40 bits, or 12800 samples.
            EXPECT_EQ(tu::ReadRaw16(*dir_ / "random.raw").size(), bytes / 2 * 16 / size_t(bits) * size_t(samples));
        }
    }
}

// The decoder writes speech as it makes it: its peak resident size (GNU
// time's %M) is the same for ten minutes of stream as for one.  Holding the
// whole decoding would add 9.6 MB for the nine minutes more.
TEST_F(LrcDecoderTest, MemoryStaysFlatInTheStreamLength) {
    // At 1200 bit/s there are 150 bytes per second, which is 9000 per minute.
    constexpr size_t kBytesPerMinute = 1200 / 8 * 60;
    std::vector<long> peaks;
    for (size_t minutes : {1u, 10u}) {
        std::vector<uint8_t> b(minutes * kBytesPerMinute);
        uint32_t seed = 777;
        for (auto& v : b) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        ASSERT_TRUE(tu::WriteBytes(*dir_ / "long.12", b));
        const std::string rss = *dir_ / "rss.txt";
        // GNU time writes the decoder's peak resident size, in KiB, to rss.txt.
        ASSERT_EQ(lrc_test::Shell("/usr/bin/time -f %M -o " + Q(rss) + " " + Q(kBin + "/vllrcd") + " " +
                                  Q(*dir_ / "long.12") + " " + Q(*dir_ / "long.wav") + " 1 1 > /dev/null"),
                  0)
            << "GNU time (/usr/bin/time) is needed";
        const auto text = tu::ReadBytes(rss);
        peaks.push_back(std::atol(std::string(text.begin(), text.end()).c_str()));
        // 9000 bytes make 72000 bits and 2000 packets of 240 samples, so 480000 samples, which is
        // one minute at 8000 Hz. At 2 bytes each plus the 44-byte header, that gives the size
        // checked here.
        EXPECT_EQ(std::filesystem::file_size(*dir_ / "long.wav"), 44 + minutes * 60 * 8000 * 2);
    }
    EXPECT_GT(peaks[0], 0);
    // Ten minutes may use at most 2048 KiB more at peak than one minute.
    EXPECT_LT(peaks[1] - peaks[0], 2048) << "peak KiB: " << peaks[0] << " for 1 minute, " << peaks[1] << " for 10";
}

}  // namespace
