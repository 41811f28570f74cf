#include "tethra/celp48/analysis48.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tethra::celp48 {

namespace {
// Open-loop pitch.
constexpr int16_t kDeemphasis48 = Q15(0.9);         // u = 0.9 u_prev + x
constexpr int kLowEnergyMean48 = 69;                 // mean |p| below this: low energy
constexpr int16_t kLowestPitchScoreExp48 = -69;      // exponent of a lag with no positive term
constexpr int kMeanGuardBits48 = 15;                 // fractional guard bits of the mean of two terms
constexpr int kLagNear48 = 17;                       // the halved lag is near when |c - P| < 17
constexpr int kLagsApart48 = 15;                     // the last two lags differ by less: repeated pitch
constexpr int kCandidateJump48 = 6;                  // halved lag and lag around a further apart: a jump
constexpr double kRepeatedPitchWeight48 = 0.7;
constexpr double kPitchJumpWeight48 = 0.7407407407407407;  // 20/27

// LPC analysis.
constexpr float kWhiteNoise48 = 1.00099998712f;      // 1.001 in single precision
constexpr int16_t kPeakyReflection48 = 30000;        // k2 or k4 above: bandwidth expansion
constexpr int32_t kLpcOne22 = Q22(1.0);              // a0 with 22 fractional bits
constexpr int16_t kLpcOne10 = Q10(1.0);              // a0 with 10 fractional bits
constexpr int16_t kLsp0Restart48 = 32765;            // LSP 0 that came out negative restarts here

// LSF scale: 0..32767 is 0..pi.
constexpr int32_t kLsfMax48 = 32767;
constexpr int32_t kLsfFold48 = 16385;                // from here on the LSF folds to pi - LSF
constexpr int32_t kFineLsfLimit48 = 1849;            // LSF below: the fine tables
}  // namespace

// ---------------------------------------------------------------- input filter

void InputFilter48(AnalysisState48& st, int16_t* samples, int n) {
    // The filter memories are worked on in local copies (the samples could
    // alias them otherwise).  Every tap's product is formed on its own, as
    // Mac32x16 and Mac32x32 form it, and the products are summed modulo
    // 2^32: the value the chain of accumulations wraps to.
    std::array<int16_t, 7> in = st.filterIn;
    std::array<int32_t, 6> out = st.filterOut;
    std::array<Halves32, 7> b{};
    std::array<Halves32, 6> minusA{};
    for (int j = 0; j < 7; ++j) b[j] = Split32(kInputB48[j]);
    for (int j = 0; j < 6; ++j) minusA[j] = Split32(W32(-int64_t{kInputA48[j]}));
    for (int i = 0; i < n; ++i) {
        const int16_t x = W16((int32_t{samples[i]} + 2) >> 2);
        for (int j = 6; j > 0; --j) in[j] = in[j - 1];
        in[0] = x;
        uint32_t acc = 0;
        for (int j = 0; j < 7; ++j) acc += static_cast<uint32_t>(Mac32x16Term(b[j], in[j]));
        for (int j = 0; j < 6; ++j) acc += static_cast<uint32_t>(Mac32x32Term(minusA[j], out[j]));
        for (int j = 5; j > 0; --j) out[j] = out[j - 1];
        out[0] = Shl32(static_cast<int32_t>(acc), 2);
        samples[i] = W16(static_cast<int32_t>(acc + RoundBit48(14)) >> 14);
    }
    st.filterIn = in;
    st.filterOut = out;
}

// ---------------------------------------------------------- open-loop pitch

