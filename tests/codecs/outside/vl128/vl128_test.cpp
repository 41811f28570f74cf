// 12.8 kbit/s coder: bit rate and frame layout, speech round trip quality,
// and the vl128e / vl128d programs and libraries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "audio_test_util.h"
#include "coder_library_test_util.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/vl128.h"

namespace tu = tethra::testutil;
namespace v = tethra::vl128;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

}  // namespace

TEST(Vl128, TwelvePointEightKilobitsPerSecondInWholeFrames) {
    for (size_t n : {size_t(1), size_t(159), size_t(160), size_t(161), size_t(8000), size_t(8000 * 3 + 7)}) {
        const auto words = v::EncodeSpeech(tu::Sine(8000, 440.0, 8000.0, n));
        // A frame holds 128 samples after scaling the length by 0.8 and rounding, and the count
        // rounds up to whole frames. For example, n = 160 gives 128 and one frame, while n = 161
        // gives round(128.8) = 129 and two frames. Each frame is 16 words and decodes to 160
        // samples.
        const size_t frames = (size_t(double(n) * 0.8 + 0.5) + 127) / 128;
        EXPECT_EQ(words.size(), frames * 16) << n;
        EXPECT_EQ(v::DecodeWords(words).size(), frames * 160) << n;
    }
    // One second of speech: 50 frames of 16 words = 12800 bits.
    EXPECT_EQ(v::EncodeSpeech(std::vector<int16_t>(8000, 0)).size() * 16, 12800u);
    // Empty input yields no words, not one padded frame.
    EXPECT_TRUE(v::EncodeSpeech({}).empty());
}

// Tones in the pass band come back at their level and in place.
TEST(Vl128, TonesRoundTripInPlace) {
    for (double f : {200.0, 600.0, 1500.0}) {
        const auto x = tu::Sine(8000, f, 6000.0, 8000);
        const auto y = v::DecodeWords(v::EncodeSpeech(x));
        // Decoding returns whole frames, so the output can be longer than the input. It is cut to
        // the input length before the SNR is taken.
        ASSERT_GE(y.size(), x.size());
        EXPECT_GT(tu::SegmentalSnr(x, std::vector<int16_t>(y.begin(), y.begin() + long(x.size()))), 8.0) << f;
    }
}

TEST(Vl128, SpeechRoundTripSegmentalSnr) {
    ASSERT_TRUE(tu::HaveProgram("espeak-ng") && tu::HaveProgram("sox")) << "needs espeak-ng and sox";
    tu::TempDir dir;
    ASSERT_TRUE(tu::SpeechWav("The birch canoe slid on the smooth planks. Glue the sheet to the dark blue "
                              "background. It is easy to tell the depth of a well.",
                              dir / "speech.wav", 8000));
    tu::Wav w;
    ASSERT_TRUE(tu::ReadWav(dir / "speech.wav", w));
    const auto y = v::DecodeWords(v::EncodeSpeech(w.samples));
    ASSERT_GE(y.size(), w.samples.size());
    // Against the same speech low-passed at 2.8 kHz (the coded band).
    ASSERT_EQ(tu::Run({"sox", "-D", dir / "speech.wav", dir / "band.wav", "sinc", "-2800"}), 0);
    tu::Wav band;
    ASSERT_TRUE(tu::ReadWav(dir / "band.wav", band));
    const double snr_full = tu::SegmentalSnr(w.samples, y);
    const double snr_band = tu::SegmentalSnr(band.samples, y);
    std::printf("12.8 kbit/s segmental SNR: %.2f dB against the input, %.2f dB against its 2.8 kHz band\n",
                snr_full, snr_band);
    EXPECT_GT(snr_full, 6.0);
    EXPECT_GT(snr_band, 7.0);
}

