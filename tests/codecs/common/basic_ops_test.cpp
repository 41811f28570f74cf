// The fixed-point operators against a reference model written here with
// 64-bit arithmetic and closed forms (floor division, leading-zero counts,
// clamping) instead of the operators' own step-by-step definitions.  The same
// source is built once per operator build; TETHRA_OPS_TEST_BUILD names the
// build linked (1 encoder programs, 2 decoder programs, 3 libraries).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tethra/basic_ops.h"
#include "tethra/progress_text.h"

namespace ops = tethra::mrc;

// TETHRA_OPS_TEST_BUILD is 1, 2 or 3; these flags pick the decoder and library behaviour tested
// below.
#define DECODER_BUILD (TETHRA_OPS_TEST_BUILD == 2)
#define LIBRARY_BUILD (TETHRA_OPS_TEST_BUILD == 3)

namespace {

constexpr int64_t kMax16 = 32767, kMin16 = -32768;
constexpr int64_t kMax32 = 2147483647, kMin32 = -2147483648LL;

// The order matters: OpName indexes its name table by enum value, and the random sweep walks the
// values from 0 to DivDpf, so DivDpf must stay last and the names must follow this order.
enum class Op {
    Saturate, Add, Sub, AbsS, Negate, Shl, Shr, Mult, MultR, LMult, ExtractH, ExtractL, Round, LMac,
    LMsu, LAdd, LSub, LNegate, LAbs, LShl, LShr, LShrR, LDepositH, LDepositL, NormS, NormL, DivS,
    SplitHiLo, JoinHiLo, MulDpf, MulDpf16, DivDpf
};

const char* OpName(Op op) {
    static const char* const names[] = {
        "saturate", "add", "sub", "abs_s", "negate", "shl", "shr", "mult", "mult_r", "L_mult",
        "extract_h", "extract_l", "round", "L_mac", "L_msu", "L_add", "L_sub", "L_negate", "L_abs",
        "L_shl", "L_shr", "L_shr_r", "L_deposit_h", "L_deposit_l", "norm_s", "norm_l", "div_s",
        "SplitHiLo", "JoinHiLo", "MulDpf", "MulDpf16", "DivDpf"};
    return names[static_cast<int>(op)];
}

// The decoder build's RunImpl does not call ops::mult or ops::JoinHiLo and returns 0 for them, so
// those operators are skipped there.
bool InThisBuild(Op op) {
#if DECODER_BUILD
    return op != Op::Mult && op != Op::JoinHiLo;
#else
    (void)op;
    return true;
#endif
}

// ---- reference model -------------------------------------------------------

struct Reference {
    // Models ops::Overflow. Some steps set or clear it, and the rest leave it untouched, which is
    // why every comparison runs from both starting values.
    int ov = 0;
    std::string trace;  // what the decoder build writes to standard output

    // Right shift as floor division. n is capped at 62 so 1 << n still fits. Example: v = -5, n =
    // 1 gives q = -2 with a nonzero remainder and v negative, so -3, which is floor(-2.5). A
    // 32-bit v shifted by 62 gives 0 or -1.
    static int64_t FloorShift(int64_t v, int64_t n) {
        n = std::min<int64_t>(n, 62);
        int64_t d = int64_t{1} << n;
        int64_t q = v / d;
        return (v % d != 0 && v < 0) ? q - 1 : q;
    }
    // Sets ov only when the value is clamped and leaves it alone otherwise.
    int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
        if (v > hi) { ov = 1; return hi; }
        if (v < lo) { ov = 1; return lo; }
        return v;
    }
    // Only the decoder build logs, and only counts that reach the operand width (16 or 32), in the
    // same "name count" line format the operators print.
    void Trace(const char* op, int64_t n, int64_t limit) {
        if (DECODER_BUILD && n >= limit) trace += std::string(op) + " " + std::to_string(n) + "\n";
    }

