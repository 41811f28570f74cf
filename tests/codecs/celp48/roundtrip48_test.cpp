// Round trip of espeak-ng speech through the encoder and the decoder: the
// decoder rebuilds the encoder's local synthesis sample for sample, the
// speech survives with a positive segmental SNR, and streams whose signs,
// lags or packing were broken on their way through the file are caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tethra/celp48/coder48.h"
#include "tethra/celp48/file48.h"
#include "util48.h"

using namespace tethra::celp48;
using namespace celp48test;

namespace {

struct Voice {
    const char* voice;
    const char* text;
};
const Voice kVoices[] = {
    {"en-us", "The quick brown fox jumps over the lazy dog, and the recorder plays it back."},
    {"en-gb+f3", "Please call Stella. Ask her to bring these things with her from the store."},
    {"de", "Zwei Boxkaempfer jagen Eva quer durch Sylt, waehrend der Regen faellt."},
    {"fr+m3", "Le vif renard brun saute par-dessus le chien paresseux dans le jardin."},
};

// The coder works on the input after its own band-pass at a quarter of the
// level; the decoder restores the level.  The reference is that band-limited
// input at full level, so the comparison measures the coding, not the band.
std::vector<int16_t> BandLimited(const std::vector<int16_t>& in) {
    AnalysisState48 st;
    std::vector<int16_t> out(in);
    InputFilter48(st, out.data(), static_cast<int>(out.size()));
    for (int16_t& s : out) s = Sat16(int32_t{s} * 4);
    return out;
}

struct RoundTrip {
    std::vector<int16_t> encoderRecon, decoderRecon, decoded;
};

// A fault put into every Frame48 of a written stream.
using Damage = void (*)(FrameRecord48&);

// Rewrites each Frame48 of a stream file with the damage done to its fields.
void DamageStream(const std::string& path, Damage damage) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_EQ(bytes.size() % 12, 0u);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes.size(); i += 12) {
        Frame48Words w{};
        for (int k = 0; k < 6; ++k) w[k] = static_cast<uint16_t>(bytes[i + 2 * k] | bytes[i + 2 * k + 1] << 8);
        ASSERT_EQ(w[0] & 1, 1) << "a Frame48 at byte " << i;
        FrameRecord48 r = UnpackFrame48(w);
        damage(r);
        for (uint16_t v : PackFrame48(r)) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    WriteFile(path, out);
}

RoundTrip Code(const std::vector<int16_t>& speech, const TempDir& dir, Damage damage = nullptr) {
    RoundTrip rt;
    WriteWav(dir / "in.wav", speech);
    EncodeOptions48 eo;
    eo.recon = &rt.encoderRecon;
    EXPECT_EQ(EncodeFile48((dir / "in.wav").c_str(), (dir / "out.48").c_str(), eo), kDone48);
    if (damage) DamageStream(dir / "out.48", damage);
    DecodeOptions48 dopt;
    dopt.outputKind = 0;
    dopt.recon = &rt.decoderRecon;
    EXPECT_EQ(DecodeFile48((dir / "out.48").c_str(), (dir / "out.raw").c_str(), dopt), kDone48);
    rt.decoded = WordsToSamples(ReadFile(dir / "out.raw"));
    return rt;
}

size_t Mismatches(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(RoundTrip48, SpeechOfSeveralVoices) {
    for (const Voice& v : kVoices) {
        const std::vector<int16_t> speech = Speech(v.voice, v.text);
        ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed to make test speech";
        TempDir dir;
        const RoundTrip rt = Code(speech, dir);
        ASSERT_EQ(rt.encoderRecon.size(), speech.size() / 160 * 160) << v.voice;
        EXPECT_EQ(Mismatches(rt.encoderRecon, rt.decoderRecon), 0u) << v.voice;
        ASSERT_EQ(rt.decoded.size(), rt.decoderRecon.size());
        for (size_t i = 0; i < rt.decoded.size(); ++i)
            ASSERT_EQ(rt.decoded[i], Sat16(int32_t{rt.decoderRecon[i]} * 4)) << v.voice << " sample " << i;

        const double snr = SegmentalSnr(BandLimited(speech), rt.decoded, 84);
        double rawBest = -100.0;
        for (int delay = 84; delay <= 96; ++delay) rawBest = std::max(rawBest, SegmentalSnr(speech, rt.decoded, delay));
        std::printf("voice %-9s segmental SNR %.2f dB against the band-limited input, %.2f dB against the raw input\n",
                    v.voice, snr, rawBest);
        RecordProperty(std::string("segsnr_") + v.voice, std::to_string(snr));
        EXPECT_GT(snr, 2.0) << v.voice;
        // Against the raw input too, at the delay (84 samples plus the
        // band-pass's own few) where it lines up best.
        EXPECT_GT(rawBest, 0.0) << v.voice;
    }
}

TEST(RoundTrip48, BrokenSignsLagsOrPackingAreCaught) {
    const std::vector<int16_t> speech = Speech(kVoices[0].voice, kVoices[0].text);
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed to make test speech";
    const std::vector<int16_t> ref = BandLimited(speech);
    double good;
    {
        TempDir dir;
        good = SegmentalSnr(ref, Code(speech, dir).decoded, 84);
    }
    struct Case {
        Damage damage;
        const char* name;
    };
    const Case cases[] = {
        {[](FrameRecord48& r) { r.f[1] ^= 16; }, "fixed pulse sign"},
        {[](FrameRecord48& r) { r.lag[2] += r.lag[2] < kMaxLag48 ? 1 : -1; }, "pitch lag"},
        {[](FrameRecord48& r) { std::swap(r.g[1], r.g[2]); }, "gain fields packed in each other's place"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const RoundTrip rt = Code(speech, dir, c.damage);
        EXPECT_GT(Mismatches(rt.encoderRecon, rt.decoderRecon), rt.encoderRecon.size() / 10) << c.name;
        EXPECT_LT(SegmentalSnr(ref, rt.decoded, 84), good - 0.5) << c.name;
    }
}
