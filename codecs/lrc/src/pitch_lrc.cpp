#include "tethra/lrc/pitch_lrc.h"

#include <algorithm>
#include <cmath>

#include "kaiser_lrc.h"
#include "tethra/vector_clones.h"

#if TETHRA_RUNTIME_AVX2
#include <immintrin.h>
#endif

namespace tethra::lrc {
namespace {

constexpr double kPitchWindowBeta = 5.25;
constexpr int kCentre = kLrcBufferLength / 2;  // x[0] of the correlation
constexpr float kPeakFloor = 0.1f;             // smallest correlation that makes a candidate
constexpr float kNoCost = 100.0f;              // "not found yet" for costs and bests
constexpr int kStartPitch = 60;
// The cost ladder that relaxes a threshold for good (low-cost) candidates.
float Ladder(float v, float otherwise) {
    if (v < 0.42f) return 3.0f;
    if (v <= 0.85f) return 1.7f;
    if (v <= 1.3f) return 1.3f;
    return otherwise;
}

constexpr int kLagLanes = 16;  // lags whose cross sums are formed together

// Cross sums of the kLagLanes lags t0 .. t0 + kLagLanes - 1: cross[j] =
// x[0] x[-t] + x[1] x[1 - t] + ... + x[t - 1] x[-1] for t = t0 + j, each
// summed in double from k = 0 upwards exactly as one lag alone would be.
// The lags run side by side, lane m holding lag t0 + kLagLanes - 1 - m, so
// that one sample x[k] meets the contiguous x[k - t0 - kLagLanes + 1 ..
// k - t0] and the sums, independent of each other, overlap.  This part
// covers k < t0, where every lane has a product; CrossSums then adds the
// longer lags' last products, still in order of k.
void CrossSumsPortable(const float* x, int t0, double* acc) {
    for (int m = 0; m < kLagLanes; ++m) acc[m] = 0.0;
    for (int k = 0; k < t0; ++k) {
        const double xk = x[k];
        const float* back = x + k - t0 - (kLagLanes - 1);
        for (int m = 0; m < kLagLanes; ++m) acc[m] += xk * back[m];
    }
}

#if TETHRA_RUNTIME_AVX2
// The same sums four lanes to a vector: the same products (a float widened
// to double times a double is exact) added in the same order.
TETHRA_AVX2 void CrossSumsAvx2(const float* x, int t0, double* acc) {
    __m256d sum[kLagLanes / 4];
    for (auto& v : sum) v = _mm256_setzero_pd();
    for (int k = 0; k < t0; ++k) {
        const __m256d xk = _mm256_set1_pd(double(x[k]));
        const float* back = x + k - t0 - (kLagLanes - 1);
        for (int v = 0; v < kLagLanes / 4; ++v)
            sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(xk, _mm256_cvtps_pd(_mm_loadu_ps(back + 4 * v))));
    }
    for (int v = 0; v < kLagLanes / 4; ++v) _mm256_storeu_pd(acc + 4 * v, sum[v]);
}
#endif

using CrossSumsForm = void (*)(const float*, int, double*);
const CrossSumsForm CrossSumsUpTo = TETHRA_PICK_AVX2(CrossSumsAvx2, CrossSumsPortable);

void CrossSums(const float* x, int t0, double* cross) {
    double acc[kLagLanes];
    CrossSumsUpTo(x, t0, acc);
    for (int m = 0; m < kLagLanes - 1; ++m) {
        const int t = t0 + kLagLanes - 1 - m;
        for (int k = t0; k < t; ++k) acc[m] += double(x[k]) * x[k - t];
    }
    for (int m = 0; m < kLagLanes; ++m) cross[kLagLanes - 1 - m] = acc[m];
}

}  // namespace

const std::array<float, kLrcBufferLength>& PitchWindow() {
    static const std::array<float, kLrcBufferLength> window = [] {
        const auto w = KaiserWindow<kLrcBufferLength>(kPitchWindowBeta);
        double energy = 0;
        for (double v : w) energy += v * v;
        const double scale = 1.0 / std::sqrt(energy);
        std::array<float, kLrcBufferLength> out{};
        for (int i = 0; i < kLrcBufferLength; ++i) out[i] = static_cast<float>(w[i] * scale);
        return out;
    }();
    return window;
}

