// FixOps48: the 16/32-bit integer kit of the 4.8 kbit/s coder.
//
// All signal arithmetic wraps on overflow, as on the 16-bit target the coder
// was built for.  Wrap-around is written explicitly: values are formed in
// 64-bit and reduced with W16/W32, so no signed overflow ever happens in C++.
// Sums and products wrap consistently modulo 2^32, so a chain of them may be
// formed in 64-bit and reduced once before the next shift, compare or store.
#ifndef TETHRA_CELP48_FIXOPS48_H
#define TETHRA_CELP48_FIXOPS48_H

#include <cstdint>

namespace tethra::celp48 {

// Low 16 / 32 bits of v as a signed value (two's complement wrap-around).
constexpr int16_t W16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}
constexpr int32_t W32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// Left shift with wrap-around into a 32-bit value; shifts of 32 or more give 0.
constexpr int32_t Shl32(int64_t v, int n) {
    return n >= 64 ? 0 : W32(static_cast<int64_t>(static_cast<uint64_t>(v) << n));
}
// Arithmetic right shift of a 32-bit value; shifts of 31 or more give 0 or -1.
constexpr int32_t Shr32(int32_t v, int n) { return n >= 31 ? (v < 0 ? -1 : 0) : (v >> n); }
// Saturation to 16 bits (used where wrapping would turn a loud sample into a
// click of the opposite sign).
constexpr int16_t Sat16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
// ------------------------------------------------------------ constants
//
// Fixed-point constants are written as the real value they stand for:
// QFix48(v, f) is v in a format with f fractional bits, rounded to nearest and
// held inside the format's signed range, so that Q15(0.9) is 29491 and
// Q15(1.0) is 32767, the largest Q15 value (32768 = 1.0 does not fit 16
// bits).  All of them are evaluated at compile time.
constexpr int64_t QFix48(double v, int frac, int64_t lo, int64_t hi) {
    double scaled = v;
    for (int i = 0; i < frac; ++i) scaled *= 2.0;
    const int64_t r = scaled >= 0.0 ? static_cast<int64_t>(scaled + 0.5) : -static_cast<int64_t>(-scaled + 0.5);
    return r > hi ? hi : (r < lo ? lo : r);
}
// Q15 fraction (samples' scale: 32768 = 1.0), e.g. reflection coefficients, LSP.
constexpr int16_t Q15(double v) { return static_cast<int16_t>(QFix48(v, 15, -32768, 32767)); }
// Q13: the pitch gain.
constexpr int16_t Q13(double v) { return static_cast<int16_t>(QFix48(v, 13, -32768, 32767)); }
// Q12: the weighted impulse response.
constexpr int16_t Q12(double v) { return static_cast<int16_t>(QFix48(v, 12, -32768, 32767)); }
// Q10: LPC coefficients for filtering (a0 = 1024).
constexpr int16_t Q10(double v) { return static_cast<int16_t>(QFix48(v, 10, -32768, 32767)); }
// Q22 in 32 bits: LPC coefficients during analysis (a0 = 4194304).
constexpr int32_t Q22(double v) { return static_cast<int32_t>(QFix48(v, 22, INT32_MIN, INT32_MAX)); }

// The rounding term of a right shift by n: half of the last bit kept, added
// before the shift so that (x + RoundBit48(n)) >> n rounds to nearest.
constexpr int32_t RoundBit48(int n) { return int32_t{1} << (n - 1); }

inline constexpr int16_t kQ15Max = Q15(1.0);  // 32767, the largest Q15 value

// Truncation toward zero of a floating value into a 32-bit integer,
// saturating out-of-range values (and mapping NaN to 0) instead of leaving
// the conversion undefined.
int32_t TruncSat32(double v);

// High half (signed) and low half (unsigned) of a 32-bit value.
struct Halves32 {
    int32_t hi;  // v >> 16
    int32_t lo;  // v & 0xFFFF
};
constexpr Halves32 Split32(int32_t v) {
    return {v >> 16, static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFu)};
}

// Exponent of the empty score, below every real one.
inline constexpr int16_t kEmptyScoreExp48 = -6969;

