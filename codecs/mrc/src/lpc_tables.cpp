// Start-up tables of the LPC analysis, computed in double precision and
// truncated toward zero.
#include <cmath>
#include <numbers>

#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kWindowScale = 10558.0;
// Hamming weights held in single precision, as the window has always used them.
constexpr float kHammingConstant = 0.54f;
constexpr float kHammingCosine = 0.46f;
constexpr double kLagWindowGain = 0.9998999934083855;
constexpr double kLagWindowStep = 0.04712389;  // 60 Hz Gaussian lag window
constexpr Word16 kGridEnd = 32760;

Word16 Truncate(double v) { return static_cast<Word16>(std::trunc(v)); }

LpcStartupTables ComputeTables() {
    LpcStartupTables t{};
    // A Hamming half over the frame samples and a quarter cosine over the look-ahead.
    for (int i = 0; i < 160; ++i)
        t.window[i] = Truncate((double(kHammingConstant) - double(kHammingCosine) * std::cos(2.0 * kPi * i / 319.0)) *
                               kWindowScale);
    for (int j = 0; j < 40; ++j) t.window[160 + j] = Truncate(std::cos(2.0 * kPi * j / 159.0) * kWindowScale);

    t.lagWindow[0] = 0;
    for (int k = 1; k <= kLpcOrder; ++k) {
        const double x = kLagWindowStep * k;
        t.lagWindow[k] = Truncate(32768.0 * kLagWindowGain * std::exp(-0.5 * x * x));
    }

    const int last = static_cast<int>(t.rootGrid.size()) - 1;
    t.rootGrid[0] = kGridEnd;
    for (int j = 1; j < last; ++j) t.rootGrid[j] = Truncate(std::cos(j * kPi / last) * 32768.0);
    t.rootGrid[last] = -kGridEnd;
    return t;
}

}  // namespace

const LpcStartupTables& LpcTables() {
    static const LpcStartupTables tables = ComputeTables();
    return tables;
}

}  // namespace tethra::mrc
