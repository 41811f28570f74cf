// Band-limited resampler: its table, its gain, delay and stop band at every
// MPEG sample rate, exact output counts, and agreement with sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "audio_test_util.h"
#include "tethra/codec_status.h"
#include "tethra/resample.h"
#include "tethra/pcm_io.h"
#include "tethra/resample_driver.h"

namespace rs = tethra::resample;
namespace tu = tethra::testutil;
namespace st = tethra::status;

namespace {

// The sampling rates of MPEG-1, -2 and -2.5 audio, each converted to 8000 Hz below.
const int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Pushes the whole input in one call, then finishes with OutputCount for the same factor; callers
// expect exactly that many samples back.
std::vector<int16_t> Convert(int rate, const std::vector<int16_t>& in, int32_t gain = rs::kDefaultGain) {
    rs::Resampler r(8000.0 / rate, gain);
    EXPECT_TRUE(r.ok());
    std::vector<int16_t> out;
    r.Push(in.data(), in.size(), out);
    r.Finish(rs::OutputCount(in.size(), 8000.0 / rate), out);
    return out;
}

// The ideal output for a sine: output k sits at input position k * tstep / 32768.
std::vector<double> IdealSine(int rate, double freq, double amp, size_t m) {
    // Uses the resampler's own rounded tstep, so the ideal instants drift exactly as the
    // converter's do. Output 0 lies at input 0, which is what "no delay" means here.
    rs::Resampler r(8000.0 / rate);
    std::vector<double> y(m);
    for (size_t k = 0; k < m; ++k) {
        const double pos = double(k) * double(r.tstep()) / 32768.0;
        y[k] = amp * std::sin(2.0 * M_PI * freq * pos / rate);
    }
    return y;
}

}  // namespace

// Checks listed entries within 2, the sign change between 284 and 285, the deepest entry at 406
// and the zeros at the end. Each delta must be the step to the next entry, and the last one steps
// down to zero.
TEST(ResampleTable, FollowsKaiserWindowedSincAndItsListedValues) {
    const int16_t* w = rs::WingTable();
    const int16_t* d = rs::WingDeltas();
    const struct { int i; int v; } rows[] = {
        {0, 32767}, {1, 32766}, {2, 32764}, {3, 32761}, {4, 32756}, {5, 32750}, {6, 32743},
        {7, 32734}, {8, 32724}, {9, 32713}, {128, 22869}, {256, 3566}, {512, -3349},
        {1024, -2577}, {2048, -650}, {4096, 222}};
    for (const auto& r : rows) EXPECT_NEAR(w[r.i], r.v, 2) << "entry " << r.i;
    EXPECT_EQ(w[0], 32767);
    EXPECT_GT(w[284], 0);
    EXPECT_LT(w[285], 0);
    int argmin = 0;
    for (int i = 0; i < rs::kWingLength; ++i)
        if (w[i] < w[argmin]) argmin = i;
    EXPECT_EQ(argmin, 406);
    EXPECT_NEAR(w[argmin], -7043, 2);
    EXPECT_EQ(w[8191], 0);
    EXPECT_EQ(w[8190], 0);
    for (int i = 0; i + 1 < rs::kWingLength; ++i) ASSERT_EQ(d[i], w[i + 1] - w[i]);
    EXPECT_EQ(d[8191], -w[8191]);
}

// Margin is 33 × max(1, 1/factor) + 10: 43 at factor 1, and 33 × 6 + 10 = 208 from 48 kHz. hstep
// is min(256, 256 × factor) × 128 rounded, so 42.67 × 128 gives 5461. The gain 14008 is scaled by
// the factor, so 14008 / 6 gives 2335.
TEST(ResampleSetup, MarginStepsAndGainFollowTheFactor) {
    rs::Resampler same(1.0);
    EXPECT_EQ(same.margin(), 43);
    EXPECT_EQ(same.tstep(), 32768u);
    EXPECT_EQ(same.gain(), 14008);
    rs::Resampler from48(8000.0 / 48000.0);
    EXPECT_EQ(from48.margin(), 208);
    EXPECT_EQ(from48.hstep(), 5461);
    EXPECT_EQ(from48.gain(), 2335);
    // Above about 494 kHz the buffer cannot hold both margins.
    rs::Resampler too_fast(8000.0 / 600000.0);
    EXPECT_FALSE(too_fast.ok());
    EXPECT_EQ(too_fast.error(), "input block too small for this factor");
}

