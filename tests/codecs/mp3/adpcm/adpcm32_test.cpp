// 32 kbit/s ADPCM: the decoder reproduces the encoder's reconstruction, the
// stream layout, speech quality against IMA ADPCM, loud input, and the
// vl32e / vl32d programs and libraries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <random>

#include "audio_test_util.h"
#include "coder_library_test_util.h"
#include "tethra/adpcm32.h"
#include "tethra/codec_contract.h"
#include "tethra/pcm_io.h"

namespace ad = tethra::adpcm;
namespace tu = tethra::testutil;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TETHRA_BIN_DIR;

struct Coded {
    std::vector<uint8_t> codes;
    std::vector<int16_t> recon;
};

Coded EncodeAll(const std::vector<int16_t>& x) {
    ad::Adpcm32Encoder enc;
    enc.Reset();
    Coded c;
    for (int16_t s : x) {
        c.codes.push_back(uint8_t(enc.Encode(s)));
        c.recon.push_back(enc.reconstructed());
    }
    return c;
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& codes) {
    ad::Adpcm32Decoder dec;
    dec.Reset();
    std::vector<int16_t> y;
    for (uint8_t c : codes) y.push_back(dec.Decode(c));
    return y;
}

std::vector<int16_t> Speech8k(const tu::TempDir& dir, const std::string& text) {
    tu::Wav w;
    if (!tu::SpeechWav(text, dir / "speech8k.wav", 8000) || !tu::ReadWav(dir / "speech8k.wav", w)) return {};
    return w.samples;
}

// Signals that stress the coder: loud tones, full-scale noise, steps, a sweep.
std::vector<std::pair<std::string, std::vector<int16_t>>> Signals() {
    std::vector<std::pair<std::string, std::vector<int16_t>>> v;
    std::vector<int16_t> square(8000), noise(8000), sweep(16000), steps(8000);
    std::mt19937 rng(7);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? 32767 : -32768;
    for (auto& s : noise) s = int16_t(int(rng() % 65536) - 32768);
    for (size_t i = 0; i < sweep.size(); ++i) {
        const double t = double(i) / 8000.0;
        sweep[i] = int16_t(std::lround(30000.0 * std::sin(2 * M_PI * (50.0 + 900.0 * t) * t)));
    }
    for (size_t i = 0; i < steps.size(); ++i) steps[i] = int16_t((i / 400) % 2 ? 30000 : -30000);
    v.push_back({"square", square});
    v.push_back({"noise", noise});
    v.push_back({"sweep", sweep});
    v.push_back({"steps", steps});
    v.push_back({"quiet sine", tu::Sine(8000, 440.0, 40.0, 8000)});
    return v;
}

// The 4-bit quantiser written out from its decision levels and
// reconstruction levels: the code for a difference d at step size y, and the
// linear quantised difference that a code stands for.
int DecisionLevelCode(int32_t d, int32_t y) {
    static const int32_t kLevels[7] = {-124, 80, 178, 246, 300, 349, 400};
    const int32_t m = d < 0 ? -d : d;
    int exp = 0;
    while ((m >> (exp + 1)) != 0) ++exp;
    const int32_t dln = (exp << 7) + (((m << 7) >> exp) & 127) - (y >> 2);
    int i = 0;
    for (int32_t level : kLevels) i += level <= dln ? 1 : 0;
    if (i == 0) return 15;
    return d < 0 ? 15 - i : i;
}

int32_t LevelDifference(int code, int32_t y) {
    static const int32_t kDqln[16] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                                      425, 373, 323, 273, 213, 135, 4, -2048};
    const int32_t dql = kDqln[code] + (y >> 2);
    const int32_t dqv = dql < 0 ? 0 : ((128 + (dql & 127)) << 7) >> (14 - ((dql >> 7) & 15));
    return code >= 8 ? -dqv : dqv;
}

bool Inside16(int32_t v) { return v >= -32768 && v <= 32767; }

// One encoded sample with what the quantiser saw: the prediction, the step
// size, the code the decision levels give, and which codes avoid a click
// (keep this reconstruction inside 16 bits and leave the next sample a code
// that does too).
struct Decision {
    int16_t x;
    int code;
    int32_t se, y;
    int level_code;
    std::array<bool, 16> avoids_click;
};

