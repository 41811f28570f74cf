// Pitch choices of the 4.8 kbit/s encoder at the edges of its arithmetic:
// scores whose energy sums wrapped, the normalisation of their mantissas,
// and adaptive lag ranges that the cut at 20..147 would leave empty.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tethra/celp48/coder48.h"
#include "tethra/celp48/file48.h"
#include "util48.h"

using namespace tethra::celp48;
using namespace celp48test;

TEST(Score48, NormalisationShiftsIn16Bits) {
    struct Case {
        int32_t mant, exp;
        int16_t wantMant, wantExp;
    };
    for (const Case& c : std::vector<Case>{
             {0, -69, 0, -69},               // an empty mantissa keeps its exponent
             {16384, 3, 16384, 3},           // bit 14 already set
             {32767, 3, 32767, 3},
             {100, 0, 25600, -8},            // 100 << 8
             {1, 0, 16384, -14},
             {-1, 5, -1, 5},                 // -16384..-1 have bit 14 set
             {-16384, 5, -16384, 5},
             {-18681, -2, 28174, -3},        // 0xB707 << 1 = 0x6E0E: the sign bit falls off
             {-32767, 0, 16384, -14},        // 0x8001 << 1 = 2, then on to 0x4000
             {-32768, 4, 0, kEmptyScoreExp48}  // shifts out to nothing
         }) {
        const Score48 s = Normalize48(c.mant, c.exp);
        EXPECT_EQ(s.mant, c.wantMant) << c.mant;
        EXPECT_EQ(s.exp, c.wantExp) << c.mant;
    }
}

TEST(AdaptiveLags48, RangesAreCutNeverShiftedAndNeverEmpty) {
    struct Case {
        int sf, centre, lo, hi;
    };
    for (const Case& c : std::vector<Case>{{0, 25, 20, 30},
                                           {0, 20, 20, 25},
                                           {0, 18, 20, 23},   // below 20: cut
                                           {0, 15, 20, 20},
                                           {0, 14, 20, 20},   // OL - 5 .. OL + 5 = 9..19: empty, lag 20 alone
                                           {0, 142, 137, 147},
                                           {0, 149, 144, 147},  // above 147: cut
                                           {1, 20, 20, 24},
                                           {1, 30, 27, 34},
                                           {2, 145, 142, 147},
                                           {2, 147, 144, 147}}) {
        const LagRange48 r = AdaptiveLagRange48(c.sf, c.centre);
        EXPECT_EQ(r.lo, c.lo) << c.sf << " " << c.centre;
        EXPECT_EQ(r.hi, c.hi) << c.sf << " " << c.centre;
    }
}

TEST(OpenLoopPitch48, HalvedCandidateCanGiveLag14) {
    // The analysis signal u (the 0.9 de-emphasis of the pitch history and
    // the filtered speech) is built directly: a period-14 cosine over the
    // scored region and two pulses 50 apart after it.  The long search finds
    // b = 50, the candidate c = trunc(50 / 3) = 16 sits on the previous lag
    // 16, every lag around b correlates negatively, and around c lag 14 wins
    // and takes over: the open-loop lag is 14, below the coder's lags.  The
    // first subframe then searches lag 20 alone.
    std::array<int16_t, 380> u{};
    for (int i = 98; i < 290; ++i) u[i] = static_cast<int16_t>(std::lround(300 * std::cos(2 * M_PI * i / 14.0)));
    u[300] = u[350] = 5000;
    AnalysisState48 st;
    int32_t prev = 0;
    for (int i = 0; i < 380; ++i) {
        // x = u - 0.9 u_prev, the input that the recursion turns into u.
        const int16_t x = static_cast<int16_t>(u[i] - ((Q15(0.9) * prev + RoundBit48(15)) >> 15));
        if (i < kFrame48) st.pitchHistory[i] = x;
        else st.speech[24 + i - kFrame48] = x;
        prev = u[i];
    }
    st.prevLags = {16, 16};
    OpenLoopPitch48(st);
    ASSERT_EQ(st.openLoopLag, 14);
    const LagRange48 r = AdaptiveLagRange48(0, st.openLoopLag);
    EXPECT_EQ(r.lo, 20);
    EXPECT_EQ(r.hi, 20);
}

TEST(OpenLoopPitch48, WrappedEnergySumsOfRealSpeech) {
    // German speech (the first 56 frames of a 5.2 s espeak-ng recording): in
    // frame 54 the open-loop sums of 81 products exceed 2^31 (energies of
    // 2.6e9..3.1e9) and wrap negative.  The terms' mantissas then come out
    // below -16384 and their 16-bit normalisation turns them positive; the
    // best lag around a = 22 (lag 24) keeps the open-loop lag, the pitch-
    // halving candidate (lag 25) does not take over.  The first subframe
    // searches 19..29 cut to 20..29 and takes lag 29 with gain index 6.
    const std::string file = std::string(TETHRA_CELP48_DATA) + "/speech-de-56frames.wav";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::vector<int16_t> speech = ReadWavSamples(file);
    ASSERT_EQ(speech.size(), 56u * kFrame48);
    Encoder48 enc(false, 0);
    std::vector<uint16_t> words;
    Encoder48::FrameOut fo;
    for (int f = 0; f < 54; ++f) fo = enc.EncodeFrame(speech.data() + f * kFrame48, words);
    EXPECT_EQ(enc.Analysis().openLoopLag, 24);
    EXPECT_EQ(fo.record.lag[0], 29);
    EXPECT_EQ(fo.record.g[0], 6);
    // The same frame of the file as the export writes it.
    TempDir dir;
    EncodeOptions48 o;
    ASSERT_EQ(EncodeFile48(file.c_str(), (dir / "out.48").c_str(), o), kDone48);
    const std::vector<int16_t> w = WordsToSamples(ReadFile(dir / "out.48"));
    ASSERT_EQ(w.size(), 6u * 56);
    Frame48Words f54{};
    for (int k = 0; k < 6; ++k) f54[k] = static_cast<uint16_t>(w[6 * 53 + k]);
    const FrameRecord48 r = UnpackFrame48(f54);
    EXPECT_EQ(r.lag[0], 29);
    EXPECT_EQ(r.g[0], 6);
    EXPECT_EQ(r.q, fo.record.q);
}
