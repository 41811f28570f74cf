// LSF values at or beyond the ends of the scale: the weights and the cosine
// lookup stay defined.  Built once against the decoder operators and once
// against the library operators (where a division error would throw).
#include <gtest/gtest.h>

#include "tethra/mrc/lpc_analysis.h"
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {
namespace {

TEST(MrcLsfFaults, WeightOfAZeroOrNegativeGapCountsTheGapAsOne) {
    // 1/1 + 1/q does not fit the weight's scale: it saturates.
    const struct { Word16 p, q; } gaps[] = {{0, 500}, {500, 0}, {0, 0}, {-40, 900}, {900, -32768}, {1, 1}};
    for (const auto& g : gaps) {
        Word16 w = 0;
        EXPECT_NO_THROW(w = LsfWeight(g.p, g.q)) << g.p << " " << g.q;
        EXPECT_EQ(w, MAX_16) << g.p << " " << g.q;
    }
    // LSF at 0 and at half the rate: both end gaps are 0.
    const LsfVector x = {0, 1500, 3000, 4500, 6000, 7500, 9000, 10500, 12000, 16384};
    LsfVector v{};
    EXPECT_NO_THROW(v = LsfWeights(x));
    EXPECT_EQ(v[0], MAX_16);
    EXPECT_EQ(v[9], MAX_16);
}

TEST(MrcLsfFaults, LsfOutsideTheScaleTakesTheNearestEndOfTheCosineTable) {
    const struct { Word16 lsf, lsp; } cases[] = {
        {-32768, 32767}, {-300, 32767}, {-1, 32767}, {0, 32767},
        {16384, -32768}, {16385, -32768}, {16600, -32768}, {20000, -32768}, {32767, -32768},
    };
    for (const auto& c : cases) {
        LsfVector v{};
        v.fill(c.lsf);
        LsfToLsp(v);
        for (Word16 lsp : v) EXPECT_EQ(lsp, c.lsp) << "LSF " << c.lsf;
    }
}

TEST(MrcLsfFaults, DecoderDriftingPastTheScaleStillBuildsAFilter) {
    // Repeating the entry with the largest last residual drives the
    // predicted LSF far past half the rate.
    LsfCodebook cb = kLsfCodebook;
    for (int k = 0; k < 4; ++k) cb[LsfCodebookOffset(2, 7) + k] = 3112;
    LsfState state;
    LsfVector q{};
    for (int frame = 0; frame < 40; ++frame) q = DecodeLsf(0, 0, 7, state, cb);
    EXPECT_GT(q[9], 16384);
    const LpcCoefficients a = LsfToLpc(q);
    EXPECT_EQ(a[0], kLpcOne);
}

#if TETHRA_MRC_FAULT_TEST_ENCODER_SIDE
TEST(MrcLsfFaults, QuantisingLsfAtTheEndsOfTheScaleIsDefined) {
    LsfState state;
    const LsfVector x = {0, 1500, 3000, 4500, 6000, 7500, 9000, 10500, 12000, 16384};
    LsfVector q{};
    EXPECT_NO_THROW(QuantizeLsf(x, state, q));
    LsfVector beyond = x;
    beyond[9] = 17000;
    EXPECT_NO_THROW(QuantizeLsf(beyond, state, q));
}
#endif

}  // namespace
}  // namespace tethra::mrc
