// The constant and start-up tables of the LPC analysis against their
// definitions and the values the codec has always used.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc {
namespace {

TEST(MrcLpcTables, AnalysisWindowHoldsItsKnownValues) {
    // Spot values at the start, at the rising part's top (159 and 160) and at the last point.
    const auto& w = LpcTables().window;
    const struct { int index; Word16 value; } rows[] = {
        {0, 844}, {1, 845}, {2, 848}, {3, 853}, {159, 10557}, {160, 10558}, {199, 312}};
    for (const auto& row : rows) EXPECT_EQ(w[row.index], row.value) << "w[" << row.index << "]";
    // The Hamming half rises to the frame's end, the cosine quarter falls after it.
    for (int i = 1; i < 160; ++i) EXPECT_GE(w[i], w[i - 1]) << i;
    for (int i = 161; i < 200; ++i) EXPECT_LE(w[i], w[i - 1]) << i;
}

TEST(MrcLpcTables, LagWindowHoldsItsKnownValues) {
    // The ten values for lags 1 to 10, decreasing.
    const Word16 expected[] = {32728, 32619, 32438, 32187, 31867, 31480, 31029, 30517, 29946, 29321};
    for (int k = 1; k <= kLpcOrder; ++k) EXPECT_EQ(LpcTables().lagWindow[k], expected[k - 1]) << "lag " << k;
}

TEST(MrcLpcTables, RootGridRunsFromEndToEndThroughZero) {
    const auto& g = LpcTables().rootGrid;
    // The grid falls from 32760 through 16384 at index 20 and 0 at index 30 to -32760 at index 60,
    // strictly decreasing.
    EXPECT_EQ(g[0], 32760);
    EXPECT_EQ(g[30], 0);
    EXPECT_EQ(g[60], -32760);
    EXPECT_EQ(g[20], 16384);  // cos(pi/3) = 0.5
    for (size_t j = 1; j < g.size(); ++j) EXPECT_LT(g[j], g[j - 1]) << j;
}

TEST(MrcLpcTables, CosineAndSlopeTablesFollowTheirDefinitions) {
    // c(i) is 32768 cos(pi i / 64) rounded; entry 0's 32768 is clamped to 32767. Each slope is
    // 2^20 divided by the step to the next point and rounded, so every slope is negative.
    auto c = [](int i) { return std::lround(32768.0 * std::cos(std::numbers::pi * i / 64)); };
    for (int i = 0; i < kCosineSize; ++i) EXPECT_EQ(kCosineTable[i], std::min(c(i), 32767L)) << "cos " << i;
    for (int i = 0; i + 1 < kCosineSize; ++i)
        EXPECT_EQ(kSlopeTable[i], std::lround(1048576.0 / double(c(i + 1) - c(i)))) << "slope " << i;
    // Index 64 is cos(pi) at full scale, -32768.
    EXPECT_EQ(kCosineTable[64], -32768);
    const struct { int index; Word16 value; } slopes[] = {
        {0, -26887}, {1, -8812}, {2, -5323}, {3, -3813}, {31, -652}, {32, -652}, {63, -26887}};
    for (const auto& row : slopes) EXPECT_EQ(kSlopeTable[row.index], row.value) << "slope " << row.index;
}

TEST(MrcLsfCodebook, HoldsTheFixedRowsAndStaysInRange) {
    const struct { int split, entry; std::vector<Word16> values; } rows[] = {
        {0, 0, {458, 2162, 3077}},
        {0, 1, {1022, 180, 47}},
        {1, 0, {-1185, -2540, -2964}},
        {2, 0, {-1624, -2034, -1030, -195}},
        {2, 255, {-67, 44, -99, -107}},
    };
    for (const auto& row : rows) {
        // Each split has 256 entries: 3 * 256 = 768 and 768 + 768 = 1536, and the last 4-value
        // entry ends at 1536 + 1024.
        const int base = LsfCodebookOffset(row.split, row.entry);
        for (size_t k = 0; k < row.values.size(); ++k)
            EXPECT_EQ(kLsfCodebook[base + k], row.values[k]) << "split " << row.split << " entry " << row.entry;
    }
    // Splits of 3, 3 and 4 values, one after the other.
    EXPECT_EQ(LsfCodebookOffset(1, 0), 768);
    EXPECT_EQ(LsfCodebookOffset(2, 0), 1536);
    EXPECT_EQ(LsfCodebookOffset(2, 255) + 4, kLsfCodebookValues);
    // Every codebook value lies within -3281..3112.
    for (int i = 0; i < kLsfCodebookValues; ++i) {
        EXPECT_GE(kLsfCodebook[i], -3281) << i;
        EXPECT_LE(kLsfCodebook[i], 3112) << i;
    }
}

}  // namespace
}  // namespace tethra::mrc
