// The LSF quantiser's shared half: ordering, weights, prediction residual and
// the rebuild of the quantised LSF that the encoder and the decoder both run.
#include <algorithm>
#include <utility>

#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {
namespace {

// 1/p + 1/q comes out in Q(21): div_s gives Q15, the two normalisations and
// this offset place the binary point.
constexpr Word16 kWeightExponentOffset = 9;

}  // namespace

void ResetLsfState(LsfState& state) { state = LsfState{}; }

void OrderLsf(Word16* x, int n) {
    for (int i = n - 1; i >= 1; --i)
        if (x[i] < x[i - 1]) std::swap(x[i], x[i - 1]);
    Word16 floor = add(x[0], kLsfMinGap);
    for (int i = 1; i < n; ++i) {
        if (x[i] < floor) x[i] = floor;
        floor = add(x[i], kLsfMinGap);
    }
}

Word16 LsfWeight(Word16 p, Word16 q) {
    // A gap of 0 or less (an LSF at 0 or at half the rate, or past them)
    // would make the product below 0 and the division undefined.
    p = std::max<Word16>(p, 1);
    q = std::max<Word16>(q, 1);
    const Word16 s = add(p, q);
    const Word16 d = norm_s(s);
    const Word32 m = L_mult(p, q);
    const Word16 e = norm_l(m);
    const Word16 quotient = div_s(shr(shl(s, d), 1), extract_h(L_shl(m, e)));
    return shl(quotient, sub(sub(e, sub(d, 1)), kWeightExponentOffset));
}

LsfVector LsfWeights(const LsfVector& x) {
    LsfVector v{};
    for (int i = 0; i < kLpcOrder; ++i) {
        const Word16 below = sub(x[i], i == 0 ? Word16{0} : x[i - 1]);
        const Word16 above = sub(i == kLpcOrder - 1 ? kLsfHalfRate : x[i + 1], x[i]);
        v[i] = LsfWeight(below, above);
    }
    return v;
}

LsfVector LsfResidual(const LsfVector& x, const LsfState& state) {
    LsfVector r{};
    for (int i = 0; i < kLpcOrder; ++i)
        r[i] = sub(sub(x[i], kMeanLsf[i]), mult_r(kLsfPredictor[i], state.LsfMemory[i]));
    return r;
}

LsfVector RebuildLsf(const LsfVector& quantisedResidual, LsfState& state) {
    LsfVector q{};
    for (int i = 0; i < kLpcOrder; ++i) {
        state.LsfMemory[i] = add(mult_r(kLsfPredictor[i], state.LsfMemory[i]), quantisedResidual[i]);
        q[i] = add(kMeanLsf[i], state.LsfMemory[i]);
    }
    OrderLsf(q.data(), kLpcOrder);
    return q;
}

LsfVector LsfCodebookResidual(const LsfIndices& indices, const LsfCodebook& codebook) {
    LsfVector r{};
    for (int s = 0; s < kLsfSplits; ++s) {
        const int entry = indices[s] & (kLsfSplitEntries - 1);
        const int base = LsfCodebookOffset(s, entry);
        for (int k = 0; k < kLsfSplitSize[s]; ++k) r[kLsfSplitFirst[s] + k] = codebook[base + k];
    }
    return r;
}

LsfVector DecodeLsf(Word16 i0, Word16 i1, Word16 i2, LsfState& state, const LsfCodebook& codebook) {
    return RebuildLsf(LsfCodebookResidual({i0, i1, i2}, codebook), state);
}

}  // namespace tethra::mrc
