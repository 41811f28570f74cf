// The multi-rate encoder against the decoder on espeak-ng speech, digital
// silence and loud clipped input, for every stage count of both series: the
// decoder rebuilds the encoder's excitation and synthesis sample for sample,
// and the speech gets better with every stage.  Random and mismatched
// streams decode without faults (run under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tethra/bit_packing.h"
#include "tethra/mrc/mrc_coder.h"
#include "mrc_test_inputs.h"
#include "util48.h"

using namespace tethra::mrc;

namespace {

const std::vector<int16_t>& SpeechInput() {
    static const std::vector<int16_t> speech =
        celp48test::Speech("en-us", "Six thick thistle sticks. The recorder keeps my voice clear.");
    return speech;
}

using mrctest::LoudClipped;

struct Coded {
    std::vector<FrameFields> frames;
    std::vector<LocalFrame> local;
    std::vector<int16_t> synthesis;
};

// Runs one encoder over input and records, for each frame f, its fields, a copy of encoder.local()
// and that frame's synthesis appended to one stream, so index f of frames and of local belong
// together. Input must hold at least kOnsetLength samples, since the frame count subtracts
// unsigned sizes.
Coded Encode(const MrcSeries& series, int stages, const std::vector<int16_t>& input) {
    Coded coded;
    MrcEncoder encoder(series, stages);
    // Turned on because every test below reads encoder.local() after each frame.
    encoder.SetLocalDecoding(true);
    // StartFile gets the start of the input; frame 0 is read from kOnsetLength on, so the onset
    // samples are only given here.
    encoder.StartFile(input.data());
    // Whole frames only: a trailing partial frame is dropped, so kOnsetLength + 12 * kFrameLength
    // samples give 12 frames.
    const size_t frames = (input.size() - kOnsetLength) / kFrameLength;
    FrameFields fields;
    for (size_t f = 0; f < frames; ++f) {
        encoder.EncodeFrame(input.data() + kOnsetLength + kFrameLength * f, fields);
        coded.frames.push_back(fields);
        // A snapshot per frame, so the decoder's state after frame f can be compared with the
        // encoder's state after the same frame.
        coded.local.push_back(encoder.local());
        coded.synthesis.insert(coded.synthesis.end(), encoder.local().synthesis.begin(), encoder.local().synthesis.end());
    }
    return coded;
}

// The input as the coder sees it: faded in, high-passed, back at full level.
std::vector<int16_t> Reference(const std::vector<int16_t>& input) {
    // Worked in Word16 so the basic operators shr and saturate apply as the coder applies them.
    std::vector<Word16> x(input.begin(), input.end());
    // Sample i of the onset is shifted right by kOnsetLength - i, so sample 0 is cut most and the
    // last onset sample is halved; samples from kOnsetLength on are left as they are.
    for (int i = 0; i < kOnsetLength; ++i) x[static_cast<size_t>(i)] = shr(x[static_cast<size_t>(i)], static_cast<Word16>(kOnsetLength - i));
    PreFilterState state;
    MrcPreFilter(x.data(), static_cast<int>(x.size()), state);
    // Doubled with saturation, so 20000 becomes 40000 and clamps to 32767.
    for (Word16& v : x) v = saturate(2 * Word32{v});
    return std::vector<int16_t>(x.begin(), x.end());
}

struct Input {
    const char* name;
    std::vector<int16_t> samples;
};

// Each input keeps the onset ahead of whole frames: 12 frames of zeros and 40 frames of clipped
// input. The name is only used in failure messages.
std::vector<Input> Inputs() {
    return {{"speech", SpeechInput()},
            {"silence", std::vector<int16_t>(kOnsetLength + 12 * kFrameLength, 0)},
            {"loud clipped", LoudClipped(kOnsetLength + 40 * kFrameLength)}};
}

}  // namespace

