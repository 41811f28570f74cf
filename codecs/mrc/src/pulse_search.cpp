// The encoder's pulse-group search: correlations of the target with the
// sharpened impulse response, then the best of the stage's 32 groups by the
// ratio of squared correlation to energy, and its gain.
#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/pulse_codebook.h"

namespace tethra::mrc {

namespace {

// rr from the sharpened impulse response d.
TETHRA_VECTOR_CLONES void CorrelateInto(const Word16 d[], int L, Word16 rr[]) {
    // Each sum takes products d[j] d[j-i] over distinct j and distinct j-i, so
    // by the product bound its partial sums lie within 2 sum d^2: when that is
    // at most MAX_32 they are formed as plain integers, on d copied with
    // zeros behind, so that each sum may run on to whole vectors.
    const int64_t squares = exact::SquareSum(d, L);
    if (exact::ProductsFit(squares, squares)) {
        Word16 padded[kMaxSubframeLength + exact::kDotBlock] = {};
        for (int j = 0; j < L; ++j) padded[j] = d[j];
        for (int i = 0; i < L; ++i) rr[i] = extract_h(L_shl(exact::ProductSum(padded + i, padded, exact::DotLength(L - i)), 1));
        return;
    }
    for (int i = 0; i < L; ++i) {
        Word32 s = 0;
        for (int j = i; j < L; ++j) s = L_mac(s, d[j], d[j - i]);
        rr[i] = extract_h(L_shl(s, 1));
    }
}

// dn from the target and rr.
TETHRA_VECTOR_CLONES void BacktrackInto(const Word16 target[], const Word16 rr[], int L, Word32 dn[]) {
    // dn[i] = sum_j L_mult(target[j], rr[|i-j|]): over j, the distance |i-j|
    // takes each value at most twice, so by the product bound the partial
    // sums lie within sum target^2 + 2 sum rr^2.  When that is at most MAX_32
    // they are formed as integers, on the target reversed against rr laid out
    // symmetrically (both read forwards, with zeros behind so that each sum
    // may run on to whole vectors); otherwise j < i first, then j >= i.
    const int64_t rrSquares = exact::SquareSum(rr, L);
    if (exact::ProductsFit(exact::SquareSum(target, L), 2 * rrSquares)) {
        Word16 reversed[kMaxSubframeLength + exact::kDotBlock] = {};
        Word16 symmetric[2 * kMaxSubframeLength + exact::kDotBlock] = {};  // symmetric[L - 1 + m] = rr[|m|]
        for (int j = 0; j < L; ++j) reversed[j] = target[L - 1 - j];
        for (int m = 0; m < L; ++m) {
            symmetric[L - 1 + m] = rr[m];
            symmetric[L - 1 - m] = rr[m];
        }
        for (int i = 0; i < L; ++i) dn[i] = exact::ProductSum(reversed, symmetric + i, exact::DotLength(L));
        return;
    }
    for (int i = 0; i < L; ++i) {
        Word32 s = 0;
        for (int j = 0; j < i; ++j) s = L_mac(s, target[j], rr[i - j]);
        for (int j = i; j < L; ++j) s = L_mac(s, target[j], rr[j - i]);
        dn[i] = s;
    }
}

// Removes one pulse of gain f at position from dn: L_mac(dn[j], f, rr[|j - p|])
// with its saturation as a clamp.
TETHRA_VECTOR_CLONES void RemovePulse(Word32 dn[], const Word16 rr[], int L, int position, Word16 f) {
    for (int j = 0; j < L; ++j) {
        const int distance = j > position ? j - position : position - j;
        dn[j] = exact::Clamp32(int64_t{dn[j]} + exact::Product(f, rr[distance]));
    }
}

}  // namespace

PulseChoice PulseSearch::First(Word16 target[], const Word16 h[], int T, Word16 gp) {
    const int L = series_.subframeLength;
    if (T < L) {
        for (int i = L - 1; i >= T; --i)
            target[i] = extract_h(L_sub(L_deposit_h(target[i]), L_shl(L_mult(gp, target[i - T]), 1)));
    }
    Word16 d[kMaxSubframeLength];
    for (int i = 0; i < L; ++i) d[i] = shr(h[i], 1);
    if (T < L) {
        for (int i = T; i < L; ++i) d[i] = extract_h(L_add(L_deposit_h(d[i]), L_shl(L_mult(gp, d[i - T]), 1)));
    }
    CorrelateInto(d, L, rr_.data());
    BacktrackInto(target, rr_.data(), L, dn_.data());
    return Choose(0);
}

PulseChoice PulseSearch::Next(int stage, const PulseChoice& previous, Word16 G) {
    const PulseGroup& g = StageGroup(series_, stage - 1, previous.group);
    for (int p = 0; p < series_.pulses; ++p) {
        const Word16 f = previous.signs[static_cast<size_t>(p)] ? G : negate(G);
        RemovePulse(dn_.data(), rr_.data(), series_.subframeLength, g.positions[static_cast<size_t>(p)], f);
    }
    return Choose(stage);
}

PulseChoice PulseSearch::Choose(int stage) {
    const int L = series_.subframeLength;
    const int P = series_.pulses;
    PulseChoice choice;
    Word32 M = 0;
    for (int j = 0; j < L; ++j) {
        const Word32 m = L_abs(dn_[static_cast<size_t>(j)]);
        if (m > M) M = m;
    }
    if (M == 0) {
        for (int p = 0; p < P; ++p) choice.signs[static_cast<size_t>(p)] = p % 2;
        return choice;
    }
    const Word16 g = sub(16, norm_l(M));
    Word16 a[kMaxSubframeLength];
    for (int j = 0; j < L; ++j) a[j] = abs_s(extract_l(L_shr(dn_[static_cast<size_t>(j)], g)));

    // Neither chain of a group can saturate, so both are integer sums: the
    // correlation adds P <= 4 terms 2 a[p] <= 65534, and the energy at most
    // 1 + 6 terms of size at most 4 * 32768 (L_mult(rr[0], P), then
    // L_mac or L_msu of rr[q - p] by 2), staying within 2^20.
    auto correlation = [&](const PulseGroup& group) {
        Word32 n = 0;
        for (int p = 0; p < P; ++p) n += 2 * a[group.positions[static_cast<size_t>(p)]];
        return n;
    };
    // The pair term of positions q and p counts negative when dn[q] > 0 and
    // dn[p] < 0, or dn[q] <= 0 and dn[p] > 0: when side[q] sign[p] < 0, with
    // side +1 where dn > 0 and -1 elsewhere, and sign the sign of dn.
    int8_t side[kMaxSubframeLength];
    int8_t sign[kMaxSubframeLength];
    for (int j = 0; j < L; ++j) {
        const Word32 v = dn_[static_cast<size_t>(j)];
        side[j] = static_cast<int8_t>(v > 0 ? 1 : -1);
        sign[j] = static_cast<int8_t>((v > 0) - (v < 0));
    }

    const PulseGroup* groups = &StageGroup(series_, stage, 0);
    Word16 bestDen = MAX_16, bestW = 0;
    Word32 bestE = M;
    for (int i = 0; i < kPulseGroups; ++i) {
        const PulseGroup& group = groups[i];
        const Word16 num = extract_h(L_shl(correlation(group), static_cast<Word16>(series_.pulseSearchShift)));
        Word32 E = 2 * rr_[0] * P;
        for (int qi = 1; qi < P; ++qi) {
            const int q = group.positions[static_cast<size_t>(qi)];
            for (int pi = 0; pi < qi; ++pi) {
                const int p = group.positions[static_cast<size_t>(pi)];
                const Word32 term = 4 * rr_[static_cast<size_t>(q - p)];
                E += side[q] * sign[p] < 0 ? -term : term;
            }
        }
        const Word16 den = extract_h(L_shl(E, static_cast<Word16>(series_.pulseSearchShift)));
        if (den > 0) {
            const Word16 w = mult(num, num);
            if (mult(w, bestDen) > mult(bestW, den)) {
                bestW = w;
                bestDen = den;
                bestE = E;
                choice.group = i;
            }
        }
    }

    const PulseGroup& chosen = StageGroup(series_, stage, choice.group);
    for (int p = 0; p < P; ++p)
        choice.signs[static_cast<size_t>(p)] = dn_[static_cast<size_t>(chosen.positions[static_cast<size_t>(p)])] < 0 ? 1 : 0;
    const Word16 e1 = norm_l(bestE);
    const Word16 den = extract_h(L_shl(bestE, e1));
    const Word32 n = correlation(chosen);
    const Word16 e2 = sub(norm_l(n), 1);
    const Word16 q = div_s(extract_h(L_shl(n, e2)), den);
    choice.gain = shr(q, static_cast<Word16>(e2 - e1 - g + 16));
    return choice;
}

}  // namespace tethra::mrc
