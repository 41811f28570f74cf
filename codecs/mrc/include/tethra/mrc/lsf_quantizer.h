// Predictive split vector quantiser of the multi-rate codec's LSF: three 8-bit
// indices per frame.  The encoder (QuantizeLsf) and the decoder (DecodeLsf)
// rebuild the quantised LSF the same way, from the same predictor state.
//
// QuantizeLsf and SearchLsfSplit are encoder only and are not in the decoder
// build of the core.
#ifndef TETHRA_MRC_LSF_QUANTIZER_H
#define TETHRA_MRC_LSF_QUANTIZER_H

#include <array>

#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc {

// Quantiser state of one coded file, encoder and decoder alike.
struct LsfState {
    LsfVector LsfMemory{};        // predictor values, 0 at reset
    LsfVector PastLsf = kMeanLsf;  // previous frame's quantised LSF; the frame coder sets it
};
void ResetLsfState(LsfState& state);

using LsfIndices = std::array<Word16, kLsfSplits>;

// One ordering pass, then every value from the second on raised to at least
// the previous one plus kLsfMinGap.
void OrderLsf(Word16* x, int n);

// Fixed-point 1/p + 1/q of two LSF gaps.  Gaps below 1 (LSF at or beyond the
// ends of the scale) count as 1, so the division is always defined.
Word16 LsfWeight(Word16 p, Word16 q);
// Per-LSF weights from the gaps to both neighbours (0 below, 16384 above).
LsfVector LsfWeights(const LsfVector& x);
// Prediction residual of the ordered LSF x.
LsfVector LsfResidual(const LsfVector& x, const LsfState& state);
// Updates LsfMemory with the quantised residual and returns the ordered
// quantised LSF.
LsfVector RebuildLsf(const LsfVector& quantisedResidual, LsfState& state);
// The quantised residual the indices select.  Indices are 8-bit fields; only
// their low 8 bits are used.
LsfVector LsfCodebookResidual(const LsfIndices& indices, const LsfCodebook& codebook);

// --- encoder only ---------------------------------------------------------

// Index of the entry of `split` nearest to the residual r under the weights v;
// the lowest index wins a tie.
Word16 SearchLsfSplit(int split, const LsfVector& r, const LsfVector& v, const LsfCodebook& codebook);
// Quantises the ordered LSF x: returns the indices and sets `quantised`.
LsfIndices QuantizeLsf(const LsfVector& x, LsfState& state, LsfVector& quantised,
                       const LsfCodebook& codebook = kLsfCodebook);

// --- every build ----------------------------------------------------------

// The quantised LSF of three received indices.
LsfVector DecodeLsf(Word16 i0, Word16 i1, Word16 i2, LsfState& state, const LsfCodebook& codebook = kLsfCodebook);

}  // namespace tethra::mrc

#endif
