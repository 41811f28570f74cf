// Helpers of the low-rate vocoder tests: test signals, running the analysis
// over a signal, and the measures of decoded speech (log-spectral distance
// and pitch contour error) taken with estimators of their own.
#ifndef TETHRA_TESTS_LRC_TEST_UTIL_H
#define TETHRA_TESTS_LRC_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "tethra/lrc/analysis_lrc.h"

namespace lrc_test {

// Pulses of the period given (samples, fractional allowed) through a
// two-formant resonator, at peak level about `level`.
std::vector<float> PulseTrain(double period, size_t n, double level = 8000.0);
// A harmonic tone whose period moves linearly (in frequency) from p0 to p1.
std::vector<float> Glide(double p0, double p1, size_t n, double level = 6000.0);
std::vector<float> WhiteNoise(size_t n, double rms, uint32_t seed = 7);
// Period of the glide at sample i.
double GlidePeriod(double p0, double p1, size_t n, size_t i);

// Runs the analysis over a signal with frame length L; frame f describes
// the signal around sample 150 + f * L.
std::vector<tethra::lrc::LrcFrameParams> AnalyseSignal(const std::vector<float>& x, int L);
inline size_t FrameCentre(size_t f, int L) { return 150 + f * size_t(L); }

std::vector<float> ToFloat(const std::vector<int16_t>& x);

// Figures of decoded speech against its input.
struct Fidelity {
    double lsd_db = 0;          // mean log-spectral distance of the LPC envelopes, active frames
    double pitch_error = 0;     // median relative pitch error on frames voiced in both
    double gross_errors = 0;    // share of those frames off by more than 20 %
    int voiced_frames = 0;
    int lag = 0;                // delay of the output found by alignment
};
Fidelity Measure(const std::vector<int16_t>& in, const std::vector<int16_t>& out);

// Runs a shell command line; returns its exit status (-1 when it did not end normally).
int Shell(const std::string& command);

}  // namespace lrc_test

#endif
