// The pitch part of the multi-rate codec's excitation: the fixed-point
// filters, the open-loop and closed-loop pitch searches with 1/3-sample lags,
// the adaptive-codebook vector, lag coding and nearest-level quantisation,
// with the tables they need.
//
// Filter arrays follow one convention: an output (or input) pointer may be
// preceded by 10 elements that hold the filter's past samples.
#ifndef TETHRA_MRC_EXCITATION_H
#define TETHRA_MRC_EXCITATION_H

#include <array>

#include "tethra/basic_ops.h"
#include "tethra/mrc/mrc_series.h"

namespace tethra::mrc {

inline constexpr int kInterp31Half = 15;  // taps h[-15..15]
inline constexpr int kInterp91Half = 45;  // taps h[-45..45]
inline constexpr int kCorrelationTaps = 4;   // n of the fractional correlation search
inline constexpr int kExcitationTaps = 14;   // n of the fractional excitation vector
inline constexpr int kPitchGainLevelCount = 16;
inline constexpr Word16 kUnitQ12 = 4096;     // a[0] of every Q12 filter

// Q14 pitch gain levels, steps of about 16384/11.
extern const std::array<Word16, kPitchGainLevelCount> PitchGainLevels;

// Tables computed once (they do not depend on the series except the limit).
struct ExcitationTables {
    std::array<Word16, kInterp31Half + 1> interp31{};  // h[0..15]; h[-i] = h[i]
    std::array<Word16, kInterp91Half + 1> interp91{};  // h[0..45]
    std::array<Word16, 24> pitchGainLimit1{};          // lags 16..39
    std::array<Word16, 4> pitchGainLimit2{};           // lags 16..19
};
const ExcitationTables& GetExcitationTables();

// Limit of the quantised pitch gain for integer lag T in the given series.
Word16 PitchGainLimit(const MrcSeries& series, int T);

// y = A(z) x; x[-10..-1] are the samples before the input.
void FilterResidual(const Word16 a[], const Word16 x[], Word16 y[], int n);
// y = x / A(z), in place allowed; y[-10..-1] hold the memory, refreshed from
// the last 10 outputs when update is set.
void FilterSynthesis(const Word16 a[], const Word16 x[], Word16 y[], int n, bool update);
// Response of 1/A(z) to g at time 0 and zeros after, from the memory y[-10..-1].
void FilterImpulse(const Word16 a[], Word16 g, Word16 y[], int n);
// y[i] = sum x[k] h[i-k], scaled by 2^shift before the high half is kept.
void ConvolveShifted(const Word16 x[], const Word16 h[], Word16 y[], int n, Word16 shift);
void Convolve(const Word16 x[], const Word16 h[], Word16 y[], int n);
Word32 InverseSqrt(Word32 L);

// sum x[k] * h[3k - f] for k = -n..n, rounded.  The products are summed in
// one fixed order, the centre tap first, then the left taps rising, then the
// right taps falling: the sums saturate on loud input, so any other order
// would give other excitations and the decoder would lose track.
Word16 InterpolateThird(const Word16 x[], int f, const Word16 half[], int n);

// The adaptive vector of a subframe written into exc[0..L-1] (the excitation
// buffer's current subframe), lag T + frac/3.
void BuildAdaptiveVector(Word16 exc[], int T, int frac, int L);

// Lag coding: 8 bits in the first subframe (Tprev = 0), 5 bits later.
int EncodeLag(int T, int frac, int Tprev);
struct Lag {
    int T = kMinLag;
    int frac = 0;
};
Lag DecodeLag(int index, int Tprev);

// Index of the level nearest to x in an increasing table; ties go low.
int NearestLevel(const Word16 levels[], int count, Word16 x);

// Encoder searches (not part of the decoder programs).
// wsp points at the 160 weighted samples of a frame, kWeightedHistory before.
int PitchOpenLoop(const Word16 wsp[]);
// exc: current subframe of the excitation buffer holding the LPC residual.
Lag PitchClosedLoop(bool first, const Word16 xn[], const Word16 exc[], const Word16 h[], int T, int L);

}  // namespace tethra::mrc

#endif