// Runs the encoder and, beside it, a core fed the encoder's own codes (as the
// recorder's decoder is), which yields the prediction and step size each
// sample was coded against.
std::vector<Decision> Decisions(const std::vector<int16_t>& x) {
    ad::Adpcm32Encoder enc;
    enc.Reset();
    ad::AdpcmCore shadow(ad::AdpcmTables::FourBit());
    shadow.Reset();
    std::vector<Decision> v;
    for (int16_t s : x) {
        const int code = enc.Encode(s);
        shadow.Predict();
        Decision d{s, code, shadow.se(), shadow.y(), DecisionLevelCode(int32_t(s) - shadow.se(), shadow.y()), {}};
        for (int c = 1; c < 16; ++c) {
            if (!Inside16(d.se + LevelDifference(c, d.y))) continue;
            ad::AdpcmCore next = shadow;
            next.Update(c);
            next.Predict();
            for (int c2 = 1; c2 < 16 && !d.avoids_click[size_t(c)]; ++c2)
                d.avoids_click[size_t(c)] = Inside16(next.se() + LevelDifference(c2, next.y()));
        }
        v.push_back(d);
        shadow.Update(code);
    }
    return v;
}

// Full-scale signals: those of Signals(), square waves of period 2 and 6, a
// loud sine with noise, and clipped tones, which drive the pole predictor
// past full scale.
std::vector<std::pair<std::string, std::vector<int16_t>>> LoudSignals() {
    auto v = Signals();
    std::vector<int16_t> fast2(4000), fast3(4000), burst(8000);
    for (size_t i = 0; i < fast2.size(); ++i) fast2[i] = i % 2 ? 32767 : -32768;
    for (size_t i = 0; i < fast3.size(); ++i) fast3[i] = (i / 3) % 2 ? 32000 : -32000;
    std::mt19937 rng(11);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = int16_t(std::lround(26000.0 * std::sin(2 * M_PI * 250.0 * double(i) / 8000.0)) +
                           int(rng() % 12001) - 6000);
    v.push_back({"square period 2", fast2});
    v.push_back({"square period 6", fast3});
    v.push_back({"loud sine with noise", burst});
    // Tones scaled past full scale and clipped, as a loud recording scaled up.
    for (double f : {150.0, 1000.0, 3000.0}) {
        std::vector<int16_t> clipped(8000);
        for (size_t i = 0; i < clipped.size(); ++i)
            clipped[i] = int16_t(std::clamp(std::lround(49150.0 * std::sin(2 * M_PI * f * double(i) / 8000.0)),
                                            -32768L, 32767L));
        v.push_back({"clipped tone " + std::to_string(int(f)) + " Hz", clipped});
    }
    return v;
}

}  // namespace

TEST(Adpcm32, SilenceCodesAsFifteenAndKeepsTheResetState) {
    const Coded c = EncodeAll(std::vector<int16_t>(2000, 0));
    for (size_t i = 0; i < c.codes.size(); ++i) {
        ASSERT_EQ(c.codes[i], 15) << i;
        ASSERT_EQ(c.recon[i], 0) << i;
    }
    ad::Adpcm32Encoder enc;
    enc.Reset();
    for (int i = 0; i < 500; ++i) enc.Encode(0);
    EXPECT_EQ(enc.state().yu, 544);
    EXPECT_EQ(enc.state().yl, 34816);
    EXPECT_EQ(enc.state().a1, 0);
    EXPECT_EQ(enc.state().a2, 0);
}

TEST(Adpcm32, StreamWordsHoldFourCodesEarliestInTheLowNibble) {
    uint8_t codes[160];
    for (int i = 0; i < 160; ++i) codes[i] = uint8_t(i % 16);
    uint16_t words[40];
    ad::Stream32::Pack(codes, words);
    EXPECT_EQ(words[0], 0x3210);
    EXPECT_EQ(words[1], 0x7654);
    EXPECT_EQ(words[3], 0xFEDC);
    uint8_t back[160];
    ad::Stream32::Unpack(words, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 160), std::vector<uint8_t>(codes, codes + 160));
}

// The decoder sees only the codes and must arrive at the encoder's own
// reconstruction, sample for sample, on speech and on hard signals.
TEST(Adpcm32, DecoderTracksEncoderReconstructionExactly) {
    tu::TempDir dir;
    auto signals = Signals();
    ASSERT_TRUE(tu::HaveProgram("espeak-ng") && tu::HaveProgram("sox")) << "needs espeak-ng and sox";
    {
        auto speech = Speech8k(dir, "Seven silver swans swam silently seaward.");
        ASSERT_FALSE(speech.empty());
        std::vector<int16_t> loud(speech.size());
        for (size_t i = 0; i < speech.size(); ++i) loud[i] = tethra::pcm::ScaleSample(speech[i], 8.0f);
        signals.push_back({"speech", speech});
        signals.push_back({"clipped speech", loud});
    }
    for (const auto& [name, x] : signals) {
        const Coded c = EncodeAll(x);
        const auto y = DecodeAll(c.codes);
        size_t first_diff = y.size();
        for (size_t i = 0; i < y.size(); ++i)
            if (y[i] != c.recon[i]) {
                first_diff = i;
                break;
            }
        EXPECT_EQ(first_diff, y.size()) << name;
    }
}

