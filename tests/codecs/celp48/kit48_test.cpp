// The arithmetic kit, tables, LPC/LSP/LSF conversions, quantisers and the
// Stream48 word layout of the 4.8 kbit/s coder.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tethra/celp48/analysis48.h"
#include "tethra/celp48/coder48.h"

using namespace tethra::celp48;

// Pins fixed entries of the computed tables. The checked cosine-grid entries fit steps of 256 down
// from 32768 with the top held at 32767, for example entry 64 gives 32768 − 64·256 = 16384. The
// fine-grid entries fit steps of 32 down from 32767, for example entry 16 gives 32767 − 16·32 =
// 32255.
TEST(Tables48, ComputedTablesMatchTheirCheckValues) {
    EXPECT_EQ(kCosGrid48[0], 32767);
    EXPECT_EQ(kCosGrid48[1], 32512);
    EXPECT_EQ(kCosGrid48[64], 16384);
    EXPECT_EQ(kCosGrid48[128], 0);
    EXPECT_EQ(kFineCosGrid48[0], 32767);
    EXPECT_EQ(kFineCosGrid48[1], 32735);
    EXPECT_EQ(kFineCosGrid48[16], 32255);
    // Ten evenly spaced values at odd multiples of 32768/20, truncated: 3·1638.4 = 4915.2 gives
    // 4915 and 7·1638.4 = 11468.8 gives 11468.
    const Lsf48 initial = {1638, 4915, 8192, 11468, 14745, 18022, 21299, 24576, 27852, 31129};
    EXPECT_EQ(kInitialLsf48, initial);
    // Entry 44 is just under full scale, and entries 45 through 109 must sit exactly at 32767.
    EXPECT_EQ(kWindow48[44], 32760);
    for (int i = 45; i < 110; ++i) EXPECT_EQ(kWindow48[i], 32767) << i;
}

TEST(Tables48, ArccosTablesAreTheAnglesOfTheirGrids) {
    // LSF 0..32767 maps onto 0..pi; the tables hold acos of the grid values.
    auto lsfOf = [](double cosQ15) { return std::acos(cosQ15 / 32768.0) / std::numbers::pi * 32768.0; };
    // The first entry of each table is pinned near 0 for the cosine 32767.
    EXPECT_EQ(kArccos48[0], 0);
    EXPECT_EQ(kFineArccos48[0], 8);
    // Both loops start at 1 because the first entries are pinned above rather than computed from
    // their grid values; the fine table gets the wider tolerance of 8 against the coarse table's
    // 2.
    for (int k = 1; k < 129; ++k) EXPECT_NEAR(kArccos48[k], lsfOf(kCosGrid48[k]), 2.0) << k;
    for (int k = 1; k < 17; ++k) EXPECT_NEAR(kFineArccos48[k], lsfOf(kFineCosGrid48[k]), 8.0) << k;
    // Fine entry 16 (cosine 32255) and coarse entry 2 (cosine 32256) describe nearly the same
    // point, so one angle must serve both tables.
    EXPECT_EQ(kFineArccos48[16], kArccos48[2]);  // the two tables meet at 32255/32256
}

