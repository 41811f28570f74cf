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

}  // namespace tethra::mrc

#endif
