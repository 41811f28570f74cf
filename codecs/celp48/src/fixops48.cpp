#include "tethra/celp48/fixops48.h"

#include <cmath>

namespace tethra::celp48 {

int32_t TruncSat32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

Score48 Normalize48(int32_t mant, int32_t exp) {
    Score48 s;
    int16_t m = W16(mant);
    if (m != 0) {
        // A 16-bit shift keeps the low 16 bits: a negative mantissa with bit
        // 14 clear (below -16384) loses its sign bit on the first shift.
        while ((m & (1 << 14)) == 0 && m != 0) {
            m = W16(int32_t{m} * 2);
            --exp;
        }
        // Only -32768 shifts out to nothing; it is left as the empty score.
        if (m == 0) exp = kEmptyScoreExp48;
    }
    s.mant = m;
    s.exp = W16(exp);
    return s;
}

int16_t MaxAbs48(const int16_t* x, int n) {
    int32_t m = 0;
    for (int i = 0; i < n; ++i) {
        int32_t a = x[i] < 0 ? -static_cast<int32_t>(x[i]) : x[i];
        if (a > m) m = a;
    }
    return static_cast<int16_t>(m > kQ15Max ? kQ15Max : m);
}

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
    return s > 2147483648.0;
}
int32_t CorrAt(const int16_t* x, int n, int k, bool scaled) {
    int64_t acc = 0;
    for (int m = 0; m + k < n; ++m) {
        int32_t p = x[m] * x[m + k];  // |p| <= 2^30: fits
        acc += scaled ? (p >> 6) : p;
    }
    return W32(acc);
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
    for (int k = lo + 1; k <= hi; ++k) {
        int32_t r = CorrAt(x, n, k, scaled);
        if (r > bestR) {
            bestR = r;
            best = k;
        }
    }
    return best;
}

int16_t Div15(int16_t a, int16_t b) {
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

int16_t Div15L(int32_t a, int32_t b) {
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

Norm32 NormShift(int32_t v) {
    if (v == 0) return {32, 0};
    uint32_t u = static_cast<uint32_t>(v);
    int n = 0;
    while (n < 32 && ((u >> 31) & 1u) == ((u >> 30) & 1u)) {
        u <<= 1;
        ++n;
    }
    return {n, static_cast<int32_t>(u)};
}

int32_t Mac32x16(int32_t acc, int32_t v, int16_t c) {
    const int64_t m = c == -32768 ? kQ15Max : (c < 0 ? -int64_t{c} : c);
    const Halves32 sv = Split32(v);
    const int64_t t = 2 * sv.hi * m + ((sv.lo * m + RoundBit48(15)) >> 15);
    return W32(c >= 0 ? int64_t{acc} + t : int64_t{acc} - t);
}

int32_t Mac32x32(int32_t acc, int32_t v, int32_t w) {
    const Halves32 sv = Split32(v);
    const Halves32 sm = Split32(W32(w < 0 ? -int64_t{w} : w));
    const int32_t inner = W32(int64_t{sv.hi} * sm.lo + int64_t{sm.hi} * sv.lo + RoundBit48(15));
    const int64_t t = W32(2 * int64_t{sv.hi} * sm.hi + (inner >> 15));
    return W32(w >= 0 ? int64_t{acc} + t : int64_t{acc} - t);
}

int32_t SumSquares48(const int16_t* x, int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t{x[i]} * x[i];
    return W32(s);
}

int32_t Dot48(const int16_t* x, const int16_t* y, int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t{x[i]} * y[i];
    return W32(s);
}

int32_t ScaledEnergy48(const int16_t* x, int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += (int32_t{x[i]} * x[i] + RoundBit48(5)) >> 5;
    return W32(s);
}

Acc48 Mac48(Acc48 acc, int32_t v, int32_t c) {
    const uint64_t sum = static_cast<uint64_t>(acc.v) + static_cast<uint64_t>(int64_t{v} * c);
    // Reduce modulo 2^48 and sign-extend from bit 47.
    const uint64_t low48 = sum & ((uint64_t{1} << 48) - 1);
    Acc48 r;
    r.v = (low48 & (uint64_t{1} << 47)) ? static_cast<int64_t>(low48) - (int64_t{1} << 48)
                                         : static_cast<int64_t>(low48);
    return r;
}

int16_t RoundHi48(int32_t v) {
    const int32_t r = W32(int64_t{v} + RoundBit48(16));
    // A rounding that carries past the top wraps negative on the target;
    // such a value stands for the largest magnitude.
    if (v > 0 && r < 0) return kQ15Max;
    const int32_t h = r >> 16;
    return static_cast<int16_t>(h > kQ15Max ? kQ15Max : h);
}

CorrScore48 ScoreCorr48(int32_t c, int32_t e) {
    CorrScore48 s;
    const Norm32 nc = NormShift(c);
    const Norm32 ne = NormShift(e);
    s.ncount = nc.count;
    s.ecount = ne.count;
    s.cm = RoundHi48(nc.value);
    s.em = RoundHi48(ne.value);
    if (s.cm == 0 || e == 0) {
        s.score.mant = kNoCorrScore48;
        s.score.exp = kNoCorrScore48;
        return s;
    }
    const int16_t m = Div15L(int32_t{s.cm} * s.cm, ne.value);
    s.score = Normalize48(m, ne.count - 2 * nc.count);
    return s;
}

}  // namespace tethra::celp48
