// Constant and start-up tables of the multi-rate codec's LPC analysis and LSF
// quantiser, and the vector types they work on.
//
// Scales: LPC coefficients are Q12 (a[0] = 1.0 = 4096); LSP values are
// cosines in Q15; LSF values run from 0 (0 Hz) to 16384 (4000 Hz, half the
// sampling rate).
#ifndef TETHRA_MRC_LPC_TABLES_H
#define TETHRA_MRC_LPC_TABLES_H

#include <array>

#include "tethra/basic_ops.h"

namespace tethra::mrc {

inline constexpr int kLpcOrder = 10;
inline constexpr int kAnalysisLength = 200;  // 160 frame samples and 40 of look-ahead

using LpcCoefficients = std::array<Word16, kLpcOrder + 1>;  // Q12
using LspVector = std::array<Word16, kLpcOrder>;            // Q15 cosines, decreasing
using LsfVector = std::array<Word16, kLpcOrder>;            // LSF scale, increasing

inline constexpr Word16 kLpcOne = 4096;        // 1.0 in Q12
inline constexpr Word16 kLsfHalfRate = 16384;  // LSF of half the sampling rate
inline constexpr Word16 kLsfMinGap = 204;      // smallest gap between ordered LSF
inline constexpr LpcCoefficients kFlatLpc = {kLpcOne, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Mean LSF, the quantiser's prediction origin and the reset value of PastLsf.
inline constexpr LsfVector kMeanLsf = {1242, 2051, 3362, 4965, 6570, 8099, 9715, 11236, 12895, 14285};
// Q15 predictor applied to LsfMemory.
inline constexpr LsfVector kLsfPredictor = {27514, 27196, 26827, 27361, 27631,
                                            27177, 26337, 24235, 24862, 25297};

// cos(pi*i/64) in Q15 for i = 0..64 (1.0 held as 32767); one table step is
// 256 LSF units.
inline constexpr int kCosineSize = 65;
inline constexpr Word16 kLsfStepShift = 8;
inline constexpr std::array<Word16, kCosineSize> kCosineTable = {
    32767,  32729,  32610,  32413,  32138,  31786,  31357,  30853,  30274,  29622,  28899,  28106,  27246,
    26320,  25330,  24279,  23170,  22006,  20788,  19520,  18205,  16846,  15447,  14010,  12540,  11039,
    9512,   7962,   6393,   4808,   3212,   1608,   0,      -1608,  -3212,  -4808,  -6393,  -7962,  -9512,
    -11039, -12540, -14010, -15447, -16846, -18205, -19520, -20788, -22006, -23170, -24279, -25330, -26320,
    -27246, -28106, -28899, -29622, -30274, -30853, -31357, -31786, -32138, -32413, -32610, -32729, -32768};
// 2^20 / (c[i+1] - c[i]) for the unclamped cosines c of the table above: the
// inverse slope that turns a cosine offset into an LSF offset.
inline constexpr std::array<Word16, kCosineSize - 1> kSlopeTable = {
    -26887, -8812, -5323, -3813, -2979, -2444, -2081, -1811, -1608, -1450, -1322, -1219, -1132,
    -1059,  -998,  -946,  -901,  -861,  -827,  -797,  -772,  -750,  -730,  -713,  -699,  -687,
    -677,   -668,  -662,  -657,  -654,  -652,  -652,  -654,  -657,  -662,  -668,  -677,  -687,
    -699,   -713,  -730,  -750,  -772,  -797,  -827,  -861,  -901,  -946,  -998,  -1059, -1132,
    -1219,  -1322, -1450, -1608, -1811, -2081, -2444, -2979, -3813, -5323, -8812, -26887};

// Split LSF codebooks: three splits of 256 entries (LSF 0..2, 3..5, 6..9),
// stored one after the other, entries in index order.  Values are residuals
// in the LSF scale.
inline constexpr int kLsfSplits = 3;
inline constexpr int kLsfSplitEntries = 256;
inline constexpr int kLsfIndexBits = 8;
inline constexpr std::array<int, kLsfSplits> kLsfSplitFirst = {0, 3, 6};
inline constexpr std::array<int, kLsfSplits> kLsfSplitSize = {3, 3, 4};
inline constexpr int kLsfCodebookValues = kLsfSplitEntries * kLpcOrder;
inline constexpr Word16 kLsfResidualMin = -3281;  // range every codebook value stays in
inline constexpr Word16 kLsfResidualMax = 3112;

using LsfCodebook = std::array<Word16, kLsfCodebookValues>;
// The trained table the encoders and decoders share.
extern const LsfCodebook kLsfCodebook;

// Offset of entry `entry` of split `split` in a codebook.
constexpr int LsfCodebookOffset(int split, int entry) {
    return kLsfSplitEntries * kLsfSplitFirst[split] + entry * kLsfSplitSize[split];
}

// Entries every codebook of this codec holds at fixed indices.
struct LsfFixedRow {
    int split;
    int entry;
    std::array<Word16, 4> values;  // the first kLsfSplitSize[split] are used
};
inline constexpr std::array<LsfFixedRow, 5> kLsfFixedRows = {{
    {0, 0, {458, 2162, 3077, 0}},
    {0, 1, {1022, 180, 47, 0}},
    {1, 0, {-1185, -2540, -2964, 0}},
    {2, 0, {-1624, -2034, -1030, -195}},
    {2, 255, {-67, 44, -99, -107}},
}};

// Tables computed once at start-up (in double precision, truncated).
struct LpcStartupTables {
    std::array<Word16, kAnalysisLength> window;   // analysis window
    std::array<Word16, kLpcOrder + 1> lagWindow;  // [0] unused
    std::array<Word16, 61> rootGrid;              // LSP root search grid, decreasing
};
const LpcStartupTables& LpcTables();

}  // namespace tethra::mrc

#endif