// Pass band: gain 0.95 with no delay, so the output matches 0.95 x the sine
// sampled at the output instants.  Stop band: sines above 4 kHz vanish.
TEST(ResampleResponse, PassBandGainNoDelayAndStopBandAtEveryMpegRate) {
    for (int rate : kMpegRates) {
        SCOPED_TRACE(rate);
        const size_t n = size_t(rate) / 2;
        for (double f : {300.0, 1000.0, 2500.0, 3200.0}) {
            const auto out = Convert(rate, tu::Sine(rate, f, 10000.0, n));
            ASSERT_EQ(out.size(), rs::OutputCount(n, 8000.0 / rate));
            const auto ideal = IdealSine(rate, f, 10000.0 * 0.95, out.size());
            // gsum / esum is the least-squares scale of the output onto an ideal that already
            // holds 0.95, so multiplying by 0.95 gives the absolute gain. 400 outputs at each end
            // are skipped, where the filter reaches into the zeros around the signal.
            double gsum = 0, esum = 0;
            for (size_t k = 400; k + 400 < out.size(); ++k) {
                gsum += ideal[k] * out[k];
                esum += ideal[k] * ideal[k];
            }
            const double gain = 0.95 * gsum / esum;
            const double snr = tu::Snr(ideal, out, 400, out.size() - 400);
            EXPECT_NEAR(gain, 0.95, 0.002) << f;
            EXPECT_GT(snr, 65.0) << f;
        }
        for (double f : {4400.0, 5000.0, 7000.0, 10000.0, 15000.0, 20000.0}) {
            // Tones at or above 0.45 of the input rate are skipped. At 8000 Hz every stop-band
            // case is skipped, and at 11025 Hz only 4400 Hz runs.
            if (f >= 0.45 * rate) continue;
            const auto out = Convert(rate, tu::Sine(rate, f, 10000.0, n));
            // Level relative to the input sine's RMS, 10000/√2 ≈ 7071; -70 dB means an output RMS
            // below about 2.2.
            const double level = 20.0 * std::log10(tu::Rms(out, 400, out.size() - 400) / (10000.0 / std::sqrt(2.0)));
            EXPECT_LT(level, -70.0) << f;
        }
    }
}

// The output count is trunc(n * factor + 0.5) also for inputs far shorter
// than one block, and a file that ends early reads as zeros.
TEST(ResampleCount, ExactForShortAndLongInputsAndShortFiles) {
    for (int rate : kMpegRates) {
        for (size_t n : {size_t(1), size_t(3), size_t(7), size_t(50), size_t(333), size_t(4000), size_t(9000),
                         size_t(3 * 4096 + 17)}) {
            const double factor = 8000.0 / rate;
            // For n = 1 at 48000 Hz, trunc(0.167 + 0.5) is 0, so an empty output is checked too;
            // at 44100 Hz, n = 7 gives 1.
            const int64_t m = int64_t(double(n) * factor + 0.5);
            std::FILE* in = std::tmpfile();
            std::FILE* out = std::tmpfile();
            // The file holds only half the announced samples.
            const auto s = tu::Sine(rate, 440.0, 8000.0, n / 2);
            tethra::pcm::WriteSamples(in, s.data(), s.size());
            std::rewind(in);
            // Resample is told n samples but the file holds n / 2 (none for n = 1). It must still
            // write exactly m 2-byte samples.
            EXPECT_EQ(rs::Resample(factor, int64_t(n), m, in, out, nullptr, 0), m) << rate << " " << n;
            EXPECT_EQ(std::ftell(out), long(2 * m)) << rate << " " << n;
            std::fclose(in);
            std::fclose(out);
        }
    }
}

