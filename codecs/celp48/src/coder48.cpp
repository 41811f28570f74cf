/*
 * Codes 160-sample frames and decodes them again. The encoder filters the input, runs open-loop
 * pitch and LPC analysis, and quantises ten LSFs. It then interpolates three subframe filters and,
 * per subframe, searches an adaptive lag and gain and then a fixed pulse shape and gain. It
 * synthesises the reconstruction and pushes the excitation into a 148-sample history. A frame
 * leaves as six words, or as one silence word after four voiceless frames. The decoder unpacks the
 * same record and rebuilds excitation with the same helpers, so it tracks the encoder only while
 * their histories and previous LSFs agree. EndFrame48 must follow each FrameCoder48.
 */
#include "tethra/celp48/coder48.h"

#include <algorithm>
#include <cstdlib>

namespace tethra::celp48 {

namespace {
constexpr int16_t kImpulseQ12 = Q12(1.0);      // unit impulse for the weighted response h
constexpr int32_t kLsfPi48 = 32768;            // pi on the LSF scale, for the gap above LSF 8
constexpr int kOverflowMean48 = kQ15Max / 3;   // mean of a gain sum that overflowed 16 bits
constexpr int kTrainGainShift48 = 2;           // a pulse train's gain is a quarter ...
constexpr int kTrainPulseScale48 = 4;          // ... and its pulses four times the level
constexpr int kGridAShapes48 = 128;            // shape numbers 128..255: grid A
constexpr int kGridBShapes48 = 64;             // 64..127: grid B; 0..63: pulse trains
}  // namespace

// ------------------------------------------------------------------ packing

Frame48Words PackFrame48(const FrameRecord48& r) {
    // Lag 0 is sent as an offset from 20 in 7 bits, so 20..147 maps to 0..127. Lags 1 and 2 are
    // sent as steps from the previous lag plus 3 in 3 bits, so only steps of -3..+4 survive.
    // Example: lags 60, 62 give l1 = 5.
    const int l0 = r.lag[0] - 20;
    const int l1 = r.lag[1] - r.lag[0] + 3;
    const int l2 = r.lag[2] - r.lag[1] + 3;
    // Keeps the low bits of v: a negative or too-large value wraps silently into the field.
    auto f = [](int v, int bits) { return static_cast<unsigned>(v) & ((1u << bits) - 1u); };
    Frame48Words w{};
    // Bit 0 of word 0 is always set, and bit 1 carries the low bit of shape 1.
    w[0] = static_cast<uint16_t>(f(r.s[2], 8) << 8 | f(l2, 3) << 5 | f(l1, 3) << 2 | (f(r.s[1], 1) << 1) | 1u);
    w[1] = static_cast<uint16_t>(f(r.q[0], 3) << 13 | f(r.q[1], 4) << 9 | f(r.q[2], 4) << 5 | f(r.f[1], 5));
    w[2] = static_cast<uint16_t>(f(r.q[3], 3) << 13 | f(r.f[2], 5) << 8 | f(r.s[0], 8));
    w[3] = static_cast<uint16_t>(f(r.q[4], 4) << 12 | f(r.q[5], 3) << 9 | f(r.q[6], 3) << 6 |
                                 f(r.q[7], 2) << 4 | f(r.q[8], 3) << 1 | f(r.q[9], 1));
    w[4] = static_cast<uint16_t>(f(l0, 7) << 9 | f(r.g[0], 4) << 5 | f(r.f[0], 5));
    // Bits 1..7 of shape 1 go to bits 1..7 of word 5 (the & 0xFE); bit 0 is forced to 1.
    w[5] = static_cast<uint16_t>(f(r.g[2], 4) << 12 | f(r.g[1], 4) << 8 | (f(r.s[1], 8) & 0xFEu) | 1u);
    return w;
}

// Reverses PackFrame48 field by field; the always-set bit 0 of words 0 and 5 is not read.
FrameRecord48 UnpackFrame48(const Frame48Words& w) {
    FrameRecord48 r;
    r.s[2] = w[0] >> 8;
    const int l2 = (w[0] >> 5) & 7;
    const int l1 = (w[0] >> 2) & 7;
    // Shape 1 is reassembled from word 5's upper seven bits and word 0's bit 1.
    r.s[1] = (w[5] & 0xFE) | ((w[0] >> 1) & 1);
    r.q[0] = w[1] >> 13;
    r.q[1] = (w[1] >> 9) & 15;
    r.q[2] = (w[1] >> 5) & 15;
    r.f[1] = w[1] & 31;
    r.q[3] = w[2] >> 13;
    r.f[2] = (w[2] >> 8) & 31;
    r.s[0] = w[2] & 255;
    r.q[4] = w[3] >> 12;
    r.q[5] = (w[3] >> 9) & 7;
    r.q[6] = (w[3] >> 6) & 7;
    r.q[7] = (w[3] >> 4) & 3;
    r.q[8] = (w[3] >> 1) & 7;
    r.q[9] = w[3] & 1;
    const int l0 = w[4] >> 9;
    r.g[0] = (w[4] >> 5) & 15;
    r.f[0] = w[4] & 31;
    r.g[2] = w[5] >> 12;
    r.g[1] = (w[5] >> 8) & 15;
    r.lag[0] = l0 + 20;
    // Step fields 0..7 give lag steps of -3..+4. Lags are not range-checked here, so a damaged
    // stream can exceed 20..147.
    r.lag[1] = r.lag[0] + l1 - 3;
    r.lag[2] = r.lag[1] + l2 - 3;
    return r;
}

namespace {
// The mean is taken over three subframe gains. A negative sum means the 16-bit accumulation
// wrapped, and the mean is then taken as 10922. The class is the highest j in 1..8 with mean >=
// t[j], 0 if none, capped at 7 to fit three bits; t[0] is never read.
int SilenceClass48(int16_t sum, const std::array<int16_t, 9>& t) {
    const int mean = sum < 0 ? kOverflowMean48 : sum / 3;
    int k = 0;
    for (int j = 1; j <= 8; ++j)
        if (mean >= t[j]) k = j;
    return std::min(k, 7);
}
}  // namespace

uint16_t PackSilence48(int16_t pitchGainSum, int16_t fixedGainSum) {
    const int p = SilenceClass48(pitchGainSum, kSilencePitchThresh48);
    const int f = SilenceClass48(fixedGainSum, kSilenceFixedThresh48);
    // The pitch class goes in bits 5..7 and the fixed class in bits 2..4. Bits 0 and 1 stay clear,
    // whereas words 0 and 5 of a full frame always have bit 0 set.
    return static_cast<uint16_t>(p * 32 + f * 4);
}

// ------------------------------------------------------------ LSF quantiser

namespace {
// Candidate values of odd LSF k (1, 3, 5, 7) between its quantised neighbours.
int OddCandidates48(int k, int32_t lower, int32_t upper, int32_t* cand) {
    // h is half the gap between the quantised neighbours, rounded up. Each up or down entry is a
    // Q15 fraction of h, so 2n - 2 candidates result. Example: lower 1000, upper 2000 gives h =
    // 500; up 16384 yields candidate 1250.
    const OddLsfTable48& t = kOddLsf48[k / 2];
    const int32_t h = W32(int64_t{upper} - lower + 1) >> 1;
    int count = 0;
    for (int j = 0; j < t.n; ++j)
        cand[count++] = W16(lower + (W32(int64_t{h} * t.up[j] * 2 + RoundBit48(16)) >> 16));
    for (int j = 0; j < t.n - 2; ++j)
        cand[count++] = W16(upper - (W32(int64_t{h} * t.down[j] * 2 + RoundBit48(16)) >> 16));
    return count;
}
void Lsf9Candidates48(int32_t lsf8, int32_t* cand) {
    // LSF 9 lies between LSF 8 and pi (32768). Its two candidates sit at Q15 fractions of half
    // that gap above LSF 8.
    const int32_t h = (kLsfPi48 - lsf8) >> 1;
    for (int j = 0; j < 2; ++j)
        cand[j] = W16(lsf8 + (W32(int64_t{h} * kLsf9Fractions48[j] * 2 + RoundBit48(16)) >> 16));
}
// On ties the earlier index is kept; with count 0 the result is 0.
int Nearest48(int32_t v, const int32_t* cand, int count) {
    int best = 0;
    int64_t bestDist = -1;
    for (int j = 0; j < count; ++j) {
        const int64_t d = std::llabs(int64_t{v} - cand[j]);
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = j;
        }
    }
    return best;
}
}  // namespace

