#include "tethra/lrc_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "tethra/bit_packing.h"
#include "tethra/pcm_io.h"

namespace tethra::lrc {
namespace {

constexpr int kSampleRate = 8000;
// Voicing band edges in Hz: the analysis splits the harmonics below
// 0.925 of the half band into four equal groups.
constexpr std::array<double, kLrcBands - 1> kBandEdges = {925.0, 1850.0, 2775.0};
constexpr int kUnvoicedPeriod = 80;  // interpolation step without a pulse
constexpr float kShortestPeriod = 20.0f;
constexpr float kLongestPeriod = 160.0f;
constexpr float kLsfCeiling = 0.5f - kLsfMinSpacing;
// The encoder's energy covers the harmonic bins of one half of a 256-point
// spectrum of the windowed residual, scaled by 1/256: per sample power of
// the residual = energy * 256 / (share of the bins * window energy).
constexpr double kHarmonicShare = 0.45;

constexpr int kMixHalf = (kLrcMixTaps - 1) / 2;

// Windowed-sinc (Hamming) low-pass of kLrcMixTaps taps, cut-off in Hz.
std::array<double, kLrcMixTaps> LowPassFir(double cutoff) {
    std::array<double, kLrcMixTaps> h{};
    const double fc = cutoff / kSampleRate;
    for (int i = 0; i < kLrcMixTaps; ++i) {
        const int m = i - kMixHalf;
        const double ideal = m == 0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * m) / (M_PI * m);
        const double hamming = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / double(kLrcMixTaps - 1));
        h[i] = ideal * hamming;
    }
    return h;
}

// Band-pass filters whose sum is a pure delay: the mix of pulse and noise
// keeps the full band whatever the voicing.
const std::array<std::array<float, kLrcMixTaps>, kLrcBands>& BandFilters() {
    static const auto bands = [] {
        std::array<std::array<float, kLrcMixTaps>, kLrcBands> b{};
        std::array<double, kLrcMixTaps> below{};
        for (int i = 0; i < kLrcBands; ++i) {
            std::array<double, kLrcMixTaps> upper{};
            if (i < kLrcBands - 1) {
                upper = LowPassFir(kBandEdges[i]);
            } else {
                upper[kMixHalf] = 1.0;
            }
            for (int k = 0; k < kLrcMixTaps; ++k) b[i][k] = static_cast<float>(upper[k] - below[k]);
            below = upper;
        }
        return b;
    }();
    return bands;
}

double WindowEnergy() {
    static const double e = [] {
        double s = 0;
        for (float w : LpcWindow()) s += double(w) * w;
        return s;
    }();
    return e;
}

float Mix(float a, float b, float t) { return a + (b - a) * t; }

LrcFrameParams Interpolate(const LrcFrameParams& a, const LrcFrameParams& b, float t) {
    LrcFrameParams p;
    p.pitch = Mix(a.pitch, b.pitch, t);
    for (int i = 0; i < kLrcOrder; ++i) p.lsf[i] = Mix(a.lsf[i], b.lsf[i], t);
    // Energy moves on a log scale, as loudness is heard.
    p.energy = std::exp(Mix(std::log(std::max(a.energy, 1e-6f)), std::log(std::max(b.energy, 1e-6f)), t));
    for (int i = 0; i < kLrcBands; ++i) p.voicing[i] = Mix(a.voicing[i], b.voicing[i], t);
    return p;
}

// Decoded LSF may come from a damaged stream: put them in order, apart and
// below half the sampling rate so the synthesis filter stays stable.
void MakeStable(std::array<float, kLrcOrder>& lsf) {
    for (float& f : lsf)
        if (!std::isfinite(f)) f = 0.0f;
    std::sort(lsf.begin(), lsf.end());
    SpaceLsf(lsf);
    float ceiling = kLsfCeiling;
    for (int i = kLrcOrder - 1; i >= 0; --i) {
        lsf[i] = std::min(lsf[i], ceiling);
        ceiling = lsf[i] - kLsfMinSpacing;
    }
}

}  // namespace

LrcSynthesiser::LrcSynthesiser(int samplesPerPacket) : n_(samplesPerPacket) {}

float LrcSynthesiser::Noise() {
    // xorshift32: the same noise on every run.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return (static_cast<float>(seed_) / 4294967296.0f - 0.5f) * 3.4641016f;  // unit variance
}