// A score: mantissa x 2^exponent; larger exponent wins, then larger mantissa.
struct Score48 {
    int16_t mant = 0;
    int16_t exp = kEmptyScoreExp48;
};
inline bool Beats48(const Score48& a, const Score48& b) {
    return a.exp != b.exp ? a.exp > b.exp : a.mant > b.mant;
}
// Shifts a non-zero 16-bit mantissa left until bit 14 is set, lowering the
// exponent by one per shift; a zero mantissa keeps its exponent.  The shifts
// are 16-bit and wrap: a positive mantissa only grows, a negative one in
// -16384..-1 already has bit 14 set and stays, and one below -16384 (from an
// energy sum that wrapped negative) turns positive on its first shift.
// -32768 shifts out to 0 and becomes the empty score (0, kEmptyScoreExp48).
inline Score48 Normalize48(int32_t mant, int32_t exp);

struct Norm32 {
    int count;      // left shifts, 0..32
    int32_t value;  // the shifted value
};

// Largest |x[i]|, saturated to 32767 (|-32768| does not fit 16 bits).
inline int16_t MaxAbs48(const int16_t* x, int n);
void WindowSym48(const int16_t* x, const int16_t* w, int16_t* y, int n);
void MulQ15Vec48(const int16_t* x, const int16_t* c, int16_t* y, int n);
void AutoCorr48(const int16_t* x, int n, int lo, int hi, int32_t* r);
int BestCorrLag48(const int16_t* x, int n, int lo, int hi);
inline int16_t Div15(int16_t a, int16_t b);
inline int16_t Div15L(int32_t a, int32_t b);
inline Norm32 NormShift(int32_t v);
inline int32_t Mac32x16(int32_t acc, int32_t v, int16_t c);
inline int32_t Mac32x32(int32_t acc, int32_t v, int32_t w);
inline int32_t SumSquares48(const int16_t* x, int n);
inline int32_t Dot48(const int16_t* x, const int16_t* y, int n);
inline int32_t ScaledEnergy48(const int16_t* x, int n);
// One term of ScaledEnergy48, the rounded x² / 32 of a 16-bit value, to be
// summed modulo 2^32.
constexpr uint32_t EnergyTerm48(int32_t x) { return static_cast<uint32_t>((x * x + RoundBit48(5)) >> 5); }

// Exact 48-bit accumulator: a wrapping 32-bit high part over an unsigned
// 16-bit low part.  Held as one value reduced modulo 2^48.
struct Acc48 {
    int64_t v = 0;  // always in [-2^47, 2^47)
    int32_t hi() const { return W32(v >> 16); }
    uint16_t lo() const { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu); }
};
inline Acc48 Mac48(Acc48 acc, int32_t v, int32_t c);
// v reduced modulo 2^48: sums of products may be formed modulo 2^64 and
// reduced once.
inline Acc48 Reduce48(uint64_t v);

// Rounded high half of a normalised 32-bit value, limited to 32767.
inline int16_t RoundHi48(int32_t v);

// Score (mantissa and exponent) of a codebook candidate with no correlation
// or no energy: below every candidate that has both.
inline constexpr int16_t kNoCorrScore48 = -696;

// The correlation/energy score shared by the codebook searches.
struct CorrScore48 {
    int16_t cm = 0;  // rounded high half of the normalised correlation
    int ncount = 32; // NormShift count of the correlation
    int16_t em = 0;  // rounded high half of the normalised energy
    int ecount = 32; // NormShift count of the energy
    Score48 score;
};
inline CorrScore48 ScoreCorr48(int32_t c, int32_t e);


// ------------------------------------------------------------ definitions

// Div15 and Div15L divide bit by bit, 15 quotient bits, with the remainder
// wrapping to 16 / 32 bits.  When |a| < |b| no step wraps and the quotient is
// the exact floor(|a| * 2^15 / |b|), formed here by one division; the other
// cases take the stepwise form.
int16_t Div15Stepwise(int16_t a, int16_t b);
int16_t Div15LStepwise(int32_t a, int32_t b);
template <typename Wide, typename T>
inline int16_t Quotient15(T a, T b, int16_t (*stepwise)(T, T)) {
    const Wide A = a < 0 ? -Wide{a} : a;
    const Wide B = b < 0 ? -Wide{b} : b;
    if (A >= B) return stepwise(a, b);
    const Wide q = (A << 15) / B;
    return static_cast<int16_t>(((a < 0) != (b < 0)) ? -q : q);
}
inline int16_t Div15(int16_t a, int16_t b) { return Quotient15<int32_t>(a, b, Div15Stepwise); }
inline int16_t Div15L(int32_t a, int32_t b) { return Quotient15<int64_t>(a, b, Div15LStepwise); }