    // sat clears ov first, so after add or sub the flag reflects just this call.
    int64_t sat(int64_t v) { ov = 0; return Clamp(v, kMin16, kMax16); }
    int64_t add(int64_t a, int64_t b) { return sat(a + b); }
    int64_t sub(int64_t a, int64_t b) { return sat(a - b); }
    // abs_s and negate cap -32768 at 32767 without touching ov, which is why their edge cases
    // expect Overflow 0.
    int64_t abs_s(int64_t a) { return std::min<int64_t>(a < 0 ? -a : a, kMax16); }
    int64_t negate(int64_t a) { return std::min<int64_t>(-a, kMax16); }
    // A negative count becomes shr by -n, which can trace again under its own name. Zero stays
    // zero for any count. For counts past 15 the result saturates by sign with ov set. Example:
    // shl(-1,15) = -32768 fits with no flag, while shl(-2,15) = -65536 clamps and sets ov.
    int64_t shl(int64_t a, int64_t n) {
        Trace("shl", n, 16);
        if (n < 0) return shr(a, -n);
        if (a == 0) return 0;
        if (n > 15) { ov = 1; return a > 0 ? kMax16 : kMin16; }
        int64_t p = a * (int64_t{1} << n);
        return Clamp(p, kMin16, kMax16);
    }
    int64_t shr(int64_t a, int64_t n) {
        Trace("shr", n, 16);
        if (n < 0) return shl(a, -n);
        return FloorShift(a, n);
    }
    // The product is shifted by 15 with floor rounding and then saturated: (-32768)·(-32768) =
    // 2^30, and 2^30 >> 15 = 32768, which becomes 32767 with ov set.
    int64_t mult(int64_t a, int64_t b) { return sat(FloorShift(a * b, 15)); }
    // Adds half a unit before the shift: 16384·1 + 0x4000 = 32768, and 32768 >> 15 = 1.
    int64_t mult_r(int64_t a, int64_t b) { return sat(FloorShift(a * b + 0x4000, 15)); }
    // Doubled product. Only (-32768)·(-32768) = 2^31 falls outside the 32-bit range, and ov is
    // never cleared here.
    int64_t L_mult(int64_t a, int64_t b) { return Clamp(2 * a * b, kMin32, kMax32); }
    int64_t extract_h(int64_t L) { return FloorShift(L, 16); }
    // Sign-extends the low 16 bits: for 0x12348765 the low half is 0x8765 = 34661, giving -30875.
    int64_t extract_l(int64_t L) { return ((L & 0xFFFF) ^ 0x8000) - 0x8000; }
    // Rounds by adding 0x8000 before taking the high half: 0x00018000 + 0x8000 = 0x00020000, which
    // gives 2.
    int64_t round(int64_t L) { return extract_h(L_add(L, 0x8000)); }
    int64_t L_mac(int64_t L, int64_t a, int64_t b) { return L_add(L, L_mult(a, b)); }
    int64_t L_msu(int64_t L, int64_t a, int64_t b) { return L_sub(L, L_mult(a, b)); }
    int64_t L_add(int64_t a, int64_t b) { return Clamp(a + b, kMin32, kMax32); }
    int64_t L_sub(int64_t a, int64_t b) { return Clamp(a - b, kMin32, kMax32); }
    int64_t L_negate(int64_t L) { return std::min(-L, kMax32); }
    int64_t L_abs(int64_t L) { return std::min(L < 0 ? -L : L, kMax32); }
    // A count of zero or less defers to L_shr by -n. Otherwise ov is cleared, and a count past 32
    // forces saturation by clamping an out-of-range value. Example: 0x20000000 << 2 = 2^31 clamps
    // to kMax32 with ov set, while -0x40000000 << 1 lands exactly on kMin32 with no flag.
    int64_t L_shl(int64_t L, int64_t n) {
        Trace("L_shl", n, 32);
        if (n <= 0) return L_shr(L, -n);
        ov = 0;
        if (L == 0) return 0;
        if (n > 32) return Clamp(L > 0 ? kMax32 + 1 : kMin32 - 1, kMin32, kMax32);
        return Clamp(L * (int64_t{1} << n), kMin32, kMax32);
    }
    int64_t L_shr(int64_t L, int64_t n) {
        Trace("L_shr", n, 32);
        if (n < 0) return L_shl(L, -n);
        return FloorShift(L, n);
    }
    // Counts above 31 give 0 without a trace, and counts of zero or less defer to L_shr. Otherwise
    // half of the last dropped bit is added before the floor shift. Examples: (3+1) >> 1 = 2;
    // (-3+1) >> 1 = -1; (kMax32 + 2^30) >> 31 = 1.
    int64_t L_shr_r(int64_t L, int64_t n) {
        if (n > 31) return 0;
        if (n <= 0) return L_shr(L, n);
        Trace("L_shr", n, 32);
        return FloorShift(L + (int64_t{1} << (n - 1)), n);
    }
    // -32768·65536 lands exactly on kMin32.
    int64_t L_deposit_h(int64_t a) { return a * 65536; }
    int64_t L_deposit_l(int64_t a) { return a; }
    // Leading zeros of the value, or of its complement when negative, minus one for the sign bit.
    // Examples: 1 gives 16-bit countl_zero 15, so 14; -32768 has complement 32767 with one leading
    // zero, so 0. -1 would give 15 by the formula as well.
    int64_t norm_s(int64_t a) {
        if (a == 0) return 0;
        if (a == -1) return 15;
        return std::countl_zero(static_cast<uint16_t>(a < 0 ? ~a : a)) - 1;
    }
    int64_t norm_l(int64_t L) {
        if (L == 0) return 0;
        if (L == -1) return 31;
        return std::countl_zero(static_cast<uint32_t>(L < 0 ? ~L : L)) - 1;
    }
    // Returns 32767 for num == den and truncates num·32768/den otherwise, for 0 ≤ num ≤ den. The
    // early returns for num == 0 and num == den leave ov as it was, so those edge cases pin no
    // flag. Example: 16384·32768/32767 truncates to 16384.
    int64_t div_s(int64_t num, int64_t den) {
        if (num == 0) return 0;
        if (num == den) return kMax16;
        ov = 0;  // the quotient is at least 1, so its last increment fitted
        return num * 32768 / den;
    }
    // Packs hi and lo's 16 bits into one number, so a split result compares as a single value;
    // RunImpl packs ops::HiLo the same way.
    int64_t PackHiLo(int64_t hi, int64_t lo) { return hi * 65536 + (lo & 0xFFFF); }
    // hi is the top half. L_mac with -32768 subtracts hi·65536, and the remainder is halved, so lo
    // holds 15 bits and is nonnegative. Example: L = -1 gives hi -1, and -1 + 65536 = 65535,
    // halved to lo 32767. For kMin32 the L_mult saturates, so lo is not formed this way.
    std::pair<int64_t, int64_t> split(int64_t L) {
        int64_t hi = extract_h(L);
        int64_t lo = extract_l(L_shr(L_mac(L, hi, kMin16), 1));
        return {hi, lo};
    }
    // Computes hi·65536 + 2·lo, undoing split except for the lowest bit. Example: (32767, 32767)
    // gives 2147418112 + 65534 = kMax32 - 1.
    int64_t JoinHiLo(int64_t hi, int64_t lo) { return L_mac(L_deposit_h(hi), lo, 1); }
    // Sums the doubled cross products h1·l2 and l1·h2, shifts them right by 15 and adds 2·h1·h2;
    // the l1·l2 term is left out. Saturating adds can set ov, and nothing here clears it.
    int64_t MulDpf(int64_t h1, int64_t l1, int64_t h2, int64_t l2) {
        return L_add(L_shr(L_add(L_mult(h1, l2), L_mult(l1, h2)), 15), L_mult(h1, h2));
    }
    int64_t MulDpf16(int64_t hi, int64_t lo, int64_t n) { return L_add(L_shr(L_mult(lo, n), 15), L_mult(hi, n)); }
    // approx = div_s(0x3FFF, dh) needs dh ≥ 0x3FFF to meet div_s's num ≤ den, so callers pass a
    // normalized dh of at least 0x4000. The correction factor kMax32 - d·approx scales approx,
    // that result multiplies num, and the product is shifted left by 2.
    int64_t DivDpf(int64_t num, int64_t dh, int64_t dl) {
        int64_t approx = div_s(0x3FFF, dh);
        auto e = split(L_sub(kMax32, MulDpf16(dh, dl, approx)));
        auto inv = split(MulDpf16(e.first, e.second, approx));
        auto n = split(num);
        return L_shl(MulDpf(n.first, n.second, inv.first, inv.second), 2);
    }

