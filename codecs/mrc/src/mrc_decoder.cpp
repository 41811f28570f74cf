// The multi-rate frame decoder: rebuilds each subframe's excitation from the
// lag, the pitch gain and the pulse stages exactly as the encoder did, and
// filters it through the interpolated quantised synthesis filter.
#include <algorithm>
#include <cstring>

#include "tethra/mrc/excitation.h"
#include "tethra/mrc/mrc_coder.h"
#include "tethra/mrc/pulse_codebook.h"

namespace tethra::mrc {

void MrcDecoder::ResetDecoder(int stages) {
    stages_ = stages;
    ResetLsfState(lsf_);
    exc_.fill(0);
    synth_.fill(0);
    local_ = LocalFrame{};
    GetExcitationTables();
    GetPulseTables(series_);
}

void MrcDecoder::MrcFrameDecoder(const uint16_t fields[], Word16 out[kFrameLength]) {
    const int L = series_.subframeLength;
    const Word16* levels = PulseGainLevels(series_);
    size_t at = 0;
    auto next = [&]() { return static_cast<int>(fields[at++]); };

    const Word16 i0 = static_cast<Word16>(next());
    const Word16 i1 = static_cast<Word16>(next());
    const Word16 i2 = static_cast<Word16>(next());
    const LsfVector quantised = DecodeLsf(i0, i1, i2, lsf_);

    int Tprev = 0;
    int firstIndex = 0;
    Word16* exc = exc_.data() + kExcitationHistory;
    for (int j = 0; j < series_.subframes; ++j) {
        const LpcCoefficients Aq =
            LsfToLpc(InterpolateLsf(lsf_.PastLsf, quantised, series_.interpolationWeights[j]));

        // A damaged or foreign stream can code lags outside the range the
        // excitation history covers; the encoder never does.
        Lag lag = DecodeLag(next(), Tprev);
        lag.T = std::clamp(lag.T, kMinLag, kMaxLag);
        Tprev = lag.T;
        BuildAdaptiveVector(exc, lag.T, lag.frac, L);
        const Word16 gp = PitchGainLevels[static_cast<size_t>(next())];
        for (int i = 0; i < L; ++i) exc[i] = extract_h(L_shl(L_mult(exc[i], gp), 1));

        Word16 code[kMaxSubframeLength] = {};
        int stageIndex = 0;
        for (int k = 0; k < stages_; ++k) {
            const int group = next();
            int signs[kMaxPulses] = {};
            for (int p = 0; p < series_.pulses; ++p) signs[p] = next();
            const GainWindow window = PulseGainWindow(series_, j, k, firstIndex, stageIndex);
            stageIndex = next() + window.offset;
            if (k == 0) firstIndex = stageIndex;
            AddPulses(series_, k, group, signs, levels[stageIndex], code);
        }
        if (lag.T < L) SharpenCode(code, lag.T, gp, L);
        for (int i = 0; i < L; ++i) exc[i] = add(exc[i], code[i]);

        Word16* y = synth_.data() + kLpcOrder;
        SynthesizeSpeech(Aq.data(), exc, y, L);
        std::copy(exc, exc + L, local_.excitation.begin() + j * L);
        std::copy(y, y + L, out + j * L);
        std::copy(y + L - kLpcOrder, y + L, synth_.begin());
        std::memmove(exc_.data(), exc_.data() + L, sizeof(Word16) * kExcitationHistory);
    }
    std::copy(out, out + kFrameLength, local_.synthesis.begin());
    lsf_.PastLsf = quantised;
}

}  // namespace tethra::mrc