// Quantises lsf in place and returns the indices. LSF 0 and the even LSFs come first, the odd LSFs
// are placed between their quantised even neighbours, and LSF 9 goes above LSF 8. DequantizeLsf48
// rebuilds the odd and ninth values from the same neighbours.
std::array<int, 10> LspQuantizer48(Lsf48& lsf) {
    std::array<int, 10> q{};
    int32_t cand[16];
    for (int j = 0; j < 8; ++j) cand[j] = kLsf0Levels48[j];
    q[0] = Nearest48(lsf[0], cand, 8);
    lsf[0] = kLsf0Levels48[q[0]];
    int prevIdx = q[0];
    for (int k = 2; k <= 8; k += 2) {
        const EvenLsfTable48& t = kEvenLsf48[k / 2];
        // When this runs, the odd LSF k-1 is still unquantised, while LSF k-2 is already
        // quantised. Only levels strictly above both are allowed.
        const int32_t bound = std::max<int32_t>(lsf[k - 1], lsf[k - 2]);
        int best = -1;
        int64_t bestDist = 0;
        for (int j = 0; j < t.count; ++j) {
            if (t.levels[j] <= bound) continue;
            const int64_t d = std::llabs(int64_t{lsf[k]} - t.levels[j]);
            if (best < 0 || d < bestDist) {
                best = j;
                bestDist = d;
            }
        }
        // No level above the bound: the previous even index is kept, clamped
        // to this field so that the stored index and the level agree.
        if (best < 0) best = std::min(prevIdx, t.count - 1);
        q[k] = best;
        lsf[k] = t.levels[best];
        prevIdx = best;
    }
    // The odd LSFs wait until every even LSF is quantised, because their candidates depend on both
    // neighbours.
    for (int k = 1; k <= 7; k += 2) {
        const int count = OddCandidates48(k, lsf[k - 1], lsf[k + 1], cand);
        q[k] = Nearest48(lsf[k], cand, count);
        lsf[k] = static_cast<int16_t>(cand[q[k]]);
    }
    Lsf9Candidates48(lsf[8], cand);
    q[9] = Nearest48(lsf[9], cand, 2);
    lsf[9] = static_cast<int16_t>(cand[q[9]]);
    return q;
}