// An encoder reset in the middle of a stream codes what follows exactly as a
// new encoder does: nothing of the earlier samples' state or prediction stays.
TEST(Adpcm32, ResetEncoderCodesLikeANewOne) {
    for (const auto& [name, x] : Signals()) {
        ad::Adpcm32Encoder reused;
        reused.Reset();
        for (int16_t s : x) reused.Encode(s);
        reused.Reset();
        std::vector<uint8_t> codes;
        for (auto it = x.rbegin(); it != x.rend(); ++it) codes.push_back(uint8_t(reused.Encode(*it)));
        EXPECT_EQ(codes, EncodeAll(std::vector<int16_t>(x.rbegin(), x.rend())).codes) << name;
    }
}

// Loud input: the difference is taken in 32 bits, so a full-scale jump codes
// in its own direction instead of wrapping to a difference of the wrong sign.
TEST(Adpcm32, LoudInputIsTrackedNotWrapped) {
    for (const auto& [name, x] : Signals()) {
        if (name != "sweep" && name != "steps") continue;
        const Coded c = EncodeAll(x);
        EXPECT_GT(tu::SegmentalSnr(x, c.recon, 160, 1e4), 30.0) << name;
        if (name != "steps") continue;
        for (size_t i = 400; i < x.size(); i += 400) {
            const bool rise = x[i] > x[i - 1];
            EXPECT_TRUE(rise ? (c.codes[i] >= 1 && c.codes[i] <= 7) : (c.codes[i] >= 8 && c.codes[i] <= 14))
                << "jump at " << i << " coded " << int(c.codes[i]);
        }
    }
}

// Loud input is coded by the decision levels like any other: wherever the
// quantiser's code makes no full-scale click, that is the code written, and
// the code 0 (which the quantiser never gives) never appears.
TEST(Adpcm32, LoudInputFollowsTheDecisionLevels) {
    size_t loud_checked = 0;
    for (const auto& [name, x] : LoudSignals()) {
        size_t mismatches = 0;
        for (const Decision& d : Decisions(x)) {
            ASSERT_NE(d.code, 0) << name;
            if (!d.avoids_click[size_t(d.level_code)]) continue;
            if (std::abs(int(d.x)) > 24500) ++loud_checked;
            if (d.code != d.level_code && mismatches++ < 5)
                ADD_FAILURE() << name << ": x " << d.x << " se " << d.se << " y " << d.y << " coded " << d.code
                              << ", the decision levels give " << d.level_code;
        }
    }
    EXPECT_GT(loud_checked, 20000u);
}

// Where the quantiser's code would carry the reconstruction past full scale
// (it wraps to the opposite sign in the decoder: a full-scale click), at this
// sample or unavoidably at the next, the code written is the one that avoids
// the click whose reconstruction lies nearest the quantiser's.  On these
// signals that leaves no click at all.
TEST(Adpcm32, ACodeThatWouldMakeAFullScaleClickGivesWayToTheNearestThatDoesNot) {
    size_t now = 0, next = 0;
    for (const auto& [name, x] : LoudSignals()) {
        for (const Decision& d : Decisions(x)) {
            const int32_t got = d.se + LevelDifference(d.code, d.y);
            ASSERT_TRUE(Inside16(got)) << name << ": x " << d.x << " se " << d.se << " coded " << d.code;
            if (d.avoids_click[size_t(d.level_code)]) continue;
            const int32_t wanted = d.se + LevelDifference(d.level_code, d.y);
            ++(Inside16(wanted) ? next : now);
            int32_t nearest = INT32_MAX;
            for (int c = 1; c < 16; ++c)
                if (d.avoids_click[size_t(c)]) nearest = std::min(nearest, std::abs(d.se + LevelDifference(c, d.y) - wanted));
            ASSERT_NE(nearest, INT32_MAX) << name << ": no code avoids a click at se " << d.se;
            EXPECT_TRUE(d.avoids_click[size_t(d.code)]) << name << ": x " << d.x << " se " << d.se;
            EXPECT_EQ(std::abs(got - wanted), nearest) << name << ": x " << d.x << " se " << d.se;
        }
    }
    // Both kinds occur: a click at this sample, and one made unavoidable at the next.
    EXPECT_GT(now, 0u);
    EXPECT_GT(next, 0u);
}

