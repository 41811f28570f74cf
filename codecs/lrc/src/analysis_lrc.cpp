#include "tethra/lrc/analysis_lrc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kaiser_lrc.h"

namespace tethra::lrc {
namespace {

constexpr double kLpcWindowBeta = 6.0;
constexpr int kLpcWindowStart = 40;  // first speech sample under the LPC window
constexpr int kFftLength = 256;
constexpr int kHalfSpectrum = 128;
constexpr int kSpectrumSteps = 64;  // window spectrum entries per bin
constexpr float kDcPole = 0.99f;
constexpr float kLpcFloor = 0.1f;
constexpr double kBandwidthExpansion = 0.997;
constexpr double kPi = 3.141593;            // as the analysis constants were derived
constexpr double kTwoPi = 6.283185;
constexpr double kBinsPerRadian = 40.743668;     // 256 / 2 pi
constexpr double kStepsPerRadian = 2607.5947;    // 64 * 256 / 2 pi
constexpr double kHarmonicSpan = 0.92542;        // share of the band that harmonics fill
constexpr double kGainSteepness = 0.0000462278;  // 1 / 21632
constexpr int kLsfGridPoints = 160;
constexpr double kLsfGridStep = 0.003125;
constexpr double kRootTolerance = 1e-6;
constexpr int kSumSteps = 4;
constexpr int kDiffHalvings = 15;
constexpr float kFallbackLsfStep = 0.04545f;

// The 21-tap symmetric low-pass ahead of the pitch search.
constexpr std::array<float, 11> kLowPassHalf = {-0.002898f, -0.002831f, 0.005666f, 0.016601f, 0.0088f,  -0.026955f,
                                                -0.05599f,  -0.015116f, 0.118754f,  0.27899f,   0.351338f};
constexpr int kLowPassTaps = 21;
float LowPassTap(int k) { return kLowPassHalf[k <= 10 ? k : 20 - k]; }

struct SpectrumTable {
    std::array<std::complex<float>, 2 * kSpectrumHalfSpan + 1> w{};
};

const SpectrumTable& Spectrum() {
    static const SpectrumTable table = [] {
        SpectrumTable t;
        const auto& win = LpcWindow();
        for (int k = -kSpectrumHalfSpan; k <= kSpectrumHalfSpan; ++k) {
            // The phasor turns by one step per sample.
            const double step = -2.0 * M_PI * (double(k) / kSpectrumSteps) / kFftLength;
            const std::complex<double> turn(std::cos(step), std::sin(step));
            std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
            for (int n = 0; n < kLpcWindowLength; ++n) {
                sum += double(win[n]) * phasor;
                phasor *= turn;
            }
            t.w[k + kSpectrumHalfSpan] = {static_cast<float>(sum.real()), static_cast<float>(sum.imag())};
        }
        return t;
    }();
    return table;
}

// In-place radix-2 forward transform (negative exponent), unscaled, on
// separate real and imaginary parts.
struct Spectrum256 {
    std::array<double, kFftLength> re{}, im{};
};

void Fft(Spectrum256& x) {
    static const auto twiddle = [] {
        Spectrum256 t;
        for (int k = 0; k < kFftLength / 2; ++k) {
            t.re[k] = std::cos(-2.0 * M_PI * k / kFftLength);
            t.im[k] = std::sin(-2.0 * M_PI * k / kFftLength);
        }
        return t;
    }();
    const int n = kFftLength;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(x.re[i], x.re[j]);
            std::swap(x.im[i], x.im[j]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2, stride = n / len;
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < half; ++k) {
                const double wr = twiddle.re[k * stride], wi = twiddle.im[k * stride];
                const int a = i + k, b = a + half;
                const double vr = x.re[b] * wr - x.im[b] * wi;
                const double vi = x.re[b] * wi + x.im[b] * wr;
                x.re[b] = x.re[a] - vr;
                x.im[b] = x.im[a] - vi;
                x.re[a] += vr;
                x.im[a] += vi;
            }
        }
    }
}

