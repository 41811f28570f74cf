// Analysis half of the 4.8 kbit/s encoder: input filter, open-loop pitch,
// LPC analysis with its LPC/LSP/LSF conversions, and voice activity.
#ifndef TETHRA_CELP48_ANALYSIS48_H
#define TETHRA_CELP48_ANALYSIS48_H

#include <array>
#include <cstdint>

#include "tethra/celp48/fixops48.h"
#include "tethra/celp48/tables48.h"

namespace tethra::celp48 {

using Lsf48 = std::array<int16_t, 10>;
using Lpc48 = std::array<int16_t, 11>;  // A(z) with 10 fractional bits

// State of the analysis; the initial values are those of a freshly loaded coder.
struct AnalysisState48 {
    std::array<int16_t, kSpeechBuf48> speech{};  // 84 history + 160 new filtered samples
    std::array<int16_t, 7> filterIn{};           // last scaled inputs, [0] newest
    std::array<int32_t, 6> filterOut{};          // last outputs, [0] newest
    std::array<int16_t, kFrame48> pitchHistory{};
    std::array<int, 2> prevLags{69, 69};         // [0] the last open-loop lag
    bool bandwidthFlag = false;
    bool lowEnergy = false;
    Lsf48 prevLsf = kInitialLsf48;  // quantised LSF of the previous frame
    int16_t energy = 30;
    int16_t prevEnergy = 30;
    uint16_t voiceHistory = 0;
    int openLoopLag = 69;
};

// Results of LpcAnalysis48 for one frame.
struct LpcResult48 {
    Lsf48 lsf{};
    std::array<int16_t, 11> refl{};  // k1..k10 at [1..10]
    int32_t residual = 0;
    bool analysed = false;
};

void InputFilter48(AnalysisState48& st, int16_t* samples, int n);
void OpenLoopPitch48(AnalysisState48& st);
LpcResult48 LpcAnalysis48(AnalysisState48& st);

// The individual tools, exposed for testing.
int32_t Schur48(std::array<int32_t, 11> r, std::array<int16_t, 11>& k);
std::array<int32_t, 11> ReflToLpc48(const std::array<int16_t, 11>& k);
std::array<int16_t, 10> LpcToLsp48(const std::array<int32_t, 11>& a);
Lsf48 LspToLsf48(const std::array<int16_t, 10>& lsp);
// Segment of the fine cosine grid that LspToLsf48 interpolates in for an LSP
// magnitude d, 32254 < d <= 32767: the index i (1..16) of its upper end,
// kFineCosGrid48[i] <= d <= kFineCosGrid48[i - 1].
int FineSegment48(int32_t d);
std::array<int16_t, 10> LsfToLsp48(const Lsf48& lsf);
Lpc48 LspToLpc48(const std::array<int16_t, 10>& lsp);
bool VoiceActivity48(const AnalysisState48& st, int32_t r0, int32_t residual, const Lsf48& lsf,
                     int16_t& energyOut);

// Filters of the subframe coder.  Each keeps its memory in the caller's array.
struct InverseFilterMem48 {
    std::array<int16_t, 11> m{};  // [0] the current input
};
void InverseFilter48(const Lpc48& a, InverseFilterMem48& mem, const int16_t* x, int16_t* y, int n);
// All-pole 1/A(z) with input shift s, from the memory given (10 outputs, [0] newest).
void Synthesis48(const Lpc48& a, int s, const int16_t* x, int16_t* y, int n,
                 std::array<int16_t, 10>* mem = nullptr);
struct HiResMem48 {
    std::array<int32_t, 10> y{};  // outputs with 16 fractional bits, [0] newest
};
void SynthesisHiRes48(const Lpc48& a, HiResMem48& mem, const int16_t* x, int16_t* y, int n);

}  // namespace tethra::celp48

#endif