TEST(FixOps48, EdgeValues) {
    const int16_t loud[] = {5, -32768, 100};
    // The magnitude of -32768 does not fit in 16 bits, so MaxAbs48 must report 32767 rather than
    // wrapping back to -32768.
    EXPECT_EQ(MaxAbs48(loud, 3), 32767);  // |-32768| saturates instead of staying negative
    // Equal operands would give 1.0 in Q15, which is 32768, so the quotient saturates to ±32767.
    // The next pairs give 0.5 and 0.25 as 16384 and 8192.
    EXPECT_EQ(Div15(12345, 12345), 32767);
    EXPECT_EQ(Div15(-12345, 12345), -32767);
    EXPECT_EQ(Div15(8192, 16384), 16384);
    EXPECT_EQ(Div15(-4096, -16384), 8192);
    // The 32-bit divide: 2^28 / 2^30 = 0.25, which is 8192 in Q15.
    EXPECT_EQ(Div15L(1 << 28, 1 << 30), 8192);
    EXPECT_EQ(Div15L(-(1 << 29), 1 << 30), -16384);
    // The high half keeps the sign and the low half is unsigned, so the value is hi·65536 + lo;
    // for -1 that is -65536 + 65535.
    EXPECT_EQ(Split32(-1).hi, -1);
    EXPECT_EQ(Split32(-1).lo, 0xFFFF);
    EXPECT_EQ(Split32(0x12345678).hi, 0x1234);
    EXPECT_EQ(Split32(0x12345678).lo, 0x5678);
    EXPECT_EQ(Split32(INT32_MIN).hi, -32768);
    EXPECT_EQ(Split32(INT32_MIN).lo, 0);
    // The shift count moves the value until only the sign bit lies above it. For 1 that is a shift
    // of 30 to 2^30, for -1 a shift of 31 to INT32_MIN, and for zero the count is 32.
    EXPECT_EQ(NormShift(0).count, 32);
    EXPECT_EQ(NormShift(1).count, 30);
    EXPECT_EQ(NormShift(1).value, 1 << 30);
    EXPECT_EQ(NormShift(-1).count, 31);
    EXPECT_EQ(NormShift(-1).value, INT32_MIN);
    // 2^30 · 16384 = 2^44, and scaled back by 2^15 this gives 2^29.
    EXPECT_EQ(Mac32x16(0, 1 << 30, 16384), 1 << 29);
    // A multiplier of -32768 must act like -32767: the result mirrors the product by 32767 about
    // the starting value 7.
    EXPECT_EQ(Mac32x16(7, 1 << 30, -32768), 7 - Mac32x16(0, 1 << 30, 32767));
    // 2^30 · 2^30 = 2^60, and scaled back by 2^31 this gives 2^29; the next line checks that the
    // sign carries through.
    EXPECT_EQ(Mac32x32(0, 1 << 30, 1 << 30), 1 << 29);
    EXPECT_EQ(Mac32x32(0, 1 << 30, -(1 << 30)), -(1 << 29));
    // W16 and W32 wrap modulo their width, whereas Sat16 clamps; TruncSat32 maps NaN to 0 and
    // values out of range to the nearest end.
    EXPECT_EQ(W16(32768), -32768);
    EXPECT_EQ(W32(int64_t{1} << 31), INT32_MIN);
    EXPECT_EQ(Sat16(40000), 32767);
    EXPECT_EQ(TruncSat32(std::nan("")), 0);
    EXPECT_EQ(TruncSat32(1e12), INT32_MAX);
}