// Indices are clamped into each table, so a damaged field cannot read past it; for LSF 9 only the
// low bit counts.
Lsf48 DequantizeLsf48(const std::array<int, 10>& q) {
    Lsf48 lsf{};
    for (int k = 0; k <= 8; k += 2) {
        const EvenLsfTable48& t = kEvenLsf48[k / 2];
        lsf[k] = t.levels[std::clamp(q[k], 0, t.count - 1)];
    }
    int32_t cand[16];
    for (int k = 1; k <= 7; k += 2) {
        const int count = OddCandidates48(k, lsf[k - 1], lsf[k + 1], cand);
        lsf[k] = static_cast<int16_t>(cand[std::clamp(q[k], 0, count - 1)]);
    }
    Lsf9Candidates48(lsf[8], cand);
    lsf[9] = static_cast<int16_t>(cand[q[9] & 1]);
    return lsf;
}

// Subframe 0 uses (2·prev + q)/3, subframe 1 uses (prev + 2·q)/3, and subframe 2 uses q, truncated
// toward zero. Example: prev 3000, q 6000 gives 4000, 5000, 6000. Encoder and decoder each pass
// their own previous LSF.
std::array<Lpc48, 3> SubframeFilters48(const Lsf48& prev, const Lsf48& q) {
    std::array<Lpc48, 3> out{};
    for (int sf = 0; sf < 3; ++sf) {
        Lsf48 v{};
        for (int i = 0; i < 10; ++i) {
            if (sf == 0) v[i] = W16(TruncSat32((2.0 * prev[i] + q[i]) / 3.0));
            else if (sf == 1) v[i] = W16(TruncSat32((double(prev[i]) + 2.0 * q[i]) / 3.0));
            else v[i] = q[i];
        }
        out[sf] = LspToLpc48(LsfToLsp48(v));
    }
    return out;
}

// Subframe 0 searches 11 lags, ±5 around the open-loop lag. Later subframes search -3..+4 around
// the last chosen lag, which is exactly what the 3-bit step field can carry. The range is then
// clipped to 20..147; for example centre 145 in subframe 1 gives 142..147.
LagRange48 AdaptiveLagRange48(int sf, int centre) {
    LagRange48 r = sf == 0 ? LagRange48{centre - 5, centre + 5} : LagRange48{centre - 3, centre + 4};
    r.lo = std::max(r.lo, kMinLag48);
    r.hi = std::min(r.hi, kMaxLag48);
    // An open-loop lag of 14 (the lowest the pitch-halving candidate gives)
    // leaves nothing above the cut; the search then tries the lowest lag
    // alone, the one nearest to the range.
    if (r.hi < r.lo) r.hi = r.lo;
    return r;
}

