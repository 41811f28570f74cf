// The pitch part's tables: the gain levels, and the interpolation filters and
// gain limits computed once in double precision, each value truncated.
#include <cmath>

#include "tethra/mrc/excitation.h"

namespace tethra::mrc {

// Index 11 holds 16384, so the levels step by about 16384/11 = 1489.
const std::array<Word16, kPitchGainLevelCount> PitchGainLevels = {
    0, 1489, 2979, 4468, 5958, 7447, 8937, 10426, 11916, 13405, 14895, 16384, 17874, 19363, 20853, 22342};

namespace {

constexpr double kPi = 3.1415926535;
constexpr double kTapScale = 32767.0;
constexpr double kLimitScale = 16384.0;  // Q14 unity
constexpr int kShortestLag = kMinLag;

// Hamming-windowed sinc that interpolates at thirds of a sample: taps h[0..half].
template <size_t N>
void WindowedSinc(std::array<Word16, N>& h, int half) {
    // These are the float values widened to double, so the taps carry the float rounding of 0.54,
    // 0.46 and 1/3 rather than the exact decimals.
    const double hamming0 = static_cast<double>(0.54f);
    const double hamming1 = static_cast<double>(0.46f);
    const double third = static_cast<double>(0.33333334f);
    // At i = 0 the sinc is 1 and the window is 0.54 + 0.46 = 1, so the tap is set to MAX_16
    // directly.
    h[0] = MAX_16;
    for (int i = 1; i <= half; ++i) {
        const double x = i * third * kPi;
        const double window = hamming0 + hamming1 * std::cos(kPi * i / half);
        // The cast truncates toward zero.
        h[static_cast<size_t>(i)] = static_cast<Word16>(kTapScale * window * std::sin(x) / x);
    }
}

template <size_t N>
void GainLimit(std::array<Word16, N>& lim, double step) {
    for (size_t k = 0; k < N; ++k)
        lim[k] = static_cast<Word16>(kLimitScale * std::pow(2.0, step * static_cast<double>(k + kShortestLag)));
}

ExcitationTables Build() {
    ExcitationTables t;
    WindowedSinc(t.interp31, kInterp31Half);
    WindowedSinc(t.interp91, kInterp91Half);
    GainLimit(t.pitchGainLimit1, 0.0125);
    GainLimit(t.pitchGainLimit2, 0.025);
    return t;
}

}  // namespace

const ExcitationTables& GetExcitationTables() {
    // A function-local static is built once, on first call, and C++ makes that first
    // initialisation thread-safe.
    static const ExcitationTables tables = Build();
    return tables;
}

Word16 PitchGainLimit(const MrcSeries& series, int T) {
    const ExcitationTables& t = GetExcitationTables();
    if (series.number == 1) {
        const int last = static_cast<int>(t.pitchGainLimit1.size()) - 1;
        // Lags from shortLag up share the table's last entry; shorter lags must be at least
        // kShortestLag to index in range.
        return t.pitchGainLimit1[static_cast<size_t>(T < series.shortLag ? T - kShortestLag : last)];
    }
    const int last = static_cast<int>(t.pitchGainLimit2.size()) - 1;
    return t.pitchGainLimit2[static_cast<size_t>(T < series.shortLag ? T - kShortestLag : last)];
}

}  // namespace tethra::mrc
