// The low-rate analysis on signals of known content: windows, pitch of pulse
// trains and glides, voicing of noise, gain of silence and of growing level,
// and the LSF conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "lrc_test_util.h"
#include "tethra/lrc/analysis_lrc.h"
#include "tethra/lrc/pitch_lrc.h"
#include "tethra/lrc/quantise_lrc.h"

namespace lrc = tethra::lrc;
using lrc_test::AnalyseSignal;

namespace {

constexpr int kWarmUp = 3;  // frames before the tracker has seen the signal

TEST(LrcWindows, CheckValues) {
    const auto& w = lrc::LpcWindow();
    EXPECT_NEAR(w[0], 0.014873, 2e-6);
    EXPECT_NEAR(w[55], 0.482955, 2e-6);
    EXPECT_NEAR(w[100], 0.977592, 2e-6);
    EXPECT_FLOAT_EQ(w[110], 1.0f);
    EXPECT_FLOAT_EQ(w[0], w[220]);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 110.0, 0.5);

    const auto& p = lrc::PitchWindow();
    EXPECT_NEAR(p[0], 0.002702, 2e-6);
    EXPECT_NEAR(p[50], 0.028332, 2e-6);
    EXPECT_NEAR(p[100], 0.070366, 2e-6);
    EXPECT_NEAR(p[150], 0.092077, 2e-6);
    double energy = 0;
    for (float v : p) energy += double(v) * v;
    EXPECT_NEAR(energy, 1.0, 1e-6);
}

TEST(LrcPitch, PulseTrainGivesItsPitchIndex) {
    for (int L : {120, 160}) {
        for (double period : {25.0, 33.0, 40.0, 57.0, 80.0, 100.0, 110.0}) {
            SCOPED_TRACE(testing::Message() << "L " << L << " period " << period);
            const auto frames = AnalyseSignal(lrc_test::PulseTrain(period, 8000), L);
            const int want = lrc::LrcPitchIndex(static_cast<float>(period));
            int bad = 0;
            for (size_t f = kWarmUp; f < frames.size(); ++f)
                if (std::abs(int(lrc::LrcPitchIndex(frames[f].pitch)) - want) > 1) ++bad;
            EXPECT_EQ(bad, 0) << "e.g. pitch " << frames.back().pitch;
            EXPECT_GT(frames.back().voicing[0], 0.5f);
        }
    }
}

// Periods at and below 16 samples put a harmonic's outer bins beyond the
// window spectrum's table: the analysis must stay within it (the sanitizer
// build reads past it otherwise) and still give finite figures.
TEST(LrcPitch, ShortPeriodsStayWithinTheWindowSpectrum) {
    for (double period : {14.0, 15.0, 16.0, 17.0, 18.0}) {
        SCOPED_TRACE(period);
        const auto frames = AnalyseSignal(lrc_test::PulseTrain(period, 4000), 160);
        for (const auto& f : frames) {
            EXPECT_TRUE(std::isfinite(f.energy));
            EXPECT_GT(f.energy, 0.0f);
            EXPECT_GE(f.pitch, 14.0f);
            EXPECT_LE(f.pitch, 150.0f);
        }
    }
    EXPECT_EQ(lrc::WindowSpectrum(900), lrc::WindowSpectrum(500));
    EXPECT_EQ(lrc::WindowSpectrum(-900), lrc::WindowSpectrum(-500));
}

// A middle set of one candidate yields it; a newest frame without peaks
// receives the chosen pitch, so the choice carries through silence.
TEST(LrcPitch, EmptyFramesCarryTheChosenPitch) {
    lrc::PitchFrame first;
    first.set.count = 1;
    first.set.lag[0] = 47;
    first.set.value[0] = 0.2f;
    first.peakSum = 0.8f;
    first.energy = 1e6f;
    lrc::PitchTracker tracker;
    tracker.Start(first);
    for (int i = 0; i < 4; ++i) {
        const lrc::PitchChoice c = tracker.Track(lrc::PitchFrame{});
        tracker.EndFrame();
        EXPECT_EQ(c.pitch, 47.0f) << i;
    }
    // Nothing at all at the start: lag 60.
    tracker.Start(lrc::PitchFrame{});
    EXPECT_EQ(tracker.Track(lrc::PitchFrame{}).pitch, 60.0f);
}

TEST(LrcPitch, GlideIsTracked) {
    for (int L : {120, 160}) {
        for (auto [p0, p1] : {std::pair{40.0, 100.0}, std::pair{110.0, 45.0}}) {
            SCOPED_TRACE(testing::Message() << "L " << L << " from " << p0 << " to " << p1);
            const size_t n = 16000;
            const auto frames = AnalyseSignal(lrc_test::Glide(p0, p1, n), L);
            int voiced = 0, close = 0;
            for (size_t f = kWarmUp; f < frames.size(); ++f) {
                if (frames[f].voicing[0] == 0.0f) continue;
                ++voiced;
                const double truth = lrc_test::GlidePeriod(p0, p1, n, lrc_test::FrameCentre(f, L));
                if (std::fabs(frames[f].pitch - truth) <= 0.05 * truth) ++close;
            }
            EXPECT_GT(voiced, int(0.9 * (frames.size() - kWarmUp)));
            EXPECT_GE(close, 0.9 * voiced) << close << " of " << voiced;
        }
    }
}