    int64_t Run(Op op, const int64_t* a) {
        switch (op) {
            case Op::Saturate: return sat(a[0]);
            case Op::Add: return add(a[0], a[1]);
            case Op::Sub: return sub(a[0], a[1]);
            case Op::AbsS: return abs_s(a[0]);
            case Op::Negate: return negate(a[0]);
            case Op::Shl: return shl(a[0], a[1]);
            case Op::Shr: return shr(a[0], a[1]);
            case Op::Mult: return mult(a[0], a[1]);
            case Op::MultR: return mult_r(a[0], a[1]);
            case Op::LMult: return L_mult(a[0], a[1]);
            case Op::ExtractH: return extract_h(a[0]);
            case Op::ExtractL: return extract_l(a[0]);
            case Op::Round: return round(a[0]);
            case Op::LMac: return L_mac(a[0], a[1], a[2]);
            case Op::LMsu: return L_msu(a[0], a[1], a[2]);
            case Op::LAdd: return L_add(a[0], a[1]);
            case Op::LSub: return L_sub(a[0], a[1]);
            case Op::LNegate: return L_negate(a[0]);
            case Op::LAbs: return L_abs(a[0]);
            case Op::LShl: return L_shl(a[0], a[1]);
            case Op::LShr: return L_shr(a[0], a[1]);
            case Op::LShrR: return L_shr_r(a[0], a[1]);
            case Op::LDepositH: return L_deposit_h(a[0]);
            case Op::LDepositL: return L_deposit_l(a[0]);
            case Op::NormS: return norm_s(a[0]);
            case Op::NormL: return norm_l(a[0]);
            case Op::DivS: return div_s(a[0], a[1]);
            case Op::SplitHiLo: { auto s = split(a[0]); return PackHiLo(s.first, s.second); }
            case Op::JoinHiLo: return JoinHiLo(a[0], a[1]);
            case Op::MulDpf: return MulDpf(a[0], a[1], a[2], a[3]);
            case Op::MulDpf16: return MulDpf16(a[0], a[1], a[2]);
            case Op::DivDpf: return DivDpf(a[0], a[1], a[2]);
        }
        return 0;
    }
};