TEST(FixOps48, NamedConstantsAreTheFormatsValues) {
    struct Case {
        int64_t got, want;
        const char* name;
    };
    // Conversions round to nearest, with 0.9·32768 = 29491.2 giving 29491 and 1.55·8192 = 12697.6
    // giving 12698. Results beyond the format saturate: Q15(1.0) would be 32768, and Q22(-600) =
    // -2.5e9 lies below INT32_MIN.
    for (const Case& c : std::vector<Case>{{Q15(0.9), 29491, "Q15(0.9)"},
                                           {Q15(0.5), 16384, "Q15(0.5)"},
                                           {Q15(1.0), 32767, "Q15(1.0) is held at the largest value"},
                                           {Q15(-1.0), -32768, "Q15(-1.0)"},
                                           {Q15(-0.9), -29491, "Q15(-0.9) rounds symmetrically"},
                                           {Q15(0.0000153), 1, "Q15 rounds to nearest"},
                                           {Q13(1.5500), 12698, "Q13(1.55)"},
                                           {Q12(1.0), 4096, "Q12(1.0)"},
                                           {Q10(1.0), 1024, "Q10(1.0)"},
                                           {Q22(1.0), 4194304, "Q22(1.0)"},
                                           {Q22(-600.0), INT32_MIN, "Q22 is held in 32 bits"},
                                           {RoundBit48(15), 16384, "RoundBit48(15)"},
                                           {RoundBit48(1), 1, "RoundBit48(1)"},
                                           {kQ15Max, 32767, "kQ15Max"}})
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FixOps48, Mac48IsExactModulo2To48) {
    // A fixed seed keeps the 1000 operand pairs, and any failure, reproducible.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> v(-(1 << 30), 1 << 30);
    std::uniform_int_distribution<int32_t> c(-32768, 32767);
    Acc48 acc;
    int64_t exact = 0;
    for (int i = 0; i < 1000; ++i) {
        const int32_t a = v(rng), b = c(rng);
        acc = Mac48(acc, a, b);
        // The exact sum is kept in 64 bits; products reach 2^45, so the 48-bit accumulator can
        // wrap while the reference does not.
        exact += int64_t{a} * b;
        // The accumulator keeps 48 bits: a 32-bit high part over 16 low bits.
        const uint64_t low48 = static_cast<uint64_t>(exact) & ((uint64_t{1} << 48) - 1);
        // Sign-extends bit 47 so that the low 48 bits of the exact sum read as a signed 48-bit
        // value.
        const int64_t wrapped = low48 >= (uint64_t{1} << 47) ? int64_t(low48) - (int64_t{1} << 48) : int64_t(low48);
        ASSERT_EQ(acc.v, wrapped) << i;
        // hi() is the accumulator shifted down by 16 and lo() is its low 16 bits, so together they
        // must rebuild the same 48-bit value.
        ASSERT_EQ(acc.hi(), static_cast<int32_t>(wrapped >> 16));
        ASSERT_EQ(acc.lo(), static_cast<uint16_t>(exact & 0xFFFF));
    }
}

TEST(FixOps48, CorrelationScalingAboveTwoToThe31) {
    // 220 samples of 4000: Σx² = 3.52e9 > 2^31, so products are shifted by 6.
    std::vector<int16_t> x(220, 4000);
    int32_t r[1];
    AutoCorr48(x.data(), 220, 0, 0, r);
    // Each product 4000² = 16,000,000, shifted by 6, becomes 250,000, and 220 of them give
    // 55,000,000.
    EXPECT_EQ(r[0], 220 * ((4000 * 4000) >> 6));
    std::vector<int16_t> small(220, 100);
    // 220 · 100² = 2,200,000 stays below 2^31, so the products keep full scale.
    AutoCorr48(small.data(), 220, 0, 0, r);
    EXPECT_EQ(r[0], 220 * 100 * 100);
}

TEST(Conversions48, LsfFoldingAtQuarterTurn) {
    Lsf48 lsf = kInitialLsf48;
    // LSF 16384 is a quarter of the 0..32767 range, that is π/2, where the cosine crosses zero;
    // one step past it the LSP must already be negative.
    lsf[4] = 16384;
    lsf[5] = 16385;
    const auto lsp = LsfToLsp48(lsf);
    EXPECT_GE(lsp[4], 0);
    EXPECT_LT(lsp[5], 0);
}

TEST(Conversions48, LspToLsfEndsOfTheFineTable) {
    // 32767 lies on the last fine-grid entry: its angle is the table's first.
    std::array<int16_t, 10> lsp{32767, -32768, 32255, 0, 1, -1, 20000, -20000, 32300, -32300};
    const Lsf48 lsf = LspToLsf48(lsp);
    // -32768 mirrors 32767, so its LSF is 32767 minus the same 8.
    EXPECT_EQ(lsf[0], 8);
    EXPECT_EQ(lsf[1], 32767 - 8);
    // 32255 sits where the fine and coarse tables meet, and 1846 is the coarse angle of cosine
    // 32256 (acos(0.984375)/π·32768). A cosine of 0 lies at a quarter turn, 16384.
    EXPECT_EQ(lsf[2], 1846);
    EXPECT_EQ(lsf[3], 16384);
    // The remaining inputs, just either side of zero and near ±1, only have to give LSFs inside
    // 0..32767.
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(lsf[i], 0) << i;
        EXPECT_LE(lsf[i], 32767) << i;
    }
}

