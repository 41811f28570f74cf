// The multi-rate frame encoder: LPC analysis and LSF quantisation per frame,
// then per subframe the pitch lag and gain and c stages of pulse groups,
// while keeping the excitation that the decoder will rebuild.
#include <algorithm>
#include <cstring>

#include "tethra/mrc/exact_sums.h"
#include "tethra/mrc/excitation.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/pulse_codebook.h"

namespace tethra::mrc {

namespace {
// StartFile shifts onset sample i right by kOnsetLength - i, so the first sample is shifted most
// and the last is only halved; the onset therefore ramps up from near silence.
constexpr Word16 kOnsetShift = kOnsetLength;  // sample i of the onset is shifted right by 40 - i
constexpr Word16 kPitchGainNeutral = 16384;  // 1.0 in Q14
constexpr Word16 kPitchGainShift = 2;        // Convolve of the adaptive vector keeps Q12*Q15 -> Q15 with 2
}  // namespace

void MrcEncoder::ResetEncoder(int stages) {
    stages_ = stages;
    speech_.fill(0);
    preFilter_ = PreFilterState{};
    a_ = kFlatLpc;
    ResetLsfState(lsf_);
    wsp_.fill(0);
    exc_.fill(0);
    h_.fill(0);
    xn_.fill(0);
    synth_.fill(0);
    local_ = LocalFrame{};
    // Build the run-time tables now rather than inside the first frame.
    GetExcitationTables();
    GetPulseTables(series_);
}

void MrcEncoder::StartFile(const Word16 onset[kOnsetLength]) {
    Word16* at = speech_.data() + kFrameStart;
    for (int i = 0; i < kOnsetLength; ++i) at[i] = shr(onset[i], static_cast<Word16>(kOnsetShift - i));
    MrcPreFilter(at, kOnsetLength, preFilter_);
}

void MrcEncoder::EncodeFrame(const Word16 input[kFrameLength], FrameFields& fields) {
    // New samples go at kNewSamplesAt and are pre-filtered in place, with the filter state running
    // on from the onset and the previous frames.
    Word16* at = speech_.data() + kNewSamplesAt;
    std::copy(input, input + kFrameLength, at);
    MrcPreFilter(at, kFrameLength, preFilter_);
    fields.clear();
    MrcFrameEncoder(fields);
    // The buffer's last kNewSamplesAt samples move to its start, keeping them as history for the
    // next frame's analysis.
    std::copy(speech_.end() - kNewSamplesAt, speech_.end(), speech_.begin());
}

void MrcEncoder::MrcFrameEncoder(FrameFields& fields) {
    // Spectral envelope of the frame and its look-ahead.
    AnalyseLpc(std::span<const Word16, kAnalysisLength>(speech_.data() + kFrameStart, kAnalysisLength), a_);
    LsfVector lsf = LpcToLsf(a_, lsf_.PastLsf);
    OrderLsf(lsf.data(), kLpcOrder);
    LsfVector quantised{};
    const LsfIndices indices = QuantizeLsf(lsf, lsf_, quantised);
    for (Word16 index : indices) fields.push_back(static_cast<uint16_t>(index));

    // Open-loop pitch on the perceptually weighted speech.
    const LpcCoefficients Ap = WeightLpc(a_, kWeightingGamma);
    // w sits after kWeightedHistory past weighted samples, which the open-loop search reads back
    // into for its longer lags.
    Word16* w = wsp_.data() + kWeightedHistory;
    FilterResidual(a_.data(), speech_.data() + kFrameStart, w, kFrameLength);
    for (int i = 0; i < kFrameLength; ++i) w[i] = mult(w[i], kWeightedSpeechGain);
    FilterSynthesis(Ap.data(), w, w, kFrameLength, false);
    // T is only a starting lag: EncodeSubframe replaces it with each closed-loop lag, so every
    // later subframe searches around the lag of the one before.
    int T = PitchOpenLoop(w);
    std::copy(wsp_.end() - kWeightedHistory, wsp_.end(), wsp_.begin());

    // Both restart at 0 every frame, as in the decoder, so the first subframe's lag and gain
    // coding never depends on the previous frame.
    int Tprev = 0;
    int firstIndex = 0;
    for (int j = 0; j < series_.subframes; ++j) {
        const LpcCoefficients Aq =
            LsfToLpc(InterpolateLsf(lsf_.PastLsf, quantised, series_.interpolationWeights[j]));
        EncodeSubframe(j, Aq, T, Tprev, firstIndex, fields);
    }
    lsf_.PastLsf = quantised;
}

void MrcEncoder::EncodeSubframe(int j, const LpcCoefficients& Aq, int& T, int& Tprev, int& firstIndex,
                                FrameFields& fields) {
    const int L = series_.subframeLength;
    const Word16* s = speech_.data() + kFrameStart + j * L;
    Word16* exc = exc_.data() + kExcitationHistory;
    Word16* h = h_.data() + kLpcOrder;
    Word16* xn = xn_.data() + kLpcOrder;

    const LpcCoefficients Ap = WeightLpc(Aq, kWeightingGamma);
    FilterImpulse(Ap.data(), kUnitQ12, h, L);
    // Zero-input response of the weighted filter, run in the excitation
    // buffer with the last excitation samples as its memory.
    Word16 z[kMaxSubframeLength];
    // Here exc serves as scratch space: the filter runs on zero input with the excitation history
    // behind exc as its memory, and z saves the result before the residual overwrites those
    // samples.
    FilterImpulse(Ap.data(), 0, exc, L);
    std::copy(exc, exc + L, z);

    Word16 r[kMaxSubframeLength];
    FilterResidual(Aq.data(), s, r, L);
    FilterSynthesis(Ap.data(), r, xn, L, true);
    for (int i = 0; i < L; ++i) xn[i] = sub(xn[i], z[i]);
    // The residual fills the current subframe so that lags shorter than L, which reach past the
    // history, read it there.
    std::copy(r, r + L, exc);

    // Adaptive codebook.
    const Lag lag = PitchClosedLoop(j == 0, xn, exc, h, T, L);
    fields.push_back(static_cast<uint16_t>(EncodeLag(lag.T, lag.frac, Tprev)));
    T = lag.T;
    Tprev = lag.T;
    // The subframe of exc now holds the past excitation at the chosen lag and fraction, and y
    // holds that vector filtered by h.
    BuildAdaptiveVector(exc, lag.T, lag.frac, L);
    Word16 y[kMaxSubframeLength];
    ConvolveShifted(exc, h, y, L, kPitchGainShift);

    // Cr as integers when the product bound holds; E by the energy rule.
    Word16 g = 0;
    const int64_t ySquares = exact::SquareSum(y, L);
    Word32 Cr = 0;
    if (exact::ProductsFit(ySquares, exact::SquareSum(xn, L))) {
        Cr = exact::ProductSum(y, xn, L);
    } else {
        for (int i = 0; i < L; ++i) Cr = L_mac(Cr, y[i], xn[i]);
    }
    if (Cr > 0) {
        // Normalising one bit less than fully puts c1 in 8192..16383 and c2 in 16384..32767, so c1
        // < c2 as div_s requires; the final shift accounts for both normalisations.
        const Word16 e1 = sub(norm_l(Cr), 1);
        const Word16 c1 = extract_h(L_shl(Cr, e1));
        const Word32 E = exact::EnergyOfSquares(ySquares);
        const Word16 e2 = norm_l(E);
        const Word16 c2 = extract_h(L_shl(E, e2));
        g = shr(div_s(c1, c2), add(2, sub(e1, e2)));
    }
    g = std::min(g, PitchGainLimit(series_, T));
    int gainIndex = NearestLevel(PitchGainLevels.data(), kPitchGainLevelCount, g);
    const Word16 level = PitchGainLevels[static_cast<size_t>(gainIndex)];
    // For a lag below shortLag, a level that rounded g up past 1.0 in Q14 is replaced by the next
    // index down.
    if (T < series_.shortLag && level > kPitchGainNeutral && level > g) --gainIndex;
    fields.push_back(static_cast<uint16_t>(gainIndex));
    const Word16 gp = PitchGainLevels[static_cast<size_t>(gainIndex)];

    Word16 target[kMaxSubframeLength];
    for (int i = 0; i < L; ++i) {
        // This is the same expression the decoder uses, so both keep identical excitation: exc *
        // gp / 2^14, with gp in Q14.
        exc[i] = extract_h(L_shl(L_mult(exc[i], gp), 1));
        target[i] = sub(r[i], exc[i]);
    }

    // Pulse stages.
    Word16 code[kMaxSubframeLength] = {};
    const Word16* levels = PulseGainLevels(series_);
    PulseSearch search(series_);
    PulseChoice choice;
    Word16 G = 0;
    int stageIndex = 0;
    for (int k = 0; k < stages_; ++k) {
        choice = k == 0 ? search.First(target, h, T, gp) : search.Next(k, choice, G);
        fields.push_back(static_cast<uint16_t>(choice.group));
        for (int p = 0; p < series_.pulses; ++p) fields.push_back(static_cast<uint16_t>(choice.signs[static_cast<size_t>(p)]));
        const GainWindow window = PulseGainWindow(series_, j, k, firstIndex, stageIndex);
        // The gain is quantised inside a window fixed by the subframe, the stage, the first
        // stage's index and the previous stage's index. q is stored relative to the window, and
        // the decoder adds window.offset back.
        const int q = NearestLevel(levels + window.offset, window.levels, choice.gain);
        fields.push_back(static_cast<uint16_t>(q));
        stageIndex = q + window.offset;
        if (k == 0) firstIndex = stageIndex;
        G = levels[stageIndex];
        AddPulses(series_, k, choice.group, choice.signs.data(), G, code);
    }
    // Sharpening applies only when the lag is shorter than the subframe, and the decoder uses the
    // same condition.
    if (T < L) SharpenCode(code, T, gp, L);
    for (int i = 0; i < L; ++i) exc[i] = add(exc[i], code[i]);

    if (localDecoding_) {
        std::copy(exc, exc + L, local_.excitation.begin() + j * L);
        Word16* out = synth_.data() + kLpcOrder;
        SynthesisFilter(Aq.data(), exc, out, L);
        std::copy(out, out + L, local_.synthesis.begin() + j * L);
        std::copy(out + L - kLpcOrder, out + L, synth_.begin());
    }
    // Moves the newest kExcitationHistory samples to the front, so the next subframe's history
    // ends right before it.
    std::memmove(exc_.data(), exc_.data() + L, sizeof(Word16) * kExcitationHistory);
}

}  // namespace tethra::mrc
