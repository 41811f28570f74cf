// Analysis of the low-rate vocoder: per frame a pitch period, a 10th-order
// spectral envelope as line spectral frequencies, the energy of the harmonic
// part of the residual spectrum and four band voicing strengths.
#ifndef TETHRA_LRC_ANALYSIS_LRC_H
#define TETHRA_LRC_ANALYSIS_LRC_H

#include <array>
#include <complex>
#include <functional>

#include "tethra/lrc/pitch_lrc.h"

namespace tethra::lrc {

inline constexpr int kLrcOrder = 10;
inline constexpr int kLrcBands = 4;
inline constexpr int kLpcWindowLength = 221;
// Window spectrum: offsets -500..500 in 1/64 of a 256-point bin.
inline constexpr int kSpectrumHalfSpan = 500;
// Smallest distance between neighbouring LSF (cycles per sample).
inline constexpr float kLsfMinSpacing = 0.00625f;

struct LrcFrameParams {
    float pitch = 0.0f;                     // period in samples
    std::array<float, kLrcOrder> lsf{};     // cycles per sample, increasing, 0..0.5
    float energy = 0.0f;                    // harmonic energy of the residual spectrum
    std::array<float, kLrcBands> voicing{}; // per band: 0 or 0.2..1
};

// The 221-point LPC window: a Kaiser window (beta 6.0), peak 1 at index 110.
const std::array<float, kLpcWindowLength>& LpcWindow();
// The LPC window's spectrum at offset u (1/64 bin); offsets beyond the
// table's span read its last entry.
std::complex<float> WindowSpectrum(int u);

// Root of an odd-indexed LSF in [lo, hi] of the difference function q: the
// bracket is halved until |q| falls within a millionth of |q(lo)|, then one
// false-position step.  Returns false when the interpolation degenerates.
bool FindOddLsfRoot(const std::function<double(double)>& q, double lo, double hi, double& root);

// LPC a[0..10] (a[0] = 1) to LSF in cycles per sample; prevLsf is the
// fallback when the root search fails and takes the result.
std::array<float, kLrcOrder> LpcToLsfFloat(const std::array<float, kLrcOrder + 1>& a,
                                           std::array<float, kLrcOrder>& prevLsf);
// LSF (cycles per sample, increasing, within 0..0.5) back to LPC a[0..10].
std::array<float, kLrcOrder + 1> LsfToLpcFloat(const std::array<float, kLrcOrder>& lsf);
// Raises any LSF closer than kLsfMinSpacing to its lower neighbour (or to 0).
void SpaceLsf(std::array<float, kLrcOrder>& lsf);

class LrcAnalysis {
public:
    // Starts a file with its first 301 samples; L is the frame length.
    void Init(const float* first, int frameLength);
    // Analyses the frame one frame behind the L new samples given.
    LrcFrameParams Analyse(const float* fresh);

    int pitchState() const { return tracker_.state(); }

private:
    void RemoveDc(const float* in, float* out, int n);
    void LowPass(const float* in, float* out, int n);
    std::array<float, kLrcOrder + 1> Lpc(std::array<float, kLpcWindowLength>& windowed) const;
    float RefinePitch(float p0, const std::array<float, 128>& magnitude) const;

    int frameLength_ = 160;
    std::array<float, kLrcBufferLength> speech_{};
    std::array<float, kLrcBufferLength> low_{};
    float dcIn_ = 0, dcOut_ = 0;
    std::array<float, 20> lowDelay_{};  // previous inputs of the low-pass, newest first
    std::array<float, kLrcOrder> prevWindowed_{};
    std::array<float, kLrcOrder> prevLsf_{};
    PitchTracker tracker_;
};

// Convenience for the callers: InitLrcAnalysis / AnalyseLrcFrame.
inline void InitLrcAnalysis(LrcAnalysis& a, const float* first, int frameLength) { a.Init(first, frameLength); }
inline LrcFrameParams AnalyseLrcFrame(LrcAnalysis& a, const float* fresh) { return a.Analyse(fresh); }

}  // namespace tethra::lrc

#endif