// Cubic spline through y[0..n-1] at 0..n-1 with zero slopes at both ends.
class ClampedSpline {
public:
    static constexpr int n = kHalfSpectrum;
    explicit ClampedSpline(const std::array<float, n>& y) {
        std::copy(y.begin(), y.end(), y_.begin());
        // Second derivatives from the tridiagonal system, first slopes 0.
        std::array<double, n> c, d;
        c[0] = 0.5;
        d[0] = 3.0 * (y_[1] - y_[0]);
        for (int i = 1; i < n - 1; ++i) {
            const double denom = 4.0 - c[i - 1];
            c[i] = 1.0 / denom;
            d[i] = (6.0 * (y_[i + 1] - 2.0 * y_[i] + y_[i - 1]) - d[i - 1]) / denom;
        }
        d[n - 1] = (-6.0 * (y_[n - 1] - y_[n - 2]) - d[n - 2]) / (2.0 - c[n - 2]);
        m_[n - 1] = d[n - 1];
        for (int i = n - 2; i >= 0; --i) m_[i] = d[i] - c[i] * m_[i + 1];
    }
    double operator()(double x) const {
        x = std::clamp(x, 0.0, double(n - 1));
        int i = std::min(static_cast<int>(x), n - 2);
        const double t = x - i, u = 1.0 - t;
        return u * y_[i] + t * y_[i + 1] + ((u * u * u - u) * m_[i] + (t * t * t - t) * m_[i + 1]) / 6.0;
    }

private:
    std::array<double, n> y_, m_;
};

// cos(k pi t) and sin(k pi t) for k = 0..11 by the angle-sum recurrence.
struct Multiples {
    std::array<double, 12> c{}, s{};
    explicit Multiples(double t) {
        const double c1 = std::cos(M_PI * t), s1 = std::sin(M_PI * t);
        c[0] = 1.0;
        s[0] = 0.0;
        for (int k = 1; k < 12; ++k) {
            c[k] = c[k - 1] * c1 - s[k - 1] * s1;
            s[k] = s[k - 1] * c1 + c[k - 1] * s1;
        }
    }
};

double SumPoly(const std::array<double, 5>& s, double t) {
    const Multiples m(t);
    double v = m.c[11];
    for (int i = 0; i < 5; ++i) v += s[i] * m.c[9 - 2 * i];
    return v;
}
// The sum polynomial on the scan grid, from cosines computed once.
double SumPolyOnGrid(const std::array<double, 5>& s, int m) {
    static const auto grid = [] {
        std::vector<Multiples> g;
        for (int i = 0; i <= kLsfGridPoints; ++i) g.emplace_back(i * kLsfGridStep);
        return g;
    }();
    double v = grid[m].c[11];
    for (int i = 0; i < 5; ++i) v += s[i] * grid[m].c[9 - 2 * i];
    return v;
}
double DiffPoly(const std::array<double, 5>& d, double t) {
    const Multiples m(t);
    double v = m.s[11];
    for (int i = 0; i < 5; ++i) v += d[i] * m.s[9 - 2 * i];
    return v;
}

// A bracket around a sign change of a function, narrowed by keeping the end
// of the same sign as a new point.
struct Bracket {
    double xlo, ylo, xhi, yhi;
    bool Degenerate() const { return ylo * (ylo - yhi) == 0.0; }
    double FalsePosition() const { return xlo + ylo * (xhi - xlo) / (ylo - yhi); }
    void Keep(double x, double y) {
        if (y * ylo > 0) {
            xlo = x;
            ylo = y;
        } else {
            xhi = x;
            yhi = y;
        }
    }
};

// Bins of one harmonic.
struct BinRange {
    int first, last;  // inclusive; empty when first > last
};

}  // namespace

const std::array<float, kLpcWindowLength>& LpcWindow() {
    static const std::array<float, kLpcWindowLength> window = [] {
        const auto w = KaiserWindow<kLpcWindowLength>(kLpcWindowBeta);
        std::array<float, kLpcWindowLength> out{};
        for (int i = 0; i < kLpcWindowLength; ++i) out[i] = static_cast<float>(w[i]);
        return out;
    }();
    return window;
}

std::complex<float> WindowSpectrum(int u) {
    // Short pitch periods put a harmonic's outer bins beyond the table's span,
    // where the window's spectrum is negligible: read its last entry.
    u = std::clamp(u, -kSpectrumHalfSpan, kSpectrumHalfSpan);
    return Spectrum().w[u + kSpectrumHalfSpan];
}

namespace {

// WindowSpectrum(u) as two doubles, read in place from the table.
struct WindowValue {
    double re, im;
};
inline WindowValue WindowAt(const SpectrumTable& table, int u) {
    const std::complex<float>& w = table.w[std::clamp(u, -kSpectrumHalfSpan, kSpectrumHalfSpan) + kSpectrumHalfSpan];
    return {w.real(), w.imag()};
}

}  // namespace