inline Score48 Normalize48(int32_t mant, int32_t exp) {
    Score48 s;
    int16_t m = W16(mant);
    if (m > 0) {
        // A positive mantissa shifts until its highest set bit reaches bit 14.
        const int shifts = __builtin_clz(static_cast<uint32_t>(m)) - 17;
        m = static_cast<int16_t>(m << shifts);
        exp -= shifts;
    } else if (m != 0) {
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
inline int16_t MaxAbs48(const int16_t* x, int n) {
    int32_t m = 0;
    for (int i = 0; i < n; ++i) {
        int32_t a = x[i] < 0 ? -static_cast<int32_t>(x[i]) : x[i];
        if (a > m) m = a;
    }
    return static_cast<int16_t>(m > kQ15Max ? kQ15Max : m);
}
inline Norm32 NormShift(int32_t v) {
    if (v == 0) return {32, 0};
    // The left shifts until bit 31 differs from bit 30: the redundant sign bits.
    const int n = __builtin_clrsb(v);
    return {n, static_cast<int32_t>(static_cast<uint32_t>(v) << n)};
}
// The signed term Mac32x16 and Mac32x32 add to the accumulator, for v
// split into its halves.
inline int64_t Mac32x16Term(Halves32 sv, int16_t c) {
    const int64_t m = c == -32768 ? kQ15Max : (c < 0 ? -int64_t{c} : c);
    const int64_t t = 2 * sv.hi * m + ((sv.lo * m + RoundBit48(15)) >> 15);
    return c >= 0 ? t : -t;
}
inline int64_t Mac32x32Term(Halves32 sv, int32_t w) {
    const Halves32 sm = Split32(W32(w < 0 ? -int64_t{w} : w));
    const int32_t inner = W32(int64_t{sv.hi} * sm.lo + int64_t{sm.hi} * sv.lo + RoundBit48(15));
    const int64_t t = W32(2 * int64_t{sv.hi} * sm.hi + (inner >> 15));
    return w >= 0 ? t : -t;
}
inline int32_t Mac32x16(int32_t acc, int32_t v, int16_t c) { return W32(int64_t{acc} + Mac32x16Term(Split32(v), c)); }
inline int32_t Mac32x32(int32_t acc, int32_t v, int32_t w) { return W32(int64_t{acc} + Mac32x32Term(Split32(v), w)); }

inline int32_t SumSquares48(const int16_t* x, int n) {
    uint32_t s = 0;  // the sum wraps modulo 2^32 as its W32 would
    for (int i = 0; i < n; ++i) s += static_cast<uint32_t>(int32_t{x[i]} * x[i]);
    return static_cast<int32_t>(s);
}
inline int32_t Dot48(const int16_t* x, const int16_t* y, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<uint32_t>(int32_t{x[i]} * y[i]);
    return static_cast<int32_t>(s);
}
inline int32_t ScaledEnergy48(const int16_t* x, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; ++i) s += EnergyTerm48(x[i]);
    return static_cast<int32_t>(s);
}
// v reduced modulo 2^48 into the accumulator's range.
inline Acc48 Reduce48(uint64_t v) {
    const uint64_t low48 = v & ((uint64_t{1} << 48) - 1);
    Acc48 r;
    // Sign-extended from bit 47.
    r.v = (low48 & (uint64_t{1} << 47)) ? static_cast<int64_t>(low48) - (int64_t{1} << 48)
                                         : static_cast<int64_t>(low48);
    return r;
}
inline Acc48 Mac48(Acc48 acc, int32_t v, int32_t c) {
    return Reduce48(static_cast<uint64_t>(acc.v) + static_cast<uint64_t>(int64_t{v} * c));
}
inline int16_t RoundHi48(int32_t v) {
    const int32_t r = W32(int64_t{v} + RoundBit48(16));
    // A rounding that carries past the top wraps negative on the target;
    // such a value stands for the largest magnitude.
    if (v > 0 && r < 0) return kQ15Max;
    const int32_t h = r >> 16;
    return static_cast<int16_t>(h > kQ15Max ? kQ15Max : h);
}
inline CorrScore48 ScoreCorr48(int32_t c, int32_t e) {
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

#endif
