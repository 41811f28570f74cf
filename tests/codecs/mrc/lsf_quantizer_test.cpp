// The LSF quantiser: ordering, weights, the split search, and the decoder
// rebuilding exactly the LSF the encoder keeps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lpc_reference.h"
#include "tethra/mrc/lpc_analysis.h"
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {
namespace {

// Sorts the values, then raises each later one to at least 204 above the one before. For example,
// {1000, 1100, 1200}: 1100 is under 1000+204, so it becomes 1204, and 1200 then becomes 1408.
TEST(MrcLsfQuantizer, OrderLsfMakesOnePassThenKeepsTheGap) {
    const struct { std::vector<Word16> in, out; } cases[] = {
        {{5, 3, 1}, {1, 205, 409}},
        {{1000, 2000, 3000}, {1000, 2000, 3000}},
        {{1000, 1100, 1200}, {1000, 1204, 1408}},
        {{-50, 100, 90}, {-50, 154, 358}},  // the first value itself is never raised
        {{3, 2, 1, 0}, {0, 204, 408, 612}},
    };
    for (const auto& c : cases) {
        std::vector<Word16> x = c.in;
        OrderLsf(x.data(), static_cast<int>(x.size()));
        EXPECT_EQ(x, c.out);
    }
}

TEST(MrcLsfQuantizer, LsfWeightIsTheSumOfInverseGaps) {
    EXPECT_EQ(LsfWeight(1000, 1000), 4194);  // 2/1000 in Q21
    for (int p : {204, 300, 517, 1000, 2222, 4000, 9000})
        for (int q : {204, 350, 800, 1500, 5000, 12000}) {
            const double expected = (1.0 / p + 1.0 / q) * (1 << 21);
            // The 0.2% share plus one step allows for rounding in the fixed-point reciprocals.
            EXPECT_NEAR(LsfWeight(Word16(p), Word16(q)), expected, expected * 0.002 + 1) << p << " " << q;
        }
}

// Adds up to ±600 to each mean LSF, which can put neighbours out of order; OrderLsf restores the
// order and gaps, so the quantiser gets a valid input.
LsfVector RandomOrderedLsf(std::mt19937& rng) {
    std::uniform_int_distribution<int> jitter(-600, 600);
    LsfVector x{};
    for (int i = 0; i < kLpcOrder; ++i) x[i] = static_cast<Word16>(kMeanLsf[i] + jitter(rng));
    OrderLsf(x.data(), kLpcOrder);
    return x;
}

// Encoder and decoder keep separate states fed only the indices, so any drift between them builds
// up over the 500 frames.
TEST(MrcLsfQuantizer, DecodeLsfRebuildsWhatTheEncoderKeeps) {
    std::mt19937 rng(2024);
    LsfState encoder, decoder;
    for (int frame = 0; frame < 500; ++frame) {
        const LsfVector x = RandomOrderedLsf(rng);
        LsfVector kept{};
        const LsfIndices idx = QuantizeLsf(x, encoder, kept);
        // Each index must fit in 8 bits.
        for (Word16 i : idx) ASSERT_TRUE(i >= 0 && i < 256);
        EXPECT_EQ(DecodeLsf(idx[0], idx[1], idx[2], decoder), kept) << "frame " << frame;
        EXPECT_EQ(decoder.LsfMemory, encoder.LsfMemory) << "frame " << frame;
        for (int i = 1; i < kLpcOrder; ++i) EXPECT_GE(kept[i] - kept[i - 1], kLsfMinGap);
    }
}

TEST(MrcLsfQuantizer, SearchTakesTheNearestWeightedEntryAndTheLowerOneOnTies) {
    LsfCodebook cb = kLsfCodebook;
    LsfVector r{}, v{};
    // Equal weights make the search a plain squared error over r[3..5], the values split 1 covers.
    v.fill(4194);
    r[3] = 100;
    r[4] = -200;
    r[5] = 50;
    // Entries 40 and 90 of split 1 hold the same values, nearer to r than any
    // other entry.
    for (int e = 0; e < kLsfSplitEntries; ++e)
        for (int k = 0; k < 3; ++k) cb[LsfCodebookOffset(1, e) + k] = 3000;
    for (int e : {40, 90})
        for (int k = 0; k < 3; ++k) cb[LsfCodebookOffset(1, e) + k] = static_cast<Word16>(r[3 + k] + (k == 0 ? 60 : 0));
    // Entries 40 and 90 both miss by 60 on one value and every other entry is far off, so the tie
    // goes to the lower index.
    EXPECT_EQ(SearchLsfSplit(1, r, v, cb), 40);
    // This makes entry 90's error zero.
    cb[LsfCodebookOffset(1, 90)] = r[3];  // now strictly nearer
    EXPECT_EQ(SearchLsfSplit(1, r, v, cb), 90);
}

TEST(MrcLsfQuantizer, ResetStateStartsFromTheMean) {
    LsfState s;
    s.LsfMemory.fill(99);
    s.PastLsf.fill(5);
    // Memory goes to zero and the past LSF to the mean.
    ResetLsfState(s);
    EXPECT_EQ(s.LsfMemory, LsfVector{});
    EXPECT_EQ(s.PastLsf, kMeanLsf);
}

}  // namespace
}  // namespace tethra::mrc
