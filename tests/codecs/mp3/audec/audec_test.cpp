// The MP3 library audec end to end: lame-made files of every MPEG rate and
// channel mode become Stream32 files of the right length and sound; refused
// and failing calls return their status and leave no file behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "audio_test_util.h"
#include "coder_library_test_util.h"
#include "tethra/adpcm32.h"
#include "tethra/codec_contract.h"
#include "tethra/codec_status.h"
#include "tethra/mp3_to_stream32.h"
#include "tethra/resample_driver.h"

namespace tu = tethra::testutil;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

// Loads libaudec.so as a host does, and unloads it again: nothing the
// library allocated may stay behind.
class AudecLib {
public:
    AudecLib() {
        handle_ = dlopen((kBin + "/libaudec.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) fn_ = reinterpret_cast<AudecExport>(dlsym(handle_, "audec"));
    }
    ~AudecLib() {
        if (handle_) dlclose(handle_);
    }
    AudecExport fn() const { return fn_; }
private:
    void* handle_ = nullptr;
    AudecExport fn_ = nullptr;
};

struct Mp3Case {
    const char* name;
    int rate;
    int channels;
    bool clicks;  // noise bursts that make the encoder switch to short blocks
    const char* lame;
};

// The encoder settings of the decoder's fixtures: every rate of the three
// MPEG versions, all channel modes, short blocks, CRC, VBR, free format and
// the encoder's information frame.
const Mp3Case kCases[] = {
    {"mpeg1_44k_joint", 44100, 2, false, "-t -b 128"},
    {"mpeg1_44k_joint_short", 44100, 2, true, "-t -b 128"},
    {"mpeg1_48k_stereo_short", 48000, 2, true, "-t -m s -b 160"},
    {"mpeg1_32k_dual", 32000, 2, false, "-t -m d -b 96"},
    {"mpeg1_32k_320_largest_frames", 32000, 2, true, "-t -b 320"},
    {"mpeg1_44k_mono_crc", 44100, 1, true, "-t -m m -p -b 64"},
    {"mpeg1_48k_forced_ms_crc", 48000, 2, false, "-t -m f -p -b 112"},
    {"mpeg1_44k_vbr", 44100, 2, true, "-t -V 2"},
    {"mpeg1_44k_free_format", 44100, 2, false, "-t --freeformat -b 200"},
    {"mpeg1_info_frame", 44100, 2, false, "-b 128"},
    {"mpeg2_22k_joint_short", 22050, 2, true, "-t -b 48"},
    {"mpeg2_24k_stereo_short", 24000, 2, true, "-t -m s -b 64"},
    {"mpeg2_24k_joint_short_low_rate", 24000, 2, true, "-t -b 32"},
    {"mpeg2_16k_mono_crc_short", 16000, 1, true, "-t -m m -p -b 24"},
    {"mpeg2_22k_vbr", 22050, 1, true, "-t -V 5"},
    {"mpeg25_11k_stereo_short", 11025, 2, true, "-t -b 16"},
    {"mpeg25_12k_joint_short", 12000, 2, true, "-t -b 24"},
    {"mpeg25_12k_mono_short", 12000, 1, true, "-t -m m -b 16"},
    {"mpeg25_8k_mono_short", 8000, 1, true, "-t -m m -b 8"},
    {"mpeg25_8k_dual", 8000, 2, false, "-t -m d -b 16"},
};

bool HaveTools() {
    for (const char* t : {"lame", "mpg123", "sox", "espeak-ng"})
        if (!tu::HaveProgram(t)) return false;
    return true;
}

// Speech at the case's rate and channel count, with noise bursts where the
// case asks for them; the second channel is the first at a lower level, so
// the downmix has something to average.  sox runs without dither and with a
// fixed noise seed, so every run codes the same source.
bool MakeSource(const tu::TempDir& dir, const std::string& speech22, const Mp3Case& c, const std::string& path) {
    const std::string rate = std::to_string(c.rate);
    std::string base = dir / "mono.wav";
    if (tu::Run({"sox", "-D", speech22, "-r", rate, base}) != 0) return false;
    if (c.clicks) {
        if (tu::Run({"sox", "-R", "-n", "-r", rate, "-c", "1", dir / "click.wav", "synth", "0.004", "noise", "vol",
                     "0.8", "pad", "0", "0.25", "repeat", "8"}) != 0 ||
            tu::Run({"sox", "-D", "-m", base, dir / "click.wav", dir / "mixed.wav"}) != 0)
            return false;
        base = dir / "mixed.wav";
    }
    std::vector<std::string> cmd = {"sox", "-D", base, path};
    if (c.channels == 2) cmd.insert(cmd.end(), {"remix", "1", "1v0.6"});
    const bool ok = tu::Run(cmd) == 0;
    for (const char* name : {"mono.wav", "click.wav", "mixed.wav"}) fs::remove(dir / name);
    return ok;
}

std::vector<int16_t> DecodeStream(const std::string& path) {
    std::vector<uint8_t> b = tu::ReadBytes(path);
    tethra::adpcm::Adpcm32Decoder dec;
    dec.Reset();
    std::vector<int16_t> y;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const uint16_t w = uint16_t(b[i] | b[i + 1] << 8);
        for (int j = 0; j < 4; ++j) y.push_back(dec.Decode((w >> (4 * j)) & 15));
    }
    return y;
}

class AudecFixtures : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(AudecFixtures, BecomeStream32OfTheRightLengthAndSound) {
    ASSERT_TRUE(HaveTools()) << "needs lame, mpg123, sox and espeak-ng";
    const Mp3Case& c = GetParam();
    tu::TempDir dir;
    ASSERT_TRUE(tu::SpeechWav("Convert this recording for the recorder, please.", dir / "speech.wav"));
    ASSERT_TRUE(MakeSource(dir, dir / "speech.wav", c, dir / "src.wav"));
    std::vector<std::string> lame = {"lame", "--quiet"};
    const std::string opts = c.lame;
    for (size_t p = 0, q; p <= opts.size(); p = q + 1) {
        q = opts.find(' ', p);
        if (q == std::string::npos) q = opts.size();
        lame.push_back(opts.substr(p, q - p));
    }
    lame.push_back(dir / "src.wav");
    lame.push_back(dir / "in.mp3");
    ASSERT_EQ(tu::Run(lame), 0);
    // The reference: mpg123's decoding, brought to 8 kHz by our resampler.
    ASSERT_EQ(tu::Run({"mpg123", "-q", "--no-gapless", "-w", dir / "ref.wav", dir / "in.mp3"}), 0);
    tu::Wav ref;
    ASSERT_TRUE(tu::ReadWav(dir / "ref.wav", ref));
    // (lame lowers the rate itself where the bit rate is too low for it)
    const uint64_t n = ref.frames();
    const uint64_t m = uint64_t(double(n) * 8000.0 / ref.rate + 0.5);

