// LSF to LPC conversion, LSF interpolation and bandwidth expansion: the steps
// the encoder and the decoder share to rebuild their filters.
#include <algorithm>

#include "tethra/mrc/lpc_analysis.h"

namespace tethra::mrc {
namespace {

constexpr Word16 kPolyQ24Half = 2048;    // L_mult(4096, 2048): 1.0 in Q24
constexpr Word16 kLspToQ24 = 512;        // L_mult(q, 512): q (Q15) in Q24, doubled
constexpr Word16 kQ24ToQ12Shift = 13;    // the two polynomials' sum carries one more bit

}  // namespace

void LsfToLsp(std::array<Word16, kLpcOrder>& values) {
    constexpr int kLastStep = kCosineSize - 2;
    for (Word16& v : values) {
        // The table covers 0..16384; an LSF past either end takes the end.
        const Word16 lsf = std::clamp<Word16>(v, 0, kLsfHalfRate);
        const Word16 k = std::min<Word16>(shr(lsf, kLsfStepShift), kLastStep);
        const Word16 f = sub(lsf, shl(k, kLsfStepShift));
        const Word16 step = sub(kCosineTable[k + 1], kCosineTable[k]);
        v = add(kCosineTable[k], extract_l(L_shr(L_mult(step, f), 9)));
    }
}

std::array<Word32, 6> LspPolynomial(const std::array<Word16, 5>& q) {
    ResetOpCounts();
    std::array<Word32, 6> f{};
    f[0] = L_mult(kLpcOne, kPolyQ24Half);
    f[1] = L_msu(0, q[0], kLspToQ24);
    // Multiply in one factor 1 - 2 q z^-1 + z^-2 at a time.
    for (int i = 2; i <= 5; ++i) {
        f[i] = f[i - 2];
        for (int j = i; j >= 2; --j) {
            const HiLo prev = SplitHiLo(f[j - 1]);
            const Word32 t = L_shl(MulDpf16(prev.hi, prev.lo, q[i - 1]), 1);
            f[j] = L_add(L_sub(f[j], t), f[j - 2]);
        }
        f[1] = L_msu(f[1], q[i - 1], kLspToQ24);
    }
    ReportOpCounts();
    return f;
}

LpcCoefficients LspToLpc(const LspVector& lsp) {
    auto f1 = LspPolynomial({lsp[0], lsp[2], lsp[4], lsp[6], lsp[8]});
    auto f2 = LspPolynomial({lsp[1], lsp[3], lsp[5], lsp[7], lsp[9]});
    for (int i = 5; i >= 1; --i) {
        f1[i] = L_add(f1[i], f1[i - 1]);
        f2[i] = L_sub(f2[i], f2[i - 1]);
    }
    LpcCoefficients a{};
    a[0] = kLpcOne;
    for (int i = 1; i <= 5; ++i) {
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), kQ24ToQ12Shift));
        a[11 - i] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), kQ24ToQ12Shift));
    }
    return a;
}

LpcCoefficients LsfToLpc(LsfVector lsf) {
    LsfToLsp(lsf);
    return LspToLpc(lsf);
}

LsfVector InterpolateLsf(const LsfVector& oldLsf, const LsfVector& newLsf, Word16 w) {
    LsfVector out{};
    const Word16 wNew = sub(MAX_16, w);
    for (int i = 0; i < kLpcOrder; ++i) out[i] = round(L_mac(L_mult(oldLsf[i], w), newLsf[i], wNew));
    return out;
}

LpcCoefficients WeightLpc(const LpcCoefficients& a, Word16 gamma) {
    LpcCoefficients out{};
    out[0] = a[0];
    Word16 f = gamma;
    for (int i = 1; i <= kLpcOrder; ++i) {
        out[i] = mult_r(a[i], f);
        f = mult_r(f, gamma);
    }
    return out;
}

}  // namespace tethra::mrc
