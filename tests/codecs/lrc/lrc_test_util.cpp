/*
 * Makes synthetic 8 kHz test signals, runs the codec's frame analysis over a signal, and scores
 * decoded speech against its input. Signals are pulses or harmonic sums passed through two-pole
 * resonators and scaled to a peak level, and the noise comes from a seeded generator, so the same
 * arguments always give the same samples. Measure first finds the output's delay by correlating
 * log-energy contours. It then compares order-10 LPC envelopes and autocorrelation periods between
 * the input and the delayed output on loud enough frames. Shell turns the status from std::system
 * into an exit code.
 */
#include "lrc_test_util.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace lrc_test {
namespace {

// The sampling rate that every frequency in this file is measured against.
constexpr double kRate = 8000.0;

// Two-pole resonator at f Hz with bandwidth bw Hz.
struct Resonator {
    double a1, a2, y1 = 0, y2 = 0;
    // Places the poles at radius r = exp(−π·bw/8000) and angle 2π·f/8000; f = 500 and bw = 80 give
    // r ≈ 0.969, a1 ≈ 1.790 and a2 ≈ −0.939. y1 and y2 hold the last two outputs, so each instance
    // is one running filter.
    Resonator(double f, double bw) {
        const double r = std::exp(-M_PI * bw / kRate);
        a1 = 2 * r * std::cos(2 * M_PI * f / kRate);
        a2 = -r * r;
    }
    double operator()(double x) {
        const double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Scales the signal so its largest magnitude becomes level; the 1e-9 floor keeps an all-zero input
// from dividing by zero, and such an input stays all zeros.
std::vector<float> Normalise(std::vector<double> y, double level) {
    double peak = 1e-9;
    for (double v : y) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(y.size());
    for (size_t i = 0; i < y.size(); ++i) out[i] = static_cast<float>(y[i] * level / peak);
    return out;
}

// LPC envelope (order 10, Hann window) of x[from..from+len) in dB at 64 frequencies.
bool Envelope(const std::vector<double>& x, size_t from, size_t len, std::vector<double>& db) {
    std::vector<double> w(len);
    for (size_t n = 0; n < len; ++n) w[n] = x[from + n] * (0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / len));
    double r[11] = {};
    for (int k = 0; k <= 10; ++k)
        for (size_t n = k; n < len; ++n) r[k] += w[n] * w[n - k];
    if (r[0] <= 0) return false;
    r[0] *= 1.0001;
    double a[11] = {1}, tmp[11];
    double err = r[0];
    for (int i = 1; i <= 10; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        // The update reads the old coefficients at both j and i − j, so it works from a copy;
        // updating a in place would mix new and old values.
        std::copy(a, a + 11, tmp);
        for (int j = 1; j < i; ++j) a[j] = tmp[j] + k * tmp[i - j];
        a[i] = k;
        err *= 1 - k * k;
    }
    db.assign(64, 0);
    for (int f = 0; f < 64; ++f) {
        const double om = M_PI * (f + 0.5) / 64;
        double re = 0, im = 0;
        for (int k = 0; k <= 10; ++k) {
            re += a[k] * std::cos(om * k);
            im -= a[k] * std::sin(om * k);
        }
        db[f] = 10 * std::log10(err / (re * re + im * im) + 1e-9);
    }
    return true;
}

// Period by normalised autocorrelation (lags 20..150 samples, 40 ms window);
// 0 when the best correlation is below 0.5 (unvoiced or silent).
double Period(const std::vector<double>& x, size_t from) {
    // Both the window and its copy at lag 150 must fit, which takes from + 320 + 150 samples;
    // otherwise the result is 0.
    const size_t len = 320;
    if (from + len + 150 > x.size()) return 0;
    double best = 0;
    int bestLag = 0;
    std::vector<double> r(151, 0);
    for (int lag = 20; lag <= 150; ++lag) {
        double c = 0, e0 = 0, e1 = 0;
        for (size_t n = 0; n < len; ++n) {
            c += x[from + n] * x[from + n + lag];
            e0 += x[from + n] * x[from + n];
            e1 += x[from + n + lag] * x[from + n + lag];
        }
        r[lag] = e0 > 0 && e1 > 0 ? c / std::sqrt(e0 * e1) : 0;
    }
    // Normalised correlation lies in [−1, 1]; on a tie the shorter lag stays, since only a
    // strictly larger value replaces best.
    for (int lag = 20; lag <= 150; ++lag)
        if (r[lag] > best) {
            best = r[lag];
            bestLag = lag;
        }
    if (best < 0.5) return 0;
    // Prefer the shortest lag close to the best (against period doubling).
    for (int lag = 20; lag < bestLag; ++lag)
        if (r[lag] > 0.85 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) return lag;
    // With best 0.9 at lag 100 and a local peak of 0.8 at lag 50 (above 0.765), 50 is returned;
    // r[19] is zero, so at lag 20 the left-hand comparison is against 0.
    return bestLag;
}

std::vector<double> ToDouble(const std::vector<int16_t>& x) { return std::vector<double>(x.begin(), x.end()); }

}  // namespace

// An impulse falls on the first sample at or past next, so a fractional period alternates its
// spacings: 62.5 puts impulses at 0, 63, 125 and 188. The impulses pass through resonators at 500
// Hz and 1500 Hz in series.
std::vector<float> PulseTrain(double period, size_t n, double level) {
    std::vector<double> y(n, 0.0);
    Resonator f1(500, 80), f2(1500, 120);
    double next = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = 0;
        if (double(i) >= next) {
            x = 1.0;
            next += period;
        }
        y[i] = f2(f1(x));
    }
    return Normalise(y, level);
}

