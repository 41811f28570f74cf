// Encoder-side LPC analysis: windowed autocorrelation, Levinson-Durbin in
// double precision, and the LSP root search.  Not in the decoder build.
#include <algorithm>

#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/lpc_analysis.h"

namespace tethra::mrc {
namespace {

constexpr Word16 kStableReflection = 32750;  // |K| above this stops the recursion
constexpr Word16 kPolyOne = 1024;             // 1.0 of the root-search polynomials (Q10)
constexpr Word16 kQuarterQ15 = 8192;          // L_mult by 0.25 takes a[i] + a[10-i] from Q12 to Q10
constexpr Word16 kHalfQ15 = 16384;
constexpr int kRootHalvings = 4;
constexpr Word16 kQ31ToQ27 = 4;  // shift between a reflection (Q31) and the predictor (Q27)

Word32 Join(HiLo v) { return JoinHiLo(v.hi, v.lo); }
Word32 Mul(HiLo a, HiLo b) { return MulDpf(a.hi, a.lo, b.hi, b.lo); }

using Polynomial = std::array<Word16, 6>;

}  // namespace

Autocorrelations Autocorrelate(std::span<const Word16, kAnalysisLength> speech) {
    const auto& window = LpcTables().window;
    std::array<Word16, kAnalysisLength> y;
    for (int i = 0; i < kAnalysisLength; ++i) y[i] = mult_r(speech[i], window[i]);

    Autocorrelations r{};
    // The energy by the energy rule, starting at 1 to keep silence away from
    // a zero energy.  The lagged sums take products y[i] y[i+k] over distinct
    // i and distinct i+k, so by the product bound their partial sums lie
    // within 2 sum y^2: when that is at most MAX_32 they are integer sums.
    constexpr Word32 kEnergyStart = 1;
    const int64_t squares = exact::SquareSum(y.data(), kAnalysisLength);
    const Word32 energy = exact::EnergyOfSquares(squares, kEnergyStart);
    const bool fits = exact::ProductsFit(squares, squares);
    const Word16 n = norm_l(energy);
    r[0] = SplitHiLo(L_shl(energy, n));
    for (int k = 1; k <= kLpcOrder; ++k) {
        Word32 c = 0;
        if (fits) {
            c = exact::ProductSum(y.data(), y.data() + k, kAnalysisLength - k);
        } else {
            for (int i = 0; i < kAnalysisLength - k; ++i) c = L_mac(c, y[i], y[i + k]);
        }
        r[k] = SplitHiLo(L_shl(c, n));
    }

    const auto& lag = LpcTables().lagWindow;
    for (int k = 1; k <= kLpcOrder; ++k) r[k] = SplitHiLo(MulDpf16(r[k].hi, r[k].lo, lag[k]));
    return r;
}

bool SolveLevinson(const Autocorrelations& r, LpcCoefficients& a) {
    // A holds the predictor in Q27, double precision.
    std::array<HiLo, kLpcOrder + 1> A{};
    std::array<HiLo, kLpcOrder + 1> An{};

    const Word32 t = Join(r[1]);
    Word32 K = DivDpf(L_abs(t), r[0].hi, r[0].lo);
    if (t > 0) K = L_negate(K);
    HiLo k = SplitHiLo(K);
    A[1] = SplitHiLo(L_shr(K, kQ31ToQ27));

    Word32 alpha = Mul(r[0], SplitHiLo(L_sub(MAX_32, Mul(k, k))));
    Word16 e = norm_l(alpha);
    HiLo alphaDpf = SplitHiLo(L_shl(alpha, e));

    for (int i = 2; i <= kLpcOrder; ++i) {
        Word32 s = 0;
        for (int j = 1; j < i; ++j) s = L_add(s, Mul(r[j], A[i - j]));
        s = L_add(L_shl(s, kQ31ToQ27), Join(r[i]));

        K = DivDpf(L_abs(s), alphaDpf.hi, alphaDpf.lo);
        if (s > 0) K = L_negate(K);
        K = L_shl(K, e);
        k = SplitHiLo(K);
        if (abs_s(k.hi) > kStableReflection) return false;

        for (int j = 1; j < i; ++j) An[j] = SplitHiLo(L_add(Mul(k, A[i - j]), Join(A[j])));
        An[i] = SplitHiLo(L_shr(K, kQ31ToQ27));

        alpha = Mul(alphaDpf, SplitHiLo(L_sub(MAX_32, L_abs(Mul(k, k)))));
        const Word16 m = norm_l(alpha);
        alphaDpf = SplitHiLo(L_shl(alpha, m));
        e = add(e, m);
        A = An;
    }

    a[0] = kLpcOne;
    for (int i = 1; i <= kLpcOrder; ++i) a[i] = round(L_shl(Join(A[i]), 1));
    return true;
}

bool AnalyseLpc(std::span<const Word16, kAnalysisLength> speech, LpcCoefficients& a) {
    return SolveLevinson(Autocorrelate(speech), a);
}

Word16 EvalChebyshev(Word16 x, const Polynomial& f) {
    // The recursion runs in Q23: L_mult(x, 256) is 2x, L_mult(f[i], 4096)
    // takes a Q10 coefficient there, and the last term counts half.
    constexpr Word16 kTwoXToQ23 = 256;
    constexpr Word16 kCoefToQ23 = 4096;
    constexpr Word16 kHalfCoefToQ23 = 2048;
    constexpr Word16 kOneQ23Hi = 128;
    HiLo b2{kOneQ23Hi, 0};
    HiLo b1 = SplitHiLo(L_mac(L_mult(x, kTwoXToQ23), f[1], kCoefToQ23));
    Word32 t = 0;
    for (int i = 2; i <= 4; ++i) {
        t = L_mac(L_sub(L_shl(MulDpf16(b1.hi, b1.lo, x), 1), Join(b2)), f[i], kCoefToQ23);
        b2 = b1;
        b1 = SplitHiLo(t);
    }
    t = L_mac(L_msu(L_mac(MulDpf16(b1.hi, b1.lo, x), b2.hi, MIN_16), b2.lo, 1), f[5], kHalfCoefToQ23);
    return extract_h(L_shl(t, 7));
}

int FindLspRoots(const LpcCoefficients& a, LspVector& lsp) {
    Polynomial f1{}, f2{};
    f1[0] = f2[0] = kPolyOne;
    for (int i = 0; i < 5; ++i) {
        f1[i + 1] = sub(extract_h(L_mac(L_mult(a[i + 1], kQuarterQ15), a[10 - i], kQuarterQ15)), f1[i]);
        f2[i + 1] = add(extract_h(L_msu(L_mult(a[i + 1], kQuarterQ15), a[10 - i], kQuarterQ15)), f2[i]);
    }

    const auto& grid = LpcTables().rootGrid;
    const Polynomial* poly = &f1;
    Word16 xlow = grid[0];
    Word16 ylow = EvalChebyshev(xlow, *poly);
    int count = 0;
    for (size_t j = 1; j < grid.size() && count < kLpcOrder; ++j) {
        Word16 xhigh = xlow, yhigh = ylow;
        xlow = grid[j];
        ylow = EvalChebyshev(xlow, *poly);
        if (L_mult(ylow, yhigh) > 0) continue;

        for (int h = 0; h < kRootHalvings; ++h) {
            const Word16 xmid = add(shr(xlow, 1), shr(xhigh, 1));
            const Word16 ymid = EvalChebyshev(xmid, *poly);
            if (L_mult(ylow, ymid) <= 0) {
                xhigh = xmid;
                yhigh = ymid;
            } else {
                xlow = xmid;
                ylow = ymid;
            }
        }

        // Linear interpolation between the bracketing points.
        const Word16 x = sub(xhigh, xlow);
        const Word16 y = sub(yhigh, ylow);
        Word16 root = xlow;
        if (y != 0) {
            const Word16 e = norm_s(abs_s(y));
            const Word16 q = div_s(kHalfQ15, shl(abs_s(y), e));
            Word16 slope = extract_l(L_shr(L_mult(x, q), sub(20, e)));
            if (y < 0) slope = negate(slope);
            root = sub(xlow, extract_l(L_shr(L_mult(ylow, slope), 11)));
        }

        lsp[count++] = root;
        poly = poly == &f1 ? &f2 : &f1;
        xlow = root;
        ylow = EvalChebyshev(xlow, *poly);
    }
    return count;
}

void LspToLsf(std::array<Word16, kLpcOrder>& values) {
    int k = kCosineSize - 2;
    for (int i = kLpcOrder - 1; i >= 0; --i) {
        while (k > 0 && sub(kCosineTable[k], values[i]) < 0) --k;
        const Word32 offset = L_shl(L_mult(sub(values[i], kCosineTable[k]), kSlopeTable[k]), 3);
        values[i] = add(round(offset), shl(static_cast<Word16>(k), kLsfStepShift));
    }
}

LsfVector LpcToLsf(const LpcCoefficients& a, const LsfVector& pastLsf) {
    LspVector lsp{};
    if (FindLspRoots(a, lsp) < kLpcOrder) return pastLsf;
    LspToLsf(lsp);
    return lsp;
}

}  // namespace tethra::mrc