// ---- the operators under test ----------------------------------------------

ops::Word16 W16(int64_t v) { return static_cast<ops::Word16>(v); }
// Truncating casts: the arguments are drawn within each operator's range, so the value is
// unchanged.
ops::Word32 W32(int64_t v) { return static_cast<ops::Word32>(v); }

// Same dispatch as Reference::Run, but calling the operators under test; SplitHiLo is packed the
// way PackHiLo does it.
int64_t RunImpl(Op op, const int64_t* a) {
    switch (op) {
        case Op::Saturate: return ops::saturate(W32(a[0]));
        case Op::Add: return ops::add(W16(a[0]), W16(a[1]));
        case Op::Sub: return ops::sub(W16(a[0]), W16(a[1]));
        case Op::AbsS: return ops::abs_s(W16(a[0]));
        case Op::Negate: return ops::negate(W16(a[0]));
        case Op::Shl: return ops::shl(W16(a[0]), W16(a[1]));
        case Op::Shr: return ops::shr(W16(a[0]), W16(a[1]));
#if DECODER_BUILD
        case Op::Mult: case Op::JoinHiLo: return 0;
#else
        case Op::Mult: return ops::mult(W16(a[0]), W16(a[1]));
        case Op::JoinHiLo: return ops::JoinHiLo(W16(a[0]), W16(a[1]));
#endif
        case Op::MultR: return ops::mult_r(W16(a[0]), W16(a[1]));
        case Op::LMult: return ops::L_mult(W16(a[0]), W16(a[1]));
        case Op::ExtractH: return ops::extract_h(W32(a[0]));
        case Op::ExtractL: return ops::extract_l(W32(a[0]));
        case Op::Round: return ops::round(W32(a[0]));
        case Op::LMac: return ops::L_mac(W32(a[0]), W16(a[1]), W16(a[2]));
        case Op::LMsu: return ops::L_msu(W32(a[0]), W16(a[1]), W16(a[2]));
        case Op::LAdd: return ops::L_add(W32(a[0]), W32(a[1]));
        case Op::LSub: return ops::L_sub(W32(a[0]), W32(a[1]));
        case Op::LNegate: return ops::L_negate(W32(a[0]));
        case Op::LAbs: return ops::L_abs(W32(a[0]));
        case Op::LShl: return ops::L_shl(W32(a[0]), W16(a[1]));
        case Op::LShr: return ops::L_shr(W32(a[0]), W16(a[1]));
        case Op::LShrR: return ops::L_shr_r(W32(a[0]), W16(a[1]));
        case Op::LDepositH: return ops::L_deposit_h(W16(a[0]));
        case Op::LDepositL: return ops::L_deposit_l(W16(a[0]));
        case Op::NormS: return ops::norm_s(W16(a[0]));
        case Op::NormL: return ops::norm_l(W32(a[0]));
        case Op::DivS: return ops::div_s(W16(a[0]), W16(a[1]));
        case Op::SplitHiLo: {
            ops::HiLo d = ops::SplitHiLo(W32(a[0]));
            return int64_t{d.hi} * 65536 + (d.lo & 0xFFFF);
        }
        case Op::MulDpf: return ops::MulDpf(W16(a[0]), W16(a[1]), W16(a[2]), W16(a[3]));
        case Op::MulDpf16: return ops::MulDpf16(W16(a[0]), W16(a[1]), W16(a[2]));
        case Op::DivDpf: return ops::DivDpf(W32(a[0]), W16(a[1]), W16(a[2]));
    }
    return 0;
}