TEST(Vl128Files, ProgramsAndLibrariesAgreeAndRefuseBadCalls) {
    tu::TempDir dir;
    void* he = nullptr;
    void* hd = nullptr;
    // he and hd receive the library handles, and both are closed at the end of the test.
    auto enc = tu::LoadExport<Vl128eExport>(he, kBin + "/libvl128e.so", "vl128e");
    auto dec = tu::LoadExport<DecoderExport>(hd, kBin + "/libvl128d.so", "vl128d");
    ASSERT_TRUE(enc && dec) << dlerror();
    tu::Wav w;
    w.samples = tu::Sine(8000, 350.0, 7000.0, 4000);
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM1", w));
    // The compression front-end's command line, then the library.
    ASSERT_EQ(tu::Run({kBin + "/vl128e", "VLTRTEMP.TM1", "VLTRTEMP.TM2", "1.000000", "0"}, dir.path()), 0);
    std::vector<int> reports;
    CodecResult r = enc((dir / "VLTRTEMP.TM1").c_str(), (dir / "lib.128").c_str(), 1.0f, 0, tu::RecordProgress,
                        intptr_t(&reports));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.version, 1.1);
    EXPECT_FALSE(reports.empty());
    const auto stream = tu::ReadBytes(dir / "VLTRTEMP.TM2");
    // 4000 samples scale to 3200, which is 25 frames of 16 two-byte words, or 32 bytes each.
    EXPECT_EQ(stream.size(), 25u * 32u);
    EXPECT_EQ(stream, tu::ReadBytes(dir / "lib.128"));
    fs::rename(dir / "VLTRTEMP.TM2", dir / "in.128");
    ASSERT_EQ(tu::Run({kBin + "/vl128d", "in.128", "prog.wav", "1"}, dir.path()), 0);
    // The third argument picks the output form: 1 writes WAV and 0 writes raw 16-bit samples, as
    // the reads below show.
    EXPECT_EQ(dec((dir / "in.128").c_str(), (dir / "lib.wav").c_str(), 1, nullptr, 0).status, 0);
    EXPECT_EQ(dec((dir / "in.128").c_str(), (dir / "lib.pcm").c_str(), 0, nullptr, 0).status, 0);
    tu::Wav a, b;
    ASSERT_TRUE(tu::ReadWav(dir / "prog.wav", a));
    ASSERT_TRUE(tu::ReadWav(dir / "lib.wav", b));
    // 25 whole frames decode to 25 × 160 = 4000 samples, exactly the input length, so no trimming
    // is needed here.
    EXPECT_EQ(a.samples.size(), 4000u);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(tu::ReadRaw16(dir / "lib.pcm"), a.samples);
    // A stream cut inside its last frame decodes its whole frames.
    auto cut = stream;
    // Dropping 5 bytes leaves 24 whole frames plus 27 bytes of a partial frame. The partial frame
    // is discarded, giving 24 × 160 samples.
    cut.resize(cut.size() - 5);
    ASSERT_TRUE(tu::WriteBytes(dir / "cut.128", cut));
    EXPECT_EQ(dec((dir / "cut.128").c_str(), (dir / "cut.pcm").c_str(), 0, nullptr, 0).status, 0);
    const auto cut_pcm = tu::ReadRaw16(dir / "cut.pcm");
    EXPECT_EQ(cut_pcm.size(), 24u * 160u);

    // The directory is snapshotted so the failing calls below can be checked to leave no files
    // behind.
    const auto before = dir.Listing();
    const std::string in = dir / "VLTRTEMP.TM1";
    const std::string out = dir / "x.128";
    // Each row pairs one bad argument with its status. The statuses are 2 for an empty input path,
    // 3 for an empty output path, 5 for a negative scale, 6 for option 7, and 9 for a missing
    // input or output directory.
    const struct { std::string in, out; float scale; int32_t option, status; } rows[] = {
        {"", out, 1.0f, 0, 2}, {in, "", 1.0f, 0, 3}, {in, out, -1.0f, 0, 5}, {in, out, 1.0f, 7, 6},
        {dir / "missing", out, 1.0f, 0, 9}, {in, dir / "no/dir/x.128", 1.0f, 0, 9}};
    for (const auto& row : rows)
        EXPECT_EQ(enc(row.in.c_str(), row.out.c_str(), row.scale, row.option, nullptr, 0).status, row.status)
            << row.in << " " << row.out;
    // Output mode 5 is outside the modes used above and is refused with status 7.
    EXPECT_EQ(dec((dir / "in.128").c_str(), out.c_str(), 5, nullptr, 0).status, 7);
    EXPECT_EQ(dec((dir / "missing").c_str(), out.c_str(), 1, nullptr, 0).status, 9);
    // The encoder program needs four arguments, so both three and five arguments must fail, as
    // must a decoder given two.
    EXPECT_NE(tu::Run({kBin + "/vl128e", "VLTRTEMP.TM1", "x.128", "1"}, dir.path()), 0);
    EXPECT_NE(tu::Run({kBin + "/vl128e", "VLTRTEMP.TM1", "x.128", "1", "2"}, dir.path()), 0);
    EXPECT_NE(tu::Run({kBin + "/vl128d", "in.128", "x.wav"}, dir.path()), 0);
    // None of the refused calls may create or leave any file.
    EXPECT_EQ(dir.Listing(), before);
    dlclose(he);
    dlclose(hd);
}
