// The vl48e and vl48d libraries and programs on real files: statuses and
// their order, refused WAV formats, frame counts, silence records, scaling,
// progress, loud and clipped input, and the decoder's outputs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tethra/celp48/file48.h"
#include "tethra/codec_contract.h"
#include "util48.h"

using namespace tethra::celp48;
using namespace celp48test;
namespace status = tethra::status;

namespace {

// TETHRA_BIN_DIR comes from the build; libraries and programs are loaded from it by absolute path,
// not through the loader's search path.
const std::string kBin = TETHRA_BIN_DIR;

// Loads a coder library by absolute path and binds its one export.
class Library {
public:
    // RTLD_NOW resolves every symbol at load time, so a library with an unresolved symbol fails
    // here. The handle is null when loading fails, and Get then returns nullptr.
    explicit Library(const std::string& file) : handle_(dlopen((kBin + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    template <typename F>
    F Get(const char* name) const {
        // Returns nullptr for an unloaded library or a missing symbol; callers print dlerror to
        // say why.
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

// n samples of a sine at an 8000 Hz sample rate, rounded and passed through Sat16, which keeps an
// amplitude such as 90000 within 16 bits.
std::vector<int16_t> Sine(size_t n, double amplitude, double hz) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = Sat16(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    return s;
}

// Records of a Stream48: true for a Frame48, false for a SilenceWord48,
// whose words go to silenceWords.
std::vector<bool> Records(const std::vector<uint8_t>& bytes, std::vector<uint16_t>* silenceWords = nullptr) {
    // Bit 0 of a record's first word gives its kind: 1 begins a Frame48 of 6 words (12 bytes), 0
    // is a single SilenceWord48. The words [odd, five more, even] give {true, false}. A frame cut
    // short at the end still counts as one record.
    const std::vector<int16_t> w = WordsToSamples(bytes);
    std::vector<bool> r;
    for (size_t i = 0; i < w.size();) {
        const bool frame = w[i] & 1;
        r.push_back(frame);
        if (!frame && silenceWords) silenceWords->push_back(static_cast<uint16_t>(w[i]));
        i += frame ? 6 : 1;
    }
    return r;
}

// Calls the library's EncodeFile48 directly rather than through dlopen. By default the scale is 1,
// silence coding is off and the start is 0; returns the status.
int32_t Encode(const std::string& in, const std::string& out, float scale = 1.0f, int16_t enable = 0,
               int16_t start = 0) {
    EncodeOptions48 o;
    o.scale = scale;
    o.silenceEnable = enable;
    o.silenceStart = start;
    return EncodeFile48(in.c_str(), out.c_str(), o);
}

}  // namespace

TEST(Vl48eLibrary, ExportsOnlyItsFunctionAndChecksArgumentsInOrder) {
    Library lib("libvl48e.so");
    const auto vl48e = lib.Get<Vl48eExport>("vl48e");
    ASSERT_NE(vl48e, nullptr) << dlerror();
    // The symbol given to Get here must not be exported; vl48e is the only export checked for.
    EXPECT_EQ(lib.Get<void*>("_ZN6tethra7celp4812EncodeFile48EPKcS2_RKNS0_15EncodeOptions48E"), nullptr);

    TempDir dir;
    WriteWav(dir / "speech.wav", Sine(1600, 8000, 300));
    WriteWav(dir / "stereo.wav", Sine(1600, 8000, 300), 8000, 2);
    WriteWav(dir / "fast.wav", Sine(1600, 8000, 300), 44100);
    WriteWav(dir / "wide.wav", Sine(1600, 8000, 300), 8000, 1, 24);
    WriteFile(dir / "broken.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'X'});
    const std::string out = dir / "out.48";
    struct Case {
        const char* name;
        const char* in;
        const char* out;
        float scale;
        int16_t enable, start;
        int32_t status;
    };
    const std::string speech = dir / "speech.wav", stereo = dir / "stereo.wav", fast = dir / "fast.wav",
                      wide = dir / "wide.wav", broken = dir / "broken.wav", missing = dir / "missing.wav",
                      noDir = dir / "no/such/folder/out.48";
    // The cases show the order of checks: the input path, then the output path, scale,
    // silence_enable, silence_start, opening, and last the WAV format. The first case gets every
    // argument wrong and still reports only kInputPathEmpty.
    const std::vector<Case> cases = {
        {"empty input path, everything else wrong too", "", "", -1.0f, 7, -1, status::kInputPathEmpty},
        {"null input path", nullptr, out.c_str(), 1.0f, 0, 0, status::kInputPathEmpty},
        {"empty output path", speech.c_str(), "", -1.0f, 7, -1, status::kOutputPathEmpty},
        {"scale -1.0", speech.c_str(), out.c_str(), -1.0f, 7, -1, status::kScaleRefused},
        {"silence_enable 2", speech.c_str(), out.c_str(), 1.0f, 2, -1, status::kSilenceEnableRefused},
        {"silence_start -1", speech.c_str(), out.c_str(), 1.0f, 1, -1, status::kSilenceStartRefused},
        {"missing input", missing.c_str(), out.c_str(), 1.0f, 0, 0, status::kOpenFailed},
        {"stereo WAV", stereo.c_str(), out.c_str(), 1.0f, 0, 0, status::kUnsupportedWav},
        {"44.1 kHz WAV", fast.c_str(), out.c_str(), 1.0f, 0, 0, status::kUnsupportedWav},
        {"24-bit WAV", wide.c_str(), out.c_str(), 1.0f, 0, 0, status::kUnsupportedWav},
        {"RIFF but not WAVE", broken.c_str(), out.c_str(), 1.0f, 0, 0, status::kMalformedWav},
        {"output folder missing", speech.c_str(), noDir.c_str(), 1.0f, 0, 0, status::kOpenFailed},
    };
    for (const Case& c : cases) {
        // No progress callback, so the context is 0.
        const CodecResult r = vl48e(c.in, c.out, c.scale, c.enable, c.start, nullptr, 0);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.version, 1.1) << c.name;
        // No refused call may leave an output file, nor the working file VLTMP.TM1 in dir.
        EXPECT_FALSE(fs::exists(out)) << c.name << ": a refused call created the output";
        EXPECT_FALSE(fs::exists(dir / "VLTMP.TM1")) << c.name << ": working file left behind";
    }
    // Accepted odd values: scale -1.5 and 0, any other negative silence_start.
    for (float scale : {-1.5f, 0.0f}) {
        // Scales of -1.5 and 0 are accepted, and so is a silence_start of -2, although -1 is
        // refused.
        EXPECT_EQ(vl48e(speech.c_str(), out.c_str(), scale, 1, -2, nullptr, 0).status, status::kDone);
        EXPECT_FALSE(fs::exists(dir / "VLTMP.TM1"));
    }
}

TEST(Vl48eLibrary, RecordsPerInputLength) {
    TempDir dir;
    const size_t k = 7;
    // Lengths around the 160-sample frame: each full frame gives one 12-byte record and a partial
    // tail is dropped. For 160 * 7 + 85 = 1205 samples that is 7 records, or 84 bytes; 0 and 159
    // samples give none.
    for (size_t n : {size_t{0}, size_t{159}, size_t{160}, size_t{161}, 160 * k + 83, 160 * k + 84, 160 * k + 85}) {
        const std::vector<int16_t> s = Sine(n, 6000, 440);
        WriteRaw(dir / "in.raw", s);
        WriteWav(dir / "in.wav", s);
        for (const char* in : {"in.raw", "in.wav"}) {
            ASSERT_EQ(Encode(dir / in, dir / "out.48"), kDone48) << in << " " << n;
            const std::vector<uint8_t> bytes = ReadFile(dir / "out.48");
            // The raw file's header-less bytes are all samples; the WAV's
            // 44 header bytes are not.
            EXPECT_EQ(bytes.size(), 12 * (n / 160)) << in << " " << n;
            EXPECT_EQ(Records(bytes), std::vector<bool>(n / 160, true)) << in << " " << n;
        }
    }
    // A WAV that declares no data gives an empty stream.
    WriteWav(dir / "empty.wav", {});
    EXPECT_EQ(Encode(dir / "empty.wav", dir / "out.48"), kDone48);
    EXPECT_TRUE(ReadFile(dir / "out.48").empty());
}

TEST(Vl48eLibrary, SilenceRecords) {
    TempDir dir;
    WriteWav(dir / "silence.wav", std::vector<int16_t>(160 * 12, 0));
    struct Case {
        int16_t enable, start;
        size_t frames;  // leading Frame48 records before the silence words
    };
    // Each case is (enable, start, leading frames) on 12 silent frames. With start 5, frames 1 to
    // 4 are Frame48 records and the rest are silence words; starts of 1, 0 and -5 give silence
    // from the first frame; with enable 0 all 12 are frames.
    for (const Case& c : {Case{1, 1, 0}, Case{1, 0, 0}, Case{1, -5, 0}, Case{1, 5, 4}, Case{0, 1, 12}}) {
        ASSERT_EQ(Encode(dir / "silence.wav", dir / "out.48", 1.0f, c.enable, c.start), kDone48);
        std::vector<bool> expect(12, false);
        for (size_t i = 0; i < c.frames; ++i) expect[i] = true;
        const std::vector<uint8_t> bytes = ReadFile(dir / "out.48");
        std::vector<uint16_t> silenceWords;
        EXPECT_EQ(Records(bytes, &silenceWords), expect) << c.enable << " " << c.start;
        for (uint16_t w : silenceWords) EXPECT_EQ(w & 0xFF03, 0) << "silence word bits 1..0 and 15..8 are zero";
        DecodeOptions48 d;
        // Output kind 0 is raw PCM with no header, as the decoder test shows with its 44-byte
        // difference between kind 0 and kind 1.
        d.outputKind = 0;
        ASSERT_EQ(DecodeFile48((dir / "out.48").c_str(), (dir / "out.raw").c_str(), d), kDone48);
        const std::vector<int16_t> pcm = WordsToSamples(ReadFile(dir / "out.raw"));
        // Each silence word decodes to 160 samples, like a frame, and every sample of the silent
        // part must be exactly 0.
        ASSERT_EQ(pcm.size(), 160u * 12);
        for (size_t i = 160 * c.frames; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
    }
}

TEST(Vl48eLibrary, FirstFrameGainOfTheEmptyHistory) {
    // A freshly loaded coder has an all-zero excitation history: in the
    // first subframe every lag has correlation and energy 0, the division
    // gives 32767 for 0/0 and the pitch gain index is 15, whatever the input.
    TempDir dir;
    WriteWav(dir / "silence.wav", std::vector<int16_t>(160 * 4, 0));
    WriteWav(dir / "tone.wav", Sine(160 * 4, 8000, 300));
    for (const char* name : {"silence.wav", "tone.wav"}) {
        ASSERT_EQ(Encode(dir / name, dir / "out.48"), kDone48) << name;
        const std::vector<int16_t> w = WordsToSamples(ReadFile(dir / "out.48"));
        ASSERT_EQ(w.size(), 6u * 4) << name;
        Frame48Words first{};
        for (int k = 0; k < 6; ++k) first[k] = static_cast<uint16_t>(w[k]);
        // With an all-zero history, the first frame's first gain index is 15 for silence and for a
        // tone alike.
        EXPECT_EQ(UnpackFrame48(first).g[0], 15) << name;
    }
    // With silence coding from the first frame, that gain (level 12698)
    // enters the first silence word's pitch class: (12698 + 2 * 1565) / 3
    // = 5276 is class 5; the fixed gains (level 1 each) are class 0.
    ASSERT_EQ(Encode(dir / "silence.wav", dir / "out.48", 1.0f, 1, 1), kDone48);
    const std::vector<int16_t> w = WordsToSamples(ReadFile(dir / "out.48"));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], 5 * 32 + 0 * 4);
    // Each later silence word carries pitch class 2 and fixed class 0, written as class times 32
    // plus class times 4.
    for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i], 2 * 32 + 0 * 4) << i;
}

TEST(Encoder48Counter, SilenceWordsContinuePastFrame32767) {
    // A 16-bit frame counter would turn negative after frame 32767 and stop
    // the silence words of a long recording.
    Encoder48 enc(true, 1);
    // The count continues from 32765, so the four frames end at 32769. Each all-zero frame must
    // still be silence and add one word.
    enc.ContinueCountFrom(32765);
    const std::vector<int16_t> zeros(160, 0);
    std::vector<uint16_t> words;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(enc.EncodeFrame(zeros.data(), words).silence) << i;
    EXPECT_EQ(enc.FrameCount(), 32769);
    EXPECT_EQ(words.size(), 4u);
}

TEST(Vl48eLibrary, ScalingSaturatesAndAppliesToWavOnly) {
    const std::vector<int16_t> speech = Speech("en-us", "Loud speech for the scaling test.");
    // Speech returns nothing when the tools it needs are missing, which ends this test.
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed to make test speech";
    std::vector<int16_t> clipped(speech.size());
    // Each sample is multiplied by 8 and saturated. Encoding this with scale 1 must give the same
    // bytes as encoding the original with scale 8, so scaling saturates before coding.
    for (size_t i = 0; i < speech.size(); ++i) clipped[i] = Sat16(int32_t{speech[i]} * 8);
    TempDir dir;
    WriteWav(dir / "speech.wav", speech);
    WriteWav(dir / "clipped.wav", clipped);
    WriteRaw(dir / "speech.raw", speech);
    ASSERT_EQ(Encode(dir / "speech.wav", dir / "scaled.48", 8.0f), kDone48);
    ASSERT_EQ(Encode(dir / "clipped.wav", dir / "clipped.48", 1.0f), kDone48);
    EXPECT_EQ(ReadFile(dir / "scaled.48"), ReadFile(dir / "clipped.48"));
    ASSERT_EQ(Encode(dir / "speech.raw", dir / "raw1.48", 1.0f), kDone48);
    ASSERT_EQ(Encode(dir / "speech.raw", dir / "raw8.48", 8.0f), kDone48);
    // For raw input the scale has no effect: scales 1 and 8 give the same stream.
    EXPECT_EQ(ReadFile(dir / "raw1.48"), ReadFile(dir / "raw8.48"));
}

TEST(Vl48eLibrary, WavChunksAreWalked) {
    const std::vector<int16_t> s = Sine(160 * 5, 7000, 350);
    TempDir dir;
    WriteWav(dir / "plain.wav", s);
    // The same samples behind an odd-sized LIST chunk (with its pad byte).
    std::vector<uint8_t> plain = ReadFile(dir / "plain.wav");
    // Bytes 0 to 35 are the RIFF header and fmt chunk; the LIST chunk declares 5 bytes ("INFOx")
    // plus a pad byte to reach an even length, and is inserted before the data chunk.
    std::vector<uint8_t> listed(plain.begin(), plain.begin() + 36);
    listed.insert(listed.end(), {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0});
    listed.insert(listed.end(), plain.begin() + 36, plain.end());
    WriteFile(dir / "listed.wav", listed);
    // A data size far past the end of the file.
    std::vector<uint8_t> longer = plain;
    // Bytes 40 to 42 belong to the data chunk's size field; raising them declares far more data
    // than the file holds, so reading must stop at the end of the file.
    longer[40] = longer[41] = longer[42] = 0xFF;
    WriteFile(dir / "longer.wav", longer);
    ASSERT_EQ(Encode(dir / "plain.wav", dir / "plain.48"), kDone48);
    for (const char* name : {"listed.wav", "longer.wav"}) {
        ASSERT_EQ(Encode(dir / name, dir / "other.48"), kDone48) << name;
        EXPECT_EQ(ReadFile(dir / "other.48"), ReadFile(dir / "plain.48")) << name;
    }
}

TEST(Vl48eLibrary, LoudClippedAndNoisyInputs) {
    // A fixed seed makes the noise repeat from run to run.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<int16_t> noise(160 * 40), square(160 * 40), clippedSine = Sine(160 * 40, 90000, 180);
    for (auto& s : noise) s = static_cast<int16_t>(any(rng));
    // A square wave that switches between the two extreme values every 20 samples.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
    TempDir dir;
    for (const auto& [name, samples] : {std::pair{"noise", noise}, {"square", square}, {"clipped", clippedSine}}) {
        WriteWav(dir / "in.wav", samples);
        std::vector<int16_t> encRecon, decRecon;
        EncodeOptions48 eo;
        eo.scale = 3.0f;  // louder still: saturates
        eo.recon = &encRecon;
        ASSERT_EQ(EncodeFile48((dir / "in.wav").c_str(), (dir / "out.48").c_str(), eo), kDone48) << name;
        DecodeOptions48 d;
        d.recon = &decRecon;
        ASSERT_EQ(DecodeFile48((dir / "out.48").c_str(), (dir / "out.wav").c_str(), d), kDone48) << name;
        // The encoder's own reconstruction must equal the decoder's output sample for sample, even
        // on saturated input.
        EXPECT_EQ(encRecon, decRecon) << name;
    }
}

TEST(Vl48eLibrary, ProgressReports) {
    TempDir dir;
    // 1600 samples at 8000 Hz make 10 frames, or 0.2 s.
    WriteRaw(dir / "in.raw", Sine(160 * 10, 5000, 300));  // 3200 bytes: 0.2 s
    struct Call {
        intptr_t ctx;
        int32_t lo, hi, pos, one;
    };
    // Static, because the callback has to be a plain function pointer: a lambda without captures
    // converts to one and can still reach this vector. It is cleared in case the test is repeated.
    static std::vector<Call> calls;
    calls.clear();
    Library lib("libvl48e.so");
    const auto vl48e = lib.Get<Vl48eExport>("vl48e");
    ASSERT_NE(vl48e, nullptr);
    const CodecResult r = vl48e((dir / "in.raw").c_str(), (dir / "out.48").c_str(), 1.0f, 0, 0,
                                [](intptr_t c, int32_t lo, int32_t hi, int32_t pos, int32_t one) {
                                    calls.push_back({c, lo, hi, pos, one});
                                    return 0;
                                },
                                0x5EED);
    ASSERT_EQ(r.status, 0);
    // After frames 1, 4, 7 and 10; t = 0.02, 0.08, 0.14, 0.20 s of d = 0.2 s.
    ASSERT_EQ(calls.size(), 4u);
    // Percent positions between lo 0 and hi 100: after frame 4 the time is 0.08 s of 0.2 s, which
    // gives 40. A tolerance of 1 allows for rounding.
    const int32_t expect[] = {10, 40, 70, 100};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].ctx, 0x5EED);
        EXPECT_EQ(calls[i].lo, 0);
        EXPECT_EQ(calls[i].hi, 100);
        EXPECT_EQ(calls[i].one, 1);
        EXPECT_NEAR(calls[i].pos, expect[i], 1) << i;
    }
}