TEST(Adpcm32, SpeechSegmentalSnrAtLeastThatOfImaAdpcm) {
    ASSERT_TRUE(tu::HaveProgram("espeak-ng") && tu::HaveProgram("sox")) << "needs espeak-ng and sox";
    tu::TempDir dir;
    const char* texts[] = {"The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
                           "It is easy to tell the depth of a well. These days a chicken leg is a rare dish. "
                           "Rice is often served in round bowls. The juice of lemons makes fine punch."};
    for (const char* text : texts) {
        const auto x = Speech8k(dir, text);
        ASSERT_GT(x.size(), 8000u);
        const Coded c = EncodeAll(x);
        ASSERT_EQ(tu::Run({"sox", "-D", dir / "speech8k.wav", "-e", "ima-adpcm", dir / "ima.wav"}), 0);
        ASSERT_EQ(tu::Run({"sox", dir / "ima.wav", "-e", "signed-integer", "-b", "16", dir / "imadec.wav"}), 0);
        tu::Wav ima;
        ASSERT_TRUE(tu::ReadWav(dir / "imadec.wav", ima));
        const double ours = tu::SegmentalSnr(x, c.recon);
        const double theirs = tu::SegmentalSnr(x, ima.samples);
        std::printf("segmental SNR: Stream32 %.2f dB, IMA ADPCM %.2f dB\n", ours, theirs);
        EXPECT_GE(ours, theirs) << text;
        EXPECT_GT(ours, 15.0) << text;
    }
}

TEST(Adpcm32, ScalingSaturatesInsteadOfWrapping) {
    const struct { int16_t x; float scale; int16_t y; } rows[] = {
        {20000, 2.0f, 32767}, {-20000, 2.0f, -32768}, {100, 0.5f, 50}, {-3, 0.5f, -1},
        {1234, 1.0f, 1234}, {7, -1.5f, -10}, {5, 0.0f, 0}, {-32768, -1.0f, 32767}};
    for (const auto& r : rows) EXPECT_EQ(tethra::pcm::ScaleSample(r.x, r.scale), r.y) << r.x << "*" << r.scale;
}

// Whole blocks of 160 samples only; WAV and raw input give the same stream,
// and the stream decodes to the encoder's reconstruction through the files.
TEST(Stream32Files, BlockCountsAndRoundTripThroughTheLibraries) {
    tu::TempDir dir;
    void* he = nullptr;
    void* hd = nullptr;
    auto vl32e = tu::LoadExport<Vl32eExport>(he, kBin + "/libvl32e.so", "vl32e");
    auto vl32d = tu::LoadExport<DecoderExport>(hd, kBin + "/libvl32d.so", "vl32d");
    ASSERT_TRUE(vl32e && vl32d) << dlerror();
    for (size_t n : {size_t(0), size_t(159), size_t(160), size_t(161), size_t(160 * 25 + 159)}) {
        tu::Wav w;
        w.samples = tu::Sine(8000, 300.0, 12000.0, n);
        ASSERT_TRUE(tu::WriteWav(dir / "in.wav", w));
        std::vector<uint8_t> raw(2 * n);
        for (size_t i = 0; i < n; ++i) {
            raw[2 * i] = uint8_t(w.samples[i]);
            raw[2 * i + 1] = uint8_t(uint16_t(w.samples[i]) >> 8);
        }
        ASSERT_TRUE(tu::WriteBytes(dir / "in.raw", raw));
        std::vector<int> reports;
        CodecResult r = vl32e((dir / "in.wav").c_str(), (dir / "a.32").c_str(), 1.0f, tu::RecordPercentProgress,
                              intptr_t(&reports));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.version, 1.1);
        r = vl32e((dir / "in.raw").c_str(), (dir / "b.32").c_str(), 1.0f, nullptr, 0);
        EXPECT_EQ(r.status, 0);
        const auto a = tu::ReadBytes(dir / "a.32");
        EXPECT_EQ(a.size(), 80 * (n / 160)) << n;
        EXPECT_EQ(a, tu::ReadBytes(dir / "b.32"));
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]);
        for (int p : reports) EXPECT_LT(p, 100);

        r = vl32d((dir / "a.32").c_str(), (dir / "a.wav").c_str(), 1, nullptr, 0);
        EXPECT_EQ(r.status, 0);
        r = vl32d((dir / "a.32").c_str(), (dir / "a.pcm").c_str(), 0, nullptr, 0);
        EXPECT_EQ(r.status, 0);
        tu::Wav dec;
        ASSERT_TRUE(tu::ReadWav(dir / "a.wav", dec));
        EXPECT_EQ(dec.rate, 8000);
        const size_t coded = 160 * (n / 160);
        const Coded c = EncodeAll(std::vector<int16_t>(w.samples.begin(), w.samples.begin() + long(coded)));
        EXPECT_EQ(dec.samples, c.recon) << n;
        EXPECT_EQ(tu::ReadRaw16(dir / "a.pcm"), c.recon) << n;
    }
    dlclose(he);
    dlclose(hd);
}

