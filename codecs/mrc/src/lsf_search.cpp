// The encoder's half of the LSF quantiser: weighted nearest-entry search of
// each split.  Not in the decoder build.
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {

Word16 SearchLsfSplit(int split, const LsfVector& r, const LsfVector& v, const LsfCodebook& codebook) {
    const int first = kLsfSplitFirst[split];
    const int size = kLsfSplitSize[split];
    Word16 best = 0;
    Word32 bestDistance = MAX_32;
    for (int entry = 0; entry < kLsfSplitEntries; ++entry) {
        const Word16* c = &codebook[LsfCodebookOffset(split, entry)];
        Word32 distance = 0;
        for (int k = 0; k < size; ++k) {
            const Word16 t = mult(sub(r[first + k], c[k]), v[first + k]);
            distance = L_mac(distance, t, t);
        }
        if (entry == 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<Word16>(entry);
        }
    }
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