PitchFrame FindPitchCandidates(const float* lowBuf) {
    const float* x = lowBuf + kCentre;
    // Normalised correlation of the T samples from the centre on with the T
    // before them; the energy sums grow by one sample per lag.  The last
    // group of lags starts early enough to end at the longest lag (a lag
    // done twice comes out the same).
    std::array<double, kLrcMaxLag + 1> cross{};
    for (int t0 = kLrcMinLag; t0 <= kLrcMaxLag; t0 += kLagLanes) {
        const int first = std::min(t0, kLrcMaxLag - kLagLanes + 1);
        CrossSums(x, first, cross.data() + first);
    }
    std::array<float, kLrcMaxLag + 2> r{};
    double ahead = 0, behind = 0;
    for (int t = 1; t < kLrcMinLag; ++t) {
        ahead += double(x[t - 1]) * x[t - 1];
        behind += double(x[-t]) * x[-t];
    }
    for (int t = kLrcMinLag; t <= kLrcMaxLag; ++t) {
        ahead += double(x[t - 1]) * x[t - 1];
        behind += double(x[-t]) * x[-t];
        const double product = ahead * behind;
        r[t] = product == 0.0 ? -1.0f : static_cast<float>(cross[t] / std::sqrt(product));
    }

    PitchFrame f;
    float best = 0, second = 0;
    for (int t = kLrcMinLag + 1; t < kLrcMaxLag; ++t) {
        if (!(r[t] > kPeakFloor && r[t] > r[t - 1] && r[t] > r[t + 1])) continue;
        if (r[t] > best) {
            second = best;
            best = r[t];
        } else if (r[t] > second) {
            second = r[t];
        }
        if (f.set.count < kLrcMaxCandidates) {
            f.set.value[f.set.count] = 1.0f - r[t];
            f.set.lag[f.set.count] = t;
            ++f.set.count;
        }
    }
    f.peakSum = best + second;

    const auto& w = PitchWindow();
    double e = 0;
    for (int i = 0; i < kLrcBufferLength; ++i) {
        const double v = double(w[i]) * lowBuf[i];
        e += v * v;
    }
    f.energy = static_cast<float>(e);
    return f;
}

void PitchTracker::Start(const PitchFrame& first) {
    m_ = first.set;
    if (m_.count == 0) {
        m_.count = 1;
        m_.lag[0] = kStartPitch;
        m_.value[0] = 0.1f;
    }
    o_ = m_;
    n_ = PitchCandidates{};
    pM_ = pO_ = first.peakSum;
    eM_ = eO_ = first.energy;
    pN_ = eN_ = 0;
    state_ = 0;
    prevPitch_ = kStartPitch;
    prevDelta_ = 0;
}