TEST(Stream32Files, RefusalsAndFailuresReturnStatusesAndLeaveNoFile) {
    tu::TempDir dir;
    void* he = nullptr;
    void* hd = nullptr;
    auto vl32e = tu::LoadExport<Vl32eExport>(he, kBin + "/libvl32e.so", "vl32e");
    auto vl32d = tu::LoadExport<DecoderExport>(hd, kBin + "/libvl32d.so", "vl32d");
    ASSERT_TRUE(vl32e && vl32d);
    tu::Wav ok, stereo, fast;
    ok.samples = tu::Sine(8000, 300.0, 1000.0, 800);
    stereo.channels = 2;
    stereo.samples = tu::Sine(8000, 300.0, 1000.0, 800);
    fast.rate = 44100;
    fast.samples = ok.samples;
    ASSERT_TRUE(tu::WriteWav(dir / "ok.wav", ok));
    ASSERT_TRUE(tu::WriteWav(dir / "stereo.wav", stereo));
    ASSERT_TRUE(tu::WriteWav(dir / "fast.wav", fast));
    ASSERT_TRUE(tu::WriteBytes(dir / "bad.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}));
    const std::string out = dir / "out.32";
    const std::string nodir = dir / "no/such/out.32";
    const struct { std::string in, out; float scale; int32_t status; } enc_rows[] = {
        {"", out, 1.0f, 2},
        {dir / "ok.wav", "", 1.0f, 3},
        {dir / "ok.wav", out, -1.0f, 5},
        {dir / "missing.wav", out, 1.0f, 9},
        {dir / "ok.wav", nodir, 1.0f, 9},
        {dir / "stereo.wav", out, 1.0f, 15},
        {dir / "fast.wav", out, 1.0f, 15},
        {dir / "bad.wav", out, 1.0f, 16},
    };
    for (const auto& row : enc_rows) {
        const CodecResult r = vl32e(row.in.c_str(), row.out.c_str(), row.scale, nullptr, 0);
        EXPECT_EQ(r.status, row.status) << row.in << " -> " << row.out;
        EXPECT_EQ(r.version, 1.1);
    }
    const struct { std::string in, out; int32_t kind; int32_t status; } dec_rows[] = {
        {"", out, 1, 2}, {dir / "ok.wav", "", 1, 3}, {dir / "ok.wav", out, 2, 7},
        {dir / "missing.32", out, 1, 9}, {dir / "ok.wav", nodir, 1, 9}};
    for (const auto& row : dec_rows) {
        const CodecResult r = vl32d(row.in.c_str(), row.out.c_str(), row.kind, nullptr, 0);
        EXPECT_EQ(r.status, row.status) << row.in << " -> " << row.out;
    }
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"bad.wav", "fast.wav", "ok.wav", "stereo.wav"}));
    // A scale of -1.5 or 0 is accepted.
    EXPECT_EQ(vl32e((dir / "ok.wav").c_str(), out.c_str(), -1.5f, nullptr, 0).status, 0);
    EXPECT_EQ(vl32e((dir / "ok.wav").c_str(), out.c_str(), 0.0f, nullptr, 0).status, 0);
    dlclose(he);
    dlclose(hd);
}

