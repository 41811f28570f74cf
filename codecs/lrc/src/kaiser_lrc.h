// Kaiser windows for the low-rate analysis.
#ifndef TETHRA_LRC_KAISER_LRC_H
#define TETHRA_LRC_KAISER_LRC_H

#include <array>
#include <cmath>
#include <cstddef>

namespace tethra::lrc {

// Modified Bessel function of the first kind, order 0, by its power series.
inline double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 60 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// An N-point symmetric Kaiser window with peak 1 at its centre.
template <std::size_t N>
std::array<double, N> KaiserWindow(double beta) {
    std::array<double, N> w{};
    const double half = double(N - 1) / 2.0;
    const double norm = BesselI0(beta);
    for (std::size_t n = 0; n < N; ++n) {
        const double x = (double(n) - half) / half;
        w[n] = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm;
    }
    return w;
}

}  // namespace tethra::lrc

#endif