TEST(Vl48dLibrary, OutputsAndRefusals) {
    TempDir dir;
    WriteWav(dir / "in.wav", Sine(160 * 6, 8000, 500));
    ASSERT_EQ(Encode(dir / "in.wav", dir / "in.48"), kDone48);
    Library lib("libvl48d.so");
    const auto vl48d = lib.Get<DecoderExport>("vl48d");
    ASSERT_NE(vl48d, nullptr) << dlerror();

    // Kind 0 writes raw samples and kind 1 writes a WAV. Six frames give 960 samples, or 1920
    // bytes, and the WAV is the same bytes behind a 44-byte header.
    ASSERT_EQ(vl48d((dir / "in.48").c_str(), (dir / "out.raw").c_str(), 0, nullptr, 0).status, 0);
    ASSERT_EQ(vl48d((dir / "in.48").c_str(), (dir / "out.wav").c_str(), 1, nullptr, 0).status, 0);
    const std::vector<uint8_t> raw = ReadFile(dir / "out.raw"), wav = ReadFile(dir / "out.wav");
    ASSERT_EQ(raw.size(), 160u * 6 * 2);
    ASSERT_EQ(wav.size(), raw.size() + 44);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));
    ASSERT_TRUE(HaveTool("soxi")) << "soxi (sox) is needed to check the WAV header";
    {
        std::string text;
        ASSERT_EQ(celp48test::Run({"soxi", "-r", dir / "out.wav"}, &text), 0);
        EXPECT_EQ(std::stoi(text), 8000);
        ASSERT_EQ(celp48test::Run({"soxi", "-c", dir / "out.wav"}, &text), 0);
        EXPECT_EQ(std::stoi(text), 1);
        ASSERT_EQ(celp48test::Run({"soxi", "-s", dir / "out.wav"}, &text), 0);
        EXPECT_EQ(std::stoi(text), 160 * 6);
    }

    struct Case {
        const char* name;
        std::string in, out;
        int32_t kind, status;
    };
    // Refusals: empty paths, output kind 2 and a missing input; none may create x.raw.
    for (const Case& c : std::vector<Case>{{"empty input", "", dir / "x.raw", 0, status::kInputPathEmpty},
                                           {"empty output", dir / "in.48", "", 0, status::kOutputPathEmpty},
                                           {"kind 2", dir / "in.48", dir / "x.raw", 2, kOutputKindRefused48},
                                           {"missing input", dir / "none.48", dir / "x.raw", 0, status::kOpenFailed}}) {
        const CodecResult r = vl48d(c.in.c_str(), c.out.c_str(), c.kind, nullptr, 0);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.version, 1.1) << c.name;
        EXPECT_FALSE(fs::exists(dir / "x.raw")) << c.name;
    }

    // A stream cut inside its second record: the first is decoded, the cut
    // tail is reported and the decoding succeeds.
    std::vector<uint8_t> cut = ReadFile(dir / "in.48");
    // One full 12-byte record followed by 7 bytes of the second. Only the first decodes, giving
    // 160 samples (320 bytes) equal to the start of the full decode, and the 7 cut bytes are
    // reported through cutTailBytes.
    cut.resize(12 + 7);
    WriteFile(dir / "cut.48", cut);
    EXPECT_EQ(vl48d((dir / "cut.48").c_str(), (dir / "cut.raw").c_str(), 0, nullptr, 0).status, kDone48);
    EXPECT_EQ(ReadFile(dir / "cut.raw"), std::vector<uint8_t>(raw.begin(), raw.begin() + 320));
    size_t tail = 0;
    DecodeOptions48 cut_options;
    cut_options.outputKind = 0;
    cut_options.cutTailBytes = &tail;
    EXPECT_EQ(DecodeFile48((dir / "cut.48").c_str(), (dir / "cut2.raw").c_str(), cut_options), kDone48);
    EXPECT_EQ(tail, 7u);
    EXPECT_EQ(ReadFile(dir / "cut2.raw"), ReadFile(dir / "cut.raw"));
}