// The programs with the command lines the front-ends use.
TEST(Stream32Programs, FrontEndCommandLines) {
    tu::TempDir dir;
    tu::Wav w;
    w.samples = tu::Sine(8000, 500.0, 9000.0, 1600);
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM1", w));
    ASSERT_TRUE(tu::WriteWav(dir / "VLTRTEMP.TM3", w));
    EXPECT_EQ(tu::Run({kBin + "/vl32e", "VLTRTEMP.TM1", "VLTRTEMP.TM2", "1.000000"}, dir.path()), 0);
    EXPECT_EQ(tu::Run({kBin + "/vl32e", "VLTRTEMP.TM3", dir / "target.32", "1"}, dir.path()), 0);
    const auto stream = tu::ReadBytes(dir / "VLTRTEMP.TM2");
    EXPECT_EQ(stream.size(), 800u);
    EXPECT_EQ(stream, tu::ReadBytes(dir / "target.32"));
    fs::rename(dir / "VLTRTEMP.TM2", dir / "VLTRTEMP.TM1");
    EXPECT_EQ(tu::Run({kBin + "/vl32d", "VLTRTEMP.TM1", "VLTRTEMP.TM2", "1"}, dir.path()), 0);
    tu::Wav dec;
    ASSERT_TRUE(tu::ReadWav(dir / "VLTRTEMP.TM2", dec));
    EXPECT_EQ(dec.samples, EncodeAll(w.samples).recon);
    EXPECT_EQ(tu::Run({kBin + "/vl32d", "VLTRTEMP.TM1", "raw.pcm", "0"}, dir.path()), 0);
    EXPECT_EQ(tu::ReadRaw16(dir / "raw.pcm"), dec.samples);
    // Bad command lines fail and write nothing.
    EXPECT_NE(tu::Run({kBin + "/vl32e", "VLTRTEMP.TM3", "x.32"}, dir.path()), 0);
    EXPECT_NE(tu::Run({kBin + "/vl32e", "VLTRTEMP.TM3", "x.32", "loud"}, dir.path()), 0);
    EXPECT_NE(tu::Run({kBin + "/vl32e", "missing", "x.32", "1"}, dir.path()), 0);
    EXPECT_NE(tu::Run({kBin + "/vl32d", "VLTRTEMP.TM1", "x.wav", "3"}, dir.path()), 0);
    EXPECT_FALSE(fs::exists(dir / "x.32"));
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// The encoder's input scaling saturates: a loud file scaled up codes exactly
// as the same file clipped beforehand, with no sample wrapped to the opposite
// sign (a full-scale click).
TEST(Stream32Files, ScaledInputClipsInsteadOfWrapping) {
    tu::TempDir dir;
    tu::Wav loud, clipped;
    loud.samples = tu::Sine(8000, 300.0, 20000.0, 1600);
    for (int16_t s : loud.samples) clipped.samples.push_back(s > 16383 ? 32767 : s < -16384 ? -32768 : int16_t(2 * s));
    ASSERT_TRUE(tu::WriteWav(dir / "loud.wav", loud));
    ASSERT_TRUE(tu::WriteWav(dir / "clipped.wav", clipped));
    std::string err;
    ASSERT_EQ(ad::EncodeStream32(dir / "loud.wav", dir / "scaled.32", 2.0f, nullptr, 0, err), ad::kDone) << err;
    ASSERT_EQ(ad::EncodeStream32(dir / "clipped.wav", dir / "clipped.32", 1.0f, nullptr, 0, err), ad::kDone) << err;
    EXPECT_EQ(tu::ReadBytes(dir / "scaled.32"), tu::ReadBytes(dir / "clipped.32"));
}

// A WAV file with a chunk ahead of "data" is read by its chunks: the header
// bytes are not coded as samples.
TEST(Stream32Files, ExtraChunksAreSkipped) {
    tu::TempDir dir;
    tu::Wav w;
    w.samples = tu::Sine(8000, 700.0, 5000.0, 640);
    ASSERT_TRUE(tu::WriteWav(dir / "plain.wav", w));
    std::vector<uint8_t> b = tu::ReadBytes(dir / "plain.wav");
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
    b.insert(b.begin() + 36, list.begin(), list.end());
    ASSERT_TRUE(tu::WriteBytes(dir / "list.wav", b));
    std::string err;
    ASSERT_EQ(ad::EncodeStream32(dir / "plain.wav", dir / "a.32", 1.0f, nullptr, 0, err), ad::kDone) << err;
    ASSERT_EQ(ad::EncodeStream32(dir / "list.wav", dir / "b.32", 1.0f, nullptr, 0, err), ad::kDone) << err;
    EXPECT_EQ(tu::ReadBytes(dir / "a.32").size(), 320u);
    EXPECT_EQ(tu::ReadBytes(dir / "a.32"), tu::ReadBytes(dir / "b.32"));
}