// Prints all four arguments whatever the arity; unused slots are zero in the edge table and
// ignored random values in the sweep.
std::string Describe(Op op, const int64_t* a, int overflow_before) {
    return std::string(OpName(op)) + "(" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " +
           std::to_string(a[2]) + ", " + std::to_string(a[3]) + ") with Overflow " +
           std::to_string(overflow_before) + " before";
}

// Runs op both ways from both starting values of Overflow and compares the
// result, the flag and the decoder build's shift traces.
void ExpectAgrees(Op op, const int64_t* args, std::string* ref_trace_out = nullptr) {
    // A fresh Reference and ops::Overflow start from the same flag. ASSERT stops at the first
    // mismatch, and the reference trace is collected from both passes because the operators print
    // on both.
    for (int before : {0, 1}) {
        Reference ref;
        ref.ov = before;
        int64_t want = ref.Run(op, args);
        ops::Overflow = static_cast<ops::Word16>(before);
        int64_t got = RunImpl(op, args);
        ASSERT_EQ(got, want) << Describe(op, args, before);
        ASSERT_EQ(ops::Overflow, ref.ov) << "Overflow after " << Describe(op, args, before);
        if (ref_trace_out) *ref_trace_out += ref.trace;
    }
}

// Unlisted args are zero-filled.
struct EdgeCase {
    Op op;
    int64_t args[4];
    std::optional<int64_t> result;  // the documented value, where there is one
    std::optional<int> overflow;    // Overflow afterwards when it starts at 0
};

// result {} means only agreement with the reference is checked, and overflow {} means the flag is
// not pinned. Example: Shl(-7, -32768) becomes shr(-7, 32768); FloorShift caps the count at 62,
// giving -1.
const std::vector<EdgeCase> kEdgeCases = {
    {Op::LMult, {-32768, -32768}, kMax32, 1},
    {Op::LMult, {-32768, 32767}, -2147418112, 0},
    {Op::Mult, {-32768, -32768}, 32767, 1},
    {Op::Mult, {-32768, 32767}, -32767, 0},
    {Op::MultR, {-32768, -32768}, 32767, 1},
    {Op::MultR, {16384, 1}, 1, 0},
    {Op::Shl, {0, 20}, 0, 0},
    {Op::Shl, {1, 15}, 32767, 1},
    {Op::Shl, {-1, 15}, -32768, 0},
    {Op::Shl, {-2, 15}, -32768, 1},
    {Op::Shl, {5, -1}, 2, 0},
    {Op::Shl, {-7, -32768}, -1, 0},
    {Op::Shl, {100, 16}, 32767, 1},
    {Op::Shr, {-1, 20}, -1, 0},
    {Op::Shr, {-32768, 15}, -1, 0},
    {Op::Shr, {1, -15}, 32767, 1},
    {Op::Shr, {3, -32768}, 32767, 1},
    {Op::LShr, {-5, 40}, -1, 0},
    {Op::LShr, {kMin32, 31}, -1, 0},
    {Op::LShr, {1, -31}, kMax32, 1},
    {Op::LShrR, {12345678, 32}, 0, 0},
    {Op::LShrR, {-1, 31}, 0, 0},
    {Op::LShrR, {kMax32, 31}, 1, 0},
    {Op::LShrR, {3, 1}, 2, 0},
    {Op::LShrR, {-3, 1}, -1, 0},
    {Op::LShl, {0x20000000, 2}, kMax32, 1},
    {Op::LShl, {-0x40000000, 1}, kMin32, 0},
    {Op::LShl, {-0x40000001, 1}, kMin32, 1},
    {Op::LShl, {1, 32767}, kMax32, 1},
    {Op::LShl, {0, 32767}, 0, 0},
    {Op::LShl, {5, -32768}, 0, 0},
    {Op::NormL, {1}, 30, {}},
    {Op::NormL, {-1}, 31, {}},
    {Op::NormL, {kMin32}, 0, {}},
    {Op::NormL, {0}, 0, {}},
    {Op::NormS, {1}, 14, {}},
    {Op::NormS, {-32768}, 0, {}},
    {Op::NormS, {-1}, 15, {}},
    {Op::NormS, {0}, 0, {}},
    {Op::DivS, {16384, 32767}, 16384, {}},
    {Op::DivS, {7, 7}, 32767, {}},
    {Op::DivS, {0, 5}, 0, {}},
    {Op::DivS, {1, 32767}, 1, 0},
    {Op::DivS, {32766, 32767}, 32766, 0},
    {Op::Saturate, {32768}, 32767, 1},
    {Op::Saturate, {-32769}, -32768, 1},
    {Op::Saturate, {-32768}, -32768, 0},
    {Op::Add, {32767, 1}, 32767, 1},
    {Op::Sub, {-32768, 1}, -32768, 1},
    {Op::Sub, {0, -32768}, 32767, 1},
    {Op::AbsS, {-32768}, 32767, 0},
    {Op::Negate, {-32768}, 32767, 0},
    {Op::LAdd, {kMax32, 1}, kMax32, 1},
    {Op::LAdd, {kMin32, -1}, kMin32, 1},
    {Op::LSub, {0, kMin32}, kMax32, 1},
    {Op::LSub, {-1, kMin32}, kMax32, 0},
    {Op::LSub, {kMin32, 1}, kMin32, 1},
    {Op::LNegate, {kMin32}, kMax32, 0},
    {Op::LAbs, {kMin32}, kMax32, 0},
    {Op::LMac, {kMax32, 1, 1}, kMax32, 1},
    {Op::LMsu, {kMin32, 1, 1}, kMin32, 1},
    {Op::Round, {kMax32}, 32767, 1},
    {Op::Round, {0x00018000}, 2, 0},
    {Op::ExtractH, {kMin32}, -32768, {}},
    {Op::ExtractL, {0x12348765}, -30875, {}},
    {Op::LDepositH, {-32768}, kMin32, {}},
    {Op::LDepositL, {-2}, -2, {}},
    {Op::SplitHiLo, {kMax32}, int64_t{32767} * 65536 + 32767, {}},
    {Op::SplitHiLo, {kMin32}, {}, {}},
    {Op::SplitHiLo, {-1}, int64_t{-1} * 65536 + 32767, {}},
    {Op::JoinHiLo, {32767, 32767}, kMax32 - 1, 0},
    {Op::JoinHiLo, {-32768, 0}, kMin32, {}},
    {Op::MulDpf, {32767, 32767, 32767, 32767}, {}, {}},
    {Op::MulDpf, {-32768, 0, -32768, 0}, kMax32, 1},
    {Op::MulDpf16, {16384, 0, 16384}, 0x20000000, {}},
    {Op::DivDpf, {0x20000000, 0x4000, 0}, {}, {}},
    {Op::DivDpf, {kMax32, 0x7FFF, 0x7FFF}, {}, {}},
    {Op::DivDpf, {-0x30000000, 0x6000, 0x1234}, {}, {}},
};

