// Double-precision models the fixed-point LPC routines are checked against:
// a formant-like test signal, LPC analysis, LSF root finding and the spectral
// distortion between two LPC filters.
#ifndef TETHRA_TESTS_MRC_LPC_REFERENCE_H
#define TETHRA_TESTS_MRC_LPC_REFERENCE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc::testref {

constexpr double kPi = std::numbers::pi;

// White noise through a 10-pole resonator (pole pairs at the given
// frequencies and radii), peak about `peak`, reproducible.
inline std::vector<Word16> FormantSignal(size_t n, double peak, uint32_t seed = 12345) {
    const double freqs[5] = {450, 1300, 2400, 3100, 3700};
    const double radii[5] = {0.96, 0.94, 0.9, 0.85, 0.8};
    std::vector<double> a = {1.0};
    for (int p = 0; p < 5; ++p) {
        const double w = 2 * kPi * freqs[p] / 8000, r = radii[p];
        const double f[3] = {1.0, -2 * r * std::cos(w), r * r};
        std::vector<double> next(a.size() + 2, 0.0);
        for (size_t i = 0; i < a.size(); ++i)
            for (int k = 0; k < 3; ++k) next[i + k] += a[i] * f[k];
        a = next;
    }
    std::vector<double> y(n, 0.0);
    uint32_t state = seed;
    double maxAbs = 0;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        double v = (double(state >> 8) / double(1u << 24)) - 0.5;
        for (size_t k = 1; k < a.size() && k <= i; ++k) v -= a[k] * y[i - k];
        y[i] = v;
        maxAbs = std::max(maxAbs, std::abs(v));
    }
    std::vector<Word16> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<Word16>(std::lround(y[i] * peak / maxAbs));
    return out;
}

// LPC (a[0] = 1) of autocorrelations r by Levinson-Durbin.
inline std::array<double, kLpcOrder + 1> Levinson(const std::array<double, kLpcOrder + 1>& r) {
    std::array<double, kLpcOrder + 1> a{};
    a[0] = 1.0;
    double err = r[0];
    for (int i = 1; i <= kLpcOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        std::array<double, kLpcOrder + 1> next = a;
        for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
        next[i] = k;
        a = next;
        err *= 1 - k * k;
    }
    return a;
}

// The LSF (0..16384 scale) of the filter a (Q12) found by a fine scan of the
// symmetric and antisymmetric parts of A(e^jw) e^(j 5.5 w) and bisection.
inline std::vector<double> ReferenceLsf(const LpcCoefficients& a) {
    auto g = [&](double w) {
        std::complex<double> sum = 0;
        for (int i = 0; i <= kLpcOrder; ++i) sum += double(a[i]) / 4096.0 * std::polar(1.0, -w * i);
        return sum * std::polar(1.0, w * 5.5);
    };
    std::vector<double> roots;
    for (int part = 0; part < 2; ++part) {
        auto f = [&](double w) { return part == 0 ? g(w).real() : g(w).imag(); };
        const int steps = 20000;
        for (int s = 0; s < steps; ++s) {
            double lo = kPi * s / steps, hi = kPi * (s + 1) / steps;
            if (s == 0) lo = 1e-9;
            if (s == steps - 1) hi = kPi - 1e-9;
            if ((f(lo) > 0) == (f(hi) > 0)) continue;
            for (int it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                ((f(lo) > 0) == (f(mid) > 0) ? lo : hi) = mid;
            }
            roots.push_back(0.5 * (lo + hi) / kPi * 16384.0);
        }
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Spectral distortion in dB between two Q12 LPC filters, over 0..4000 Hz.
inline double SpectralDistortion(const LpcCoefficients& a, const LpcCoefficients& b) {
    const int points = 256;
    double sum = 0;
    for (int p = 0; p < points; ++p) {
        const double w = kPi * (p + 0.5) / points;
        std::complex<double> ea = 0, eb = 0;
        for (int i = 0; i <= kLpcOrder; ++i) {
            ea += double(a[i]) * std::polar(1.0, -w * i);
            eb += double(b[i]) * std::polar(1.0, -w * i);
        }
        const double d = 10.0 * std::log10(std::norm(eb) / std::norm(ea));
        sum += d * d;
    }
    return std::sqrt(sum / points);
}

}  // namespace tethra::mrc::testref

#endif