namespace {

// The search of FindOddLsfRoot a step at a time, so that the encoder can
// run its five searches side by side.
class OddRootSearch {
public:
    template <class Q>
    void Start(const Q& q, double lo, double hi) {
        b_ = {lo, q(lo), hi, q(hi)};
        // The tolerance scales with the size of q at the start, whatever its sign.
        tolerance_ = kRootTolerance * std::fabs(b_.ylo);
        halvings_ = 0;
        done_ = false;
    }
    bool done() const { return done_; }
    // One halving of the bracket; done after the last or once |q| is small.
    template <class Q>
    void Step(const Q& q) {
        const double mid = 0.5 * (b_.xlo + b_.xhi);
        const double ym = q(mid);
        b_.Keep(mid, ym);
        done_ = std::fabs(ym) <= tolerance_ || ++halvings_ == kDiffHalvings;
    }
    // The false-position step; false when the interpolation degenerates.
    bool Finish(double& root) const {
        if (b_.Degenerate()) return false;
        root = b_.FalsePosition();
        return true;
    }

private:
    Bracket b_{};
    double tolerance_ = 0;
    int halvings_ = 0;
    bool done_ = false;
};

}  // namespace

bool FindOddLsfRoot(const std::function<double(double)>& q, double lo, double hi, double& root) {
    OddRootSearch search;
    search.Start(q, lo, hi);
    while (!search.done()) search.Step(q);
    return search.Finish(root);
}

std::array<float, kLrcOrder> LpcToLsfFloat(const std::array<float, kLrcOrder + 1>& a,
                                           std::array<float, kLrcOrder>& prevLsf) {
    std::array<double, 5> s{}, d{};
    for (int i = 0; i < 5; ++i) {
        s[i] = double(a[i + 1]) + a[10 - i];
        d[i] = double(a[i + 1]) - a[10 - i];
    }
    std::array<double, kLrcOrder + 1> lsf{};
    std::array<float, kLrcOrder> fallback{};
    for (int i = 0; i < kLrcOrder; ++i) fallback[i] = float(i + 1) * kFallbackLsfStep;

    // Roots of the sum polynomial: scan a grid, refine each bracket.
    int found = 0;
    double xPrev = 0.0, yPrev = SumPolyOnGrid(s, 0);
    for (int m = 1; m <= kLsfGridPoints && found < 5; ++m) {
        const double t = m * kLsfGridStep;
        const double y = SumPolyOnGrid(s, m);
        if (yPrev * y < 0 || (y == 0.0 && yPrev != 0.0)) {
            Bracket b{xPrev, yPrev, t, y};
            for (int k = 0; k < kSumSteps; ++k) {
                if (b.Degenerate()) return fallback;
                const double x = b.FalsePosition();
                const double yx = SumPoly(s, x);
                if (std::fabs(yx) <= kRootTolerance) break;
                b.Keep(x, yx);
            }
            if (b.Degenerate()) return fallback;
            lsf[2 * found] = b.FalsePosition();
            ++found;
        }
        xPrev = t;
        yPrev = y;
    }
    if (found < 5) return fallback;

    // Roots of the difference polynomial between neighbouring sum roots.
    lsf[kLrcOrder] = 0.5;
    // Each lies between the sum roots, which these searches do not change,
    // so the five run side by side, their evaluations overlapping; each
    // takes the steps it would take alone.
    auto q = [&d](double t) { return DiffPoly(d, t); };
    constexpr int kOddRoots = kLrcOrder / 2;
    std::array<OddRootSearch, kOddRoots> searches;
    for (int r = 0; r < kOddRoots; ++r) searches[r].Start(q, lsf[2 * r], lsf[2 * r + 2]);
    for (int step = 0; step < kDiffHalvings; ++step)
        for (auto& search : searches)
            if (!search.done()) search.Step(q);
    for (int r = 0; r < kOddRoots; ++r)
        if (!searches[r].Finish(lsf[2 * r + 1])) return prevLsf;

    std::array<float, kLrcOrder> out{};
    for (int i = 0; i < kLrcOrder; ++i) out[i] = static_cast<float>(lsf[i]);
    for (int i = 1; i < kLrcOrder; ++i)
        if (out[i] < out[i - 1]) std::swap(out[i], out[i - 1]);
    for (int i = 1; i < kLrcOrder; ++i)
        if (!(out[i] > out[i - 1])) return prevLsf;
    prevLsf = out;
    return out;
}

