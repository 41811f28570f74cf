// Inputs the multi-rate coder tests share: loud clipped sound that drives the
// fixed-point sums into saturation.
#ifndef TETHRA_TESTS_MRC_TEST_INPUTS_H
#define TETHRA_TESTS_MRC_TEST_INPUTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mrctest {

// Two sines far beyond full scale plus noise, clipped to 16 bits.
inline std::vector<int16_t> LoudClipped(size_t n) {
    std::vector<int16_t> s(n);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 4000.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double v = 90000.0 * std::sin(2 * M_PI * 180.0 * t) + 30000.0 * std::sin(2 * M_PI * 1230.0 * t) + noise(random);
        s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

}  // namespace mrctest

#endif