TEST(Conversions48, EveryLspNearOneFallsInsideAFineSegment) {
    // The segment's lower entry is read as kFineArccos48[i - 1]: i = 0 would
    // read before the table (at d = 32767, where the step formula gives 0).
    for (int32_t d = 32255; d <= 32767; ++d) {
        const int i = FineSegment48(d);
        ASSERT_GE(i, 1) << d;
        ASSERT_LE(i, 16) << d;
        // The segment must bracket d, with grid[i] ≤ d ≤ grid[i-1], since the fine grid falls as
        // its index rises.
        EXPECT_LE(kFineCosGrid48[i], d) << d;
        EXPECT_GE(kFineCosGrid48[i - 1], d) << d;
    }
}

TEST(Conversions48, LsfToLspAndBackAgreesWithTheCosine) {
    // A step of 97 crosses the whole LSF range without aligning to the 256 spacing of the coarse
    // grid.
    for (int v = 200; v < 32600; v += 97) {
        Lsf48 lsf{};
        lsf.fill(static_cast<int16_t>(v));
        const auto lsp = LsfToLsp48(lsf);
        // LSF v stands for the angle v/32768·π, so the expected LSP is its cosine in Q15.
        const double expect = 32768.0 * std::cos(v / 32768.0 * std::numbers::pi);
        ASSERT_NEAR(lsp[0], expect, 12.0) << v;
        const Lsf48 back = LspToLsf48(lsp);
        ASSERT_NEAR(back[0], v, 12.0) << v;
    }
}

namespace {
// A(z) from an LSF vector, computed in double precision as the oracle.
std::array<double, 11> LpcFromLsf(const Lsf48& lsf) {
    // Multiplies the factors 1 − 2cos(ω)z⁻¹ + z⁻² of every second LSF, starting at first. Five
    // factors give a degree-10 polynomial with 11 coefficients.
    auto product = [&](int first) {
        std::vector<double> p = {1.0};
        for (int i = first; i < 10; i += 2) {
            const double c = -2.0 * std::cos(lsf[i] / 32768.0 * std::numbers::pi);
            std::vector<double> n(p.size() + 2, 0.0);
            for (size_t k = 0; k < p.size(); ++k) {
                n[k] += p[k];
                n[k + 1] += c * p[k];
                n[k + 2] += p[k];
            }
            p = n;
        }
        return p;
    };
    // P collects the even-indexed LSFs and Q the odd-indexed ones.
    const auto P = product(0), Q = product(1);
    std::array<double, 11> a{};
    a[0] = 1.0;
    // A(z) = (P(z)(1 + z⁻¹) + Q(z)(1 − z⁻¹)) / 2, so coefficient j+1 takes P[j+1] + P[j] from P
    // and Q[j+1] − Q[j] from Q.
    for (int j = 0; j < 10; ++j) a[j + 1] = (P[j] + P[j + 1] + Q[j + 1] - Q[j]) / 2.0;
    return a;
}
}  // namespace

TEST(Conversions48, LspToLpcMatchesTheProductOfItsFactors) {
    const std::vector<Lsf48> cases = {
        kInitialLsf48,
        {819, 2000, 3440, 6000, 9256, 11000, 15400, 20000, 24576, 28000},
        {1392, 2500, 4792, 7000, 11059, 14000, 18841, 23000, 27115, 30500},
    };
    for (const Lsf48& lsf : cases) {
        const Lpc48 a = LspToLpc48(LsfToLsp48(lsf));
        const auto expect = LpcFromLsf(lsf);
        // LspToLpc48 returns Q10, so 1024 stands for 1.0.
        for (int k = 0; k <= 10; ++k) EXPECT_NEAR(a[k] / 1024.0, expect[k], 0.02) << k;
    }
}