TEST(MrcCoder, DecoderRebuildsTheEncodersExcitationAndSynthesis) {
    ASSERT_GT(SpeechInput().size(), 8000u) << "espeak-ng and sox are needed";
    for (const Input& in : Inputs()) {
        for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
            for (int c = kMinStages; c <= kMaxStages; ++c) {
                const Coded coded = Encode(*s, c, in.samples);
                const std::vector<int> widths = FrameFieldWidths(*s, c);
                // A fresh decoder per encoding, so it starts from the same state as the fresh
                // encoder in Encode.
                MrcDecoder decoder(*s, c);
                Word16 out[kFrameLength];
                for (size_t f = 0; f < coded.frames.size(); ++f) {
                    ASSERT_EQ(coded.frames[f].size(), widths.size());
                    // Each field must fit its width; a width of 4 allows values 0 to 15.
                    for (size_t i = 0; i < widths.size(); ++i) ASSERT_LT(coded.frames[f][i], 1u << widths[i]);
                    decoder.MrcFrameDecoder(coded.frames[f].data(), out);
                    ASSERT_EQ(decoder.local().excitation, coded.local[f].excitation)
                        << in.name << " series " << s->number << " c=" << c << " frame " << f;
                    ASSERT_EQ(decoder.local().synthesis, coded.local[f].synthesis)
                        << in.name << " series " << s->number << " c=" << c << " frame " << f;
                    // The decoder's output frame must equal the encoder's local synthesis, not
                    // only its internal state.
                    ASSERT_TRUE(std::equal(out, out + kFrameLength, coded.local[f].synthesis.begin()));
                }
            }
        }
    }
}

TEST(MrcCoder, SilenceCodesEveryGainAsIndexZero) {
    const std::vector<int16_t> silence(kOnsetLength + 6 * kFrameLength, 0);
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        const Coded coded = Encode(*s, 3, silence);
        // Lag and pitch gain, then 3 stages of 2 + pulses fields each; 4 pulses give 2 + 3 * 6 =
        // 20 fields, 2 pulses give 14.
        const size_t perSubframe = 2 + 3 * static_cast<size_t>(2 + s->pulses);
        for (const FrameFields& fields : coded.frames) {
            for (int j = 0; j < s->subframes; ++j) {
                // Subframe j starts after the kLsfSplits LSF fields.
                const size_t at = kLsfSplits + static_cast<size_t>(j) * perSubframe;
                EXPECT_EQ(fields[at + 1], 0) << "pitch gain";
                // A stage's gain is its last field, at offset 1 + pulses; with 2 pulses, stage 1's
                // gain sits at at + 2 + 4 + 3 = at + 9.
                for (size_t k = 0; k < 3; ++k) EXPECT_EQ(fields[at + 2 + k * (2 + s->pulses) + 1 + s->pulses], 0) << "pulse gain";
            }
        }
        // Zero gains on zero input must give zero output, sample for sample.
        for (int16_t v : coded.synthesis) EXPECT_EQ(v, 0);
    }
}

TEST(MrcCoder, SegmentalSnrRisesWithEveryStage) {
    const std::vector<int16_t>& speech = SpeechInput();
    ASSERT_GT(speech.size(), 8000u) << "espeak-ng and sox are needed";
    const std::vector<int16_t> reference = Reference(speech);
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        // Starts below any real value, so the first stage count always passes.
        double previous = -100.0;
        for (int c = kMinStages; c <= kMaxStages; ++c) {
            const double snr = celp48test::SegmentalSnr(reference, Encode(*s, c, speech).synthesis, 0);
            // The factor 0.05 turns bits per frame into kbit/s for 20 ms frames: 96 bits give 4.8
            // kbit/s.
            std::printf("series %d c=%d %5.2f kbit/s: segmental SNR %.2f dB\n", s->number, c,
                        BitsPerFrame(*s, c) * 0.05, snr);
            // Strictly greater: a stage that adds nothing fails the test.
            EXPECT_GT(snr, previous) << "series " << s->number << " c=" << c;
            previous = snr;
        }
    }
}