    AudecLib lib;
    ASSERT_TRUE(lib.fn()) << dlerror();
    std::vector<int> reports;
    const CodecResult r = lib.fn()((dir / "in.mp3").c_str(), (dir / "out.32").c_str(), 1.0f, tu::RecordProgress,
                                   intptr_t(&reports));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.version, 1.2);
    const auto stream = tu::ReadBytes(dir / "out.32");
    EXPECT_EQ(stream.size(), 2 * 40 * (m / 160)) << "n " << n << " m " << m;
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]);
    EXPECT_LT(reports.back(), 100);

    std::string err;
    ASSERT_EQ(tethra::resample::ResampleTo8k(dir / "ref.wav", dir / "ref8k.wav", nullptr, 0, err), tethra::status::kDone)
        << err;
    tu::Wav ref8k;
    ASSERT_TRUE(tu::ReadWav(dir / "ref8k.wav", ref8k));
    const auto decoded = DecodeStream(dir / "out.32");
    EXPECT_GT(tu::SegmentalSnr(ref8k.samples, decoded), 15.0);
    // Nothing but the input, the sources and the output in the folder.
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"in.mp3", "out.32", "ref.wav", "ref8k.wav", "speech.wav",
                                                        "src.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Lame, AudecFixtures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Mp3Case>& i) { return std::string(i.param.name); });