TEST(LrcVoicing, WhiteNoiseIsUnvoiced) {
    for (double rms : {300.0, 3000.0}) {
        SCOPED_TRACE(rms);
        const auto frames = AnalyseSignal(lrc_test::WhiteNoise(16000, rms), 160);
        int voiced = 0;
        for (size_t f = kWarmUp; f < frames.size(); ++f)
            if (*std::max_element(frames[f].voicing.begin(), frames[f].voicing.end()) > 0.0f) ++voiced;
        EXPECT_EQ(voiced, 0);
    }
}

TEST(LrcGain, SilenceIsGainZero) {
    for (int L : {120, 160}) {
        const auto frames = AnalyseSignal(std::vector<float>(4000, 0.0f), L);
        ASSERT_FALSE(frames.empty());
        for (const auto& f : frames) EXPECT_EQ(lrc::LrcGainIndex(f.energy), 0);
    }
}

TEST(LrcGain, IndexStepsWithLevel) {
    // Every 6 dB moves the gain index up; the top of the scale is index 63.
    const auto base = lrc_test::PulseTrain(60.0, 8000, 1.0);
    int previous = -1;
    for (double level : {100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0, 12800.0, 25600.0}) {
        std::vector<float> x(base.size());
        std::transform(base.begin(), base.end(), x.begin(), [level](float v) { return float(v * level); });
        const auto frames = AnalyseSignal(x, 160);
        std::vector<int> idx;
        for (size_t f = kWarmUp; f < frames.size(); ++f) idx.push_back(lrc::LrcGainIndex(frames[f].energy));
        std::sort(idx.begin(), idx.end());
        const int median = idx[idx.size() / 2];
        EXPECT_GT(median, previous) << "level " << level;
        previous = median;
    }
    EXPECT_EQ(lrc::LrcGainIndex(1e12f), 63);
    EXPECT_EQ(lrc::LrcGainIndex(0.0f), 0);
}

TEST(LrcLsf, ConversionRoundTrip) {
    // Envelopes of speech-like filters: LSF found from the LPC give the LPC back.
    const std::vector<std::array<float, 10>> sets = {
        {0.03f, 0.06f, 0.1f, 0.16f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f},
        {0.0408f, 0.0639f, 0.1055f, 0.1556f, 0.205f, 0.2489f, 0.3008f, 0.343f, 0.3958f, 0.4376f},
        {0.01f, 0.02f, 0.05f, 0.07f, 0.15f, 0.17f, 0.33f, 0.34f, 0.46f, 0.48f},
    };
    for (const auto& lsf : sets) {
        const auto a = lrc::LsfToLpcFloat(lsf);
        EXPECT_FLOAT_EQ(a[0], 1.0f);
        std::array<float, 10> prev{};
        const auto back = lrc::LpcToLsfFloat(a, prev);
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(back[i], lsf[i], 2e-4) << i;
        EXPECT_EQ(prev, back);
    }
}

TEST(LrcLsf, RootSearchFailureGivesTheFixedSet) {
    // A "filter" whose sum polynomial has no roots on the grid.
    std::array<float, 11> a{};
    a[0] = 1.0f;
    a[1] = a[10] = 50.0f;
    std::array<float, 10> prev{};
    const auto lsf = lrc::LpcToLsfFloat(a, prev);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(lsf[i], (i + 1) * 0.04545f);
}

// The odd-root search stops once |Q| is within a millionth of its size at the
// lower end; Q and -Q are alike to it, whatever sign Q has there.
TEST(LrcLsf, OddRootSearchTreatsBothSignsAlike) {
    for (double root : {0.1234567, 0.25, 0.3141}) {
        int calls[2] = {0, 0};
        double found[2] = {0, 0};
        for (int s = 0; s < 2; ++s) {
            const double sign = s == 0 ? 1.0 : -1.0;
            auto q = [&, sign](double t) {
                ++calls[s];
                return sign * (root - t) * (1.0 + 3.0 * t);
            };
            ASSERT_TRUE(lrc::FindOddLsfRoot(q, 0.0, 0.5, found[s]));
            EXPECT_NEAR(found[s], root, 1e-5);
        }
        EXPECT_EQ(calls[0], calls[1]) << root;
        EXPECT_EQ(found[0], found[1]) << root;
    }
}

TEST(LrcLsf, SpacingKeepsNeighboursApart) {
    std::array<float, 10> lsf = {0.0f, 0.001f, 0.002f, 0.1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.45f, 0.46f};
    lrc::SpaceLsf(lsf);
    EXPECT_FLOAT_EQ(lsf[0], 0.00625f);
    for (int i = 1; i < 10; ++i) EXPECT_GE(lsf[i] - lsf[i - 1], 0.00625f - 1e-7f) << i;
}

}  // namespace