TEST(Vl48dLibrary, DamagedStreamsDecodeWithoutHarm) {
    // Random words reach every field value, lags outside the coder's range
    // included; the decoder must stay inside its buffers and formats.
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> byte(0, 255);
    TempDir dir;
    for (int t = 0; t < 20; ++t) {
        // Twenty runs of 1200 to 1219 bytes, so some streams end inside a word or a record. The
        // decoding must still be done, with WAV data that is a whole number of 320-byte,
        // 160-sample blocks behind the 44-byte header.
        std::vector<uint8_t> junk(1200 + static_cast<size_t>(t));
        for (auto& b : junk) b = static_cast<uint8_t>(byte(rng));
        WriteFile(dir / "junk.48", junk);
        DecodeOptions48 d;
        const int32_t st = DecodeFile48((dir / "junk.48").c_str(), (dir / "junk.wav").c_str(), d);
        EXPECT_EQ(st, kDone48);
        EXPECT_EQ((ReadFile(dir / "junk.wav").size() - 44) % 320, 0u);
    }
}

TEST(Vl48eLibrary, WriteFailureIsReported) {
    // Writing to /dev/full fails for lack of space, so encoding and decoding into it must both
    // report kWriteFailed.
    ASSERT_TRUE(fs::exists("/dev/full")) << "/dev/full is needed";
    TempDir dir;
    WriteRaw(dir / "in.raw", Sine(160 * 400, 5000, 300));
    EXPECT_EQ(Encode(dir / "in.raw", "/dev/full"), status::kWriteFailed);
    DecodeOptions48 d;
    ASSERT_EQ(Encode(dir / "in.raw", dir / "in.48"), kDone48);
    EXPECT_EQ(DecodeFile48((dir / "in.48").c_str(), "/dev/full", d), status::kWriteFailed);
}