namespace {

// C²/E as a score; only a positive correlation counts.
bool PitchTerm48(int32_t c, int32_t e, Score48& out) {
    if (c <= 0) return false;
    const Norm32 nc = NormShift(c);
    const Norm32 ne = NormShift(e);
    const int16_t h = RoundHi48(nc.value);
    const int16_t m = Div15L(int32_t{h} * h, ne.value);
    out = Normalize48(m, ne.count - 2 * nc.count);
    return true;
}

Score48 MeanScore48(Score48 a, Score48 b) {
    if (b.exp > a.exp) std::swap(a, b);
    const int diff = a.exp - b.exp;
    const int64_t bm = int64_t{b.mant} << kMeanGuardBits48;
    const int32_t sum = W32((int64_t{a.mant} << kMeanGuardBits48) + (diff >= 63 ? (bm < 0 ? -1 : 0) : (bm >> diff)));
    const Norm32 n = NormShift(sum);
    return Normalize48(RoundHi48(n.value), a.exp - n.count);
}

Score48 LagScore48(const int16_t* u, int t) {
    // The sums wrap modulo 2^32, as the W32 of the exact sums.
    uint32_t cb = 0, eb = 0, cf = 0, ef = 0;
    for (int m = 0; m <= 80; ++m) {
        const int32_t ref = u[150 + m];
        const int32_t back = u[150 - t + m];
        const int32_t fwd = u[150 + t + m];
        cb += static_cast<uint32_t>(ref * back);
        eb += static_cast<uint32_t>(back * back);
        cf += static_cast<uint32_t>(ref * fwd);
        ef += static_cast<uint32_t>(fwd * fwd);
    }
    Score48 sb, sf;
    const bool hb = PitchTerm48(static_cast<int32_t>(cb), static_cast<int32_t>(eb), sb);
    const bool hf = PitchTerm48(static_cast<int32_t>(cf), static_cast<int32_t>(ef), sf);
    if (hb && hf) return MeanScore48(sb, sf);
    if (hb) return sb;
    if (hf) return sf;
    Score48 lowest;
    lowest.mant = 0;
    lowest.exp = kLowestPitchScoreExp48;
    return lowest;
}

struct LagPick {
    int lag;
    Score48 score;
};

LagPick BestAround48(const int16_t* u, int centre) {
    LagPick best{centre - 2, LagScore48(u, centre - 2)};
    for (int t = centre - 1; t <= centre + 2; ++t) {
        const Score48 s = LagScore48(u, t);
        if (Beats48(s, best.score)) best = {t, s};
    }
    return best;
}

}  // namespace

void OpenLoopPitch48(AnalysisState48& st) {
    const int16_t* p = st.speech.data();
    int64_t absSum = 0;
    for (int i = 0; i < 220; ++i) absSum += std::abs(int32_t{p[i]});
    st.lowEnergy = (absSum / 220) < kLowEnergyMean48;

    std::array<int16_t, 380> u{};
    int32_t prev = 0;
    for (int i = 0; i < 160; ++i) {
        prev = W16(((kDeemphasis48 * prev + RoundBit48(15)) >> 15) + st.pitchHistory[i]);
        u[i] = static_cast<int16_t>(prev);
    }
    for (int i = 0; i < 220; ++i) {
        prev = W16(((kDeemphasis48 * prev + RoundBit48(15)) >> 15) + p[24 + i]);
        u[160 + i] = static_cast<int16_t>(prev);
    }

    const int a = BestCorrLag48(u.data() + 160, 160, 20, 55);
    const int b = BestCorrLag48(u.data() + 120, 260, 50, 147);
    const int P = st.prevLags[0];
    int c = b / 2;
    const int third = b / 3;
    if (third > P - kLagNear48 && third < P + kLagNear48 && std::abs(P - third) < std::abs(P - b / 2)) c = third;

    LagPick pa = BestAround48(u.data(), a);
    const LagPick pb = BestAround48(u.data(), b);
    LagPick pc = BestAround48(u.data(), c);
    if (st.bandwidthFlag) {
        pa.lag = pb.lag;
        pc.lag = pb.lag;
    }
    LagPick w = Beats48(pa.score, pb.score) ? pa : pb;
    int lag = w.lag;
    if (pc.lag > P - kLagNear48 && pc.lag < P + kLagNear48) {
        int32_t mant = w.score.mant;
        if (std::abs(st.prevLags[0] - st.prevLags[1]) < kLagsApart48) mant = TruncSat32(mant * kRepeatedPitchWeight48);
        if (std::abs(pc.lag - pa.lag) > kCandidateJump48) mant = TruncSat32(mant * kPitchJumpWeight48);
        Score48 ws = Normalize48(mant, w.score.exp);
        if (ws.mant == 0) ws.exp = kEmptyScoreExp48;
        if (Beats48(pc.score, ws)) lag = pc.lag;
    }
    st.openLoopLag = lag;
    st.prevLags[1] = st.prevLags[0];
    st.prevLags[0] = lag;
}

