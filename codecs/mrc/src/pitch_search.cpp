// The encoder's pitch searches: open loop on the weighted speech of a frame,
// closed loop with thirds of a sample per subframe.
#include <algorithm>

#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/excitation.h"

namespace tethra::mrc {

namespace {

constexpr Word16 kSectionDecay = 21298;  // 0.65 in Q15: favours shorter lags
constexpr int kSearchHalfWidth = 5;       // closed-loop search around the centre lag
constexpr int kFirstFractionLimit = 80;   // first subframe: fractions only up to this lag

struct Section {
    int tmin;
    int tmax;
};
constexpr Section kSections[] = {{128, 143}, {64, 127}, {32, 63}, {16, 31}};

struct SectionResult {
    int lag;
    Word16 best;
};

// The correlation value of lag T from its sum Cr and window energy E.
bool Candidate(Word32 Cr, Word32 E, int T, SectionResult& r) {
    if (Cr <= 0) return false;
    const HiLo c = SplitHiLo(Cr);
    const HiLo inv = SplitHiLo(InverseSqrt(E));
    const Word16 value = extract_l(MulDpf(c.hi, c.lo, inv.hi, inv.lo));
    if (value < r.best) return false;
    r.best = value;
    r.lag = T;
    return true;
}

// The section search with saturating sums, for loud frames.
SectionResult PitchSectionMaxSaturating(const Word16 s[], int tmin, int tmax) {
    Word32 E = 0;
    for (int i = 0; i < kFrameLength; ++i) E = L_mac(E, s[i - tmax], s[i - tmax]);
    SectionResult r{tmin, 0};
    for (int T = tmax; T >= tmin; --T) {
        Word32 Cr = 0;
        for (int i = 0; i < kFrameLength; ++i) Cr = L_mac(Cr, s[i], s[i - T]);
        Candidate(Cr, E, T, r);
        E = L_mac(L_msu(E, s[-T], s[-T]), s[kFrameLength - T], s[kFrameLength - T]);
    }
    return r;
}

// frameSquares: sum of s[i]^2 over the frame.  With W_T the sum of squares of
// the window s[-T..159-T], the chains of the section never saturate when, for
// every lag T of it, frameSquares + W_T <= MAX_32 (product bound on Cr) and
// 2 W_T <= MAX_32 (E slides from 2 W_tmax through values 2 W_T - 2 s[-T]^2
// and 2 W_(T-1); the last one, of lag tmin - 1, is never used).  Then Cr and E
// are the integer sums; otherwise the saturating search runs.
TETHRA_VECTOR_CLONES SectionResult PitchSectionMax(const Word16 s[], int tmin, int tmax, int64_t frameSquares) {
    int64_t W = exact::SquareSum(s - tmax, kFrameLength);
    int64_t widest = W;
    for (int T = tmax; T > tmin; --T) {
        W += int32_t{s[kFrameLength - T]} * s[kFrameLength - T] - int32_t{s[-T]} * s[-T];
        widest = std::max(widest, W);
    }
    if (!exact::ProductsFit(frameSquares, widest) || 2 * widest > exact::kSumLimit)
        return PitchSectionMaxSaturating(s, tmin, tmax);

    W = exact::SquareSum(s - tmax, kFrameLength);
    SectionResult r{tmin, 0};
    for (int T = tmax; T >= tmin; --T) {
        Candidate(exact::ProductSum(s, s - T, kFrameLength), static_cast<Word32>(2 * W), T, r);
        W += int32_t{s[kFrameLength - T]} * s[kFrameLength - T] - int32_t{s[-T]} * s[-T];
    }
    return r;
}

// extract_h(L_add(L_shl(L_mult(e, h), 2), L_deposit_h(y))), the step that
// moves the filtered excitation to the next lag, in 16-bit terms.  With
// clamp16/clamp32 the saturation to the 16/32-bit range:
// - L_shl(L_mult(e, h), 2) = clamp32(8 e h); L_mult's one saturating
//   product, (-32768)^2, ends at MAX_32 either way.
// - floor(clamp32(v) / 2^16) = clamp16(floor(v / 2^16)) for every v: floor
//   is monotone and takes each end of the 32-bit range to that of the 16-bit
//   range.
// - L_deposit_h(y) = y 2^16 moves the high half by exactly y.
// So the step is clamp16(clamp16(floor(e h / 2^13)) + y), all in 32 bits
// (|e h| <= 2^30), and it leaves out the overflow flag, which nothing reads:
// the loop over a subframe vectorises as 16-bit saturating sums.
TETHRA_INLINE_INTO_CLONES int32_t Clamp16(int32_t v) { return v > MAX_16 ? MAX_16 : (v < MIN_16 ? MIN_16 : v); }
TETHRA_INLINE_INTO_CLONES Word16 ShiftedFilterStep(Word16 e, Word16 h, Word16 y) {
    constexpr int kProductShift = 13;  // 16 bits of extract_h less 1 of L_mult and 2 of L_shl
    return static_cast<Word16>(Clamp16(Clamp16((int32_t{e} * h) >> kProductShift) + y));
}

}  // namespace

int PitchOpenLoop(const Word16 wsp[]) {
    Word16 M = 0;
    int T = kMinLag;
    const int64_t frameSquares = exact::SquareSum(wsp, kFrameLength);
    for (const Section& section : kSections) {
        const SectionResult r = PitchSectionMax(wsp, section.tmin, section.tmax, frameSquares);
        if (M > r.best) {
            M = mult(M, kSectionDecay);
        } else if (r.lag < section.tmax) {
            T = r.lag;
            M = mult(r.best, kSectionDecay);
        } else {
            const Word16 decayed = mult(r.best, kSectionDecay);
            if (M > decayed) {
                M = mult(M, kSectionDecay);
            } else {
                T = r.lag;
                M = decayed;
            }
        }
    }
    return T;
}

TETHRA_VECTOR_CLONES Lag PitchClosedLoop(bool first, const Word16 xn[], const Word16 exc[], const Word16 h[], int T, int L) {
    const int tmin = std::max(T - kSearchHalfWidth, kMinLag);
    const int tmax = std::min(T + kSearchHalfWidth, kMaxLag);
    const int from = tmin - kCorrelationTaps;
    const int to = tmax + kCorrelationTaps;

    // R[t] for t = from..to, stored at R[t - from].
    Word16 R[2 * kSearchHalfWidth + 2 * kCorrelationTaps + 1] = {};
    // y, the filtered excitation of the lag, and the next lag's one take
    // turns in two buffers; both keep zeros behind the subframe, as does the
    // copy of the target, so that the sums over y may run on to whole
    // vectors.  The step to the next lag runs on to whole vectors too, over
    // a copy of h with zeros behind; what it writes behind the subframe is
    // zeroed again.
    using exact::kDotBlock;
    constexpr int kBufferLength = kMaxSubframeLength + kDotBlock + 1;
    Word16 buffers[2][kBufferLength] = {};
    Word16 target[kBufferLength] = {};
    Word16 response[kBufferLength] = {};
    std::copy(xn, xn + L, target);
    std::copy(h, h + L, response);
    Word16* y = buffers[0];
    Word16* next = buffers[1];
    const int sumLength = exact::DotLength(L);
    int k = -from;
    Convolve(exc + k, h, y, L);
    for (int j = 1; j < L; ++j) y[j] = shr(y[j], 1);
    const int64_t targetSquares = exact::SquareSum(xn, L);
    for (int t = from; t <= to; ++t) {
        // E by the energy rule; Cr as integers when the product bound holds.
        const int64_t squares = exact::SquareSum(y, sumLength);
        const Word32 E = exact::EnergyOfSquares(squares);
        Word32 Cr;
        if (exact::ProductsFit(targetSquares, squares)) {
            Cr = exact::ProductSum(target, y, sumLength);
        } else {
            Cr = L_mult(xn[0], y[0]);
            for (int j = 1; j < L; ++j) Cr = L_mac(Cr, xn[j], y[j]);
        }
        const HiLo c = SplitHiLo(Cr);
        const HiLo inv = SplitHiLo(InverseSqrt(E));
        R[t - from] = extract_h(L_shl(MulDpf(c.hi, c.lo, inv.hi, inv.lo), 16));
        if (t == to) break;
        --k;
        const Word16 e = exc[k];
        for (int b = 0; b < sumLength; b += kDotBlock) {
            for (int l = b; l < b + kDotBlock; ++l) next[l + 1] = ShiftedFilterStep(e, response[l + 1], y[l]);
        }
        for (int l = L; l < L + kDotBlock; ++l) next[l] = 0;
        next[0] = e;
        std::swap(y, next);
    }

    Lag lag;
    lag.T = tmin;
    Word16 max = R[tmin - from];
    for (int t = tmax; t >= tmin + 1; --t) {
        if (R[t - from] >= max) {
            max = R[t - from];
            lag.T = t;
        }
    }

    int lower = -2, upper = 2;
    if (first) {
        if (lag.T > kFirstFractionLimit) return lag;
        if (lag.T == kFirstFractionLimit) upper = 0;
        if (lag.T == kMinLag) lower = 0;
    } else {
        if (lag.T == tmin) lower = lag.T == kMinLag ? 0 : -1;
        if (lag.T == tmax) upper = 0;
    }

    const Word16* interp31 = GetExcitationTables().interp31.data();
    const Word16* centre = R + (lag.T - from);
    max = centre[0];
    auto consider = [&](int f) {
        const Word16 c = InterpolateThird(centre, f, interp31, kCorrelationTaps);
        if (c > max) {
            max = c;
            lag.frac = f;
        }
    };
    for (int f = -1; f >= lower; --f) consider(f);
    for (int f = 1; f <= upper; ++f) consider(f);
    if (lag.frac == -2) {
        lag.frac = 1;
        lag.T -= 1;
    } else if (lag.frac == 2) {
        lag.frac = -1;
        lag.T += 1;
    }
    return lag;
}

}  // namespace tethra::mrc