// The four stages report in turn, each in its own band: decoding 0..40 (the
// share of the input taken), the downmix 40 + trunc(20 i / n) after each
// sample, the resampling 60 + trunc(20 count / m) after each block (ending at
// 80), and the ADPCM coding trunc(t / d x 20 + 80) after the first block and
// every third one, with t = 0.02 + 0.06 per report and d the seconds of an
// 8 kHz WAV file of m samples.
TEST(Audec, ProgressRunsThroughTheFourStageBandsInTurn) {
    ASSERT_TRUE(tu::HaveProgram("lame")) << "needs lame";
    tu::TempDir dir;
    tu::Wav w;
    w.rate = 44100;
    w.channels = 2;
    for (int16_t v : tu::Sine(44100, 440.0, 9000.0, 3 * 44100)) w.samples.insert(w.samples.end(), {v, int16_t(v / 2)});
    ASSERT_TRUE(tu::WriteWav(dir / "tone.wav", w));
    ASSERT_EQ(tu::Run({"lame", "--quiet", "-t", "-b", "96", dir / "tone.wav", dir / "tone.mp3"}), 0);
    std::vector<int> reports;
    tethra::audec::ConversionReport rep;
    ASSERT_EQ(tethra::audec::ConvertMp3ToStream32(dir / "tone.mp3", dir / "tone.32", 1.0f, tu::RecordPercentProgress,
                                                  intptr_t(&reports),
                                                  &rep),
              tethra::status::kAudecDone)
        << rep.message;
    const uint64_t m = rep.output_samples;
    ASSERT_GT(m, 160u * 30);

    // The coding stage's reports close the sequence.
    std::vector<int> coding;
    const float d = float(44 + 2 * m) * 0.0000625f;
    float t = 0.02f;
    for (uint64_t b = 0; b < m / 160; ++b)
        if (b % 3 == 0) {
            coding.push_back(int(t / d * 20.0f + 80.0f));
            t += 0.06f;
        }
    ASSERT_GE(reports.size(), coding.size());
    const size_t coding_from = reports.size() - coding.size();
    EXPECT_EQ(std::vector<int>(reports.begin() + long(coding_from), reports.end()), coding);
    EXPECT_LT(reports.back(), 100);

    // Before it the resampling, from 60 up to 80 exactly.
    size_t resampling_from = coding_from;
    while (resampling_from > 0 && reports[resampling_from - 1] >= 60) --resampling_from;
    ASSERT_LT(resampling_from, coding_from);
    EXPECT_EQ(reports[coding_from - 1], 80);
    for (size_t i = resampling_from; i < coding_from; ++i) EXPECT_LE(reports[i], 80) << i;

    // Before that the downmix, each of 40..59 once and in order.
    ASSERT_GE(resampling_from, 20u);
    const size_t downmix_from = resampling_from - 20;
    for (int k = 0; k < 20; ++k) EXPECT_EQ(reports[downmix_from + size_t(k)], 40 + k) << k;

    // And first the decoding, from 0 and never past 40.
    ASSERT_GT(downmix_from, 10u);
    EXPECT_EQ(reports.front(), 0);
    for (size_t i = 0; i < downmix_from; ++i) EXPECT_LE(reports[i], 40) << i;
    EXPECT_GE(reports[downmix_from - 1], 39);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]) << i;
}

// Runs the export with the current folder set to dir, as a host would.
class InFolder {
public:
    explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }
private:
    fs::path old_;
};