TEST(Conversions48, LpcToLspFindsTheRootsAgain) {
    const std::vector<Lsf48> cases = {
        kInitialLsf48,
        {819, 2000, 3440, 6000, 9256, 11000, 15400, 20000, 24576, 28000},
        {1392, 2500, 4792, 7000, 11059, 14000, 18841, 23000, 27115, 30500},
    };
    for (const Lsf48& lsf : cases) {
        const auto expect = LpcFromLsf(lsf);
        std::array<int32_t, 11> a22{};
        // LpcToLsp48 takes Q22 coefficients, so each is scaled by 2^22 = 4194304 and rounded.
        for (int k = 0; k <= 10; ++k) a22[k] = static_cast<int32_t>(std::lround(expect[k] * 4194304.0));
        const Lsf48 back = LspToLsf48(LpcToLsp48(a22));
        // Going back through LSPs to LSFs loses precision in the root search and the tables, so
        // each LSF only has to land within 80 of the original.
        for (int k = 0; k < 10; ++k) EXPECT_NEAR(back[k], lsf[k], 80) << "LSF " << k;
    }
}

TEST(Conversions48, ArbitraryReflectionCoefficientsStayInRange) {
    // Extreme and random filters drive the root search and the tables to
    // their limits; every value must stay inside its format.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> k(-32767, 32767);
    for (int t = 0; t < 3000; ++t) {
        std::array<int16_t, 11> refl{};
        // Every third trial uses ±32767 in every slot, the most extreme filter; the other trials
        // draw values at random.
        for (int i = 1; i <= 10; ++i) refl[i] = static_cast<int16_t>(t % 3 == 0 ? (k(rng) > 0 ? 32767 : -32767) : k(rng));
        const Lsf48 lsf = LspToLsf48(LpcToLsp48(ReflToLpc48(refl)));
        for (int i = 0; i < 10; ++i) {
            ASSERT_GE(lsf[i], 0) << t;
            ASSERT_LE(lsf[i], 32767) << t;
        }
        Lsf48 q = lsf;
        // The quantiser works in place, replacing q with the levels it chooses.
        LspQuantizer48(q);
        const Lpc48 a = LspToLpc48(LsfToLsp48(q));
        // Whatever the quantised vector, the rebuilt filter's leading coefficient must stay 1.0 in
        // Q10.
        ASSERT_EQ(a[0], 1024);
    }
}

TEST(Conversions48, SchurOfAFirstOrderProcess) {
    // R[k] = 0.9^k: k1 = -0.9 and the higher coefficients vanish.
    std::array<int32_t, 11> r{};
    // Scaled by 1e8, R[k] runs from 100,000,000 down to about 34,867,844 at k = 10 and still fits
    // in 32 bits.
    for (int k = 0; k <= 10; ++k) r[k] = static_cast<int32_t>(1.0e8 * std::pow(0.9, k));
    std::array<int16_t, 11> refl{};
    const int32_t residual = Schur48(r, refl);
    EXPECT_NEAR(refl[1], -0.9 * 32768, 30);
    for (int k = 2; k <= 10; ++k) EXPECT_NEAR(refl[k], 0, 60) << k;
    // The prediction error after one stage is R0(1 − k1²) = 1e8 · 0.19 = 1.9e7.
    EXPECT_NEAR(residual, 1.0e8 * (1 - 0.81), 1.0e6);
    const auto a = ReflToLpc48(refl);
    // A first-order filter has a[1] = k1, here read in Q22.
    EXPECT_NEAR(a[1] / 4194304.0, -0.9, 0.002);
}