void PitchTracker::Costs(std::array<float, kLrcMaxCandidates>& cost) const {
    // Frame weights from the energies and the correlation peaks.
    double wO = 0.66, wM = 0.66, wN = 0.66;
    const double s = double(eO_) + eM_ + eN_;
    if (s != 0.0) {
        wO = 2.0 * eO_ / s;
        wM = 2.0 * eM_ / s;
        wN = 2.0 * eN_ / s;
    }
    const double t = double(pO_) + pM_ + pN_;
    if (t != 0.0) {
        wO += pO_ / t;
        wM += pM_ / t;
        wN += pN_ / t;
    } else {
        wO += 0.33;
        wM += 0.33;
        wN += 0.33;
    }

    for (int i = 0; i < m_.count; ++i) {
        const float v = m_.value[i];
        const float lag = float(m_.lag[i]);
        const float lo = 0.7f * lag, hi = 1.4f * lag;
        float vO = 1.0f, vN = 1.0f;
        float best3 = kNoCost, bestO = kNoCost, bestN = kNoCost;
        if (o_.count > 0) {
            for (int a = 0; a < o_.count && o_.lag[a] <= hi; ++a) {
                const float lagO = float(o_.lag[a]);
                if (!(lagO > lo && lagO < hi)) continue;
                const float vo = o_.value[a];
                const float c = std::fabs(lag - lagO) * (v + vo);
                if (best3 == kNoCost && c < bestO) {
                    bestO = c;
                    vO = vo;
                }
                for (int b = 0; b < n_.count && n_.lag[b] <= hi; ++b) {
                    const float lagN = float(n_.lag[b]);
                    if (!(lagN > lo && lagN < hi)) continue;
                    const float vn = n_.value[b];
                    const float c3 = 2.0f * std::fabs(lagN - 2.0f * lag + lagO) / lag + v + vn + vo;
                    if (c3 < best3) {
                        best3 = c3;
                        vO = vo;
                        vN = vn;
                    }
                }
            }
        }
        if (o_.count == 0 || best3 == kNoCost) {
            for (int b = 0; b < n_.count && n_.lag[b] <= hi; ++b) {
                const float lagN = float(n_.lag[b]);
                if (!(lagN > lo && lagN < hi)) continue;
                const float c = std::fabs(lag - lagN) * (v + n_.value[b]);
                if (c < bestN) {
                    bestN = c;
                    vN = n_.value[b];
                }
            }
        }
        cost[i] = static_cast<float>(wO * vO + wM * v + wN * vN);
    }
}

PitchTracker::Pick PitchTracker::CheckSubmultiple(int start, float lag, float reference,
                                                  const std::array<float, kLrcMaxCandidates>& cost) const {
    float e = 0.1f;
    Pick pick{start, lag};
    for (int n = start - 1; n >= 0; --n) {
        const float ratio = pick.lag / float(m_.lag[n]);
        const float f = ratio - std::trunc(ratio);
        const float v = cost[n];
        if (f < 0.11f || f > 0.9f) {
            const int m = static_cast<int>(ratio + 0.5f);
            float t;
            if (m == 2) {
                t = Ladder(v, 1.0f);
            } else if (m == 3) {
                e *= Ladder(v, 1.0f);
                t = e;
            } else {
                continue;
            }
            if (v <= t * reference) pick = Pick{n, float(m_.lag[n])};
        } else if (ratio - 1.5f < 0.11f || ratio - 1.5f > 0.9f) {
            e = v <= 4.0f * reference ? 1.0f : 0.6f;
        }
    }
    return pick;
}

PitchTracker::Pick PitchTracker::Choose(const std::array<float, kLrcMaxCandidates>& cost) const {
    // Ranking of the two cheapest middle candidates.
    float c1 = kNoCost, c2 = kNoCost;
    int i1 = 0, i2 = 0;
    for (int i = 0; i < m_.count; ++i) {
        if (cost[i] < c2) {
            if (cost[i] < c1) {
                c2 = c1;
                i2 = i1;
                c1 = cost[i];
                i1 = i;
            } else {
                c2 = cost[i];
                i2 = i;
            }
        }
    }
    const float bigC = float(m_.lag[i1]), bigG = float(m_.lag[i2]);
    const float prev = float(prevPitch_);

    if (c1 > 1.6f || m_.count == 1) return Pick{i1, bigC};
    if (state_ >= 3 || state_ == -1) {
        // Continue the running contour.
        int best = 0;
        float bestScore = 0;
        for (int k = 0; k < m_.count; ++k) {
            const float lk = float(m_.lag[k]);
            const float score = std::fabs((lk - prev) - float(prevDelta_) / 2.0f) / lk + cost[k];
            if (k == 0 || score < bestScore) {
                best = k;
                bestScore = score;
            }
        }
        return Pick{best, float(m_.lag[best])};
    }
    if (bigG < bigC && std::fabs(std::fabs(bigC - bigG) - bigC / 2.0f) < 0.07f * bigG) {
        // The second choice lies near half the first: prefer it when cheap enough.
        float c2p = c2;
        if (m_.value[i2] < 0.5f && m_.value[i2] < 1.3f * m_.value[i1]) c2p *= 0.8f;
        const float t = c2p < 0.12f ? 4.0f
                        : c2p < 0.22f ? 3.0f
                        : c2p < 0.5f  ? 2.5f
                        : c2p < 0.8f  ? 1.7f
                        : c2p < 1.3f  ? 1.3f
                                      : 1.15f;
        return c2p < t * c1 ? Pick{i2, bigG} : Pick{i1, bigC};
    }
    if (state_ < 2) {
        if (c2 < 1.1f * c1 && i2 < i1) return CheckSubmultiple(i2, bigG, c2, cost);
        return CheckSubmultiple(i1, bigC, c1, cost);
    }
    // State 2: a contour has just begun.
    if (c1 < 0.25f && std::fabs(std::fabs(bigC - bigG) - prev) < 0.07f * prev) {
        int k = 0;
        while (k < i2 && !(std::fabs(prev - float(m_.lag[k])) < 0.07f * prev + 1.0f)) ++k;
        const float o = k < i2 ? cost[k] : 3.0f;
        if (k < i2 && o < 2.0f * c1) return Pick{k, float(m_.lag[k])};
        return Pick{i1, bigC};
    }
    const float a = std::fabs(bigC - float(prevDelta_) - prev) / prev + c1;
    const float b = std::fabs(bigG - float(prevDelta_) - prev) / prev + c2;
    return a > b ? Pick{i2, bigG} : Pick{i1, bigC};
}

