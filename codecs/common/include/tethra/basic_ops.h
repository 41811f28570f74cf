// Saturating 16/32-bit fixed-point operators of the multi-rate codec, the
// double-precision (hi, lo) operations built on them, and the operation-count
// hook.  Every computation of the multi-rate encoders and decoders goes through
// these operators, so that both sides compute bit-identical results on any
// processor.
//
// One source is compiled into three static libraries that differ only in what
// happens around the arithmetic:
//   tethra_basic_ops_encoder  encoder programs
//   tethra_basic_ops_decoder  decoder programs: shifts by large counts are
//                             traced on standard output; JoinHiLo and mult are
//                             left out
//   tethra_basic_ops_library  coder libraries: a division argument error throws
//                             ArithmeticFault for the library export to turn
//                             into a failure status
// A process links exactly one of them.
#ifndef TETHRA_BASIC_OPS_H
#define TETHRA_BASIC_OPS_H

#include <cstdint>
#include <stdexcept>

namespace tethra::mrc {

using Word16 = int16_t;
using Word32 = int32_t;

inline constexpr Word16 MAX_16 = 32767;
inline constexpr Word16 MIN_16 = -32768;
inline constexpr Word32 MAX_32 = 0x7FFFFFFF;
inline constexpr Word32 MIN_32 = -0x7FFFFFFF - 1;

// Set to 1 by every saturation; see the operators for where it is cleared.
extern Word16 Overflow;

// Which of the three builds this process links (for callers that report it).
enum class OpsBuild { EncoderProgram, DecoderProgram, Library };
OpsBuild LinkedOpsBuild();

// Exit code of a program whose division operator met invalid arguments.
inline constexpr int kDivisionErrorExitCode = 1;

// Thrown by div_s in the library build; the message is the one the programs print.
class ArithmeticFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operators are defined inline below, so that every loop of the codec
// compiles them into its own body.  The shifts call an out-of-line form only
// for counts outside 0..15 (0..31 for the 32-bit ones), where the decoder
// build traces them.
Word16 saturate(Word32 L);
Word16 add(Word16 a, Word16 b);
Word16 sub(Word16 a, Word16 b);
Word16 abs_s(Word16 a);
Word16 negate(Word16 a);
Word16 shl(Word16 a, Word16 n);
Word16 shr(Word16 a, Word16 n);
Word16 mult(Word16 a, Word16 b);  // not in the decoder build
Word16 mult_r(Word16 a, Word16 b);
Word32 L_mult(Word16 a, Word16 b);
Word16 extract_h(Word32 L);
Word16 extract_l(Word32 L);
Word16 round(Word32 L);
Word32 L_mac(Word32 L, Word16 a, Word16 b);
Word32 L_msu(Word32 L, Word16 a, Word16 b);
Word32 L_add(Word32 L1, Word32 L2);
Word32 L_sub(Word32 L1, Word32 L2);
Word32 L_negate(Word32 L);
Word32 L_abs(Word32 L);
Word32 L_shl(Word32 L, Word16 n);
Word32 L_shr(Word32 L, Word16 n);
Word32 L_shr_r(Word32 L, Word16 n);
Word32 L_deposit_h(Word16 a);
Word32 L_deposit_l(Word16 a);
Word16 norm_s(Word16 a);
Word16 norm_l(Word32 L);
// Q15 quotient num/den for 0 <= num <= den, den > 0.  Other arguments end a
// program with a message and kDivisionErrorExitCode; a library gets ArithmeticFault.
Word16 div_s(Word16 num, Word16 den);

// Double precision: L ~ hi * 2^16 + lo * 2 with 0 <= lo < 2^15.
struct HiLo {
    Word16 hi = 0;
    Word16 lo = 0;
};
HiLo SplitHiLo(Word32 L);
Word32 JoinHiLo(Word16 hi, Word16 lo);  // not in the decoder build
Word32 MulDpf(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2);
Word32 MulDpf16(Word16 hi, Word16 lo, Word16 n);
// L_num / (den_hi, den_lo); the denominator must be normalised (den_hi >= 0x4000).
Word32 DivDpf(Word32 L_num, Word16 den_hi, Word16 den_lo);

// Operation-count hook.  CountOps records nothing; the report therefore always
// shows a peak of 0.00.  The report line goes to the standard error stream as
// progress text (tethra/progress_text.h).
inline constexpr int kOpCounterCount = 41;
void CountOps(Word32 n);
void ResetOpCounts();
void ReportOpCounts();

// --- inline definitions ------------------------------------------------------
// Intermediate results are formed in 64-bit arithmetic and narrowed
// explicitly, so no operator relies on signed overflow or shifts past the
// width of its type.

namespace detail {
// The shifts by counts outside the plain range (negative counts turn round;
// counts past the width push every bit out), built per build.
Word16 ShiftLeft16Far(Word16 a, int n);
Word16 ShiftRight16Far(Word16 a, int n);
Word32 ShiftLeft32Far(Word32 L, int n);
Word32 ShiftRight32Far(Word32 L, int n);
// Two's complement narrowing (defined since C++20).
inline Word16 Low16(int64_t v) { return static_cast<Word16>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
inline Word32 Low32(int64_t v) { return static_cast<Word32>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// (a*b) >> 15 with bit 16 of the result taken as its sign.
inline int64_t ProductQ15(int64_t product) {
    int64_t shifted = product >> 15;
    if (shifted & 0x10000) shifted = static_cast<int64_t>(static_cast<uint64_t>(shifted) | ~uint64_t{0xFFFF});
    return shifted;
}
inline constexpr int kWidth16 = 16;
inline constexpr int kWidth32 = 32;
}  // namespace detail

inline Word16 saturate(Word32 L) {
    if (L > MAX_16) {
        Overflow = 1;
        return MAX_16;
    }
    if (L < MIN_16) {
        Overflow = 1;
        return MIN_16;
    }
    Overflow = 0;
    return static_cast<Word16>(L);
}

inline Word16 add(Word16 a, Word16 b) { return saturate(Word32{a} + b); }
inline Word16 sub(Word16 a, Word16 b) { return saturate(Word32{a} - b); }
inline Word16 abs_s(Word16 a) { return a == MIN_16 ? MAX_16 : static_cast<Word16>(a < 0 ? -a : a); }
inline Word16 negate(Word16 a) { return a == MIN_16 ? MAX_16 : static_cast<Word16>(-a); }

inline Word16 shl(Word16 a, Word16 n) {
    if (n < 0 || n >= detail::kWidth16) return detail::ShiftLeft16Far(a, n);
    const int64_t product = int64_t{a} * (int64_t{1} << n);
    if (product >= MIN_16 && product <= MAX_16) return static_cast<Word16>(product);
    Overflow = 1;
    return a > 0 ? MAX_16 : MIN_16;
}

inline Word16 shr(Word16 a, Word16 n) {
    if (n < 0 || n >= detail::kWidth16) return detail::ShiftRight16Far(a, n);
    return n >= 15 ? (a < 0 ? Word16{-1} : Word16{0}) : static_cast<Word16>(a >> n);
}

inline Word16 mult_r(Word16 a, Word16 b) {
    return saturate(detail::Low32(detail::ProductQ15(int64_t{a} * b + 0x4000)));
}

inline Word32 L_mult(Word16 a, Word16 b) {
    const Word32 product = Word32{a} * b;
    if (product == 0x40000000) {
        Overflow = 1;
        return MAX_32;
    }
    return product * 2;
}

inline Word16 extract_h(Word32 L) { return static_cast<Word16>(L >> 16); }
inline Word16 extract_l(Word32 L) { return detail::Low16(L); }

inline Word32 L_add(Word32 L1, Word32 L2) {
    const int64_t sum = int64_t{L1} + L2;
    if (sum > MAX_32 || sum < MIN_32) {
        Overflow = 1;
        return L1 < 0 ? MIN_32 : MAX_32;
    }
    return static_cast<Word32>(sum);
}

inline Word32 L_sub(Word32 L1, Word32 L2) {
    const int64_t difference = int64_t{L1} - L2;
    if (difference > MAX_32 || difference < MIN_32) {
        Overflow = 1;
        return L1 < 0 ? MIN_32 : MAX_32;
    }
    return static_cast<Word32>(difference);
}

inline Word16 round(Word32 L) { return extract_h(L_add(L, 0x8000)); }
inline Word32 L_mac(Word32 L, Word16 a, Word16 b) { return L_add(L, L_mult(a, b)); }
inline Word32 L_msu(Word32 L, Word16 a, Word16 b) { return L_sub(L, L_mult(a, b)); }
inline Word32 L_negate(Word32 L) { return L == MIN_32 ? MAX_32 : -L; }
inline Word32 L_abs(Word32 L) { return L == MIN_32 ? MAX_32 : (L < 0 ? -L : L); }

// A left shift by n in 1..31 doubles n times, saturating at the first step
// that passes 0x3FFFFFFF or -0x40000000; since the sign never changes, that
// is the product L * 2^n clamped to the 32-bit range.
inline Word32 L_shl(Word32 L, Word16 n) {
    if (n <= 0 || n >= detail::kWidth32) return detail::ShiftLeft32Far(L, n);
    Overflow = 0;
    const int64_t product = int64_t{L} * (int64_t{1} << n);
    if (product > MAX_32) {
        Overflow = 1;
        return MAX_32;
    }
    if (product < MIN_32) {
        Overflow = 1;
        return MIN_32;
    }
    return static_cast<Word32>(product);
}

inline Word32 L_shr(Word32 L, Word16 n) {
    if (n < 0 || n >= detail::kWidth32) return detail::ShiftRight32Far(L, n);
    return n >= 31 ? (L < 0 ? Word32{-1} : Word32{0}) : L >> n;
}

inline Word32 L_shr_r(Word32 L, Word16 n) {
    if (n > 31) return 0;
    Word32 shifted = L_shr(L, n);
    if (n > 0 && ((static_cast<uint32_t>(L) >> (n - 1)) & 1u)) ++shifted;
    return shifted;
}

inline Word32 L_deposit_h(Word16 a) { return static_cast<Word32>(static_cast<uint32_t>(static_cast<int32_t>(a)) << 16); }
inline Word32 L_deposit_l(Word16 a) { return a; }

}  // namespace tethra::mrc

#endif