void LrcSynthesiser::Period(const LrcFrameParams& p, int length) {
    const auto& bands = BandFilters();
    std::array<float, kLrcMixTaps> pulseMix{}, noiseMix{};
    for (int i = 0; i < kLrcBands; ++i) {
        const float v = std::clamp(p.voicing[i], 0.0f, 1.0f);
        for (int k = 0; k < kLrcMixTaps; ++k) {
            pulseMix[k] += v * bands[i][k];
            noiseMix[k] += (1.0f - v) * bands[i][k];
        }
    }
    const bool voiced = p.voicing[0] > 0.0f;
    const float sigma = static_cast<float>(
        std::sqrt(std::max(0.0, double(p.energy)) * 256.0 / (kHarmonicShare * WindowEnergy())));
    auto lsf = p.lsf;
    MakeStable(lsf);
    const auto a = LsfToLpcFloat(lsf);

    for (int n = 0; n < length; ++n) {
        std::copy_backward(pulseHistory_.begin(), pulseHistory_.end() - 1, pulseHistory_.end());
        std::copy_backward(noiseHistory_.begin(), noiseHistory_.end() - 1, noiseHistory_.end());
        pulseHistory_[0] = voiced && n == 0 ? std::sqrt(float(length)) : 0.0f;
        noiseHistory_[0] = Noise();
        double exc = 0;
        for (int k = 0; k < kLrcMixTaps; ++k) exc += double(pulseMix[k]) * pulseHistory_[k] + double(noiseMix[k]) * noiseHistory_[k];
        double y = exc * sigma;
        for (int k = 1; k <= kLrcOrder; ++k) y -= double(a[k]) * synthesis_[k - 1];
        std::copy_backward(synthesis_.begin(), synthesis_.end() - 1, synthesis_.end());
        synthesis_[0] = static_cast<float>(y);
        pending_.push_back(static_cast<float>(y));
    }
}

void LrcSynthesiser::Synthesise(const LrcFrameParams& params, std::vector<int16_t>& out) {
    if (!started_) {
        prev_ = params;
        started_ = true;
    }
    // Periods start where the last one ended; each takes the parameters
    // interpolated at its own start.
    while (static_cast<int>(pending_.size()) < n_) {
        const float t = static_cast<float>(pending_.size()) / float(n_);
        const LrcFrameParams p = Interpolate(prev_, params, t);
        const int length = p.voicing[0] > 0.0f
                               ? static_cast<int>(std::lround(std::clamp(p.pitch, kShortestPeriod, kLongestPeriod)))
                               : kUnvoicedPeriod;
        Period(p, length);
    }
    for (int i = 0; i < n_; ++i) {
        const float s = std::isfinite(pending_[i]) ? std::clamp(pending_[i], -32768.0f, 32767.0f) : 0.0f;
        out.push_back(static_cast<int16_t>(std::lround(s)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + n_);
    prev_ = params;
}

int DecodeLrcFile(const char* input, const char* output, LrcRate rate, bool wav, std::string& err) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(input, "rb"), &std::fclose);
    if (!in) {
        err = std::string("can't open ") + input;
        return kLrcDecodeFailed;
    }
    if (std::fseek(in.get(), 0, SEEK_END) != 0) {
        err = std::string("can't read ") + input;
        return kLrcDecodeFailed;
    }
    const long bytes = std::ftell(in.get());
    if (bytes < 0 || std::fseek(in.get(), 0, SEEK_SET) != 0) {
        err = std::string("can't read ") + input;
        return kLrcDecodeFailed;
    }
    const LrcRateRow& row = LrcRateRowOf(rate);
    // Whole packets only: the zero bits that fill the last word are no packet.
    const long packets = (bytes / 2) * kBitWordWidth / row.bitsPerPacket;

    BitReader bits(in.get());
    if (packets > 0 && !bits.Begin()) {
        err = std::string("can't read ") + input;
        return kLrcDecodeFailed;
    }

    // Every packet gives samplesPerPacket samples, so the header can be
    // written first and each packet's speech as soon as it is made.
    pcm::OutputFile out;
    if (!out.Open(output, err, in.get())) return kLrcDecodeFailed;
    const uint64_t dataBytes = uint64_t(packets) * uint64_t(row.samplesPerPacket) * 2;
    bool written = !wav || pcm::WriteWavHeader(out.get(), 1, kSampleRate, dataBytes);
    LrcDequantiser dequantiser(rate);
    LrcSynthesiser synth(row.samplesPerPacket);
    std::vector<int16_t> speech;
    speech.reserve(static_cast<size_t>(row.samplesPerPacket));
    for (long p = 0; p < packets && written; ++p) {
        synth.Synthesise(dequantiser.Dequantise(GetLrcPacket(bits, rate)), speech);
        written = pcm::WriteSamples(out.get(), speech.data(), speech.size());
        speech.clear();
    }
    if (std::ferror(in.get())) {
        err = std::string("can't read ") + input;
        return kLrcDecodeFailed;
    }
    if (!written) {
        out.WriteFailed(err);  // errno still tells why
        return kLrcDecodeFailed;
    }
    return out.Commit(err) ? kLrcDecodeDone : kLrcDecodeFailed;
}

}  // namespace tethra::lrc