void PitchTracker::UpdateState(float pitch, float cost) {
    const int d = static_cast<int>(pitch - float(prevPitch_));
    const float ad = std::fabs(float(d));
    const float third = 0.33f * pitch;
    int s = state_;
    if (cost < 0.9f && s == 0) {
        s = 1;
    } else if (s == 2 && cost < 0.25f && ad < third) {
        s = 4;
    } else if (cost < 0.8f && ad < third) {
        s = std::min(s + 1, 4);
    } else if (cost < 0.6f && ad > third) {
        s = 1;
    } else if (ad > third) {
        s = s < 3 ? 0 : -1;
    } else if (s < 3 || cost >= 1.05f) {
        s = 0;
    } else if (0.25f * eM_ > eN_) {
        s = -1;
    } else if (eN_ > eM_) {
        s = 0;
    }
    state_ = s;
    prevDelta_ = d;
    prevPitch_ = static_cast<int>(pitch);
}

PitchChoice PitchTracker::Track(const PitchFrame& newest) {
    n_ = newest.set;
    pN_ = newest.peakSum;
    eN_ = newest.energy;

    std::array<float, kLrcMaxCandidates> cost{};
    Costs(cost);
    // Octave check: a short lag without a candidate near its double is
    // suspect; one whose double is poor is slightly penalised.
    for (int i = 0; i < m_.count; ++i) {
        const float lag = float(m_.lag[i]);
        if (lag > 70.0f) continue;
        int found = -1;
        for (int k = i + 1; k < m_.count; ++k)
            if (std::fabs(float(m_.lag[k]) - 2.0f * lag) < 0.08f * float(m_.lag[k])) found = k;
        if (found < 0)
            cost[i] *= 1.5f;
        else if (cost[found] > 2.0f && cost[i] < 1.3f)
            cost[i] *= 1.3f;
    }

    const Pick pick = Choose(cost);
    PitchChoice choice{pick.lag, cost[pick.index]};
    if (n_.count == 0) {
        n_.count = 1;
        n_.lag[0] = static_cast<int>(pick.lag);
        n_.value[0] = 1.2f * m_.value[pick.index];
    } else {
        m_.value[pick.index] *= 0.95f;
    }
    UpdateState(choice.pitch, choice.cost);

    o_ = m_;
    m_ = n_;
    pO_ = pM_;
    pM_ = pN_;
    return choice;
}

void PitchTracker::EndFrame() {
    eO_ = eM_;
    eM_ = eN_;
}

}  // namespace tethra::lrc