// Returns 0 for g at or below threshold 0. Otherwise it returns the highest j+1 with g >=
// threshold j, and at least 1.
int PitchGainIndex48(int16_t g) {
    if (g <= kPitchGainThresh48[0]) return 0;
    int idx = 1;
    for (int j = 1; j < 15; ++j)
        if (g >= kPitchGainThresh48[j]) idx = j + 1;
    return idx;
}

// Returns the largest j whose threshold does not exceed absGain, or 0 if none does.
int FixedGainIndex48(int32_t absGain) {
    int i = 0;
    for (int j = 0; j < 16; ++j)
        if (double(kFixedGainThresh48[j]) <= double(absGain)) i = j;
    return i;
}

// ---------------------------------------------------------- excitation

void AdaptiveVector48(const std::array<int16_t, kExcHist48>& hist, int lag, int n, int16_t* v) {
    // For lags shorter than n, the vector repeats its first lag samples. Example: with lag 20,
    // v[20..39] copies v[0..19].
    for (int i = 0; i < n; ++i) v[i] = i < lag ? hist[kExcHist48 - lag + i] : v[i - lag];
}

// Shapes 0..63 are pulse trains that start at sample shape and repeat every lag, each pulse four
// times gc. Shapes 64..127 select grid B and 128..255 grid A. In a grid, pulse 0 always takes gc's
// sign, and shape bit count-1-k flips pulse k. Bit 4 of gainField is the sign, and the low four
// bits index the level. Pulses are added onto exc.
void BuildFixedPulses48(int shape, int gainField, int lag, int n, int16_t* exc,
                        int16_t* fixedGainSum) {
    const int li = gainField & 15;
    const int32_t level = kFixedGainLevel48[li];
    const int32_t gc = (gainField & 16) ? -level : level;
    if (shape < kGridBShapes48) {
        for (int pos = shape; pos < n; pos += lag) exc[pos] = W16(int32_t{exc[pos]} + kTrainPulseScale48 * gc);
        if (fixedGainSum) *fixedGainSum = W16(int32_t{*fixedGainSum} + kTrainPulseScale48 * level);
        return;
    }
    const bool gridA = shape >= kGridAShapes48;
    const int count = gridA ? kGridACount48 : kGridBCount48;
    for (int k = 0; k < count; ++k) {
        const bool plus = k == 0 || ((shape >> (count - 1 - k)) & 1);
        const int pos = gridA ? GridAPos48(k) : GridBPos48(k);
        exc[pos] = W16(int32_t{exc[pos]} + W16(plus ? gc : -gc));
    }
    if (fixedGainSum) *fixedGainSum = W16(int32_t{*fixedGainSum} + level);
}

namespace {
// Drops the oldest n samples and appends the newest n at the end, where lags count back from.
void PushHistory48(std::array<int16_t, kExcHist48>& hist, const int16_t* exc, int n) {
    std::move(hist.begin() + n, hist.end(), hist.begin());
    std::copy(exc, exc + n, hist.end() - n);
}
// y[i] = x[i] + x[i - T] + x[i - 2T], the terms before x[0] left out:
// the response to three pulses T apart, as a subframe holds at most three.
void PeriodicSum48(const int16_t* x, int T, int n, int16_t* y) {
    const int once = std::min(T, n), twice = std::min(2 * T, n);
    for (int i = 0; i < once; ++i) y[i] = x[i];
    for (int i = once; i < twice; ++i) y[i] = W16(int32_t{x[i]} + x[i - T]);
    for (int i = twice; i < n; ++i) y[i] = W16(int32_t{x[i]} + x[i - T] + x[i - 2 * T]);
}
// gp is Q13.
int16_t ApplyPitchGain48(int16_t v, int16_t gp) { return W16(W32(int32_t{v} * gp + RoundBit48(13)) >> 13); }
}  // namespace

// ------------------------------------------------------------------ encoder

int Encoder48::NextRandom() {
    // Small linear congruential generator; only the shape of an all-zero
    // target depends on it.
    random_ = random_ * 1103515245u + 12345u;
    // The high 16 bits modulo 192 give 0..191; FixedSearch48 maps this to a grid and pulse signs.
    return static_cast<int>((random_ >> 16) % 192u);
}