TEST(Quantisers48, GainIndexBoundaries) {
    struct Case {
        int16_t g;
        int index;
    };
    // Each adjacent pair straddles a decision threshold. For example, -7348 still maps to index 0
    // while -7347 maps to 1, and 0 starts index 6. The ends of the 16-bit range clamp to 0 and 15.
    for (const Case& c : std::vector<Case>{{-32767, 0}, {-7348, 0}, {-7347, 1}, {-5924, 1}, {-5923, 2},
                                           {-1, 5}, {0, 6}, {1941, 6}, {1942, 7}, {11353, 14},
                                           {11354, 15}, {32767, 15}})
        EXPECT_EQ(PitchGainIndex48(c.g), c.index) << c.g;
    // The fixed gain maps 0 and 1 to index 0, 2 to index 1, and everything from 1076 up to 15.
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {1075, 14},
                                           {1076, 15}, {32767, 15}})
        EXPECT_EQ(FixedGainIndex48(c.g), c.index) << c.g;
}

TEST(Quantisers48, SilenceWordClasses) {
    struct Case {
        int16_t pitchSum, fixedSum;
        uint16_t word;
    };
    // The word holds a pitch class times 32 plus a fixed class times 4. For example, sums of
    // exactly 3·424 and 3·14 give classes 1 and 1, which is 36, and one less each falls back to 0.
    // A negative pair lands in class 7 for both.
    for (const Case& c : std::vector<Case>{{0, 0, 0},
                                           {3 * 424, 3 * 14, 1 * 32 + 1 * 4},
                                           {3 * 424 - 1, 3 * 14 - 1, 0},
                                           {3 * 10208, 3 * 500, 7 * 32 + 7 * 4}, {3 * 10208 - 1, 3 * 346, 6 * 32 + 7 * 4},
                                           {-30000, -1, 7 * 32 + 7 * 4}})
        EXPECT_EQ(PackSilence48(c.pitchSum, c.fixedSum), c.word) << c.pitchSum << " " << c.fixedSum;
}

TEST(Quantisers48, EvenLsfWithoutALevelAboveItsBound) {
    struct Case {
        int16_t lsf4;
        int q4, q6;
    };
    // LSF 5 lies above every level of LSF 6, so LSF 6 keeps LSF 4's index,
    // clamped to its 3-bit field.
    for (const Case& c : std::vector<Case>{{12000, 6, 6}, {14300, 10, 7}, {18432, 15, 7}}) {
        Lsf48 lsf = {1000, 2000, 3500, 5000, c.lsf4, 30000, 16000, 24000, 26000, 31000};
        const auto q = LspQuantizer48(lsf);
        EXPECT_EQ(q[4], c.q4);
        EXPECT_EQ(q[6], c.q6);
        // The quantiser writes the chosen level back into the vector, so LSF 6 must equal the
        // level its index names.
        EXPECT_EQ(lsf[6], kLsf6Levels48[c.q6]);
        FrameRecord48 rec;
        // The lags are set so that the stored lag fields are valid; the test only checks that the
        // LSF indices survive the bit layout.
        rec.lag = {40, 40, 40};
        for (int k = 0; k < 10; ++k) rec.q[k] = q[k];
        const FrameRecord48 back = UnpackFrame48(PackFrame48(rec));
        EXPECT_EQ(back.q, rec.q);
        // The decoder must rebuild from the indices alone exactly the vector that the encoder
        // quantised.
        EXPECT_EQ(DequantizeLsf48(back.q), lsf);
    }
}

TEST(Quantisers48, DecoderRebuildsTheQuantisedVector) {
    std::mt19937 rng(3);
    for (int t = 0; t < 200; ++t) {
        Lsf48 lsf{};
        int v = 0;
        for (int k = 0; k < 10; ++k) {
            // Gaps of 300..4000 keep the vector increasing, and the cap at 32000 may repeat the
            // top value in the last entries.
            v += std::uniform_int_distribution<int>(300, 4000)(rng);
            lsf[k] = static_cast<int16_t>(std::min(v, 32000));
        }
        const auto q = LspQuantizer48(lsf);
        ASSERT_EQ(DequantizeLsf48(q), lsf) << t;
    }
}