// ------------------------------------------------------------ LPC analysis

int32_t Schur48(std::array<int32_t, 11> r, std::array<int16_t, 11>& k) {
    const int n = NormShift(r[0]).count;
    for (auto& v : r) v = Shl32(v, n);
    std::array<int32_t, 10> g{};
    for (int j = 0; j < 10; ++j) g[j] = r[j + 1];
    k.fill(0);
    for (int m = 10, pass = 1; m >= 1; --m, ++pass) {
        const int16_t kk = W16(-int32_t{Div15L(g[0], r[0])});
        k[pass] = kk;
        r[0] = Mac32x16(r[0], g[0], kk);
        for (int j = 1; j <= m - 1; ++j) {
            const int32_t gOld = g[j];
            g[j - 1] = Mac32x16(gOld, r[j], kk);
            r[j] = Mac32x16(r[j], gOld, kk);
        }
    }
    return Shr32(r[0], n);
}

std::array<int32_t, 11> ReflToLpc48(const std::array<int16_t, 11>& k) {
    std::array<int32_t, 11> a{};
    a[0] = kLpcOne22;
    a[1] = Shl32(k[1], 7);
    for (int i = 2; i <= 10; ++i) {
        std::array<int32_t, 11> t{};
        t[i] = Shl32(k[i], 7);
        for (int j = 1; j <= i - 1; ++j) t[j] = Mac32x16(a[j], a[i - j], k[i]);
        for (int j = 1; j <= i; ++j) a[j] = t[j];
    }
    return a;
}

namespace {

struct Poly48 {
    std::array<int32_t, 6> c{};  // c[j]: coefficient of x^j
    int degree = 5;
};

int16_t RoundHiNewton(int32_t v) {
    const int64_t s = int64_t{v} + RoundBit48(16);
    if (s > INT32_MAX) return W16(v >> 16);  // rounding would overflow: truncate
    return W16(static_cast<int32_t>(s) >> 16);
}

// Horner division of p by (x - x0): returns F(x0); the quotient goes to q.
int32_t Divide48(const std::array<int32_t, 6>& c, int degree, int16_t x0, std::array<int32_t, 6>& q) {
    q.fill(0);
    if (degree == 0) return c[0];
    q[degree - 1] = c[degree];
    for (int k = degree - 1; k >= 1; --k) q[k - 1] = Mac32x16(c[k], q[k], x0);
    return Mac32x16(c[0], q[0], x0);
}

int16_t NewtonRoot48(Poly48& p, int16_t x0) {
    std::array<int32_t, 6> q{}, q2{};
    for (int it = 0; it < 9; ++it) {
        const int32_t f = Divide48(p.c, p.degree, x0, q);
        const int32_t fd = Divide48(q, p.degree - 1, x0, q2);
        const Norm32 nd = NormShift(fd);
        const int16_t fh = RoundHiNewton(Shl32(f, nd.count));
        const int16_t fdh = RoundHiNewton(nd.value);
        const int32_t e = Div15(fh, fdh);
        x0 = W16(int64_t{x0} - e - (W32(3 * int64_t{e} * e + RoundBit48(15)) >> 15));
    }
    Divide48(p.c, p.degree, x0, q);
    p.c = q;
    --p.degree;
    return x0;
}

void QuadRoots48(const Poly48& p, int16_t& r1, int16_t& r2) {
    const Norm32 o = NormShift(p.c[2]);
    const int32_t c1 = Shl32(p.c[1], o.count);
    const int32_t c0 = Shl32(p.c[0], o.count);
    const int16_t h = W16(W32(int64_t{o.value} + RoundBit48(16)) >> 16);
    const int16_t u = Div15(W16(W32(int64_t{c1} + RoundBit48(17)) >> 17), h);
    const int16_t v = Div15(W16(W32(int64_t{c0} + RoundBit48(16)) >> 16), h);
    // u and v are Q15: u² is Q30, and v is brought to Q30 too.
    const double disc = double(u) * double(u) - double(v) * double(1 << 15);
    // Complex roots have no real LSP; take the real part rather than the
    // square root of a negative number.
    const int32_t r = disc > 0.0 ? TruncSat32(std::sqrt(disc)) : 0;
    r1 = W16(-int32_t{u} + r);
    r2 = W16(-int32_t{u} - r);
}

Poly48 Chebyshev48(const std::array<int32_t, 6>& s) {
    Poly48 p;
    p.c[0] = W32(int64_t{W32(int64_t{s[5]} + 1) >> 1} + s[1] - s[3]);
    p.c[1] = W32(5 * int64_t{s[0]} + s[4] - 3 * int64_t{s[2]});
    p.c[2] = W32(2 * int64_t{s[3]} - 8 * int64_t{s[1]});
    p.c[3] = Shl32(int64_t{s[2]} - 5 * int64_t{s[0]}, 2);
    p.c[4] = W32(8 * int64_t{s[1]});
    p.c[5] = Shl32(s[0], 4);
    p.degree = 5;
    return p;
}

}  // namespace

