// Sums of products of 16-bit values for the loops where the codec's chains
// of L_mac provably never saturate: there the chain is the plain integer sum,
// which may be formed in any order, in 32-bit integers, and so be vectorised.
//
// Why the chains need care: every partial sum of an L_mac chain saturates at
// MAX_32 or MIN_32, so on loud input its result depends on the order of the
// terms, and the decoder must rebuild exactly what the encoder computed.  The
// bounds below say when no partial sum, in any order, can leave the range:
//
// - Product bound.  |L_mult(a, b)| = 2|a||b| <= a^2 + b^2, because
//   (|a| - |b|)^2 >= 0.  So every partial sum of sum_i L_mult(a_i, b_i), in
//   any order and grouping, lies within SquareSum(a) + SquareSum(b) (over the
//   values the chain uses).  When that is at most MAX_32, no step saturates and
//   the chain equals the integer sum.  L_mult(-32768, -32768), the one
//   product that saturates itself, has a^2 + b^2 = 2^31 > MAX_32, so the
//   bound excludes it too.
// - Magnitude bound.  2|a_i||b_i| <= 2 * max|a| * |b_i|, so the same holds when
//   2 * MaxMagnitude(a) * AbsSum(b) is at most MAX_32.
// - Energy rule.  A chain of non-negative terms (L_mac(x, x), starting from
//   s >= 0) saturates at most once and stays at MAX_32: its result is
//   min(s + sum 2x^2, MAX_32) in any order, with no bound needed (a term of
//   L_mult(-32768, -32768) = MAX_32 instead of 2^31 makes both sides MAX_32).
//
// The helpers are inlined into their callers, which are built in vector
// clones (TETHRA_VECTOR_CLONES): integer sums give the same result in every
// build.  Each caller names the bound it checks next to its loop; the saturating
// chain stays as the fallback when the check fails, and the output-hash tests
// hold every stream and every decoded sample to the chain's result.
#ifndef TETHRA_MRC_EXACT_SUMS_H
#define TETHRA_MRC_EXACT_SUMS_H

#include <cstdint>

#include "tethra/basic_ops.h"
#include "tethra/vector_clones.h"

namespace tethra::mrc::exact {

// The largest value no partial sum may pass.
inline constexpr int64_t kSumLimit = MAX_32;

// sum x_i^2, exact.
TETHRA_INLINE_INTO_CLONES int64_t SquareSum(const Word16 x[], int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t{x[i]} * x[i];
    return s;
}

// sum |x_i|, exact.
TETHRA_INLINE_INTO_CLONES int64_t AbsSum(const Word16 x[], int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += x[i] < 0 ? -int32_t{x[i]} : int32_t{x[i]};
    return s;
}

// max |x_i| (0 for no values).
TETHRA_INLINE_INTO_CLONES int32_t MaxMagnitude(const Word16 x[], int n) {
    int32_t m = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t v = x[i] < 0 ? -int32_t{x[i]} : int32_t{x[i]};
        m = v > m ? v : m;
    }
    return m;
}

// True when sum_i L_mult(a_i, b_i) over these values stays in range by the
// product bound: squareSumA + squareSumB <= MAX_32.
inline bool ProductsFit(int64_t squareSumA, int64_t squareSumB) { return squareSumA + squareSumB <= kSumLimit; }

// sum_{i<n} L_mult(a_i, b_i) as an integer sum.  Only for sums a bound has
// shown to stay in range: then sum a_i b_i, every partial sum of it in any
// order, and its double all fit 32 bits.
TETHRA_INLINE_INTO_CLONES Word32 ProductSum(const Word16 a[], const Word16 b[], int n) {
    int32_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t{a[i]} * b[i];
    return 2 * s;
}

// Product sums of n terms over arrays padded with zeros: the sum runs over
// DotLength(n) terms, whole vectors without a remainder loop.
inline constexpr int kDotBlock = 16;
constexpr int DotLength(int n) { return (n + kDotBlock - 1) / kDotBlock * kDotBlock; }

// The chain L_mac(...L_mac(start, x_0, x_0)..., x_{n-1}, x_{n-1}) for
// start >= 0, by the energy rule; from the sum of squares, or from x.
inline Word32 EnergyOfSquares(int64_t squareSum, Word32 start = 0) {
    const int64_t s = start + 2 * squareSum;
    return s > kSumLimit ? MAX_32 : static_cast<Word32>(s);
}
inline Word32 Energy(const Word16 x[], int n, Word32 start = 0) { return EnergyOfSquares(SquareSum(x, n), start); }

// The recursive filters' chain s = L_msu(...L_msu(first, a[1], y[-1])...,
// a[order], y[-order]): true when it stays in range whatever the 16-bit past
// outputs y are, by the magnitude bound with |y| <= 32768:
//   firstMagnitude + 2 * 32768 * sum_{k>=1} |a[k]| <= MAX_32,
// firstMagnitude bounding |first| for every sample of the call.
inline bool RecursionFits(const Word16 a[], int order, int64_t firstMagnitude) {
    constexpr int64_t kLargestSample = 32768;
    return firstMagnitude + 2 * kLargestSample * AbsSum(a + 1, order) <= kSumLimit;
}

// That chain's value for output y[0] (y[-order..-1] its past outputs), for
// filters RecursionFits has cleared.
TETHRA_INLINE_INTO_CLONES Word32 RecursionSum(const Word16 a[], const Word16 y[], int order, Word32 first) {
    int32_t s = 0;
    for (int k = 1; k <= order; ++k) s += int32_t{a[k]} * y[-k];
    return first - 2 * s;
}

// L_mult(a, b) as a 64-bit value, without the overflow flag.
TETHRA_INLINE_INTO_CLONES int64_t Product(Word16 a, Word16 b) {
    constexpr int64_t kSaturatingProduct = 0x40000000;  // (-32768)^2, which L_mult saturates
    const int64_t p = int64_t{a} * b;
    return p == kSaturatingProduct ? int64_t{MAX_32} : 2 * p;
}

// v clamped to the 32-bit range: the saturation of L_add, L_sub and L_shl
// without the overflow flag (elementwise loops then vectorise).
TETHRA_INLINE_INTO_CLONES Word32 Clamp32(int64_t v) {
    return static_cast<Word32>(v > MAX_32 ? int64_t{MAX_32} : (v < MIN_32 ? int64_t{MIN_32} : v));
}

}  // namespace tethra::mrc::exact

#endif