namespace {

// Decodes a whole stream as the decoder programs read it; returns the samples.
std::vector<int16_t> DecodeStream(const MrcSeries& s, int c, const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples;
    // BitReader reads from a FILE, so the bytes are put in a temporary file first; if none can be
    // opened, no samples are returned.
    std::FILE* f = std::tmpfile();
    if (!f) return samples;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    tethra::BitReader reader(f);
    reader.Begin();
    const std::vector<int> widths = FrameFieldWidths(s, c);
    MrcDecoder decoder(s, c);
    std::vector<uint16_t> fields(widths.size());
    Word16 out[kFrameLength];
    // Only whole frames are decoded and leftover bits are ignored: 1200 bytes are 9600 bits, which
    // give 100 frames of 96 bits.
    const size_t frames = bytes.size() * 8 / static_cast<size_t>(BitsPerFrame(s, c));
    for (size_t i = 0; i < frames; ++i) {
        // Fields are read in the order and widths PackStream writes them.
        for (size_t k = 0; k < widths.size(); ++k) fields[k] = reader.GetBits(widths[k]);
        decoder.MrcFrameDecoder(fields.data(), out);
        samples.insert(samples.end(), out, out + kFrameLength);
    }
    std::fclose(f);
    return samples;
}

std::vector<uint8_t> PackStream(const MrcSeries& s, int c, const Coded& coded) {
    std::FILE* f = std::tmpfile();
    if (!f) return {};
    tethra::BitWriter writer(f);
    const std::vector<int> widths = FrameFieldWidths(s, c);
    for (const FrameFields& fields : coded.frames)
        for (size_t k = 0; k < widths.size(); ++k) writer.PutBits(fields[k], widths[k]);
    // Writes out the last partial unit, so the file's size holds every bit.
    writer.FlushBits();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    // Trimmed to what was read, should the read come up short.
    bytes.resize(got);
    std::fclose(f);
    return bytes;
}

}  // namespace

TEST(MrcCoder, PackedStreamsHoldTheBitsPerFrameAndDecodeToTheLocalSynthesis) {
    const std::vector<int16_t> loud = LoudClipped(kOnsetLength + 15 * kFrameLength);
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        for (int c = kMinStages; c <= kMaxStages; ++c) {
            const Coded coded = Encode(*s, c, loud);
            const std::vector<uint8_t> bytes = PackStream(*s, c, coded);
            const size_t bits = 15 * static_cast<size_t>(BitsPerFrame(*s, c));
            // Packed into 16-bit words, rounded up: 15 frames of 140 bits are 2100 bits, which
            // round up to 132 words or 264 bytes.
            EXPECT_EQ(bytes.size(), (bits + 15) / 16 * 2) << "series " << s->number << " c=" << c;
            EXPECT_EQ(DecodeStream(*s, c, bytes), coded.synthesis) << "series " << s->number << " c=" << c;
        }
    }
}

// Streams the encoder never wrote: random words, and a stream decoded with
// another stage count than it was coded with.  Run under the sanitizers.
TEST(MrcCoder, RandomAndMismatchedStreamsDecodeWithinBounds) {
    // A fixed seed, so the noise stream is the same on every run.
    std::mt19937 random(11);
    std::vector<uint8_t> noise(1200);
    // Keeps the low byte of each 32-bit draw.
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    const std::vector<int16_t> loud = LoudClipped(kOnsetLength + 20 * kFrameLength);
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        // Coded with 6 stages, then decoded with every stage count, including the matching one.
        const std::vector<uint8_t> coded6 = PackStream(*s, 6, Encode(*s, 6, loud));
        for (int c = kMinStages; c <= kMaxStages; ++c) {
            // Only the sample count is checked: 9600 bits at 96 bits per frame must give 100
            // frames of kFrameLength samples.
            EXPECT_EQ(DecodeStream(*s, c, noise).size(), noise.size() * 8 / static_cast<size_t>(BitsPerFrame(*s, c)) * kFrameLength);
            EXPECT_EQ(DecodeStream(*s, c, coded6).size(), coded6.size() * 8 / static_cast<size_t>(BitsPerFrame(*s, c)) * kFrameLength);
        }
    }
}
