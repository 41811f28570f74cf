/*
 * Fixed-point helpers for the 4.8 kbit/s coder: saturating truncation from double, Q15 windowing
 * and element-wise products, autocorrelation, a best-lag search and two bit-serial dividers.
 * AutoCorr48 and BestCorrLag48 each decide once per call, from the signal's energy, whether
 * products are shifted right by 6, and then pass that choice to CorrAt for every lag. This keeps
 * all lags of one call on the same scale, so their values can be compared directly.
 */
#include "tethra/celp48/fixops48.h"

#include <cmath>

namespace tethra::celp48 {

// NaN gives 0. Values at or beyond the 32-bit limits clamp to them. Anything else truncates toward
// zero, so -2.7 becomes -2.
int32_t TruncSat32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}



// The first half uses w[0..half-1], and the second half reads the window backwards, so only half a
// window is stored. For n=4, y[2] uses w[1] and y[3] uses w[0].
void WindowSym48(const int16_t* x, const int16_t* w, int16_t* y, int n) {
    const int half = n / 2;
    for (int i = 0; i < half; ++i) y[i] = W16(W32(int64_t{x[i]} * w[i] + RoundBit48(15)) >> 15);
    for (int j = 0; j < n - half; ++j)
        y[half + j] = W16(W32(int64_t{x[half + j]} * w[half - 1 - j] + RoundBit48(15)) >> 15);
}

void MulQ15Vec48(const int16_t* x, const int16_t* c, int16_t* y, int n) {
    for (int i = 0; i < n; ++i) y[i] = W16(W32(int64_t{x[i]} * c[i] + RoundBit48(15)) >> 15);
}

namespace {
// Σx² in floating point decides whether products are shifted right by 6.
bool NeedsCorrScaling(const int16_t* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += double(x[i]) * double(x[i]);
    // The comparison is strict, so an energy of exactly 2^31 is left unshifted.
    return s > 2147483648.0;
}
template <bool kScaled>
int32_t CorrAt(const int16_t* x, int n, int k) {
    uint32_t acc = 0;  // wraps modulo 2^32, as the W32 of the exact sum
    // For k >= n the loop never runs and the lag's value is 0.
    for (int m = 0; m + k < n; ++m) {
        int32_t p = x[m] * x[m + k];  // |p| <= 2^30: fits
        // Each product is shifted on its own, and an arithmetic shift rounds toward minus
        // infinity, so -1 >> 6 is -1, not 0.
        acc += static_cast<uint32_t>(kScaled ? (p >> 6) : p);
    }
    return static_cast<int32_t>(acc);
}
int32_t CorrAt(const int16_t* x, int n, int k, bool scaled) {
    return scaled ? CorrAt<true>(x, n, k) : CorrAt<false>(x, n, k);
}
}  // namespace

void AutoCorr48(const int16_t* x, int n, int lo, int hi, int32_t* r) {
    const bool scaled = NeedsCorrScaling(x, n);
    for (int k = lo; k <= hi; ++k) r[k] = CorrAt(x, n, k, scaled);
}

int BestCorrLag48(const int16_t* x, int n, int lo, int hi) {
    const bool scaled = NeedsCorrScaling(x, n);
    int best = lo;
    int32_t bestR = CorrAt(x, n, lo, scaled);
    // Only a strictly larger value replaces the best, so ties keep the smaller lag. When hi <= lo,
    // lo is returned.
    for (int k = lo + 1; k <= hi; ++k) {
        int32_t r = CorrAt(x, n, k, scaled);
        if (r > bestR) {
            bestR = r;
            best = k;
        }
    }
    return best;
}

// Non-restoring division of the magnitudes gives one quotient bit per step. For a=1, b=2: r starts
// at 0, the first bit is 1, and r then stays at -2, so q = 2^14 = 16384, which is 0.5 in Q15.
int16_t Div15Stepwise(int16_t a, int16_t b) {
    const int32_t A = a < 0 ? -int32_t{a} : a;
    const int32_t B = b < 0 ? -int32_t{b} : b;
    int32_t r = W16(2 * A - B);
    int32_t q = 0;
    for (int i = 0; i < 15; ++i) {
        q = 2 * q + (r >= 0 ? 1 : 0);
        r = W16(r < 0 ? 2 * r + B : 2 * r - B);
    }
    return static_cast<int16_t>(((a < 0) != (b < 0)) ? -q : q);
}

int16_t Div15LStepwise(int32_t a, int32_t b) {
    // Magnitudes are taken in 64 bits, so negating -2^31 cannot overflow.
    const int64_t A = a < 0 ? -int64_t{a} : a;
    const int64_t B = b < 0 ? -int64_t{b} : b;
    int32_t r = W32(2 * A - B);
    int32_t q = 0;
    for (int i = 0; i < 15; ++i) {
        q = 2 * q + (r >= 0 ? 1 : 0);
        r = W32(r < 0 ? 2 * int64_t{r} + B : 2 * int64_t{r} - B);
    }
    return static_cast<int16_t>(((a < 0) != (b < 0)) ? -q : q);
}










}  // namespace tethra::celp48