// The mono value is the halved sum, truncated toward zero: -3 + 2 gives 0 and -5 gives -2. The
// extreme pairs show the sum does not wrap in 16 bits. With one channel the samples are copied
// unchanged.
TEST(ResampleDriver, DownmixAveragesTowardZero) {
    const struct { int16_t l, r, mono; } rows[] = {
        {-3, 2, 0}, {3, -2, 0}, {-3, -2, -2}, {32767, 32767, 32767}, {-32768, -32768, -32768}, {32767, -32768, 0}};
    for (const auto& row : rows) {
        const int16_t in[2] = {row.l, row.r};
        int16_t mono = 99;
        rs::DownmixFrames(in, 1, 2, &mono);
        EXPECT_EQ(mono, row.mono) << row.l << "," << row.r;
    }
    const int16_t single[3] = {5, -7, 9};
    int16_t copy[3];
    rs::DownmixFrames(single, 3, 1, copy);
    EXPECT_EQ(std::vector<int16_t>(copy, copy + 3), std::vector<int16_t>(single, single + 3));
}

TEST(ResampleDriver, WavFilesOfEveryShapeGiveExactly8kHzMono) {
    tu::TempDir dir;
    struct Case { int rate, channels; size_t frames; };
    // 11025 Hz stereo with 5 frames gives trunc(3.63 + 0.5) = 4 outputs; 44137 frames at 44100 Hz
    // give 8007.
    const Case cases[] = {{44100, 2, 44100 + 37}, {48000, 1, 480}, {8000, 1, 1000}, {11025, 2, 5},
                          {22050, 1, 22050}};
    for (const auto& c : cases) {
        tu::Wav in;
        in.rate = c.rate;
        in.channels = c.channels;
        const auto s = tu::Sine(c.rate, 700.0, 9000.0, c.frames);
        for (int16_t v : s)
            for (int ch = 0; ch < c.channels; ++ch) in.samples.push_back(v);
        ASSERT_TRUE(tu::WriteWav(dir / "in.wav", in));
        std::string err;
        ASSERT_EQ(rs::ResampleTo8k(dir / "in.wav", dir / "out.wav", nullptr, 0, err), st::kDone) << err;
        tu::Wav out;
        ASSERT_TRUE(tu::ReadWav(dir / "out.wav", out));
        EXPECT_EQ(out.rate, 8000);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.frames(), size_t(double(c.frames) * 8000.0 / c.rate + 0.5)) << c.rate;
        // The header's count and the file's size agree.
        EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 44 + 2 * out.frames());
    }
}

TEST(ResampleDriver, InputWithoutSamplesFailsAndLeavesNoFile) {
    tu::TempDir dir;
    tu::Wav empty;
    empty.rate = 44100;
    ASSERT_TRUE(tu::WriteWav(dir / "empty.wav", empty));
    tu::Wav two;  // 2 samples at 44.1 kHz give trunc(0.36 + 0.5) = 0 outputs
    two.rate = 44100;
    two.samples = {100, 200};
    ASSERT_TRUE(tu::WriteWav(dir / "two.wav", two));
    // Seven bytes, fewer than the 12 that a RIFF/WAVE start needs.
    ASSERT_TRUE(tu::WriteBytes(dir / "garbage.wav", {'R', 'I', 'F', 'F', 1, 2, 3}));
    tu::Wav no_rate;  // a rate of 0: a clear failure, not a division by zero
    no_rate.rate = 0;
    no_rate.samples = {1, 2, 3, 4};
    ASSERT_TRUE(tu::WriteWav(dir / "norate.wav", no_rate));
    // missing.wav is never written. Each failure must leave no out.wav, and the final listing
    // shows no leftover files either.
    for (const char* name : {"empty.wav", "two.wav", "garbage.wav", "norate.wav", "missing.wav"}) {
        std::string err;
        EXPECT_NE(rs::ResampleTo8k(dir / name, dir / "out.wav", nullptr, 0, err), st::kDone) << name;
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << name;
    }
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"empty.wav", "garbage.wav", "norate.wav", "two.wav"}));
}