// Each case is first compared with the reference from both flag values, then run once more from
// Overflow 0 to check the documented result and flag.
TEST(BasicOps, EdgeCasesAgreeWithTheReferenceAndTheDocumentedValues) {
    for (const EdgeCase& c : kEdgeCases) {
        if (!InThisBuild(c.op)) continue;
        SCOPED_TRACE(Describe(c.op, c.args, 0));
        ExpectAgrees(c.op, c.args);
        if (c.result || c.overflow) {
            ops::Overflow = 0;
            int64_t got = RunImpl(c.op, c.args);
            if (c.result) {
                EXPECT_EQ(got, *c.result);
            }
            if (c.overflow) {
                EXPECT_EQ(ops::Overflow, *c.overflow);
            }
        }
    }
    // Flushes buffered trace lines now, so they cannot land in a later test's captured output.
    std::fflush(stdout);
}

// Draws from the extremes, small values and uniformly.
struct Draw {
    // A fixed seed makes every run draw the same values.
    std::mt19937 rng{20261214};
    // A roll of 0 gives an endpoint, 1 a small value in -3..3, and 2 a power of two of either sign
    // nudged by ±1; rolls 3 to 5 draw uniformly. Every result is clamped into [lo, hi], so 2^20 +
    // 1 drawn for a Word16 becomes 32767.
    int64_t Pick(int64_t lo, int64_t hi) {
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
            case 0: return std::uniform_int_distribution<int>(0, 1)(rng) ? lo : hi;
            case 1: return std::clamp<int64_t>(std::uniform_int_distribution<int64_t>(-3, 3)(rng), lo, hi);
            case 2: {
                int bits = std::uniform_int_distribution<int>(0, 31)(rng);
                int64_t v = std::uniform_int_distribution<int>(0, 1)(rng) ? (int64_t{1} << bits) : -(int64_t{1} << bits);
                return std::clamp<int64_t>(v + std::uniform_int_distribution<int>(-1, 1)(rng), lo, hi);
            }
            default: return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
        }
    }
    int64_t W16() { return Pick(kMin16, kMax16); }
    int64_t W32() { return Pick(kMin32, kMax32); }
    // Shift counts from -70 to 70 go past both widths in both directions.
    int64_t Count() { return Pick(-70, 70); }
};