std::array<float, kLrcOrder + 1> LsfToLpcFloat(const std::array<float, kLrcOrder>& lsf) {
    // Sum and difference polynomials from their roots: the even LSF with a
    // root at z = -1, the odd ones with a root at z = 1.
    auto product = [&lsf](int first, double edge) {
        std::array<double, kLrcOrder + 2> p{};
        p[0] = 1.0;
        p[1] = edge;
        int degree = 1;
        for (int i = first; i < kLrcOrder; i += 2) {
            const double c = -2.0 * std::cos(2.0 * M_PI * lsf[i]);
            for (int k = degree + 2; k >= 2; --k) p[k] += c * p[k - 1] + p[k - 2];
            p[1] += c * p[0];
            degree += 2;
        }
        return p;
    };
    const auto sum = product(0, 1.0), diff = product(1, -1.0);
    std::array<float, kLrcOrder + 1> a{};
    for (int k = 0; k <= kLrcOrder; ++k) a[k] = static_cast<float>(0.5 * (sum[k] + diff[k]));
    return a;
}

void SpaceLsf(std::array<float, kLrcOrder>& lsf) {
    float m = kLsfMinSpacing;
    for (float& f : lsf) {
        if (f < m) f = m;
        m = f + kLsfMinSpacing;
    }
}

void LrcAnalysis::RemoveDc(const float* in, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        const float y = in[i] - dcIn_ + kDcPole * dcOut_;
        dcIn_ = in[i];
        dcOut_ = y;
        out[i] = y;
    }
}

