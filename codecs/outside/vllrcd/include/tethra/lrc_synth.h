// Decoder of the low-rate vocoder's stream: a mixed-excitation LPC
// synthesiser.  Per pitch period a pulse and white noise are mixed band by
// band according to the decoded voicing strengths, scaled to the decoded
// energy and shaped by the all-pole filter of the decoded LSF; pitch, LSF,
// energy and voicing move smoothly from one packet to the next at the
// start of each period.
#ifndef TETHRA_LRC_SYNTH_H
#define TETHRA_LRC_SYNTH_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tethra/lrc/analysis_lrc.h"
#include "tethra/lrc/quantise_lrc.h"

namespace tethra::lrc {

// Taps of the filters that shape pulse and noise per band.
inline constexpr int kLrcMixTaps = 31;

class LrcSynthesiser {
public:
    explicit LrcSynthesiser(int samplesPerPacket);
    // Appends one packet's worth of speech to out.
    void Synthesise(const LrcFrameParams& params, std::vector<int16_t>& out);

private:
    void Period(const LrcFrameParams& p, int length);
    float Noise();

    int n_;
    LrcFrameParams prev_;
    bool started_ = false;
    std::vector<float> pending_;                  // speech made beyond the last packet's end
    std::array<float, kLrcMixTaps> pulseHistory_{};  // newest first
    std::array<float, kLrcMixTaps> noiseHistory_{};
    std::array<float, kLrcOrder> synthesis_{};    // past outputs, newest first
    uint32_t seed_ = 0x2545F491u;
};

// Exit codes of the program and results of DecodeLrcFile.
inline constexpr int kLrcDecodeDone = 0;
inline constexpr int kLrcDecodeFailed = 1;

// Decodes the stream at input into 8 kHz speech at output: raw 16-bit
// samples (wav false) or a WAV file.  The output appears only when complete.
int DecodeLrcFile(const char* input, const char* output, LrcRate rate, bool wav, std::string& err);

}  // namespace tethra::lrc

#endif