namespace {
FrameRecord48 ZeroRecord() {
    FrameRecord48 r;
    // The later lags are stored as offsets from the previous lag, with 3 below it giving field 0.
    // For example, lag 19 after 17 gives 19 − 17 + 3 = 5.
    r.lag = {20, 17, 14};  // every stored lag field 0
    return r;
}
}  // namespace

TEST(Stream48, WordLayoutOfEachField) {
    struct Case {
        const char* name;
        void (*set)(FrameRecord48&);
        Frame48Words words;
    };
    // Each case sets one field of the zero record and lists the six words it must produce; "none"
    // shows the bits present when every field is zero. Two examples: q1 = 9 lands at 9 << 9 =
    // 0x1200, and lag 147 is stored as 147 − 20 = 127, which gives 127 << 9 = 0xFE00.
    const std::vector<Case> cases = {
        {"none", [](FrameRecord48&) {}, {1, 0, 0, 0, 0, 1}},
        {"S2", [](FrameRecord48& r) { r.s[2] = 0xAB; }, {0xAB01, 0, 0, 0, 0, 1}},
        {"L2'", [](FrameRecord48& r) { r.lag[2] = r.lag[1] + 2; }, {0x00A1, 0, 0, 0, 0, 1}},
        {"L1'", [](FrameRecord48& r) { r.lag = {20, 24, 21}; }, {0x001D, 0, 0, 0, 0, 1}},
        {"S1", [](FrameRecord48& r) { r.s[1] = 0x81; }, {0x0003, 0, 0, 0, 0, 0x0081}},
        {"q0", [](FrameRecord48& r) { r.q[0] = 5; }, {1, 0xA000, 0, 0, 0, 1}},
        {"q1", [](FrameRecord48& r) { r.q[1] = 9; }, {1, 0x1200, 0, 0, 0, 1}},
        {"q2", [](FrameRecord48& r) { r.q[2] = 15; }, {1, 0x01E0, 0, 0, 0, 1}},
        {"F1", [](FrameRecord48& r) { r.f[1] = 0x13; }, {1, 0x0013, 0, 0, 0, 1}},
        {"q3", [](FrameRecord48& r) { r.q[3] = 7; }, {1, 0, 0xE000, 0, 0, 1}},
        {"F2", [](FrameRecord48& r) { r.f[2] = 0x1F; }, {1, 0, 0x1F00, 0, 0, 1}},
        {"S0", [](FrameRecord48& r) { r.s[0] = 0xC3; }, {1, 0, 0x00C3, 0, 0, 1}},
        {"q4", [](FrameRecord48& r) { r.q[4] = 15; }, {1, 0, 0, 0xF000, 0, 1}},
        {"q5", [](FrameRecord48& r) { r.q[5] = 7; }, {1, 0, 0, 0x0E00, 0, 1}},
        {"q6", [](FrameRecord48& r) { r.q[6] = 7; }, {1, 0, 0, 0x01C0, 0, 1}},
        {"q7", [](FrameRecord48& r) { r.q[7] = 3; }, {1, 0, 0, 0x0030, 0, 1}},
        {"q8", [](FrameRecord48& r) { r.q[8] = 7; }, {1, 0, 0, 0x000E, 0, 1}},
        {"q9", [](FrameRecord48& r) { r.q[9] = 1; }, {1, 0, 0, 0x0001, 0, 1}},
        {"L0'", [](FrameRecord48& r) { r.lag = {147, 144, 141}; }, {1, 0, 0, 0, 0xFE00, 1}},
        {"G0", [](FrameRecord48& r) { r.g[0] = 15; }, {1, 0, 0, 0, 0x01E0, 1}},
        {"F0", [](FrameRecord48& r) { r.f[0] = 0x1F; }, {1, 0, 0, 0, 0x001F, 1}},
        {"G2", [](FrameRecord48& r) { r.g[2] = 15; }, {1, 0, 0, 0, 0, 0xF001}},
        {"G1", [](FrameRecord48& r) { r.g[1] = 10; }, {1, 0, 0, 0, 0, 0x0A01}},
    };
    // Each case checks both directions: the record packs to the listed words, and the words unpack
    // to the same record.
    for (const Case& c : cases) {
        FrameRecord48 r = ZeroRecord();
        c.set(r);
        EXPECT_EQ(PackFrame48(r), c.words) << c.name;
        const FrameRecord48 back = UnpackFrame48(c.words);
        EXPECT_EQ(back.q, r.q) << c.name;
        EXPECT_EQ(back.lag, r.lag) << c.name;
        EXPECT_EQ(back.g, r.g) << c.name;
        EXPECT_EQ(back.s, r.s) << c.name;
        EXPECT_EQ(back.f, r.f) << c.name;
    }
}