// The target x is the weighted synthesis of the residual. For each lag, the one-period history
// vector is filtered once, and up to three period copies are added by PeriodicSum48; for example T
// = 20 and n = 54 puts copies at 0, 20 and 40. The best score sets the lag, and the quantised gain
// times the vector is written to exc.
int Encoder48::AdaptiveSearch48(int sf, const int16_t* r, const Lpc48& aw, const int16_t* h, int n,
                                int16_t* exc) {
    const auto [lo, hi] = AdaptiveLagRange48(sf, sf == 0 ? an_.openLoopLag : currentLag_);

    // k history samples, together with the residual, are scanned for the peak that chooses the
    // headroom shift.
    const int k = hi < n ? hi : (lo < n ? lo + 16 : n + 16);
    const int16_t m = std::max(MaxAbs48(r, n), MaxAbs48(excHist_.data() + kExcHist48 - k, k));
    // Headroom: one bit of scaling above 2^13, two above 2^14.
    const int sa = m < (1 << 13) ? 0 : (m < (1 << 14) ? 1 : 2);

    int16_t x[54], u[54], ybase[54], y[54];
    Synthesis48(aw, sa, r, x, n);
    int16_t v[54];
    AdaptiveVector48(excHist_, lo, n, v);
    // Only one period is filtered; the repetitions are added later on the filtered signal.
    for (int i = 0; i < n; ++i) u[i] = i < std::min(lo, n) ? v[i] : 0;
    Synthesis48(aw, sa, u, ybase, n);

    auto periodic = [&](int T) { PeriodicSum48(ybase, T, n, y); };
    periodic(lo);
    CorrScore48 best = ScoreCorr48(Dot48(x, y, n), SumSquares48(y, n));
    int bestLag = lo;
    for (int T = lo + 1; T <= hi; ++T) {
        const int32_t c = excHist_[kExcHist48 - T] >> sa;
        // h is Q12.
        for (int i = n - 1; i >= 1; --i) ybase[i] = W16(((c * h[i] + RoundBit48(12)) >> 12) + ybase[i - 1]);
        ybase[0] = W16(c);
        periodic(T);
        const CorrScore48 s = ScoreCorr48(Dot48(x, y, n), SumSquares48(y, n));
        if (Beats48(s.score, best.score)) {
            best = s;
            bestLag = T;
        }
    }

    // The gain is formed for every winner, also for one whose correlation
    // and energy are both 0 (an all-zero history, as in a file's first
    // frame): the division then gives 32767 for 0/0, the gain 16383 and
    // index 15.  The excitation is 0 either way; the index and the frame's
    // pitch-gain sum (and so the silence word's pitch class) follow it.
    int32_t g = Div15(W16((int32_t{best.cm} + 1) >> 1), best.em);
    const int H = best.ncount - best.ecount + 1;
    if (H >= 0) g = Shr32(g, H);
    else g = std::clamp<int64_t>(int64_t{g} * (int64_t{1} << std::min(-H, 32)), -kQ15Max, kQ15Max);
    const int idx = PitchGainIndex48(static_cast<int16_t>(g));
    const int16_t gp = kPitchGainLevel48[idx];
    // The sum of |gp| over the subframes feeds the silence word's pitch class.
    pitchGainSum_ = W16(int32_t{pitchGainSum_} + std::abs(int32_t{gp}));
    // The excitation is rebuilt from the unscaled history, exactly as the decoder will rebuild it.
    AdaptiveVector48(excHist_, bestLag, n, v);
    for (int i = 0; i < n; ++i) exc[i] = ApplyPitchGain48(v[i], gp);
    rec_.lag[sf] = bestLag;
    rec_.g[sf] = idx;
    currentLag_ = bestLag;
    return bestLag;
}