// A read that fails part way through is reported as such, not taken for the
// end of the input.
TEST(Stream48Loops, ReadFailureIsReported) {
    // Gives 5000 bytes of 0x11, then reads 0 while Failed reports true, so a zero read after a
    // failure must be reported rather than taken for the end of the input.
    class FailingSource final : public ByteSource48 {
    public:
        size_t Read(uint8_t* dst, size_t n) override {
            const size_t k = std::min(n, left_);
            std::fill_n(dst, k, uint8_t{0x11});
            left_ -= k;
            return k;
        }
        bool Failed() const override { return left_ == 0; }

    private:
        size_t left_ = 5000;
    };
    class NullSink final : public ByteSink48 {
    public:
        bool Write(const uint8_t*, size_t) override { return true; }
    };
    FailingSource encoderInput, decoderInput;
    NullSink out;
    // Both loops must return kOpenFailed for this source.
    EXPECT_EQ(EncodeStream48(encoderInput, out, EncodeOptions48{}, false, 10000), status::kOpenFailed);
    EXPECT_EQ(DecodeStream48(decoderInput, out, DecodeOptions48{}, 10000).status, status::kOpenFailed);
}

TEST(CoderPrograms48, CommandLinesAndAgreementWithTheLibraries) {
    const std::vector<int16_t> speech = Speech("en-gb+f3", "The program and the library agree.");
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed to make test speech";
    TempDir dir;
    WriteWav(dir / "VLTRTEMP.TM1", speech);
    const std::string enc = kBin + "/vl48e", dec = kBin + "/vl48d";
    std::string text;
    // Run puts the program's output in text. Without arguments the encoder exits with 1 and prints
    // its usage line.
    EXPECT_EQ(celp48test::Run({enc}, &text), 1);
    EXPECT_NE(text.find("VL48E <original_file> <compressed_file>"), std::string::npos) << text;
    // A scale that is not a number, a silence_enable of 2 and a decoder kind of 3 must each give a
    // nonzero exit, and the refused encodes must leave no VLTRTEMP.TM2.
    EXPECT_NE(celp48test::Run({enc, "VLTRTEMP.TM1", "VLTRTEMP.TM2", "loud", "0", "0"}, &text), 0);
    EXPECT_NE(celp48test::Run({enc, "VLTRTEMP.TM1", "VLTRTEMP.TM2", "1.0", "2", "0"}, &text), 0);
    EXPECT_FALSE(fs::exists(dir / "VLTRTEMP.TM2"));
    EXPECT_NE(celp48test::Run({dec, "VLTRTEMP.TM2", "out.wav", "3"}, &text), 0);

    // The front-end's command: "VL48E VLTRTEMP.TM1 VLTRTEMP.TM2 %f %d %d".
    ASSERT_EQ(celp48test::Run({enc, "VLTRTEMP.TM1", "VLTRTEMP.TM2", "1.500000", "1", "3"}, &text), 0) << text;
    ASSERT_EQ(Encode(dir / "VLTRTEMP.TM1", dir / "lib.48", 1.5f, 1, 3), kDone48);
    // The program with the front-end's arguments must write the same bytes as the library with
    // scale 1.5, enable 1 and start 3, and leave no working file.
    EXPECT_EQ(ReadFile(dir / "VLTRTEMP.TM2"), ReadFile(dir / "lib.48"));
    EXPECT_FALSE(fs::exists(dir / "VLTMP.TM1"));

    ASSERT_EQ(celp48test::Run({dec, "VLTRTEMP.TM2", "prog.wav", "1"}, &text), 0) << text;
    DecodeOptions48 d;
    ASSERT_EQ(DecodeFile48((dir / "lib.48").c_str(), (dir / "lib.wav").c_str(), d), kDone48);
    // The decoder program with kind 1 must produce the same WAV as DecodeFile48 with default
    // options.
    EXPECT_EQ(ReadFile(dir / "prog.wav"), ReadFile(dir / "lib.wav"));
}