std::array<int16_t, 10> LpcToLsp48(const std::array<int32_t, 11>& a) {
    std::array<int32_t, 6> ps{}, qs{};
    ps[0] = qs[0] = a[0];
    for (int i = 1; i <= 5; ++i) {
        ps[i] = W32(int64_t{a[i]} + a[11 - i] - ps[i - 1]);
        qs[i] = W32(int64_t{a[i]} - a[11 - i] + qs[i - 1]);
    }
    Poly48 pp = Chebyshev48(ps);
    Poly48 qp = Chebyshev48(qs);
    std::array<int16_t, 10> lsp{};
    int16_t x = kQ15Max;
    for (int r = 0; r < 3; ++r) {
        x = NewtonRoot48(pp, x);
        if (r == 0 && x < 0) x = kLsp0Restart48;
        lsp[2 * r] = x;
        x = NewtonRoot48(qp, x);
        lsp[2 * r + 1] = x;
    }
    QuadRoots48(pp, lsp[6], lsp[8]);
    QuadRoots48(qp, lsp[7], lsp[9]);
    return lsp;
}

int FineSegment48(int32_t d) {
    const int j = (d - kFineCosGrid48[16]) >> 5;
    int i = 16 - j;
    if (d < kFineCosGrid48[16 - j]) ++i;
    // d = 32767 would otherwise step to entry -1.
    if (i < 1) i = 1;
    if (i > 16) i = 16;
    return i;
}

Lsf48 LspToLsf48(const std::array<int16_t, 10>& lsp) {
    Lsf48 lsf{};
    for (int n = 0; n < 10; ++n) {
        const int32_t c = lsp[n];
        // |-32768| lies off the table; it is taken as the largest value.
        const int32_t d = c < 0 ? std::min<int32_t>(-c, kQ15Max) : c;
        int32_t angle;
        // The fine grid covers 32255..32767 in steps of 32.
        if (d >= kFineCosGrid48[16]) {
            const int i = FineSegment48(d);
            angle = kFineArccos48[i] -
                    (((d - kFineCosGrid48[i]) * (kFineArccos48[i] - kFineArccos48[i - 1]) + 16) >> 5);
        } else {
            const int k = 128 - (d >> 8);
            angle = kArccos48[k] - (((kArccos48[k] - kArccos48[k - 1]) * (d & 255) + RoundBit48(8)) >> 8);
        }
        lsf[n] = W16(c >= 0 ? angle : kLsfMax48 - angle);
    }
    return lsf;
}

