// Field widths of one frame, the input pre-filter and the synthesis filter:
// shared by the encoder and the decoder.
#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/excitation.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/pulse_codebook.h"

namespace tethra::mrc {

namespace {
// Pre-filter coefficients, Q12: numerator b and denominator a.
constexpr Word16 kPreB0 = 2003, kPreB1 = -4006, kPreB2 = 2003;
constexpr Word16 kPreA1 = -8010, kPreA2 = 3918;
constexpr Word16 kQ12ToQ15Shift = 3;
}  // namespace

std::vector<int> FrameFieldWidths(const MrcSeries& series, int stages) {
    std::vector<int> widths(kLsfSplits, kLsfIndexBits);
    for (int j = 0; j < series.subframes; ++j) {
        widths.push_back(j == 0 ? kFirstLagBits : kLaterLagBits);
        widths.push_back(kPitchGainBits);
        for (int k = 0; k < stages; ++k) {
            widths.push_back(kGroupBits);
            for (int p = 0; p < series.pulses; ++p) widths.push_back(1);
            widths.push_back(PulseGainWindow(series, j, k, 0, 0).bits);
        }
    }
    return widths;
}

void MrcPreFilter(Word16 x[], int n, PreFilterState& st) {
    for (int i = 0; i < n; ++i) {
        const Word32 d = L_shr(L_mac(L_mult(st.y1.lo, kPreA1), st.y2.lo, kPreA2), 15);
        Word32 t = L_mult(x[i], kPreB0);
        t = L_mac(t, st.x1, kPreB1);
        t = L_mac(t, st.x2, kPreB2);
        t = L_msu(t, st.y1.hi, kPreA1);
        t = L_msu(t, st.y2.hi, kPreA2);
        t = L_sub(t, d);
        t = L_shl(t, kQ12ToQ15Shift);
        st.x2 = st.x1;
        st.x1 = x[i];
        x[i] = round(t);
        st.y2 = st.y1;
        st.y1 = SplitHiLo(t);
    }
}

void SynthesisFilter(const Word16 Aq[], const Word16 exc[], Word16 y[], int n) {
    // The first term L_shl(L_mult(Aq[0], exc), 1) is at most 4 |Aq[0]| 32768
    // in size; with it the chain passes RecursionFits or runs saturating.
    constexpr int64_t kFirstTermScale = 4 * int64_t{32768};
    const bool fits = exact::RecursionFits(Aq, kLpcOrder, kFirstTermScale * (Aq[0] < 0 ? -Aq[0] : Aq[0]));
    for (int i = 0; i < n; ++i) {
        Word32 s = L_shl(L_mult(Aq[0], exc[i]), 1);
        if (fits) {
            s = exact::RecursionSum(Aq, y + i, kLpcOrder, s);
        } else {
            for (int k = 1; k <= kLpcOrder; ++k) s = L_msu(s, Aq[k], y[i - k]);
        }
        y[i] = round(L_shl(s, kQ12ToQ15Shift));
    }
}

void SynthesizeSpeech(const Word16 Aq[], const Word16 exc[], Word16 y[], int n) {
    ResetOpCounts();
    SynthesisFilter(Aq, exc, y, n);
    ReportOpCounts();
}

}  // namespace tethra::mrc