// Only the sampling rates of MPEG audio are converted: a header with any other
// rate (1 Hz would ask for 8000 output samples per input sample) is refused
// with its own status, in the file form and in the stream form alike, and no
// output is made.
TEST(ResampleDriver, RatesOutsideTheMpegSetAreRefused) {
    tu::TempDir dir;
    // 4294967295 becomes -1 as an int in the Wav, but WriteWav casts it back to uint32_t, so the
    // header holds the full value.
    const uint32_t refused[] = {1, 100, 4000, 7999, 8001, 11000, 22000, 44000, 88200, 96000, 192000, 4294967295u};
    for (uint32_t rate : refused) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(rs::IsMpegSampleRate(rate));
        tu::Wav in;
        in.rate = int(rate);
        in.samples = tu::Sine(8000, 300.0, 5000.0, 400);
        ASSERT_TRUE(tu::WriteWav(dir / "in.wav", in));
        std::string err;
        EXPECT_EQ(rs::ResampleTo8k(dir / "in.wav", dir / "out.wav", nullptr, 0, err), st::kRateRefused);
        EXPECT_NE(err.find(std::to_string(rate)), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));

        std::FILE* samples = std::tmpfile();
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(samples && out);
        tethra::pcm::WriteSamples(samples, in.samples.data(), in.samples.size());
        std::rewind(samples);
        uint64_t m = 99;
        err.clear();
        // The stream form takes the rate and sample count directly; a refused rate writes nothing
        // to out.
        EXPECT_EQ(rs::ResampleTo8k(samples, rate, in.samples.size(), out, nullptr, 0, &m, err), st::kRateRefused);
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(std::ftell(out), 0L);
        std::fclose(samples);
        std::fclose(out);
    }
    for (int rate : kMpegRates) {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(rs::IsMpegSampleRate(uint32_t(rate)));
        tu::Wav in;
        in.rate = rate;
        in.samples = tu::Sine(rate, 300.0, 5000.0, 400);
        ASSERT_TRUE(tu::WriteWav(dir / "in.wav", in));
        std::string err;
        EXPECT_EQ(rs::ResampleTo8k(dir / "in.wav", dir / "out.wav", nullptr, 0, err), st::kDone) << err;
    }
}

