// The multi-rate coder's excitation pieces: start-up tables against their
// check values, lag coding, nearest-level search, the pulse search on an
// empty target, the frame layout's bit counts and the decoder's lag range.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "tethra/mrc/excitation.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/pulse_codebook.h"

using namespace tethra::mrc;

namespace {

// Copies count entries from index from as ints, so they compare with literal lists; from + count
// must not pass N.
template <size_t N>
std::vector<int> Head(const std::array<Word16, N>& a, size_t from, size_t count) {
    return std::vector<int>(a.begin() + from, a.begin() + from + count);
}

// Only the first s.pulses positions count; the array can be longer than the series uses.
std::vector<int> Positions(const MrcSeries& s, const PulseGroup& g) {
    return std::vector<int>(g.positions.begin(), g.positions.begin() + s.pulses);
}

}  // namespace

TEST(MrcExcitationTables, InterpolationFiltersAndGainLimitsMatchTheirCheckValues) {
    const ExcitationTables& t = GetExcitationTables();
    // Starts at 32767 and is zero at every third tap from index 3 on.
    EXPECT_EQ(Head(t.interp31, 0, 16),
              (std::vector<int>{32767, 26825, 13010, 0, -5743, -4173, 0, 2276, 1666, 0, -840, -572, 0, 249, 174, 0}));
    EXPECT_EQ(Head(t.interp91, 0, 12),
              (std::vector<int>{32767, 27067, 13488, 0, -6653, -5269, 0, 3662, 3150, 0, -2418, -2145}));
    EXPECT_EQ(Head(t.interp91, 40, 6), (std::vector<int>{-72, -64, 0, 53, 49, 0}));
    EXPECT_EQ(Head(t.pitchGainLimit1, 0, 24),
              (std::vector<int>{18820, 18984, 19149, 19315, 19483, 19653, 19824, 19997, 20171, 20346, 20523, 20702,
                                20882, 21064, 21247, 21432, 21618, 21806, 21996, 22188, 22381, 22575, 22772, 22970}));
    EXPECT_EQ(Head(t.pitchGainLimit2, 0, 4), (std::vector<int>{21618, 21996, 22381, 22772}));
    // Lags 39 and 143 both give the 24th entry, 22970.
    EXPECT_EQ(PitchGainLimit(kSeries1, 39), 22970);
    EXPECT_EQ(PitchGainLimit(kSeries1, 143), 22970);
    // Lag 16 gives the first pitchGainLimit2 entry and lag 100 the fourth.
    EXPECT_EQ(PitchGainLimit(kSeries2, 16), 21618);
    EXPECT_EQ(PitchGainLimit(kSeries2, 100), 22772);
}

TEST(MrcPulseTables, NoiseGeneratedPositionsMatchTheirCheckGroups) {
    struct Case {
        const MrcSeries* series;
        std::vector<std::vector<int>> firstA;
        std::vector<int> b0, b31;
    };
    // Series 1 groups hold 4 positions and series 2 groups hold 2; tableB must hold at least 32
    // groups for index 31.
    const Case cases[] = {
        {&kSeries1, {{8, 15, 27, 53}, {11, 17, 40, 57}, {7, 9, 16, 34}, {9, 52, 56, 74}}, {20, 22, 25, 42}, {27, 57, 62, 76}},
        {&kSeries2, {{4, 7}, {13, 26}, {8, 20}, {5, 28}}, {13, 20}, {12, 39}},
    };
    for (const Case& c : cases) {
        const PulseTables& t = GetPulseTables(*c.series);
        for (size_t g = 0; g < c.firstA.size(); ++g) EXPECT_EQ(Positions(*c.series, t.tableA[g]), c.firstA[g]);
        EXPECT_EQ(Positions(*c.series, t.tableB[0]), c.b0);
        EXPECT_EQ(Positions(*c.series, t.tableB[31]), c.b31);
        // Every group of both tables must lie within [0, subframeLength).
        for (const auto* table : {&t.tableA, &t.tableB})
            for (const PulseGroup& g : *table)
                for (int p = 0; p < c.series->pulses; ++p) {
                    EXPECT_GE(g.positions[static_cast<size_t>(p)], 0);
                    EXPECT_LT(g.positions[static_cast<size_t>(p)], c.series->subframeLength);
                }
    }
}