// Each round draws arguments for every operator in this build. All four default to Word16 values,
// and the switch widens or restricts them per operator. Standard output is captured so the
// operators' shift traces can be compared line for line with the reference's.
TEST(BasicOps, RandomSweepAgreesWithTheReference) {
    Draw d;
    std::string expected_trace;
    testing::internal::CaptureStdout();
    constexpr int kRounds = 4000;
    for (int round = 0; round < kRounds; ++round) {
        for (int o = 0; o <= static_cast<int>(Op::DivDpf); ++o) {
            Op op = static_cast<Op>(o);
            if (!InThisBuild(op)) continue;
            int64_t a[4] = {d.W16(), d.W16(), d.W16(), d.W16()};
            switch (op) {
                case Op::Saturate: case Op::ExtractH: case Op::ExtractL: case Op::Round: case Op::LNegate:
                case Op::LAbs: case Op::NormL: case Op::SplitHiLo:
                    a[0] = d.W32();
                    break;
                case Op::LAdd: case Op::LSub:
                    a[0] = d.W32(); a[1] = d.W32();
                    break;
                case Op::LMac: case Op::LMsu:
                    a[0] = d.W32();
                    break;
                case Op::Shl: case Op::Shr:
                    a[1] = d.Count();
                    break;
                case Op::LShl: case Op::LShr: case Op::LShrR:
                    a[0] = d.W32(); a[1] = d.Count();
                    break;
                // Keeps div_s within 0 ≤ num ≤ den with den > 0, away from the faults tested
                // separately.
                case Op::DivS:
                    a[1] = std::uniform_int_distribution<int64_t>(1, kMax16)(d.rng);
                    a[0] = std::uniform_int_distribution<int64_t>(0, a[1])(d.rng);
                    break;
                // A normalized denominator high half of at least 0x4000 and a nonnegative low
                // half, as DivDpf's first div_s needs.
                case Op::DivDpf:
                    a[0] = d.W32();
                    a[1] = std::uniform_int_distribution<int64_t>(0x4000, kMax16)(d.rng);
                    a[2] = std::uniform_int_distribution<int64_t>(0, kMax16)(d.rng);
                    break;
                default: break;
            }
            ExpectAgrees(op, a, &expected_trace);
            // Releases the capture before returning, so standard output is not left redirected.
            if (HasFatalFailure()) {
                testing::internal::GetCapturedStdout();
                return;
            }
        }
    }
    std::fflush(stdout);
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(trace, expected_trace);
#if DECODER_BUILD
    // A nonempty trace shows the sweep reached counts at or past the width.
    EXPECT_FALSE(trace.empty());
#endif
}

#if !DECODER_BUILD
// When hi is MIN_16 the L_mult inside the split saturates in the reference model, so those values
// are skipped. Otherwise lo must be nonnegative and the join must give L with bit 0 cleared: L = 5
// splits to (0, 2) and joins to 4.
TEST(BasicOps, SplitThenJoinClearsOnlyTheLowestBit) {
    Draw d;
    for (int i = 0; i < 100000; ++i) {
        ops::Word32 L = static_cast<ops::Word32>(d.W32());
        ops::HiLo s = ops::SplitHiLo(L);
        if (s.hi == ops::MIN_16) continue;
        ASSERT_GE(s.lo, 0);
        ASSERT_EQ(ops::JoinHiLo(s.hi, s.lo), static_cast<ops::Word32>(static_cast<uint32_t>(L) & ~1u)) << L;
    }
}
#endif

// The cross products inside MulDpf are summed with saturation, which bounds the
// quotient's precision at a few units of 2^-17 of full scale.
TEST(BasicOps, DivDpfApproachesTheTrueQuotient) {
    Draw d;
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        int64_t den_hi = std::uniform_int_distribution<int64_t>(0x4000, kMax16)(d.rng);
        int64_t den_lo = std::uniform_int_distribution<int64_t>(0, kMax16)(d.rng);
        // The low half carries 15 bits one place up, as JoinHiLo's 2·lo does. num < den keeps the
        // quotient below 1, and the exact value is scaled to 2^31.
        int64_t den = den_hi * 65536 + den_lo * 2;
        int64_t num = std::uniform_int_distribution<int64_t>(0, den - 1)(d.rng);
        double exact = static_cast<double>(num) / static_cast<double>(den) * 2147483648.0;
        double got = ops::DivDpf(static_cast<ops::Word32>(num), static_cast<ops::Word16>(den_hi),
                                 static_cast<ops::Word16>(den_lo));
        worst = std::max(worst, std::abs(got - exact) / 2147483648.0);
        ASSERT_NEAR(got, exact, 3e-5 * 2147483648.0) << num << " / " << den;
    }
    RecordProperty("worst_relative_error", std::to_string(worst));
    std::printf("DivDpf worst error %.3g of full scale\n", worst);
}

