// Frame coder of the 4.8 kbit/s encoder (FrameCoder48), the Stream48 words,
// and the matching decoder.
#ifndef TETHRA_CELP48_CODER48_H
#define TETHRA_CELP48_CODER48_H

#include <array>
#include <cstdint>
#include <vector>

#include "tethra/celp48/analysis48.h"

namespace tethra::celp48 {

// Fields of one Frame48 before packing.
struct FrameRecord48 {
    std::array<int, 10> q{};  // LSF indices q0..q9
    std::array<int, 3> lag{}; // L0, L1, L2 (actual lags)
    std::array<int, 3> g{};   // pitch gain indices G0..G2
    std::array<int, 3> s{};   // shapes S0..S2
    std::array<int, 3> f{};   // fixed gains F0..F2
};

using Frame48Words = std::array<uint16_t, 6>;
Frame48Words PackFrame48(const FrameRecord48& r);
FrameRecord48 UnpackFrame48(const Frame48Words& w);
// Pitch-gain and fixed-gain sums of the frame as kept by the coder (16-bit).
uint16_t PackSilence48(int16_t pitchGainSum, int16_t fixedGainSum);

// LSF indices -> quantised LSF vector, as the decoder rebuilds it.
Lsf48 DequantizeLsf48(const std::array<int, 10>& q);
// LspQuantizer48: quantises lsf in place and returns the indices.
std::array<int, 10> LspQuantizer48(Lsf48& lsf);
// The three subframe filters from the previous and the current quantised LSF.
std::array<Lpc48, 3> SubframeFilters48(const Lsf48& prev, const Lsf48& q);

// Lags the adaptive codebook searches: OL - 5 .. OL + 5 around the open-loop
// lag in subframe 0, P - 3 .. P + 4 around the previous subframe's lag after
// it, cut (never shifted) to 20..147.  The open-loop lag may lie outside
// 20..147 (14..149); where the cut leaves no lag (open-loop lag 14), the
// range is the lowest lag alone.
struct LagRange48 {
    int lo, hi;
};
LagRange48 AdaptiveLagRange48(int sf, int centre);

int PitchGainIndex48(int16_t g);
int FixedGainIndex48(int32_t absGain);

constexpr int kSubLen48[3] = {54, 53, 53};
constexpr int kSubPos48[3] = {0, 54, 107};

// The whole encoder state: analysis, the frame coder FrameCoder48 with its
// subframe loop, and the frame counter that decides on silence words.
class Encoder48 {
public:
    struct FrameOut {
        FrameRecord48 record;
        bool silence = false;       // true: one SilenceWord48
        uint16_t silenceWord = 0;
        std::array<int16_t, kFrame48> recon{};   // local synthesis of the coded frame
        std::array<int16_t, kFrame48> target{};  // the filtered speech it was coded from
    };

    // silenceEnable and silenceStart as the export gives them.
    Encoder48(bool silenceEnable, int32_t silenceStart) : silenceEnable_(silenceEnable), silenceStart_(silenceStart) {}
    // Codes 160 new input samples; appends the record's words to out.
    FrameOut EncodeFrame(const int16_t* samples, std::vector<uint16_t>& out);
    void ClearInputFilterOutputs() { an_.filterOut.fill(0); }
    int32_t FrameCount() const { return frameCount_; }
    // Continues counting from n frames already coded (long-input tests).
    void ContinueCountFrom(int32_t n) { frameCount_ = n; }
    const AnalysisState48& Analysis() const { return an_; }

private:
    // Frame steps 1 to 3: analysis, LSF quantisation and interpolation, the
    // three subframes.  Fills the record, the target and the local synthesis.
    void FrameCoder48(const int16_t* samples, FrameOut& fo);
    // The three subframes: target, adaptive and fixed codebook, synthesis.
    void SubframeLoop48(const std::array<Lpc48, 3>& filters, int16_t* recon);
    // The inverse-filtered speech of one subframe (N samples at position o).
    void ResidualTarget48(const Lpc48& a, int o, int n, int16_t* r);
    // Chooses the lag and pitch gain; returns the lag, writes g_p * v_L to exc.
    int AdaptiveSearch48(int sf, const int16_t* r, const Lpc48& aw, const int16_t* h, int n,
                         int16_t* exc);
    // Chooses the pulse pattern and fixed gain and adds the pulses to exc.
    void FixedSearch48(int sf, const int16_t* r, const Lpc48& aw, const int16_t* h, int n,
                       int lag, int16_t* exc);
    // Buffer shift and history updates at the end of a frame.
    void EndFrame48();
    int NextRandom();

    AnalysisState48 an_;
    std::array<int16_t, kExcHist48> excHist_{};
    InverseFilterMem48 invMem_;
    HiResMem48 synMem_;
    int currentLag_ = 69;
    FrameRecord48 rec_;
    int16_t pitchGainSum_ = 0;
    int16_t fixedGainSum_ = 0;
    int32_t frameCount_ = 0;
    uint32_t random_ = 12345;
    bool silenceEnable_;
    int32_t silenceStart_;
};

// Decoder of Stream48: rebuilds the excitation and synthesis exactly as the
// encoder's local synthesis does.
class Decoder48 {
public:
    // Decodes one Frame48 into 160 samples of local synthesis (encoder level).
    void DecodeFrame(const Frame48Words& w, int16_t* recon);
    // A SilenceWord48: 160 samples of silence; the excitation and filter
    // memories restart from rest, as the words carry nothing to continue them.
    void DecodeSilence(int16_t* recon);

private:
    Lsf48 prevLsf_ = kInitialLsf48;
    std::array<int16_t, kExcHist48> excHist_{};
    HiResMem48 synMem_;
};

// Builds the excitation of one subframe from the history and the fields, as
// both the encoder and the decoder do it.
void BuildFixedPulses48(int shape, int gainField, int lag, int n, int16_t* exc,
                        int16_t* fixedGainSum);
void AdaptiveVector48(const std::array<int16_t, kExcHist48>& hist, int lag, int n, int16_t* v);

}  // namespace tethra::celp48

#endif
