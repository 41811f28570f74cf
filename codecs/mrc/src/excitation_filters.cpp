// Filters, interpolation, the adaptive vector, lag coding and nearest-level
// search: the pitch pieces that encoder and decoder share.
#include <algorithm>
#include <cstdlib>

#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/excitation.h"

namespace tethra::mrc {

namespace {

constexpr Word16 kFilterShift = 3;    // Q12 coefficients times Q15 samples back to Q15
constexpr Word32 kOverflowedInverse = 0x3FFFFFFF;
constexpr int kInverseSqrtTableSize = 49;

// t[j] = round(16384 / sqrt(0.25 + j/64)), t[0] clamped.
constexpr Word16 kInverseSqrtTable[kInverseSqrtTableSize] = {
    32767, 31790, 30894, 30070, 29309, 28602, 27945, 27330, 26755, 26214, 25705, 25225, 24770,
    24339, 23930, 23541, 23170, 22817, 22479, 22155, 21845, 21548, 21263, 20988, 20724, 20470,
    20225, 19988, 19760, 19539, 19326, 19119, 18919, 18725, 18536, 18354, 18176, 18004, 17837,
    17674, 17515, 17361, 17211, 17064, 16921, 16782, 16646, 16514, 16384};

constexpr int kFirstFractionalIndexLimit = 192;  // first-subframe indices with fraction
constexpr int kLongLagBase = 80;                 // lags above it carry no fraction
constexpr int kLaterIndexCentre = 16;

Word16 Tap(const Word16 half[], int index) { return half[std::abs(index)]; }

}  // namespace

TETHRA_VECTOR_CLONES void FilterResidual(const Word16 a[], const Word16 x[], Word16 y[], int n) {
    // By the magnitude bound every partial sum of an output lies within
    // 2 max|x| sum|a| (x over the input and its 10 samples before); when that
    // is at most MAX_32 the outputs are integer sums.
    if (2 * exact::MaxMagnitude(x - kLpcOrder, n + kLpcOrder) * exact::AbsSum(a, kLpcOrder + 1) <= exact::kSumLimit) {
        for (int i = 0; i < n; ++i) {
            int32_t s = 0;
            for (int k = 0; k <= kLpcOrder; ++k) s += int32_t{a[k]} * x[i - k];
            y[i] = round(L_shl(2 * s, kFilterShift));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        Word32 s = L_mult(x[i], a[0]);
        for (int k = 1; k <= kLpcOrder; ++k) s = L_mac(s, a[k], x[i - k]);
        y[i] = round(L_shl(s, kFilterShift));
    }
}

namespace {

// round(L_shl(s, kFilterShift)) without the overflow flag, which nothing
// reads.  It is clamp32(clamp32(8 s) + 2^15) >> 16, and that is
// clamp16(floor((8 s + 2^15) / 2^16)): with 8 s in range, floor is monotone
// and takes each end of the 32-bit range to that of the 16-bit range; above
// it both are 32767; below it the left side is (MIN_32 + 2^15) >> 16 = -32768
// and the right one clamps a value below -32768.
Word16 RoundShifted(Word32 s) {
    constexpr int kScaleShift = kFilterShift;
    constexpr int64_t kRounding = 0x8000;
    const int64_t high = ((int64_t{s} << kScaleShift) + kRounding) >> 16;
    return static_cast<Word16>(high > MAX_16 ? MAX_16 : (high < MIN_16 ? MIN_16 : high));
}

// |L_mult(a0, x)| for any 16-bit x.
int64_t FirstTermBound(Word16 a0) { return 2 * int64_t{32768} * (a0 < 0 ? -int64_t{a0} : int64_t{a0}); }

// y[i] = round(L_shl(L_msu(...L_msu(first(i), a[1], y[i-1])..., a[order],
// y[i-order]), kFilterShift)) for i < n, y[-order..-1] the past outputs,
// |first(i)| <= FirstTermBound(a[0]).  Where RecursionFits clears the filter
// the chain is the integer sum.  The coefficients are copied first and the
// loop stores nothing but y, so they stay in registers.
template <typename FirstTerm>
void RunRecursion(const Word16 a[], Word16 y[], int n, FirstTerm first) {
    Word16 coefficients[kLpcOrder + 1];
    std::copy(a, a + kLpcOrder + 1, coefficients);
    if (exact::RecursionFits(coefficients, kLpcOrder, FirstTermBound(coefficients[0]))) {
        for (int i = 0; i < n; ++i) y[i] = RoundShifted(exact::RecursionSum(coefficients, y + i, kLpcOrder, first(i)));
        return;
    }
    for (int i = 0; i < n; ++i) {
        Word32 s = first(i);
        for (int k = 1; k <= kLpcOrder; ++k) s = L_msu(s, coefficients[k], y[i - k]);
        y[i] = round(L_shl(s, kFilterShift));
    }
}

}  // namespace

void FilterSynthesis(const Word16 a[], const Word16 x[], Word16 y[], int n, bool update) {
    RunRecursion(a, y, n, [a0 = a[0], x](int i) { return L_mult(a0, x[i]); });
    if (update)
        for (int k = 0; k < kLpcOrder; ++k) y[k - kLpcOrder] = y[n - kLpcOrder + k];
}

void FilterImpulse(const Word16 a[], Word16 g, Word16 y[], int n) {
    const Word32 start = L_mult(a[0], g);
    RunRecursion(a, y, n, [start](int i) { return i == 0 ? start : Word32{0}; });
}

TETHRA_VECTOR_CLONES void ConvolveShifted(const Word16 x[], const Word16 h[], Word16 y[], int n, Word16 shift) {
    // Every partial sum of output i takes products x[k] h[i-k] with distinct
    // k and distinct i-k, so by the product bound it lies within
    // sum x^2 + sum h^2, and by the magnitude bound within
    // 2 max|x| sum|h|.  When either is at most MAX_32 the sums are formed
    // as plain integers, term by term over all outputs at once.
    const bool fits = n <= kMaxSubframeLength &&
                      (exact::ProductsFit(exact::SquareSum(x, n), exact::SquareSum(h, n)) ||
                       2 * exact::MaxMagnitude(x, n) * exact::AbsSum(h, n) <= exact::kSumLimit);
    if (fits) {
        // Output i is the product sum of h against x reversed,
        // reversed[n-1-i+m] = x[i-m], over m <= i; both are copied with zeros
        // behind, so that the sum may run on to whole vectors.
        using exact::kDotBlock;
        Word16 padded[kMaxSubframeLength + kDotBlock] = {};
        Word16 reversed[kMaxSubframeLength + kDotBlock] = {};
        for (int k = 0; k < n; ++k) {
            padded[k] = h[k];
            reversed[n - 1 - k] = x[k];
        }
        for (int i = 0; i < n; ++i) {
            const Word32 s = exact::ProductSum(padded, reversed + (n - 1 - i), exact::DotLength(i + 1));
            y[i] = extract_h(L_shl(s, shift));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        Word32 s = 0;
        for (int k = 0; k <= i; ++k) s = L_mac(s, x[k], h[i - k]);
        y[i] = extract_h(L_shl(s, shift));
    }
}

void Convolve(const Word16 x[], const Word16 h[], Word16 y[], int n) { ConvolveShifted(x, h, y, n, kFilterShift); }

Word32 InverseSqrt(Word32 L) {
    if (L <= 0) return kOverflowedInverse;
    Word16 e = norm_l(L);
    L = L_shl(L, e);
    e = static_cast<Word16>(30 - e);
    if ((e & 1) == 0) L = L_shr(L, 1);
    e = add(shr(e, 1), 1);
    L = L_shr(L, 9);
    const int i = extract_h(L) - 16;
    const Word16 f = static_cast<Word16>(extract_l(L_shr(L, 1)) & 0x7FFF);
    const Word16 t0 = kInverseSqrtTable[i];
    const Word16 t1 = kInverseSqrtTable[i + 1];
    return L_shr(L_msu(L_deposit_h(t0), sub(t0, t1), f), e);
}

Word16 InterpolateThird(const Word16 x[], int f, const Word16 half[], int n) {
    Word32 s = L_mult(x[0], Tap(half, -f));
    for (int k = -n; k <= -1; ++k) s = L_mac(s, x[k], Tap(half, 3 * k - f));
    for (int k = n; k >= 1; --k) s = L_mac(s, x[k], Tap(half, 3 * k - f));
    return round(s);
}

TETHRA_VECTOR_CLONES void BuildAdaptiveVector(Word16 exc[], int T, int frac, int L) {
    if (frac == 0) {
        for (int i = 0; i < L; ++i) exc[i] = exc[i - T];
        return;
    }
    const Word16* interp91 = GetExcitationTables().interp91.data();
    constexpr int kTaps = 2 * kExcitationTaps + 1;
    Word16 taps[kTaps];  // taps[k + n] is the weight of x[k]
    for (int k = -kExcitationTaps; k <= kExcitationTaps; ++k) taps[k + kExcitationTaps] = Tap(interp91, 3 * k + frac);
    const int64_t tapSum = exact::AbsSum(taps, kTaps);
    // Sample i reads exc[i-T-n .. i-T+n]: history, and (for lags shorter than
    // the subframe) samples this loop wrote before it.  peak holds the
    // largest magnitude among them, so by the magnitude bound the sum
    // stays in range when 2 peak sum|taps| <= MAX_32 and is then formed as
    // plain integers (T > n: a sample never reads itself or later ones).
    const Word16* first = exc - T - kExcitationTaps;
    int32_t peak = exact::MaxMagnitude(first, std::min(T + kExcitationTaps, L + 2 * kExcitationTaps));
    for (int i = 0; i < L; ++i) {
        if (2 * peak * tapSum <= exact::kSumLimit) {
            exc[i] = round(exact::ProductSum(exc + i - T - kExcitationTaps, taps, kTaps));
        } else {
            exc[i] = InterpolateThird(exc + i - T, -frac, interp91, kExcitationTaps);
        }
        peak = std::max<int32_t>(peak, exc[i] < 0 ? -int32_t{exc[i]} : int32_t{exc[i]});
    }
}

int EncodeLag(int T, int frac, int Tprev) {
    if (Tprev == 0) return T <= kLongLagBase ? 3 * (T - kMinLag) + frac : T - kLongLagBase + kFirstFractionalIndexLimit;
    return 3 * (T - Tprev) + frac + kLaterIndexCentre;
}

Lag DecodeLag(int index, int Tprev) {
    Lag lag;
    if (Tprev == 0) {
        if (index < kFirstFractionalIndexLimit) {
            const int q = index / 3, r = index % 3;
            lag.T = r <= 1 ? q + kMinLag : q + kMinLag + 1;
            lag.frac = r <= 1 ? r : -1;
        } else {
            lag.T = index - kFirstFractionalIndexLimit + kLongLagBase;
            lag.frac = 0;
        }
        return lag;
    }
    if (index < kLaterIndexCentre) {
        const int v = kLaterIndexCentre - index, q = v / 3, r = v % 3;
        lag.T = Tprev - q;
        lag.frac = r <= 1 ? -r : 1;
        if (r == 2) lag.T -= 1;
    } else {
        const int v = index - kLaterIndexCentre, r = v % 3;
        lag.T = Tprev + v / 3;
        lag.frac = r == 2 ? -1 : r;
        if (r == 2) lag.T += 1;
    }
    return lag;
}

int NearestLevel(const Word16 levels[], int count, Word16 x) {
    int hi = count - 1, lo = 0, mid = (count - 1) >> 1;
    while (hi - lo > 1) {
        if (x > levels[mid]) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = (lo + hi) >> 1;
    }
    return (x - levels[lo]) - (levels[hi] - x) > 0 ? hi : lo;
}

}  // namespace tethra::mrc
