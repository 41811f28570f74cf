// The fixed-point operators that are not inline in the header, and the far
// shifts.  Intermediate results are formed in 64-bit or
// unsigned arithmetic and narrowed explicitly, so no operator relies on signed
// overflow or shifts past the width of its type.
//
// TETHRA_BASIC_OPS_BUILD selects the build: 1 encoder programs, 2 decoder
// programs, 3 coder libraries.
#include "tethra/basic_ops.h"

#include "tethra/progress_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TETHRA_BASIC_OPS_BUILD
#error "TETHRA_BASIC_OPS_BUILD must be 1 (encoder), 2 (decoder) or 3 (library)"
#endif
#define TETHRA_OPS_ENCODER (TETHRA_BASIC_OPS_BUILD == 1)
#define TETHRA_OPS_DECODER (TETHRA_BASIC_OPS_BUILD == 2)
#define TETHRA_OPS_LIBRARY (TETHRA_BASIC_OPS_BUILD == 3)
#if !(TETHRA_OPS_ENCODER || TETHRA_OPS_DECODER || TETHRA_OPS_LIBRARY)
#error "TETHRA_BASIC_OPS_BUILD must be 1 (encoder), 2 (decoder) or 3 (library)"
#endif

namespace tethra::mrc {

Word16 Overflow = 0;

OpsBuild LinkedOpsBuild() {
#if TETHRA_OPS_ENCODER
    return OpsBuild::EncoderProgram;
#elif TETHRA_OPS_DECODER
    return OpsBuild::DecoderProgram;
#else
    return OpsBuild::Library;
#endif
}

namespace {

// The decoder programs trace shifts by counts that push every bit out.
void TraceShift([[maybe_unused]] const char* op, [[maybe_unused]] int count, [[maybe_unused]] int limit) {
#if TETHRA_OPS_DECODER
    if (count >= limit) {
        FlushProgressText();
        std::printf("%s %d\n", op, count);
    }
#endif
}

// The shifts take their count as int so that a count of -32768 turned round
// (32768) neither wraps nor bounces between the left and right shift forever.
Word16 ShiftLeft16(Word16 a, int n);
Word16 ShiftRight16(Word16 a, int n) {
    TraceShift("shr", n, 16);
    if (n < 0) return ShiftLeft16(a, -n);
    if (n >= 15) return a < 0 ? Word16{-1} : Word16{0};
    return static_cast<Word16>(a >> n);
}

Word16 ShiftLeft16(Word16 a, int n) {
    TraceShift("shl", n, 16);
    if (n < 0) return ShiftRight16(a, -n);
    if (n > 15) {
        if (a == 0) return 0;
    } else {
        int64_t product = static_cast<int64_t>(a) * (int64_t{1} << n);
        if (product >= MIN_16 && product <= MAX_16) return static_cast<Word16>(product);
    }
    Overflow = 1;
    return a > 0 ? MAX_16 : MIN_16;
}

Word32 ShiftLeft32(Word32 L, int n);
Word32 ShiftRight32(Word32 L, int n) {
    TraceShift("L_shr", n, 32);
    if (n < 0) return ShiftLeft32(L, -n);
    if (n >= 31) return L < 0 ? Word32{-1} : Word32{0};
    return L >> n;
}

Word32 ShiftLeft32(Word32 L, int n) {
    TraceShift("L_shl", n, 32);
    if (n <= 0) return ShiftRight32(L, -n);
    Overflow = 0;
    for (; n > 0 && L != 0; --n) {
        if (L > 0x3FFFFFFF) {
            Overflow = 1;
            return MAX_32;
        }
        if (L < -0x40000000) {
            Overflow = 1;
            return MIN_32;
        }
        L *= 2;
    }
    return L;
}

[[noreturn]] void DivisionFault(const std::string& message) {
#if TETHRA_OPS_LIBRARY
    throw ArithmeticFault(message);
#else
    FlushProgressText();
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
    std::exit(kDivisionErrorExitCode);
#endif
}

}  // namespace

#if !TETHRA_OPS_DECODER
Word16 mult(Word16 a, Word16 b) { return saturate(detail::Low32(detail::ProductQ15(Word32{a} * b))); }
#endif

namespace detail {
Word16 ShiftLeft16Far(Word16 a, int n) { return ShiftLeft16(a, n); }
Word16 ShiftRight16Far(Word16 a, int n) { return ShiftRight16(a, n); }
Word32 ShiftLeft32Far(Word32 L, int n) { return ShiftLeft32(L, n); }
Word32 ShiftRight32Far(Word32 L, int n) { return ShiftRight32(L, n); }
}  // namespace detail

// The left shifts that bring a non-zero value, other than -1, to its top
// magnitude bit (0x4000 for 16 bits, 0x40000000 for 32): one less than the
// leading zeros of the value (its complement when negative) in the width.
Word16 norm_s(Word16 a) {
    if (a == 0) return 0;
    if (a == -1) return 15;
    constexpr int kUnusedBits = 32 - detail::kWidth16;
    const uint32_t v = static_cast<uint32_t>(a < 0 ? ~int32_t{a} : int32_t{a});
    return static_cast<Word16>(std::countl_zero(v) - kUnusedBits - 1);
}

Word16 norm_l(Word32 L) {
    if (L == 0) return 0;
    if (L == -1) return 31;
    const uint32_t v = static_cast<uint32_t>(L < 0 ? ~L : L);
    return static_cast<Word16>(std::countl_zero(v) - 1);
}

Word16 div_s(Word16 num, Word16 den) {
    if (num > den || num < 0 || den < 0)
        DivisionFault("Division Error var1=" + std::to_string(num) + "  var2=" + std::to_string(den) + "\n");
    if (den == 0) DivisionFault("Division by 0, Fatal error \n");
    if (num == 0) return 0;
    if (num == den) return MAX_16;
    // Fifteen steps of long division (double the remainder, subtract den
    // where it fits and add 1 to the doubled quotient) give the quotient
    // floor(num 2^15 / den).  None of those steps saturates; the last add of
    // 1 (there is one: num 2^15 >= den) clears the overflow flag.
    constexpr int kQuotientBits = 15;
    Overflow = 0;
    return static_cast<Word16>((Word32{num} << kQuotientBits) / den);
}

HiLo SplitHiLo(Word32 L) {
    HiLo d;
    d.hi = extract_h(L);
    d.lo = extract_l(L_shr(L_mac(L, d.hi, MIN_16), 1));
    return d;
}

#if !TETHRA_OPS_DECODER
Word32 JoinHiLo(Word16 hi, Word16 lo) { return L_mac(L_deposit_h(hi), lo, 1); }
#endif

Word32 MulDpf(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2) {
    return L_add(L_shr(L_add(L_mult(hi1, lo2), L_mult(lo1, hi2)), 15), L_mult(hi1, hi2));
}

Word32 MulDpf16(Word16 hi, Word16 lo, Word16 n) { return L_add(L_shr(L_mult(lo, n), 15), L_mult(hi, n)); }

Word32 DivDpf(Word32 L_num, Word16 den_hi, Word16 den_lo) {
    // First approximation 1/den_hi in Q14, refined by one Newton step.
    constexpr Word16 kHalfQ15 = 0x3FFF;
    Word16 approx = div_s(kHalfQ15, den_hi);
    Word32 error = L_sub(MAX_32, MulDpf16(den_hi, den_lo, approx));
    HiLo e = SplitHiLo(error);
    HiLo inverse = SplitHiLo(MulDpf16(e.hi, e.lo, approx));
    HiLo n = SplitHiLo(L_num);
    return L_shl(MulDpf(n.hi, n.lo, inverse.hi, inverse.lo), 2);
}

namespace {

struct OpCounterState {
    std::array<Word32, kOpCounterCount> counts{};
    Word32 peak = 0;
    // The report line of the peak last formatted (the peak seldom changes).
    Word32 reportedPeak = -1;
    std::string report;
    // The weighted sum of the counters, while they have not changed.
    bool sumKnown = false;
    int64_t sum = 0;
};
OpCounterState op_counter;

// Cost of each counted operation kind, in counter order.
constexpr std::array<Word32, kOpCounterCount> kOpWeights = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,     // fifteen single-cycle kinds
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,        // fourteen two-cycle kinds
    3, 3, 3, 4, 1, 18, 1, 1, 2, 1, 2, 2};

}  // namespace