// Div15 and Div15L form |a| < |b| by one division: the quotient must be the
// stepwise division's, over a sweep of both operands (signs, ends of the
// ranges) and over random 32-bit pairs.
TEST(FixOps48, OneStepDivisionAgreesWithTheStepwiseDivision) {
    std::vector<int32_t> values16;
    // The sweep of step 97 is joined by the ends of the range and the neighbours of zero and of
    // ±16384.
    for (int32_t v = -32768; v <= 32767; v += 97) values16.push_back(v);
    for (int32_t v : {-32768, -32767, -16385, -16384, -2, -1, 0, 1, 2, 16383, 16384, 32766, 32767}) values16.push_back(v);
    for (int32_t a : values16)
        for (int32_t b : values16)
            ASSERT_EQ(Div15(int16_t(a), int16_t(b)), Div15Stepwise(int16_t(a), int16_t(b))) << a << " / " << b;
    std::mt19937 gen(48);
    for (int i = 0; i < 200000; ++i) {
        // Shifting by a random amount spreads the operands over every bit width, from full 32-bit
        // values down to a few bits.
        const int32_t b = int32_t(gen()) >> (gen() % 31);
        const int32_t a = int32_t(gen()) >> (gen() % 32);
        ASSERT_EQ(Div15L(a, b), Div15LStepwise(a, b)) << a << " / " << b;
    }
    // The 32-bit ends, including INT32_MIN as the divisor, are checked against the stepwise result
    // one by one.
    for (int32_t b : {INT32_MIN, INT32_MIN + 1, -(1 << 30), 1 << 30, INT32_MAX})
        for (int32_t a : {INT32_MIN + 1, -(1 << 30) + 1, -1, 0, 1, (1 << 30) - 1, INT32_MAX - 1})
            ASSERT_EQ(Div15L(a, b), Div15LStepwise(a, b)) << a << " / " << b;
}

TEST(FixOps48, NormalizeShiftsToBit14) {
    const struct {
        int32_t mant, exp;
        int16_t wantMant, wantExp;
    } kCases[] = {
        {1, 0, 16384, -14}, {3, 2, 24576, -11}, {16384, 5, 16384, 5}, {32767, 0, 32767, 0},
        {0x10000 + 5, 0, 20480, -12},  // only the low 16 bits count
        {-1, 0, -1, 0}, {-32768 + 5, 0, 20480, -12}, {-32768, 3, 0, kEmptyScoreExp48}, {0, 7, 0, 7},
    };
    for (const auto& c : kCases) {
        const Score48 s = Normalize48(c.mant, c.exp);
        EXPECT_EQ(s.mant, c.wantMant) << c.mant;
        EXPECT_EQ(s.exp, c.wantExp) << c.mant;
    }
}