// r minus the adaptive excitation is filtered into the new target x2. Reversing it, filtering and
// reversing back makes d[p] the correlation of x2 with the filter's response to a pulse at p.
// Pulse trains and both grids are then scored.
void Encoder48::FixedSearch48(int sf, const int16_t* r, const Lpc48& aw, const int16_t* h, int n,
                              int lag, int16_t* exc) {
    int16_t r2[54], x2[54], rev[54], drev[54], d[54];
    for (int i = 0; i < n; ++i) r2[i] = W16(int32_t{r[i]} - exc[i]);
    Synthesis48(aw, 0, r2, x2, n);
    const int16_t M = MaxAbs48(x2, n);
    // s is the smallest j with M < 2^(9+j), or 6 otherwise. Example: M = 1500 gives s = 2.
    int s = 6;
    for (int j = 0, lim = 1 << 9; j < 6; ++j, lim *= 2)
        if (M < lim) {
            s = j;
            break;
        }
    for (int i = 0; i < n; ++i) rev[i] = x2[n - 1 - i];
    Synthesis48(aw, s, rev, drev, n);
    for (int i = 0; i < n; ++i) d[i] = drev[n - 1 - i];

    enum Kind { Train, GridA, GridB };
    struct Pick {
        Kind kind = GridA;
        int start = 0;
        std::array<int, 8> signs{};
        CorrScore48 cs;
    } best;
    best.cs.score.exp = kEmptyScoreExp48;
    best.cs.score.mant = 0;
    best.cs.cm = 0;

    // Pulse trains are tried only in frames that OpenLoopPitch48 did not mark as low energy.
    if (!an_.lowEnergy) {
        int16_t y0[54];
        PeriodicSum48(h, lag, n, y0);
        // The energy of a train starting at i is that of the first n - i
        // samples of y0: running sums of its rounded squares, wrapping as
        // ScaledEnergy48's sum does.
        uint32_t head[55];
        head[0] = 0;
        for (int i = 0; i < n; ++i) head[i + 1] = head[i] + EnergyTerm48(y0[i]);
        for (int i = 0; i < n; ++i) {
            int64_t c = 0;
            // A train starting at i correlates with d at i, i+lag, and so on; the sum is wrapped
            // to 32 bits.
            for (int p = i; p < n; p += lag) c += d[p];
            const CorrScore48 cs = ScoreCorr48(W32(c), static_cast<int32_t>(head[n - i]));
            if (Beats48(cs.score, best.cs.score)) {
                best.kind = Train;
                best.start = i;
                best.cs = cs;
            }
        }
    }

    // Each grid starts with every pulse signed like d at its position, so c is the sum of |d|. One
    // greedy pass then tries flipping each pulse in turn. A flip is kept only if it beats the best
    // score so far across all shapes.
    for (Kind kind : {GridA, GridB}) {
        const int count = kind == GridA ? kGridACount48 : kGridBCount48;
        auto pos = [&](int k) { return kind == GridA ? GridAPos48(k) : GridBPos48(k); };
        std::array<int, 8> sg{};
        int32_t y[54] = {};
        int64_t c = 0;
        for (int k = 0; k < count; ++k) {
            const int p = pos(k);
            // A d value of exactly 0 gets sign -1 and adds nothing to c.
            sg[k] = d[p] >= 1 ? 1 : -1;
            c += d[p] >= 0 ? d[p] : -int32_t{d[p]};
            for (int i = p; i < n; ++i) y[i] = W16(y[i] + sg[k] * h[i - p]);
        }
        // head[i]: the energy of y[0..i), so that a sign change at p only
        // recomputes the samples from p on.
        uint32_t head[55];
        auto heads = [&](int from) {
            for (int i = from; i < n; ++i) head[i + 1] = head[i] + EnergyTerm48(y[i]);
        };
        head[0] = 0;
        heads(0);
        CorrScore48 cs = ScoreCorr48(W32(c), static_cast<int32_t>(head[n]));
        if (Beats48(cs.score, best.cs.score)) best = {kind, 0, sg, cs};
        for (int k = 0; k < count; ++k) {
            const int p = pos(k);
            // Flipping pulse k changes the correlation by -2·sg·d[p] and the filtered sum by
            // -2·sg·h from p on. Samples before p, and their energy head[p], are unchanged.
            const int64_t c2 = c - 2 * int64_t{sg[k]} * d[p];
            int32_t y2[54];
            uint32_t e2 = head[p];
            for (int i = p; i < n; ++i) {
                y2[i] = W16(y[i] - 2 * sg[k] * h[i - p]);
                e2 += EnergyTerm48(y2[i]);
            }
            const CorrScore48 cs2 = ScoreCorr48(W32(c2), static_cast<int32_t>(e2));
            if (Beats48(cs2.score, best.cs.score)) {
                sg[k] = -sg[k];
                c = c2;
                std::copy(y2 + p, y2 + n, y + p);
                heads(p);
                best = {kind, 0, sg, cs2};
            }
        }
    }

    int32_t g = 0;
    if (best.cs.cm != 0) {
        g = Div15(W16((int32_t{best.cs.cm} + 1) >> 1), best.cs.em);
        // The shift removes the normalisation counts, the headroom s and five more bits.
        const int sh = best.cs.ncount - best.cs.ecount - s - 5;
        if (sh > 0) g = W16(Shr32(g, sh));
        // Trains use a quarter gain, truncated toward zero (-7 gives -1), because their pulses
        // carry four times the level.
        if (best.kind == Train) g = g / (1 << kTrainGainShift48);  // trunc(g × 0.25)
    } else {
        // With zero correlation the gain stays 0 and NextRandom picks the shape. Values below 64
        // choose grid B, the rest grid A; pulse 0 is positive and the low bits give the other
        // signs.
        const int rnd = NextRandom();
        best.kind = rnd < 64 ? GridB : GridA;
        const int count = best.kind == GridA ? kGridACount48 : kGridBCount48;
        best.signs.fill(0);
        best.signs[0] = 1;
        for (int k = 1; k < count; ++k) best.signs[k] = ((rnd >> (count - 1 - k)) & 1) ? 1 : -1;
    }

    int shape;
    if (best.kind == Train) {
        shape = best.start;
    } else {
        const int count = best.kind == GridA ? kGridACount48 : kGridBCount48;
        // The shape has no bit for pulse 0, which always takes the gain's sign. When pulse 0 is
        // negative, the gain and every sign are negated, giving the same excitation.
        if (best.signs[0] < 0) {
            g = -g;
            for (int k = 0; k < count; ++k) best.signs[k] = -best.signs[k];
        }
        shape = best.kind == GridA ? kGridAShapes48 : kGridBShapes48;
        // Each positive pulse k >= 1 sets bit count-1-k above the grid base. Example: grid A with
        // only pulses 0 and 7 positive gives 129.
        for (int k = 1; k < count; ++k)
            if (best.signs[k] > 0) shape += 1 << (count - 1 - k);
    }
    const int li = FixedGainIndex48(g < 0 ? -g : g);
    // Field bit 4 holds the gain's sign and the low four bits its magnitude index.
    const int field = li + (g < 0 ? 16 : 0);
    // exc already holds the scaled adaptive vector, so after this call it is the subframe's full
    // excitation.
    BuildFixedPulses48(shape, field, lag, n, exc, &fixedGainSum_);
    rec_.s[sf] = shape;
    rec_.f[sf] = field;
}