void CountOps(Word32) {}

void ResetOpCounts() {
    op_counter.counts.fill(0);
    op_counter.sumKnown = true;  // the weighted sum of zeros
    op_counter.sum = 0;
}

void ReportOpCounts() {
    // Only ResetOpCounts writes the counters (CountOps records nothing), so
    // the weighted sum is formed once after each change, not per report.
    if (!op_counter.sumKnown) {
        op_counter.sum = 0;
        for (int i = 0; i < kOpCounterCount; ++i) op_counter.sum += int64_t{kOpWeights[i]} * op_counter.counts[i];
        op_counter.sumKnown = true;
    }
    int64_t sum = op_counter.sum;
    if (sum > MAX_32) sum = MAX_32;
    if (sum < MIN_32) sum = MIN_32;
    if (sum > op_counter.peak) op_counter.peak = static_cast<Word32>(sum);
    if (op_counter.peak != op_counter.reportedPeak) {
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "\rPeak Subroutine Cycles =%6.2f", static_cast<double>(op_counter.peak));
        op_counter.report.assign(line, static_cast<size_t>(std::max(length, 0)));
        op_counter.reportedPeak = op_counter.peak;
    }
    ProgressTextRaw(op_counter.report.data(), op_counter.report.size());
}

}  // namespace tethra::mrc