TEST(MrcLagCoding, IndicesOfTheFirstAndLaterSubframesRoundTrip) {
    struct Case {
        int T, frac, Tprev, index;
    };
    // With Tprev 0 (first subframe), the cases below 81 follow index = 3 * (T - 16) + frac, so 60
    // with +1 gives 133; from 81 on they follow index = T + 112, so 143 gives 255. With Tprev 55
    // they follow index = 3 * (T - 55) + frac + 16, so 56 with -1 gives 18.
    const Case cases[] = {
        {16, 0, 0, 0},    {17, -1, 0, 2},   {80, -1, 0, 191}, {81, 0, 0, 193},  {143, 0, 0, 255},
        {60, 1, 0, 133},  {50, 0, 55, 1}, {50, -1, 55, 0}, {60, 0, 55, 31}, {55, 0, 55, 16},
        {56, -1, 55, 18}, {54, 1, 55, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeLag(c.T, c.frac, c.Tprev), c.index) << c.T << " " << c.frac << " " << c.Tprev;
        const Lag lag = DecodeLag(c.index, c.Tprev);
        EXPECT_EQ(lag.T, c.T) << c.index;
        EXPECT_EQ(lag.frac, c.frac) << c.index;
    }
}

TEST(MrcNearestLevel, PicksTheNearestAndTheLowerOnATie) {
    const Word16 levels[] = {0, 10, 20, 40};
    struct Case {
        Word16 x;
        int index;
    };
    // Ties go to the lower index: 5 lies between 0 and 10 and gives 0, 15 gives 1 and 30 gives 2.
    // Values beyond the ends take the end level.
    for (const Case& c : {Case{-5, 0}, Case{4, 0}, Case{5, 0}, Case{6, 1}, Case{15, 1}, Case{16, 2},
                          Case{30, 2}, Case{31, 3}, Case{1000, 3}})
        EXPECT_EQ(NearestLevel(levels, 4, c.x), c.index) << c.x;
    EXPECT_EQ(NearestLevel(PitchGainLevels.data(), kPitchGainLevelCount, 22342), 15);
}

TEST(MrcPulseSearch, AnEmptyTargetGivesGroupZeroAlternatingSignsAndNoGain) {
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        std::array<Word16, kMaxSubframeLength> target{}, h{};
        // A single tap of kUnitQ12 leaves the target unfiltered.
        h[0] = kUnitQ12;
        PulseSearch search(*s);
        PulseChoice first = search.First(target.data(), h.data(), 30, 8000);
        EXPECT_EQ(first.group, 0);
        EXPECT_EQ(first.gain, 0);
        // Signs alternate 0, 1, 0, 1 across the pulses.
        for (int p = 0; p < s->pulses; ++p) EXPECT_EQ(first.signs[static_cast<size_t>(p)], p % 2);
        const PulseChoice second = search.Next(1, first, 0);
        EXPECT_EQ(second.group, 0);
        EXPECT_EQ(second.gain, 0);
    }
}

TEST(MrcFrameLayout, FieldWidthsAddUpToTheBitsPerFrame) {
    for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
        for (int c = kMinStages; c <= kMaxStages; ++c) {
            const std::vector<int> widths = FrameFieldWidths(*s, c);
            // With 3 stages, series 1 needs 120 bits and series 2 needs 176.
            const int expected = s->number == 1 ? 24 * c + 48 : 36 * c + 68;
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), expected) << s->number << " c=" << c;
            EXPECT_EQ(BitsPerFrame(*s, c), expected);
        }
    }
}

// A damaged stream may code a later subframe's lag beyond 143 or below 16;
// the decoder takes the nearest lag of the range instead, so such a frame
// decodes like the same frame with that lag coded directly.
TEST(MrcDecoderLag, LagsOutsideTheRangeDecodeAsTheNearestEnd) {
    struct Case {
        uint16_t firstLag;   // subframe 0
        uint16_t drifting;   // subframe 1: leaves the range
        uint16_t equivalent; // subframe 1: the clamped lag coded directly
    };
    // 255: lag 143; 31: +5 (148) against 16: +0.  0: lag 16; 0: 11 - 1/3 against 15: 16 - 1/3.
    for (const Case& c : {Case{255, 31, 16}, Case{0, 0, 15}}) {
        for (const MrcSeries* s : {&kSeries1, &kSeries2}) {
            const int stages = 2;
            const std::vector<int> widths = FrameFieldWidths(*s, stages);
            MrcDecoder drifting(*s, stages), direct(*s, stages);
            // Seeded again for each series, and both decoders get the same fields, so their
            // histories match before the frame that is compared.
            std::mt19937 random(7);
            std::vector<uint16_t> fields(widths.size());
            Word16 out1[kFrameLength], out2[kFrameLength];
            // Fill the excitation history with something.
            for (int f = 0; f < 4; ++f) {
                // The mask keeps each random field within its width.
                for (size_t i = 0; i < widths.size(); ++i) fields[i] = static_cast<uint16_t>(random() & ((1u << widths[i]) - 1));
                drifting.MrcFrameDecoder(fields.data(), out1);
                direct.MrcFrameDecoder(fields.data(), out2);
            }
            // Field positions: 3 LSF indices, then per subframe lag, pitch gain, stages.
            const size_t perSubframe = 2 + static_cast<size_t>(stages) * static_cast<size_t>(2 + s->pulses);
            // Subframe 0's lag follows the 3 LSF fields; subframe 1's lag comes one perSubframe
            // later.
            const size_t lag0 = 3, lag1 = lag0 + perSubframe;
            fields[lag0] = c.firstLag;
            fields[lag0 + 1] = 15;  // highest pitch gain
            // Subframe 1 gets the highest pitch gain as well, so its lag shapes the excitation
            // that is compared.
            fields[lag1 + 1] = 15;
            fields[lag1] = c.drifting;
            drifting.MrcFrameDecoder(fields.data(), out1);
            fields[lag1] = c.equivalent;
            direct.MrcFrameDecoder(fields.data(), out2);
            // Only the last frame's excitation is compared; the frames before it are identical.
            EXPECT_EQ(drifting.local().excitation, direct.local().excitation) << s->number << " " << c.drifting;
        }
    }
}