std::vector<uint8_t> LayerFrames(uint8_t second_byte, int count) {
    // MPEG-1, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames of silence.
    std::vector<uint8_t> b;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> f(417, 0);
        f[0] = 0xFF;
        f[1] = second_byte;
        f[2] = 0x90;
        f[3] = 0x04;
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

TEST(Audec, RefusalsAndFailuresReturnStatusesAndLeaveNoFile) {
    tu::TempDir dir;
    AudecLib lib;
    ASSERT_TRUE(lib.fn());
    std::mt19937 rng(3);
    std::vector<uint8_t> garbage(60000);
    for (auto& v : garbage) v = uint8_t(rng());
    ASSERT_TRUE(tu::WriteBytes(dir / "layer2.mp3", LayerFrames(0xFD, 20)));
    ASSERT_TRUE(tu::WriteBytes(dir / "layer1.mp3", LayerFrames(0xFF, 20)));
    ASSERT_TRUE(tu::WriteBytes(dir / "empty.mp3", {}));
    ASSERT_TRUE(tu::WriteBytes(dir / "garbage.mp3", garbage));
    // Files of a user that the conversion must leave alone.
    const std::vector<std::string> user = {"temp.wav", "resample_tmp.wav", "chkmode.txt", "VLTMP.TM1",
                                           "VLTRTEMP.TM2"};
    for (const auto& name : user) ASSERT_TRUE(tu::WriteBytes(dir / name, {'m', 'i', 'n', 'e'}));
    const auto before = dir.Listing();
    InFolder here(dir.path());
    const struct { std::string in, out; float scale; int32_t status; } rows[] = {
        {"", "out.32", 1.0f, 3},
        {"layer2.mp3", "", 1.0f, 4},
        {"layer2.mp3", "out.32", -1.0f, 5},
        {"missing.mp3", "out.32", 1.0f, tethra::status::kOpenFailed},
        {"empty.mp3", "no/such/folder/out.32", 1.0f, tethra::status::kOpenFailed},
        {"layer2.mp3", "out.32", 1.0f, tethra::status::kUnsupportedLayer},
        {"layer1.mp3", "out.32", 1.0f, tethra::status::kUnsupportedLayer},
        {"empty.mp3", "out.32", 1.0f, tethra::status::kDecodeFailed},
        {"garbage.mp3", "out.32", 1.0f, tethra::status::kDecodeFailed},
    };
    for (const auto& row : rows) {
        const CodecResult r = lib.fn()(row.in.c_str(), row.out.c_str(), row.scale, nullptr, 0);
        EXPECT_EQ(r.status, row.status) << row.in << " -> " << row.out;
        EXPECT_EQ(r.version, 1.2);
        EXPECT_EQ(dir.Listing(), before) << row.in;
    }
    for (const auto& name : user) EXPECT_EQ(tu::ReadBytes(dir / name), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// A loud stream scaled up saturates instead of wrapping to the opposite sign.
TEST(Audec, ScalingALoudStreamClipsInsteadOfWrapping) {
    ASSERT_TRUE(HaveTools()) << "needs lame, mpg123, sox and espeak-ng";
    tu::TempDir dir;
    AudecLib lib;
    ASSERT_TRUE(lib.fn());
    tu::Wav w;
    w.rate = 44100;
    w.samples = tu::Sine(44100, 150.0, 28000.0, 44100);
    ASSERT_TRUE(tu::WriteWav(dir / "loud.wav", w));
    ASSERT_EQ(tu::Run({"lame", "--quiet", "-t", "-m", "m", "-b", "128", dir / "loud.wav", dir / "loud.mp3"}), 0);
    EXPECT_EQ(lib.fn()((dir / "loud.mp3").c_str(), (dir / "x1.32").c_str(), 1.0f, nullptr, 0).status, 1);
    EXPECT_EQ(lib.fn()((dir / "loud.mp3").c_str(), (dir / "x4.32").c_str(), 1.5f, nullptr, 0).status, 1);
    const auto base = DecodeStream(dir / "x1.32");
    const auto loud = DecodeStream(dir / "x4.32");
    ASSERT_EQ(base.size(), loud.size());
    // Clipped, the sine keeps its sign: where the plain one is clearly
    // positive or negative, the scaled one is too.
    size_t agree = 0, counted = 0;
    for (size_t i = 800; i < base.size(); ++i) {
        if (std::abs(base[i]) < 10000) continue;
        ++counted;
        if ((base[i] > 0) == (loud[i] > 0)) ++agree;
    }
    ASSERT_GT(counted, 1000u);
    EXPECT_GT(double(agree) / double(counted), 0.99);
}

}  // namespace