// Against sox's resampler on band-limited signals: a mixture of tones below
// 3 kHz and espeak-ng speech low-passed by sox at 3 kHz.
TEST(ResampleOracle, AgreesWithSoxOnBandLimitedSignals) {
    ASSERT_TRUE(tu::HaveProgram("sox") && tu::HaveProgram("espeak-ng")) << "needs sox and espeak-ng";
    tu::TempDir dir;
    ASSERT_TRUE(tu::SpeechWav("Band limited speech for the resampler test.", dir / "speech22.wav"));
    for (int rate : {11025, 16000, 22050, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        for (int kind = 0; kind < 2; ++kind) {
            tu::Wav in;
            in.rate = rate;
            if (kind == 0) {
                const size_t n = size_t(rate);
                in.samples.assign(n, 0);
                // Five tones of amplitude 3000 with their own phases, all below 3 kHz; the sum
                // stays within 15000, so nothing clips.
                const double tones[][2] = {{210, 0.3}, {730, 1.1}, {1270, 2.0}, {1990, 0.7}, {2870, 2.9}};
                for (size_t i = 0; i < n; ++i) {
                    double v = 0;
                    for (const auto& t : tones) v += 3000.0 * std::sin(2 * M_PI * t[0] * double(i) / rate + t[1]);
                    in.samples[i] = int16_t(std::lround(v));
                }
                ASSERT_TRUE(tu::WriteWav(dir / "in.wav", in));
            } else {
                // sinc -3000 low-passes the resampled speech at 3 kHz, keeping it inside the pass
                // band.
                ASSERT_EQ(tu::Run({"sox", "-D", dir / "speech22.wav", "-r", std::to_string(rate), dir / "in.wav",
                                   "sinc", "-3000"}), 0);
            }
            // Output k lies at k * tstep / 32768 input samples, with tstep
            // rounded to an integer: sox is asked for that exact rate.
            rs::Resampler r(8000.0 / rate);
            char effective[64];
            // At 44100 Hz tstep is 180634 against an exact 180633.6, so sox is asked for about
            // 7999.9823 Hz.
            std::snprintf(effective, sizeof effective, "%.9f", double(rate) * 32768.0 / double(r.tstep()));
            ASSERT_EQ(tu::Run({"sox", "-D", dir / "in.wav", dir / "sox.wav", "rate", "-v", effective}), 0);
            std::string err;
            ASSERT_EQ(rs::ResampleTo8k(dir / "in.wav", dir / "ours.wav", nullptr, 0, err), st::kDone) << err;
            tu::Wav sox, ours;
            ASSERT_TRUE(tu::ReadWav(dir / "sox.wav", sox));
            ASSERT_TRUE(tu::ReadWav(dir / "ours.wav", ours));
            const size_t m = std::min(sox.samples.size(), ours.samples.size());
            ASSERT_GT(m, 2000u);
            std::vector<double> ref(m);
            // The converter's pass-band gain is 0.95, so the reference is sox's output scaled by
            // it; 100 samples at each end are left out.
            for (size_t i = 0; i < m; ++i) ref[i] = 0.95 * sox.samples[i];
            const double snr = tu::Snr(ref, ours.samples, 100, m - 100);
            EXPECT_GT(snr, 60.0) << kind;
        }
    }
}

namespace {

// The block loop of the resampler written out step by step over an input in
// memory: a 4096-sample buffer, margins, the time register with its drift
// correction, and the two wing sums.  Returns the outputs it produces, which
// for an input shorter than one block may stop short of out_count.
std::vector<int16_t> BlockLoop(double factor, const std::vector<int16_t>& in, int64_t out_count) {
    const int16_t* W = rs::WingTable();
    const int16_t* D = rs::WingDeltas();
    int32_t g = 14008;
    // When downsampling, the filter covers 1/factor times more input samples, and the gain is
    // scaled down by the same factor.
    if (factor < 1) g = int32_t(g * factor + 0.5);
    const int margin = int(33 * std::max(1.0, 1.0 / factor) + 10);
    int span = 4096 - 2 * margin;
    // T is the input position in 1/32768 sample units. It starts at the margin, so output 0 falls
    // on the first input sample, stored at X[margin].
    uint32_t T = uint32_t(margin) << 15;
    int fillpos = margin;
    std::vector<int16_t> X(4096, 0);
    int64_t last = 0;
    const int64_t in_count = int64_t(in.size());
    size_t read_pos = 0;
    const uint32_t tstep = uint32_t(32768.0 / factor + 0.5);
    const int32_t hstep = int32_t(std::min(256.0, 256.0 * factor) * 128 + 0.5);
    std::vector<int16_t> out;
    // Multiplies a coefficient by a sample and rounds on bit 13 before dropping 14 bits: 32767 × 1
    // becomes 40959 >> 14 = 2.
    auto tap = [](int32_t c, int16_t x) {
        int32_t t = c * x;
        if (t & 8192) t += 8192;
        return t >> 14;
    };
    // Sums one side of the filter, from input start outward. For a factor of at least 1, the table
    // is stepped 256 entries per input sample: the phase's top 8 bits pick the entry and its low 7
    // bits interpolate with the deltas. Below 1, the step is hstep in 1/128 entries. At phase 0
    // the right wing starts one step out, so only the left wing counts the centre tap.
    auto wing = [&](int start, uint32_t ph, int dir) {
        int32_t sum = 0;
        const int lastentry = dir > 0 ? 8190 : 8191;
        if (factor >= 1) {
            int i = int(ph >> 7);
            if (dir > 0 && ph == 0) i = 256;
            for (int k = start; i <= lastentry; i += 256, k += dir) sum += tap(W[i] + ((D[i] * int32_t(ph & 127)) >> 7), X[size_t(k)]);
        } else {
            int32_t h = int32_t((int64_t(ph) * hstep) >> 15);
            if (dir > 0 && ph == 0) h = hstep;
            for (int k = start; (h >> 7) <= lastentry; h += hstep, k += dir)
                sum += tap(W[h >> 7] + ((D[h >> 7] * (h & 127)) >> 7), X[size_t(k)]);
        }
        return sum;
    };
    for (;;) {
        if (last == 0) {
            // Fills from fillpos with input, then with zeros past its end.
            for (int i = fillpos; i < 4096; ++i) X[size_t(i)] = read_pos < in.size() ? in[read_pos++] : 0;
            // When the free room covers the whole input length, last becomes the buffer index of
            // the final input sample. Span is then cut so no outputs are made past it, and a span
            // of 0 or less ends the loop.
            if (4096 - fillpos >= in_count) last = in_count + fillpos - 1;
            if (last != 0 && last - margin < span) {
                span = int(last - margin);
                if (span <= 0) return out;
            }
        }
        std::vector<int16_t> block;
        const uint32_t end = T + (uint32_t(span) << 15);
        while (T < end) {
            const int p = int(T >> 15);
            // p is the input sample left of T. Its left wing uses T's fraction, and the right wing
            // from p + 1 uses 32768 minus it, masked to 0 for a zero fraction. The sum is
            // quartered, scaled by the gain with rounding over 2^13, and clamped to 16 bits.
            const int32_t v = (wing(p, T & 32767, -1) + wing(p + 1, (0u - T) & 32767, +1)) >> 2;
            block.push_back(int16_t(std::clamp<int64_t>((int64_t(v) * g + 4096) >> 13, -32768, 32767)));
            T += tstep;
        }
        // T moves back by span samples. Whole samples it overshot move into newstart, so T's
        // integer part returns to margin and its fraction carries exactly into the next block.
        T -= uint32_t(span) << 15;
        int newstart = margin + span;
        const int drift = int(T >> 15) - margin;
        if (drift != 0) {
            T -= uint32_t(drift) << 15;
            newstart += drift;
        }
        // Input from newstart - margin on moves to the front, keeping margin samples of history
        // for the left wings; fillpos marks where the next read goes.
        const int keep = std::max(0, 4096 - (newstart - margin));
        std::copy(X.begin() + (newstart - margin), X.begin() + (newstart - margin) + keep, X.begin());
        fillpos = keep;
        // last is rebased to the shifted buffer; since 0 means not yet known, a value landing on 0
        // is kept as 1.
        if (last != 0) {
            last -= newstart;
            if (last == 0) last = 1;
        }
        if (int64_t(out.size() + block.size()) > out_count) block.resize(size_t(out_count - int64_t(out.size())));
        out.insert(out.end(), block.begin(), block.end());
        if (int64_t(out.size()) >= out_count) return out;
    }
}

}  // namespace

// The streaming converter gives the block loop's samples exactly; where the
// block loop stops short on a short input, it goes on to the full count.
TEST(ResampleBlockLoop, StreamingGivesTheBlockLoopsSamples) {
    // A fixed seed gives the same samples in -20000..19999 on every run.
    std::mt19937 rng(11);
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
        for (size_t n : {size_t(700), size_t(3000), size_t(20000)}) {
            std::vector<int16_t> x(n);
            for (auto& v : x) v = int16_t(int(rng() % 40000) - 20000);
            const double factor = 8000.0 / rate;
            const int64_t m = int64_t(rs::OutputCount(n, factor));
            const auto ref = BlockLoop(factor, x, m);
            const auto ours = Convert(rate, x);
            ASSERT_EQ(int64_t(ours.size()), m);
            ASSERT_LE(ref.size(), ours.size());
            // The block loop may stop up to two samples short; every sample it does produce must
            // match exactly.
            EXPECT_GE(ref.size() + 2, ours.size()) << rate << " " << n;
            for (size_t k = 0; k < ref.size(); ++k) ASSERT_EQ(ours[k], ref[k]) << rate << " " << n << " at " << k;
        }
    }
}