namespace {

// The weighted filters' chain for one output, as the operators form it.
Word16 ChainOutput(const Word16 a[], Word32 first, const Word16 y[]) {
    // With Q12 taps, L_mult(4096, 1000) is 8192000; shifted left by 3 it is 65536000, which rounds
    // to 1000. Each L_msu subtracts a tap times an earlier output, so y needs kLpcOrder outputs
    // before it.
    Word32 s = first;
    for (int k = 1; k <= kLpcOrder; ++k) s = L_msu(s, a[k], y[-k]);
    return round(L_shl(s, 3));
}

}  // namespace

// The filters form their sums as integers and round with clamps; on loud
// input, where the shift and the rounding saturate, they still give exactly
// what the operators give.
TEST(MrcWeightedFilters, LoudInputSaturatesAsTheOperatorsDo) {
    struct Case {
        const char* name;
        LpcCoefficients a;
    };
    const Case cases[] = {
        {"unit gain, small taps", {4096, 300, -200, 100, -50, 25, 0, 0, 0, 0, 0}},
        {"negative gain, alternating taps", {-4096, -1200, 900, -600, 300, -150, 75, -30, 15, -8, 4}},
        {"large taps", {8192, 5000, -4000, 3000, -2000, 1000, -500, 250, -125, 60, -30}},
    };
    // Full-scale values of both signs, chosen so the shift and the rounding saturate.
    const Word16 loud[] = {32767, -32768, 32767, 32767, -32768, -32768, 12345, -20000, 32767, -32768};
    constexpr int kLength = 40;
    for (const Case& c : cases) {
        std::vector<Word16> x(kLength);
        for (int i = 0; i < kLength; ++i) x[static_cast<size_t>(i)] = loud[i % std::size(loud)];

        std::vector<Word16> got(kLpcOrder + kLength, 0), want(kLpcOrder + kLength, 0);
        // Both buffers begin with the same kLpcOrder samples of history, taken from loud.
        for (int k = 0; k < kLpcOrder; ++k) got[static_cast<size_t>(k)] = want[static_cast<size_t>(k)] = loud[k];
        FilterSynthesis(c.a.data(), x.data(), got.data() + kLpcOrder, kLength, false);
        for (int i = 0; i < kLength; ++i) {
            // Worked out in place, so each output feeds the later ones as the filter's own outputs
            // do.
            Word16* y = want.data() + kLpcOrder + i;
            *y = ChainOutput(c.a.data(), L_mult(c.a[0], x[static_cast<size_t>(i)]), y);
        }
        EXPECT_EQ(got, want) << "synthesis, " << c.name;

        // Gains at both ends of the Word16 range.
        for (Word16 g : {Word16{32767}, Word16{-32768}}) {
            std::vector<Word16> impulse(kLpcOrder + kLength, 0), expected(kLpcOrder + kLength, 0);
            FilterImpulse(c.a.data(), g, impulse.data() + kLpcOrder, kLength);
            for (int i = 0; i < kLength; ++i) {
                Word16* y = expected.data() + kLpcOrder + i;
                *y = ChainOutput(c.a.data(), i == 0 ? L_mult(c.a[0], g) : 0, y);
            }
            EXPECT_EQ(impulse, expected) << "impulse " << g << ", " << c.name;
        }
    }
}