// Frequency moves linearly, not period: for p0 = 50 and p1 = 90 it goes from 160 Hz toward about
// 88.9 Hz, and at i = n/2 it is about 124.4 Hz, a period of about 64.3 samples.
double GlidePeriod(double p0, double p1, size_t n, size_t i) {
    const double f0 = kRate / p0, f1 = kRate / p1;
    return kRate / (f0 + (f1 - f0) * double(i) / double(n));
}

// Phase is accumulated sample by sample, so the changing frequency never jumps in phase. Harmonics
// with k·f below 3600 Hz are summed at weight 1/√k (22 of them at 160 Hz) and then shaped by one
// resonator at 600 Hz.
std::vector<float> Glide(double p0, double p1, size_t n, double level) {
    std::vector<double> y(n, 0.0);
    Resonator f1(600, 100);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = kRate / GlidePeriod(p0, p1, n, i);
        double s = 0;
        for (int k = 1; k * f < 3600; ++k) s += std::cos(k * phase) / std::sqrt(double(k));
        y[i] = f1(s);
        phase += 2 * M_PI * f / kRate;
    }
    return Normalise(y, level);
}

// Each sample is the sum of 12 uniform values in [0, 1) minus 6, with mean 0 and variance 12 ×
// 1/12 = 1, so rms sets the output's rms approximately; the seed fixes the whole sequence.
std::vector<float> WhiteNoise(size_t n, double rms, uint32_t seed) {
    std::vector<float> y(n);
    uint32_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < 12; ++k) {
            s = s * 1664525u + 1013904223u;
            sum += s / 4294967296.0;
        }
        y[i] = static_cast<float>((sum - 6.0) * rms);
    }
    return y;
}

// The 602 zeros go only after the signal, so the analysis may read past the last frame into
// silence. Frames start at 301 and step by L while a whole frame fits in x: 1000 samples at L =
// 160 give starts 301, 461, 621 and 781, four frames.
std::vector<tethra::lrc::LrcFrameParams> AnalyseSignal(const std::vector<float>& x, int L) {
    std::vector<float> padded = x;
    padded.resize(x.size() + 2 * 301, 0.0f);
    tethra::lrc::LrcAnalysis a;
    a.Init(padded.data(), L);
    std::vector<tethra::lrc::LrcFrameParams> out;
    for (size_t at = 301; at + L <= x.size(); at += L) out.push_back(a.Analyse(padded.data() + at));
    return out;
}

std::vector<float> ToFloat(const std::vector<int16_t>& x) { return std::vector<float>(x.begin(), x.end()); }