void Encoder48::ResidualTarget48(const Lpc48& a, int o, int n, int16_t* r) {
    // invMem_ keeps the last eleven input samples across calls, newest first.
    InverseFilter48(a, invMem_, an_.speech.data() + o, r, n);
}

void Encoder48::SubframeLoop48(const std::array<Lpc48, 3>& filters, int16_t* recon) {
    for (int sf = 0; sf < 3; ++sf) {
        const int n = kSubLen48[sf];
        const int o = kSubPos48[sf];
        const Lpc48& a = filters[sf];
        int16_t r[54], h[54], imp[54] = {}, exc[54];
        ResidualTarget48(a, o, n, r);
        Lpc48 aw{};
        // The weighted filter scales coefficient i by kExpansion48[i], and h is its response to a
        // unit impulse in Q12.
        MulQ15Vec48(a.data(), kExpansion48.data(), aw.data(), 11);
        imp[0] = kImpulseQ12;
        Synthesis48(aw, 0, imp, h, n);
        // The adaptive search must come first: it fills exc, and its lag sets the fixed search's
        // train period.
        const int lag = AdaptiveSearch48(sf, r, aw, h, n, exc);
        FixedSearch48(sf, r, aw, h, n, lag, exc);
        SynthesisHiRes48(a, synMem_, exc, recon + o, n);
        // The inverse filter's past is replaced by the reconstruction, newest at m[0]. The next
        // subframe's target is therefore formed against the decoded signal.
        for (int k = 0; k <= 10; ++k) invMem_.m[k] = recon[o + n - 1 - k];
        // The history is pushed after synthesis; the next subframe's adaptive vectors read it.
        PushHistory48(excHist_, exc, n);
    }
}