std::array<int16_t, 10> LsfToLsp48(const Lsf48& lsf) {
    std::array<int16_t, 10> lsp{};
    for (int n = 0; n < 10; ++n) {
        const int32_t v = lsf[n];
        const int32_t e = v >= kLsfFold48 ? kLsfMax48 - v : v;
        const bool fine = e < kFineLsfLimit48;
        const int16_t* acos = fine ? kFineArccos48.data() : kArccos48.data();
        const int16_t* grid = fine ? kFineCosGrid48.data() : kCosGrid48.data();
        const int start = fine ? 8 : 64;
        const int halvings = fine ? 3 : 6;
        const int shift = fine ? 10 : 7;
        const int rounding = RoundBit48(shift);
        int i = start, step = start;
        for (int h = 0; h < halvings; ++h) {
            step /= 2;
            if (acos[i] < e) i += step;
            else i -= step;
        }
        if (e < acos[i]) --i;
        if (i < 0) i = 0;
        const int16_t f = Div15(W16(e - acos[i]), W16(acos[i + 1] - acos[i]));
        // Below the first table entry the interpolation overshoots 1.0: keep
        // the cosine at its largest value instead of wrapping its sign.
        const int32_t x = std::min<int32_t>(grid[i] - ((int32_t{f} + rounding) >> shift), kQ15Max);
        lsp[n] = W16(v < kLsfFold48 ? x : -x);
    }
    return lsp;
}

Lpc48 LspToLpc48(const std::array<int16_t, 10>& lsp) {
    auto build = [&](int first) {
        std::array<int32_t, 11> p{};
        // 1 - 2x z^-1 + z^-2: 2x in Q22 from x in Q15 is x << 8.
        p[0] = kLpcOne22;
        p[1] = W32(-(int64_t{lsp[first]} << 8));
        p[2] = kLpcOne22;
        int degree = 2;
        for (int f = first + 2; f < 10; f += 2) {
            std::array<int32_t, 11> np{};
            for (int k = 0; k <= degree + 2; ++k) {
                const int64_t cur = k <= degree ? p[k] : 0;
                const int64_t back2 = (k >= 2 && k - 2 <= degree) ? p[k - 2] : 0;
                const int32_t back1 = (k >= 1 && k - 1 <= degree) ? p[k - 1] : 0;
                np[k] = W32(cur + back2 - 2 * int64_t{Mac32x16(0, back1, lsp[f])});
            }
            p = np;
            degree += 2;
        }
        return p;
    };
    const std::array<int32_t, 11> P = build(0);
    const std::array<int32_t, 11> Q = build(1);
    Lpc48 a{};
    a[0] = kLpcOne10;
    // (P + Q) / 2 taken from 22 to 10 fractional bits: a shift by 13.
    for (int j = 0; j < 10; ++j)
        a[j + 1] = W16(W32(int64_t{P[j]} + P[j + 1] + Q[j + 1] - Q[j] + RoundBit48(13)) >> 13);
    return a;
}

bool VoiceActivity48(const AnalysisState48& st, int32_t r0, int32_t residual, const Lsf48& lsf,
                     int16_t& energyOut) {
    int32_t e = TruncSat32(std::sqrt(double(std::max<int32_t>(r0, 0))));
    if (e > kQ15Max) e = kQ15Max;
    int32_t g = 0;
    if (e != 0) {
        // The ratio of residual to frame amplitude as a Q15 fraction.
        const double rr = std::sqrt(double(std::max<int32_t>(residual, 0))) * double(1 << 15) / e;
        g = W16(static_cast<int64_t>(rr));
    }
    // Amplitude thresholds of the decision (e is the frame's RMS-like level).
    constexpr int32_t kLoud = 1500, kAudible = 350, kRising = 1100;
    constexpr int32_t kLsfGapCap = 2200;
    int32_t d = kLsfGapCap;
    for (int i = 0; i < 6; ++i) d = std::min<int32_t>(d, lsf[i + 1] - lsf[i]);
    energyOut = static_cast<int16_t>(e);
    if (e > kLoud) return true;
    // A flat residual (g near 1.0 in Q15 is noise-like) and wide LSF gaps
    // speak against voice.
    if (e >= kAudible && (g - 15000) / 9 - (2 * e + 3700) + 7 * d <= 0) return true;
    if (e > kRising && double(e) > 1.7 * double(st.prevEnergy)) return true;
    if (st.voiceHistory != 0 && e > kRising && double(e) < 0.6 * double(st.prevEnergy)) return true;
    return false;
}

