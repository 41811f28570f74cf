// LPC analysis and the LPC / LSP / LSF conversions against double-precision
// models, with the edge cases the codec relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lpc_reference.h"
#include "tethra/mrc/lpc_analysis.h"
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {
namespace {

// A fixed-extent view of kAnalysisLength samples from start. Callers keep start + kAnalysisLength
// within s, as the loops below do.
std::span<const Word16, kAnalysisLength> Window(const std::vector<Word16>& s, size_t start) {
    return std::span<const Word16, kAnalysisLength>(s.data() + start, kAnalysisLength);
}

// Frames of a formant signal at several levels, from quiet to near full scale.
std::vector<std::vector<Word16>> TestSignals() {
    std::vector<std::vector<Word16>> out;
    // The same seeded 1600-sample resonator signal at four peaks, so the analysis is tried from
    // quiet input up to near full scale.
    for (double peak : {300.0, 3000.0, 12000.0, 30000.0}) out.push_back(testref::FormantSignal(1600, peak));
    return out;
}

TEST(MrcLpcAnalysis, SilenceGivesTheFlatFilter) {
    const std::vector<Word16> zeros(kAnalysisLength, 0);
    const Autocorrelations r = Autocorrelate(Window(zeros, 0));
    // Even on silence, r[0] joined from its hi and lo halves is 0x40000000, while every other lag
    // is 0.
    EXPECT_EQ(JoinHiLo(r[0].hi, r[0].lo), 0x40000000);
    for (int k = 1; k <= kLpcOrder; ++k) EXPECT_EQ(JoinHiLo(r[k].hi, r[k].lo), 0) << k;
    LpcCoefficients a{};
    // a is filled with 777 so the check shows that AnalyseLpc overwrote every coefficient with the
    // flat filter.
    a.fill(777);
    EXPECT_TRUE(AnalyseLpc(Window(zeros, 0), a));
    EXPECT_EQ(a, kFlatLpc);
}

TEST(MrcLpcAnalysis, CoefficientsFollowADoublePrecisionAnalysis) {
    const auto& window = LpcTables().window;
    const auto& lag = LpcTables().lagWindow;
    for (const auto& signal : TestSignals()) {
        for (size_t start = 0; start + kAnalysisLength <= signal.size(); start += 160) {
            std::array<double, kAnalysisLength> y{};
            for (int i = 0; i < kAnalysisLength; ++i) y[i] = double(signal[start + i]) * window[i] / 32768.0;  // mult_r
            std::array<double, kLpcOrder + 1> r{};
            for (int k = 0; k <= kLpcOrder; ++k) {
                // The autocorrelation is taken in units of 2^30 of the windowed samples. Lags
                // above 0 are then scaled by the Q15 lag window.
                for (int i = 0; i + k < kAnalysisLength; ++i) r[k] += y[i] * y[i + k] / (32768.0 * 32768.0);
                if (k > 0) r[k] *= lag[k] / 32768.0;
            }
            // The model gives a[0] = 1; the fixed-point filter is Q12, so expected values are
            // multiplied by 4096 and rounded.
            const auto expected = testref::Levinson(r);
            LpcCoefficients a = kFlatLpc;
            ASSERT_TRUE(AnalyseLpc(Window(signal, start), a)) << start;
            EXPECT_EQ(a[0], 4096);
            LpcCoefficients e{};
            for (int i = 0; i <= kLpcOrder; ++i) e[i] = static_cast<Word16>(std::lround(expected[i] * 4096));
            // A doubled energy past 2^31 saturates (the analysis does not rescale).
            if (2 * r[0] * 32768.0 * 32768.0 >= 2147483648.0) continue;
            // The RMS log-spectral difference over 256 frequencies must stay under 0.1 dB.
            EXPECT_LT(testref::SpectralDistortion(a, e), 0.1) << "frame at " << start;
        }
    }
}

TEST(MrcLpcAnalysis, UnstableRecursionKeepsTheCoefficients) {
    // r1 = 0.99 r0 and r2 = 0.5 r0 need a second reflection far beyond 1.
    Autocorrelations r{};
    r[0] = SplitHiLo(0x40000000);
    r[1] = SplitHiLo(static_cast<Word32>(0x40000000 * 0.99));
    r[2] = SplitHiLo(0x20000000);
    // Distinct values, so any partial write before the failure would show.
    LpcCoefficients a = {4096, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const LpcCoefficients before = a;
    EXPECT_FALSE(SolveLevinson(r, a));
    EXPECT_EQ(a, before);
}

TEST(MrcLpcAnalysis, LsfOfAnalysedFramesMatchTheirTrueRoots) {
    for (const auto& signal : TestSignals()) {
        for (size_t start = 0; start + kAnalysisLength <= signal.size(); start += 160) {
            LpcCoefficients a = kFlatLpc;
            ASSERT_TRUE(AnalyseLpc(Window(signal, start), a));
            LspVector lsp{};
            // A stable analysed filter yields all kLpcOrder roots. The cosines fall, so the
            // frequencies rise.
            ASSERT_EQ(FindLspRoots(a, lsp), kLpcOrder);
            for (int i = 1; i < kLpcOrder; ++i) EXPECT_LT(lsp[i], lsp[i - 1]) << "LSP decrease";
            const LsfVector lsf = LpcToLsf(a, kMeanLsf);
            // ReferenceLsf scans 20000 steps per part and bisects each sign change. Agreement
            // within 12 on the 0..16384 scale is required.
            const auto reference = testref::ReferenceLsf(a);
            ASSERT_EQ(reference.size(), size_t(kLpcOrder));
            for (int i = 0; i < kLpcOrder; ++i)
                EXPECT_NEAR(lsf[i], reference[i], 12.0) << "frame at " << start << " lsf " << i;
        }
    }
}

TEST(MrcLpcAnalysis, LsfBackToLpcRebuildsTheFilter) {
    for (const auto& signal : TestSignals()) {
        for (size_t start = 0; start + kAnalysisLength <= signal.size(); start += 160) {
            LpcCoefficients a = kFlatLpc;
            ASSERT_TRUE(AnalyseLpc(Window(signal, start), a));
            // A round trip from LPC to LSF and back may differ by up to 0.25 dB and must keep a[0]
            // at 4096 in Q12.
            const LpcCoefficients back = LsfToLpc(LpcToLsf(a, kMeanLsf));
            EXPECT_LT(testref::SpectralDistortion(a, back), 0.25) << "frame at " << start;
            EXPECT_EQ(back[0], 4096);
        }
    }
}

TEST(MrcLpcAnalysis, FilterWithoutTenRootsKeepsThePreviousLsf) {
    // 1 - 2 z^-1 has its zero outside the unit circle: its LSP polynomials do
    // not have ten roots on it.
    LpcCoefficients a = kFlatLpc;
    a[1] = -8192;
    LspVector lsp{};
    EXPECT_LT(FindLspRoots(a, lsp), kLpcOrder);
    const LsfVector past = {500, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000};
    // When the roots are not all found, LpcToLsf returns its second argument unchanged.
    EXPECT_EQ(LpcToLsf(a, past), past);
}

TEST(MrcLpcConversions, LsfToLspFollowsTheCosine) {
    // Table points exactly, between them by linear interpolation.
    for (Word16 lsf : {0, 256, 4096, 8192, 12288, 16128}) {
        LsfVector v{};
        v.fill(lsf);
        LsfToLsp(v);
        // lsf / 256 indexes the table, so 16128 reads entry 63 exactly.
        EXPECT_EQ(v[0], kCosineTable[lsf / 256]) << lsf;
    }
    // Every 37th value is checked against cos(pi * lsf / 16384) to within 0.0025 of full scale.
    for (int lsf = 0; lsf < 16384; lsf += 37) {
        LsfVector v{};
        v.fill(static_cast<Word16>(lsf));
        LsfToLsp(v);
        EXPECT_NEAR(v[0] / 32768.0, std::cos(testref::kPi * lsf / 16384.0), 0.0025) << lsf;
    }
}

TEST(MrcLpcConversions, InterpolateLsfEdgeCases) {
    LsfVector oldLsf{}, newLsf{};
    for (int i = 0; i < kLpcOrder; ++i) {
        oldLsf[i] = static_cast<Word16>(1000 * i + 3);
        newLsf[i] = static_cast<Word16>(i == 9 ? 16384 : 1500 * i + 7);
    }
    EXPECT_EQ(InterpolateLsf(oldLsf, newLsf, 0), newLsf);  // w = 0 gives new for values up to 16384
    LsfVector high{};
    high.fill(20000);
    EXPECT_EQ(InterpolateLsf(oldLsf, high, 0)[0], 19999);  // and new - 1 above

    LsfVector one{}, two{};
    one.fill(1);
    two.fill(2);
    // Weight 16383 gives (32766 * 1 + 32768 * 2 + 32768) >> 16 = 131070 >> 16 = 1, just under 2.
    EXPECT_EQ(InterpolateLsf(one, two, 16383)[0], 1);

    // A fixed seed makes the random cases reproducible.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 16384);
    for (int n = 0; n < 2000; ++n) {
        LsfVector o{}, w{};
        for (int i = 0; i < kLpcOrder; ++i) {
            o[i] = static_cast<Word16>(value(rng));
            w[i] = static_cast<Word16>(value(rng));
        }
        const LsfVector out = InterpolateLsf(o, w, 16383);
        for (int i = 0; i < kLpcOrder; ++i)
            EXPECT_EQ(out[i], (32766LL * o[i] + 32768LL * w[i] + 32768) >> 16) << o[i] << " " << w[i];
    }
}

TEST(MrcLpcConversions, WeightLpcScalesByPowersOfGamma) {
    const LpcCoefficients a = {4096, -8000, 6000, -3000, 2000, -1000, 800, -500, 300, -200, 100};
    const LpcCoefficients w = WeightLpc(a, kWeightingGamma);
    EXPECT_EQ(w[0], 4096);
    // The weighted coefficients must be within 2 of a[i] * 0.7^i.
    for (int i = 1; i <= kLpcOrder; ++i) EXPECT_NEAR(w[i], a[i] * std::pow(0.7, i), 2.0) << i;
    // A weight of 32767 leaves -8000 as it is after rounding.
    EXPECT_EQ(WeightLpc(a, 32767)[1], -8000);
}

}  // namespace
}  // namespace tethra::mrc