void Encoder48::FrameCoder48(const int16_t* samples, FrameOut& fo) {
    std::copy(samples, samples + kFrame48, an_.speech.begin() + kHistory48);
    // Only the 160 new samples are filtered in place; the 84 history samples before them were
    // filtered in earlier frames.
    InputFilter48(an_, an_.speech.data() + kHistory48, kFrame48);
    // This runs before LpcAnalysis48, so it reads the bandwidthFlag set by the previous frame.
    OpenLoopPitch48(an_);
    Lsf48 lsf = LpcAnalysis48(an_).lsf;
    rec_.q = LspQuantizer48(lsf);
    // Interpolation needs the previous quantised LSF, so it is replaced only after this call.
    const std::array<Lpc48, 3> filters = SubframeFilters48(an_.prevLsf, lsf);
    an_.prevLsf = lsf;
    currentLag_ = an_.openLoopLag;
    // These are the buffer's first 160 samples, the same ones ResidualTarget48 reads at offsets
    // kSubPos48.
    std::copy(an_.speech.begin(), an_.speech.begin() + kFrame48, fo.target.begin());
    SubframeLoop48(filters, fo.recon.data());
    fo.record = rec_;
}

void Encoder48::EndFrame48() {
    // The 160 samples from offset 24 become the leading part of the pitch signal for the next
    // frame. The speech buffer then drops its oldest 160 samples.
    std::copy(an_.speech.begin() + 24, an_.speech.begin() + 24 + kFrame48, an_.pitchHistory.begin());
    std::copy(an_.speech.begin() + kFrame48, an_.speech.end(), an_.speech.begin());
    an_.prevEnergy = an_.energy;
    // The shift frees bit 0 for the next frame's voice decision, and the older decisions move up.
    an_.voiceHistory = static_cast<uint16_t>(an_.voiceHistory << 1);
}

Encoder48::FrameOut Encoder48::EncodeFrame(const int16_t* samples, std::vector<uint16_t>& out) {
    FrameOut fo;
    pitchGainSum_ = 0;
    fixedGainSum_ = 0;
    // The frame count stops at INT32_MAX instead of overflowing.
    if (frameCount_ < INT32_MAX) ++frameCount_;
    FrameCoder48(samples, fo);

    // Silence requires no voice decision in this frame or the three before it, silence enabled,
    // and at least silenceStart_ frames seen. The frame is still fully coded, so the encoder state
    // advances either way.
    fo.silence = (an_.voiceHistory & 0xFu) == 0 && silenceEnable_ && frameCount_ >= silenceStart_;
    if (fo.silence) {
        fo.silenceWord = PackSilence48(pitchGainSum_, fixedGainSum_);
        out.push_back(fo.silenceWord);
    } else {
        const Frame48Words w = PackFrame48(rec_);
        out.insert(out.end(), w.begin(), w.end());
    }
    EndFrame48();
    return fo;
}

// ------------------------------------------------------------------ decoder

void Decoder48::DecodeFrame(const Frame48Words& w, int16_t* recon) {
    // Mirrors the encoder's subframe loop without any search. It interpolates from prevLsf_,
    // rebuilds the adaptive and fixed excitation, synthesises, and pushes the history.
    const FrameRecord48 r = UnpackFrame48(w);
    const Lsf48 lsf = DequantizeLsf48(r.q);
    const std::array<Lpc48, 3> filters = SubframeFilters48(prevLsf_, lsf);
    prevLsf_ = lsf;
    for (int sf = 0; sf < 3; ++sf) {
        const int n = kSubLen48[sf];
        // A damaged stream may name a lag outside the coder's range.
        const int lag = std::clamp(r.lag[sf], kMinLag48, kMaxLag48);
        int16_t v[54], exc[54];
        AdaptiveVector48(excHist_, lag, n, v);
        // Gain fields unpack as four bits, 0..15, which always index within the 16 levels.
        const int16_t gp = kPitchGainLevel48[r.g[sf]];
        for (int i = 0; i < n; ++i) exc[i] = ApplyPitchGain48(v[i], gp);
        BuildFixedPulses48(r.s[sf], r.f[sf], lag, n, exc, nullptr);
        SynthesisHiRes48(filters[sf], synMem_, exc, recon + kSubPos48[sf], n);
        PushHistory48(excHist_, exc, n);
    }
}

// Outputs a zero frame and clears the excitation history and synthesis memory; prevLsf_ is kept.
void Decoder48::DecodeSilence(int16_t* recon) {
    std::fill(recon, recon + kFrame48, int16_t{0});
    excHist_.fill(0);
    synMem_ = HiResMem48{};
}

}  // namespace tethra::celp48
