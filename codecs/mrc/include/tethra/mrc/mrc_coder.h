// The multi-rate codec's frame coder: the encoder that turns 160 samples of
// 8 kHz speech into one frame of fields, and the decoder that rebuilds the
// same excitation from those fields and synthesises the speech.
//
// A frame's field widths depend only on the series and the number of pulse
// stages c, never on the data: FrameFieldWidths lists them in stream order.
#ifndef TETHRA_MRC_MRC_CODER_H
#define TETHRA_MRC_MRC_CODER_H

#include <array>
#include <cstdint>
#include <vector>

#include "tethra/basic_ops.h"
#include "tethra/mrc/lpc_analysis.h"
#include "tethra/mrc/lsf_quantizer.h"
#include "tethra/mrc/mrc_series.h"

namespace tethra::mrc {

inline constexpr int kOnsetLength = 40;                 // samples read before the first frame
inline constexpr int kSpeechBufferLength = 210;         // 10 past, 160 frame, 40 look-ahead
inline constexpr int kNewSamplesAt = 50;                // where each frame's samples enter
inline constexpr int kFrameStart = kLpcOrder;           // first sample of the current frame
inline constexpr Word16 kWeightedSpeechGain = 14400;    // Q15 gain of the weighted speech

using FrameFields = std::vector<uint16_t>;

std::vector<int> FrameFieldWidths(const MrcSeries& series, int stages);

// Second-order high-pass input filter that also halves the signal.
struct PreFilterState {
    Word16 x1 = 0;  // previous input
    Word16 x2 = 0;  // the one before
    HiLo y1;        // previous outputs in double precision
    HiLo y2;
};
void MrcPreFilter(Word16 x[], int n, PreFilterState& state);

// One frame's excitation and synthesis as both sides compute them.
struct LocalFrame {
    std::array<Word16, kFrameLength> excitation{};
    std::array<Word16, kFrameLength> synthesis{};
};

// y = exc / Aq(z) with the input doubled; y[-10..-1] hold the memory.
void SynthesisFilter(const Word16 Aq[], const Word16 exc[], Word16 y[], int n);
// The decoder's per-subframe form, with its operation-count report line.
void SynthesizeSpeech(const Word16 Aq[], const Word16 exc[], Word16 y[], int n);

class MrcEncoder {
public:
    MrcEncoder(const MrcSeries& series, int stages) : series_(series) { ResetEncoder(stages); }
    void ResetEncoder(int stages);
    // The 40 samples before the first frame, faded in.
    void StartFile(const Word16 onset[kOnsetLength]);
    // Codes the next 160 input samples; fields receives the frame in stream order.
    void EncodeFrame(const Word16 input[kFrameLength], FrameFields& fields);
    // When set, each frame also runs the decoder's synthesis on the
    // excitation, so local() shows what a decoder rebuilds.
    void SetLocalDecoding(bool on) { localDecoding_ = on; }
    const LocalFrame& local() const { return local_; }
    const MrcSeries& series() const { return series_; }
    int stages() const { return stages_; }

private:
    void MrcFrameEncoder(FrameFields& fields);
    void EncodeSubframe(int j, const LpcCoefficients& Aq, int& T, int& Tprev, int& firstIndex, FrameFields& fields);

    const MrcSeries& series_;
    int stages_ = kMinStages;
    bool localDecoding_ = false;
    std::array<Word16, kSpeechBufferLength> speech_{};
    PreFilterState preFilter_;
    LpcCoefficients a_{};  // unquantised, kept when an analysis fails
    LsfState lsf_;
    std::array<Word16, kWeightedHistory + kFrameLength> wsp_{};
    std::array<Word16, kExcitationHistory + kMaxSubframeLength> exc_{};
    std::array<Word16, kLpcOrder + kMaxSubframeLength> h_{};   // 10 zeros in front, never written
    std::array<Word16, kLpcOrder + kMaxSubframeLength> xn_{};  // target-filter memory in front
    std::array<Word16, kLpcOrder + kMaxSubframeLength> synth_{};
    LocalFrame local_;
};

class MrcDecoder {
public:
    MrcDecoder(const MrcSeries& series, int stages) : series_(series) { ResetDecoder(stages); }
    void ResetDecoder(int stages);
    // fields: one frame in stream order (FrameFieldWidths); out: 160 samples.
    void MrcFrameDecoder(const uint16_t fields[], Word16 out[kFrameLength]);
    const LocalFrame& local() const { return local_; }

private:
    const MrcSeries& series_;
    int stages_ = kMinStages;
    LsfState lsf_;
    std::array<Word16, kExcitationHistory + kMaxSubframeLength> exc_{};
    std::array<Word16, kLpcOrder + kMaxSubframeLength> synth_{};
    LocalFrame local_;
};

}  // namespace tethra::mrc

#endif
