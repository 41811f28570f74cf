// The encoder's half of the LSF quantiser: weighted nearest-entry search of
// each split.  Not in the decoder build.
#include <algorithm>

#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {

namespace {

// The weighted distances of all entries of one split of kSize values, the
// entry loop written over a fixed size so that it vectorises.  Inlined into
// one function per split size, built in the vector clones (a template cannot
// be cloned itself with every compiler).
//
// The chain distance = L_mac(distance, t, t) over t = mult(sub(r, c), v), by
// the energy rule, with each operator's saturation as a clamp: sub clamps the
// difference to 16 bits, and mult of two 16-bit values saturates only for
// (-32768)^2 (the shifted product 32768).  No overflow flag is set, so the
// loop stays free of stores to it.
template <int kSize>
TETHRA_INLINE_INTO_CLONES void SplitDistances(const Word16* entries, const Word16 r[], const Word16 v[],
                                              Word32 distances[]) {
    for (int entry = 0; entry < kLsfSplitEntries; ++entry) {
        const Word16* c = entries + entry * kSize;
        int64_t squares = 0;
        for (int k = 0; k < kSize; ++k) {
            const int32_t difference = std::clamp<int32_t>(int32_t{r[k]} - c[k], MIN_16, MAX_16);
            const int32_t t = std::min<int32_t>((difference * v[k]) >> 15, MAX_16);
            squares += t * t;
        }
        distances[entry] = exact::EnergyOfSquares(squares);
    }
}

TETHRA_VECTOR_CLONES void SplitDistances3(const Word16* entries, const Word16 r[], const Word16 v[], Word32 distances[]) {
    SplitDistances<3>(entries, r, v, distances);
}

TETHRA_VECTOR_CLONES void SplitDistances4(const Word16* entries, const Word16 r[], const Word16 v[], Word32 distances[]) {
    SplitDistances<4>(entries, r, v, distances);
}

}  // namespace

Word16 SearchLsfSplit(int split, const LsfVector& r, const LsfVector& v, const LsfCodebook& codebook) {
    const int first = kLsfSplitFirst[split];
    const Word16* entries = &codebook[LsfCodebookOffset(split, 0)];
    Word32 distances[kLsfSplitEntries];
    if (kLsfSplitSize[split] == 3) {
        SplitDistances3(entries, r.data() + first, v.data() + first, distances);
    } else {
        SplitDistances4(entries, r.data() + first, v.data() + first, distances);
    }
    // The smallest distance; the first entry wins a tie.
    Word16 best = 0;
    for (int entry = 1; entry < kLsfSplitEntries; ++entry)
        if (distances[entry] < distances[best]) best = static_cast<Word16>(entry);
    return best;
}

LsfIndices QuantizeLsf(const LsfVector& x, LsfState& state, LsfVector& quantised, const LsfCodebook& codebook) {
    const LsfVector r = LsfResidual(x, state);
    const LsfVector v = LsfWeights(x);
    LsfIndices indices{};
    for (int s = 0; s < kLsfSplits; ++s) indices[s] = SearchLsfSplit(s, r, v, codebook);
    quantised = RebuildLsf(LsfCodebookResidual(indices, codebook), state);
    return indices;
}

}  // namespace tethra::mrc