LpcResult48 LpcAnalysis48(AnalysisState48& st) {
    LpcResult48 out;
    std::array<int16_t, 220> y{};
    WindowSym48(st.speech.data() + 24, kWindow48.data(), y.data(), 220);
    std::array<int32_t, 11> r{};
    AutoCorr48(y.data(), 220, 0, 10, r.data());
    const int32_t r0 = r[0];
    const int32_t r0c = TruncSat32(double(r[0]) * double(kWhiteNoise48));
    if (r0c == 0) {
        out.lsf = st.prevLsf;
        st.energy = 0;
        return out;
    }
    r[0] = r0c;
    out.residual = Schur48(r, out.refl);
    out.analysed = true;
    st.bandwidthFlag = out.refl[2] > kPeakyReflection48 || out.refl[4] > kPeakyReflection48;
    std::array<int32_t, 11> a = ReflToLpc48(out.refl);
    if (st.bandwidthFlag)
        for (int i = 1; i <= 10; ++i) a[i] = Mac32x16(0, a[i], kExpansion48[i]);
    out.lsf = LspToLsf48(LpcToLsp48(a));
    int16_t e = 0;
    if (VoiceActivity48(st, r0, out.residual, out.lsf, e)) st.voiceHistory |= 1u;
    st.energy = e;
    return out;
}

// ----------------------------------------------------------------- filters

void InverseFilter48(const Lpc48& a, InverseFilterMem48& mem, const int16_t* x, int16_t* y, int n) {
    for (int i = 0; i < n; ++i) {
        for (int k = 10; k > 0; --k) mem.m[k] = mem.m[k - 1];
        mem.m[0] = x[i];
        uint32_t s = 0;  // wraps modulo 2^32, as the W32 of the exact sum
        for (int k = 0; k <= 10; ++k) s += static_cast<uint32_t>(int32_t{a[k]} * mem.m[k]);
        y[i] = W16(static_cast<int32_t>(s + RoundBit48(10)) >> 10);
    }
}

void Synthesis48(const Lpc48& a, int s, const int16_t* x, int16_t* y, int n,
                 std::array<int16_t, 10>* mem) {
    // The outputs follow the ten remembered ones (oldest first) in one line,
    // so the filter reads its past outputs in place; a long input goes
    // through the line in blocks.
    constexpr int kOrder = 10;
    constexpr int kBlock = 64;
    int16_t line[kOrder + kBlock];
    for (int k = 0; k < kOrder; ++k) line[kOrder - 1 - k] = mem ? (*mem)[k] : 0;
    const int32_t a0 = a[0] >> s;
    for (int done = 0; done < n;) {
        const int len = n - done < kBlock ? n - done : kBlock;
        for (int i = 0; i < len; ++i) {
            // Wraps modulo 2^32, as the W32 of the exact sum.
            uint32_t acc = static_cast<uint32_t>(a0 * x[done + i]);
            for (int k = 1; k <= kOrder; ++k) acc -= static_cast<uint32_t>(int32_t{a[k]} * line[kOrder + i - k]);
            const int16_t out = W16(static_cast<int32_t>(acc + RoundBit48(10)) >> 10);
            line[kOrder + i] = out;
            y[done + i] = out;
        }
        done += len;
        std::copy(line + len, line + len + kOrder, line);
    }
    if (mem)
        for (int k = 0; k < kOrder; ++k) (*mem)[k] = line[kOrder - 1 - k];
}

void SynthesisHiRes48(const Lpc48& a, HiResMem48& mem, const int16_t* x, int16_t* y, int n) {
    for (int i = 0; i < n; ++i) {
        // The 48-bit accumulator wraps modulo 2^48; the products are summed
        // modulo 2^64 and reduced once, which gives the same 48 bits.
        uint64_t sum = static_cast<uint64_t>(int64_t{x[i]} * (int64_t{1} << 26));  // 2^26 * x, exactly
        for (int k = 1; k <= 10; ++k) sum += static_cast<uint64_t>(int64_t{mem.y[k - 1]} * -int32_t{a[k]});
        const Acc48 s = Reduce48(sum);
        const int32_t hi = s.hi();
        y[i] = W16(W32(int64_t{hi} + RoundBit48(10)) >> 10);
        for (int k = 9; k > 0; --k) mem.y[k] = mem.y[k - 1];
        mem.y[0] = W32(int64_t{s.lo() >> 10} + Shl32(hi, 6));
    }
}

}  // namespace tethra::celp48
