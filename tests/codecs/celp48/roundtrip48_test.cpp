// Round trip of espeak-ng speech through the encoder and the decoder: the
// decoder rebuilds the encoder's local synthesis sample for sample, the
// speech survives with a positive segmental SNR, and deliberately broken
// signs, lags or packing are caught.
#include <gtest/gtest.h>

#include <cstdio>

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

RoundTrip Code(const std::vector<int16_t>& speech, const TempDir& dir, Fault48 fault) {
    RoundTrip rt;
    WriteWav(dir / "in.wav", speech);
    EncodeOptions48 eo;
    eo.fault = fault;
    eo.recon = &rt.encoderRecon;
    EXPECT_EQ(EncodeFile48((dir / "in.wav").c_str(), (dir / "out.48").c_str(), eo), kDone48);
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
        if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed to make test speech";
        TempDir dir;
        const RoundTrip rt = Code(speech, dir, Fault48::None);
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
    if (speech.empty()) GTEST_SKIP() << "espeak-ng and sox are needed to make test speech";
    const std::vector<int16_t> ref = BandLimited(speech);
    double good;
    {
        TempDir dir;
        good = SegmentalSnr(ref, Code(speech, dir, Fault48::None).decoded, 84);
    }
    struct Case {
        Fault48 fault;
        const char* name;
    };
    for (const Case& c : {Case{Fault48::FlipFixedSign, "fixed pulse sign"},
                          Case{Fault48::LagOffByOne, "pitch lag"},
                          Case{Fault48::SwapGainFields, "gain fields packed in each other's place"}}) {
        TempDir dir;
        const RoundTrip rt = Code(speech, dir, c.fault);
        EXPECT_GT(Mismatches(rt.encoderRecon, rt.decoderRecon), rt.encoderRecon.size() / 10) << c.name;
        EXPECT_LT(SegmentalSnr(ref, rt.decoded, 84), good - 0.5) << c.name;
    }
}