// Frames hop 160 samples with 256-sample windows. Contours are log10 energies of 80-sample blocks
// with 1e3 added, so near-silent blocks flatten instead of falling toward minus infinity. Delays
// from 0 to 800 are tried in steps of 8, and the search stops once fewer than 10 blocks overlap.
Fidelity Measure(const std::vector<int16_t>& in16, const std::vector<int16_t>& out16) {
    const std::vector<double> in = ToDouble(in16), out = ToDouble(out16);
    const size_t frame = 160, len = 256;
    // Delay of the output: the lag that best matches the frame energy contours.
    auto contour = [&](const std::vector<double>& x, int shift) {
        std::vector<double> c;
        for (size_t f = 0; (f + 1) * 80 + size_t(std::max(shift, 0)) <= x.size(); ++f) {
            double e = 0;
            for (size_t n = 0; n < 80; ++n) e += x[f * 80 + n + std::max(shift, 0)] * x[f * 80 + n + std::max(shift, 0)];
            c.push_back(std::log10(e + 1e3));
        }
        return c;
    };
    Fidelity fid;
    const std::vector<double> ci = contour(in, 0);
    double bestScore = -1e300;
    for (int lag = 0; lag <= 800; lag += 8) {
        const std::vector<double> co = contour(out, lag);
        const size_t m = std::min(ci.size(), co.size());
        if (m < 10) break;
        const double mi = std::accumulate(ci.begin(), ci.begin() + m, 0.0) / m;
        const double mo = std::accumulate(co.begin(), co.begin() + m, 0.0) / m;
        double s = 0, a = 0, b = 0;
        for (size_t i = 0; i < m; ++i) {
            s += (ci[i] - mi) * (co[i] - mo);
            a += (ci[i] - mi) * (ci[i] - mi);
            b += (co[i] - mo) * (co[i] - mo);
        }
        const double score = s / std::sqrt(a * b + 1e-12);
        if (score > bestScore) {
            bestScore = score;
            fid.lag = lag;
        }
    }

    // Active frames: within 30 dB of the loudest.
    double loudest = 0;
    for (size_t f = 0; f * frame + len <= in.size(); ++f) {
        double e = 0;
        for (size_t n = 0; n < len; ++n) e += in[f * frame + n] * in[f * frame + n];
        loudest = std::max(loudest, e);
    }
    double lsd = 0;
    std::vector<double> perr;
    int active = 0, gross = 0;
    // Both bounds leave Period its 470 samples of reach (320 + 150) after a and after b.
    for (size_t f = 0; f * frame + len + 150 + fid.lag + 320 <= std::min(in.size(), out.size() - 0); ++f) {
        const size_t a = f * frame, b = f * frame + fid.lag;
        if (b + len + 470 > out.size()) break;
        double e = 0;
        for (size_t n = 0; n < len; ++n) e += in[a + n] * in[a + n];
        if (e < loudest * 1e-3) continue;
        std::vector<double> ei, eo;
        if (!Envelope(in, a, len, ei) || !Envelope(out, b, len, eo)) continue;
        // Level is the gain's job; the envelope's shape is compared.
        double mean = 0;
        for (int k = 0; k < 64; ++k) mean += ei[k] - eo[k];
        mean /= 64;
        double d = 0;
        for (int k = 0; k < 64; ++k) d += (ei[k] - eo[k] - mean) * (ei[k] - eo[k] - mean);
        lsd += std::sqrt(d / 64);
        ++active;
        const double pi = Period(in, a), po = Period(out, b);
        if (pi > 0 && po > 0) {
            const double rel = std::fabs(po - pi) / pi;
            perr.push_back(rel);
            if (rel > 0.2) ++gross;
            ++fid.voiced_frames;
        }
    }
    // With no active or voiced frames the figures take their worst values (99 dB, 1 and 1), so an
    // empty measurement reads as bad, not good. For an even count, perr[size / 2] is the upper of
    // the two middle errors.
    fid.lsd_db = active ? lsd / active : 99;
    std::sort(perr.begin(), perr.end());
    fid.pitch_error = perr.empty() ? 1 : perr[perr.size() / 2];
    fid.gross_errors = fid.voiced_frames ? double(gross) / fid.voiced_frames : 1;
    return fid;
}

// The status from std::system is decoded with the POSIX wait macros; a failed launch (-1) and an
// end by signal both give -1.
int Shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace lrc_test