// Each output sums its 21 products from the newest input back, in double.
// The outputs do not depend on each other, so they are formed side by side,
// tap by tap, over the inputs laid out oldest first behind the block.
void LrcAnalysis::LowPass(const float* in, float* out, int n) {
    constexpr int kPast = kLowPassTaps - 1;
    std::array<float, kPast + kLrcBufferLength> x{};
    std::array<double, kLrcBufferLength> acc{};
    for (int k = 0; k < kPast; ++k) x[k] = lowDelay_[kPast - 1 - k];
    std::copy(in, in + n, x.begin() + kPast);
    const float* now = x.data() + kPast;
    for (int i = 0; i < n; ++i) acc[i] = double(LowPassTap(0)) * now[i];
    for (int k = 1; k <= kPast; ++k) {
        const double tap = LowPassTap(k);
        for (int i = 0; i < n; ++i) acc[i] += tap * now[i - k];
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(acc[i]);
    for (int k = 0; k < kPast; ++k) lowDelay_[k] = now[n - 1 - k];
}

void LrcAnalysis::Init(const float* first, int frameLength) {
    *this = LrcAnalysis{};
    frameLength_ = frameLength;
    RemoveDc(first, speech_.data(), kLrcBufferLength);
    LowPass(speech_.data(), low_.data(), kLrcBufferLength);
    tracker_.Start(FindPitchCandidates(low_.data()));
    std::copy(low_.begin() + frameLength_, low_.end(), low_.begin());
}

std::array<float, kLrcOrder + 1> LrcAnalysis::Lpc(std::array<float, kLpcWindowLength>& windowed) const {
    const auto& win = LpcWindow();
    for (int n = 0; n < kLpcWindowLength; ++n) windowed[n] = speech_[kLpcWindowStart + n] * win[n];
    // r[k] sums windowed[n] windowed[n - k] over n = k.. upwards.  All
    // eleven sums advance together over n, lane m holding r[10 - m] and
    // reading the window behind ten zeros: the zeros' products leave a sum
    // as it is, so each sum sees the same additions in the same order.
    std::array<float, kLrcOrder + kLpcWindowLength> padded{};
    std::copy(windowed.begin(), windowed.end(), padded.begin() + kLrcOrder);
    std::array<double, kLrcOrder + 1> lanes{};
    for (int n = 0; n < kLpcWindowLength; ++n) {
        const double w = windowed[n];
        for (int m = 0; m <= kLrcOrder; ++m) lanes[m] += w * padded[n + m];
    }
    std::array<double, kLrcOrder + 1> r{};
    for (int k = 0; k <= kLrcOrder; ++k) r[k] = lanes[kLrcOrder - k];
    if (r[0] < kLpcFloor) r[0] = kLpcFloor;

    // Levinson-Durbin recursion.
    std::array<double, kLrcOrder + 1> a{}, prev{};
    a[0] = 1.0;
    double err = r[0];
    for (int i = 1; i <= kLrcOrder && err > 0; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        prev = a;
        for (int j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
        a[i] = k;
        err *= 1.0 - k * k;
    }
    std::array<float, kLrcOrder + 1> out{};
    double g = 1.0;
    for (int k = 0; k <= kLrcOrder; ++k) {
        out[k] = static_cast<float>(a[k] * g);
        g *= kBandwidthExpansion;
    }
    return out;
}

float LrcAnalysis::RefinePitch(float p0, const std::array<float, kHalfSpectrum>& magnitude) const {
    const ClampedSpline spline(magnitude);
    float step = 0.5f, range = 6.0f;
    int harmonics = 15;
    if (p0 <= 30.0f) {
        step = 0.25f;
        range = 2.0f;
        harmonics = 7;
    } else if (p0 <= 60.0f) {
        step = 0.25f;
        range = 4.0f;
        harmonics = 10;
    }
    float bestP = p0;
    double bestScore = -1.0;
    for (float p = p0 - range; p <= p0 + range && p <= float(kLrcMaxLag); p += step) {
        double score = 0;
        for (int k = 1; k <= harmonics; ++k) score += spline(double(kFftLength) * k / p);
        if (score > bestScore) {
            bestScore = score;
            bestP = p;
        }
    }
    return static_cast<float>(kTwoPi / bestP);
}

LrcFrameParams LrcAnalysis::Analyse(const float* fresh) {
    const int L = frameLength_;
    // 1. New samples: DC removed, low-passed into the look-ahead buffer.
    std::vector<float> dcFree(L);
    RemoveDc(fresh, dcFree.data(), L);
    LowPass(dcFree.data(), low_.data() + kLrcBufferLength - L, L);

    // 2. Pitch of the middle frame.
    const PitchChoice choice = tracker_.Track(FindPitchCandidates(low_.data()));
    const float cF = choice.cost;

    // 3-4. Envelope.
    std::array<float, kLpcWindowLength> windowed{};
    const auto a = Lpc(windowed);
    LrcFrameParams out;
    out.lsf = LpcToLsfFloat(a, prevLsf_);
    SpaceLsf(out.lsf);

    // 5. Residual of the windowed speech and zero crossings.
    // Every sample sums its ten products in order of k; the samples are
    // formed side by side, coefficient by coefficient, over the last frame's
    // ten windowed samples and this frame's.
    Spectrum256 e;
    std::array<float, kLrcOrder + kLpcWindowLength> past{};
    std::copy(prevWindowed_.begin(), prevWindowed_.end(), past.begin());
    std::copy(windowed.begin(), windowed.end(), past.begin() + kLrcOrder);
    for (int n = 0; n < kLpcWindowLength; ++n) e.re[n] = windowed[n];
    for (int k = 1; k <= kLrcOrder; ++k) {
        const double ak = a[k];
        for (int n = 0; n < kLpcWindowLength; ++n) e.re[n] += ak * past[kLrcOrder + n - k];
    }
    std::copy(windowed.end() - kLrcOrder, windowed.end(), prevWindowed_.begin());
    int crossings = 0;
    for (int i = 0; i < kLpcWindowLength - 1; ++i)
        if (speech_[kLpcWindowStart + i] * speech_[kLpcWindowStart + i + 1] < 0) ++crossings;

    // 6. Spectrum of the residual.
    Fft(e);
    std::array<std::complex<double>, kHalfSpectrum> S{};
    std::array<float, kHalfSpectrum> magnitude{};
    for (int j = 0; j < kHalfSpectrum; ++j) {
        S[j] = {e.re[j] / kFftLength, e.im[j] / kFftLength};
        magnitude[j] = static_cast<float>(std::sqrt(S[j].real() * S[j].real() + S[j].imag() * S[j].imag()));
    }
    S[0] = {S[0].real(), 0.0};
    magnitude[0] = static_cast<float>(std::fabs(S[0].real()));

    // 7-9. Fundamental, harmonics and bands.
    const double w0 = RefinePitch(choice.pitch, magnitude);
    const int nh = static_cast<int>(kPi / w0 + 0.25);
    const int H = static_cast<int>(nh * kHarmonicSpan);
    const double b = w0 * kBinsPerRadian;
    std::vector<BinRange> bins(H + 1);
    for (int k = 0; k <= H; ++k) {
        double lo = k == 0 ? -1.0 : b * (k - 0.5);
        double hi = k == 0 ? b / 2.0 : b * (k + 0.5);
        if (hi >= double(kHalfSpectrum)) hi = kHalfSpectrum - 1;
        bins[k] = {static_cast<int>(lo + 1.0), std::min(static_cast<int>(hi + 1.0) - 1, kHalfSpectrum - 1)};
    }
    const int q = H / 4;
    const std::array<int, kLrcBands + 1> bandEnd = {0, q, 2 * q, 3 * q, H};

    // 10-11. Harmonic amplitudes fitted with the window's spectrum; the
    // misfit per band measures how unvoiced it is.
    // Harmonic 0 (below the fundamental) is in no band.  Products are
    // written out: std::complex's checks for infinities cost more than the sums.
    std::array<double, kLrcBands> misfit{}, power{};
    double energy = 0;
    int band = 0;
    const SpectrumTable& table = Spectrum();
    std::array<WindowValue, kHalfSpectrum> W;
    for (int k = 1; k <= H; ++k) {
        while (band < kLrcBands - 1 && k > bandEnd[band + 1]) ++band;
        const double offset = w0 * k * kStepsPerRadian;
        double numRe = 0, numIm = 0, den = 0;
        for (int j = bins[k].first; j <= bins[k].last; ++j) {
            const WindowValue w = WindowAt(table, static_cast<int>(std::round(kSpectrumSteps * j - offset)));
            W[j - bins[k].first] = w;
            numRe += S[j].real() * w.re + S[j].imag() * w.im;
            numIm += S[j].imag() * w.re - S[j].real() * w.im;
            den += w.re * w.re + w.im * w.im;
        }
        const double aRe = den > 0 ? numRe / den : 0.0, aIm = den > 0 ? numIm / den : 0.0;
        for (int j = bins[k].first; j <= bins[k].last; ++j) {
            const WindowValue w = W[j - bins[k].first];
            const double dRe = S[j].real() - (aRe * w.re - aIm * w.im);
            const double dIm = S[j].imag() - (aRe * w.im + aIm * w.re);
            const double p = S[j].real() * S[j].real() + S[j].imag() * S[j].imag();
            misfit[band] += dRe * dRe + dIm * dIm;
            power[band] += p;
            energy += p;
        }
    }

    // 12. Voicing strengths.
    const float eM = tracker_.middleEnergy();
    const bool unvoiced = (crossings > 90 && cF > 0.5f) || (crossings > 60 && cF > 1.2f) ||
                          (crossings > 110 && cF > 0.2f);
    if (!unvoiced) {
        float d;
        if (cF < 0.4f)
            d = 0.6f;
        else if (cF > 2.0f)
            d = 2.0f - cF;
        else if (cF > 1.3f)
            d = 0.0f;
        else
            d = 0.78f - 0.6f * cF;
        const double g = std::pow(1.01, std::sqrt(double(eM) * kGainSteepness));
        for (int i = 0; i < kLrcBands; ++i) {
            double den = power[i];
            if (std::fabs(den) <= 1e-15) den = den < 0 ? -1e-15 : 1e-15;
            const double eps = misfit[i] / den;
            double v = g * ((1.0 - eps) * 0.5 + d) * (1.0 - 0.1 * i);
            v = std::min(v, 1.0);
            out.voicing[i] = v < 0.2 ? 0.0f : static_cast<float>(v);
        }
        for (int i = 1; i < kLrcBands; ++i) out.voicing[i] = std::min(out.voicing[i], out.voicing[0]);
    }

    // 13-14. Record.
    out.energy = static_cast<float>(energy);
    out.pitch = static_cast<float>(kTwoPi / w0);

    // 15. Next frame.
    tracker_.EndFrame();
    std::copy(speech_.begin() + L, speech_.end(), speech_.begin());
    std::copy(dcFree.begin(), dcFree.end(), speech_.end() - L);
    std::copy(low_.begin() + L, low_.end(), low_.begin());
    return out;
}

}  // namespace tethra::lrc