// Only counts at or past the width print, so the 15 and 31 shifts stay silent. shl(8, -17) defers
// to shr with 17 and prints as "shr 17".
TEST(BasicOps, ShiftTracesOnlyInTheDecoderBuild) {
    testing::internal::CaptureStdout();
    ops::shl(1, 15);
    ops::shr(1, 15);
    ops::L_shl(1, 31);
    ops::L_shr(1, 31);
    ops::shl(1, 16);
    ops::shr(-4, 20);
    ops::L_shl(1, 32);
    ops::L_shr(-1, 40);
    ops::shl(8, -17);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
#if DECODER_BUILD
    EXPECT_EQ(out, "shl 16\nshr 20\nL_shl 32\nL_shr 40\nshr 17\n");
#else
    EXPECT_EQ(out, "");
#endif
}

// Each case breaks div_s's domain: num > den, num < 0, den ≤ 0, or both zero.
struct DivisionFault {
    int num, den;
    const char* message;
};
const DivisionFault kDivisionFaults[] = {
    {5, 3, "Division Error var1=5  var2=3\n"},
    {-1, 3, "Division Error var1=-1  var2=3\n"},
    {0, -2, "Division Error var1=0  var2=-2\n"},
    {1, 0, "Division Error var1=1  var2=0\n"},
    {0, 0, "Division by 0, Fatal error \n"},
};

// A library build must hand the fault to its caller, which reports a failure
// status; a program ends with a failure code.  Either way the process must not
// end as if it had succeeded, so every build runs the fault in a child.
constexpr int kCallerCaughtFault = 42;

// The threadsafe style runs each child in a fresh process. dup2 sends the child's standard output
// to the error stream the matcher reads. In a library build the fault arrives as ArithmeticFault
// and is reported with code 42 and a "caught: " prefix; program builds must exit with
// kDivisionErrorExitCode. A div_s that returns normally reaches _Exit(0), which the expected code
// rejects.
TEST(BasicOpsDeathTest, DivisionErrorsNeverLookLikeSuccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const DivisionFault& f : kDivisionFaults) {
        // The programs print to standard output; the child sends that to the
        // error stream the death test checks.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                try {
                    ops::div_s(static_cast<ops::Word16>(f.num), static_cast<ops::Word16>(f.den));
                } catch (const ops::ArithmeticFault& e) {
                    std::fprintf(stderr, "caught: %s", e.what());
                    std::fflush(nullptr);
                    std::_Exit(kCallerCaughtFault);
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(LIBRARY_BUILD ? kCallerCaughtFault : ops::kDivisionErrorExitCode),
            LIBRARY_BUILD ? std::string("caught: ") + f.message : std::string(f.message))
            << f.num << "/" << f.den;
    }
    // A zero code would make a program's fault look like success.
    EXPECT_NE(ops::kDivisionErrorExitCode, 0);
}

#if LIBRARY_BUILD
// The library build throws and writes nothing to standard output.
TEST(BasicOps, LibraryDivisionFaultPrintsNothing) {
    for (const DivisionFault& f : kDivisionFaults) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(ops::div_s(static_cast<ops::Word16>(f.num), static_cast<ops::Word16>(f.den)),
                     ops::ArithmeticFault);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}
#endif

// Earlier progress text is flushed so it stays out of the capture. Each report line begins with \r
// so it overwrites the one before, and both expected lines show 0.00 although CountOps ran before
// each report.
TEST(BasicOps, ReportLineShowsTheUnrecordedPeak) {
    tethra::FlushProgressText();
    testing::internal::CaptureStderr();
    ops::ResetOpCounts();
    ops::CountOps(1000);
    ops::ReportOpCounts();
    ops::CountOps(5);
    ops::ReportOpCounts();
    tethra::FlushProgressText();  // the report is progress text, written in batches
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\rPeak Subroutine Cycles =  0.00\rPeak Subroutine Cycles =  0.00");
}

TEST(BasicOps, LinkedBuildIsTheOneTested) {
    // LinkedOpsBuild counts from zero, while the test macro numbers builds from 1.
    EXPECT_EQ(static_cast<int>(ops::LinkedOpsBuild()) + 1, TETHRA_OPS_TEST_BUILD);
}

}  // namespace
