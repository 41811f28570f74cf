#include "tethra/adpcm32.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "tethra/pcm_io.h"

namespace tethra::adpcm {

using pcm::Wrap16;
using pcm::Wrap32;

namespace {

// 4-bit tables: those of G.721 with F unscaled.
const int16_t kDqln4[16] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                            425, 373, 323, 273, 213, 135, 4, -2048};
const int16_t kW4[16] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                         1122, 355, 198, 112, 64, 41, 18, -12};
const int16_t kF4[16] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};
constexpr int16_t kLevels4[7] = {-124, 80, 178, 246, 300, 349, 400};

// 2-bit tables: the two magnitudes of the G.726 16 kbit/s quantiser in the
// same units (log2 x 128 for the levels, x 16 for W), codes 0/1 positive
// small/large and 3/2 negative small/large.
const int16_t kDqln2[4] = {116, 365, 365, 116};
const int16_t kW2[4] = {-22, 439, 439, -22};
const int16_t kF2[4] = {0, 7, 7, 0};
constexpr int16_t kLevels2[1] = {261};

// The quantiser counts the decision levels at or below the log difference,
// which is where a search up the levels stops only when they rise.
template <size_t N>
constexpr bool Rising(const int16_t (&levels)[N]) {
    for (size_t k = 1; k < N; ++k)
        if (levels[k - 1] >= levels[k]) return false;
    return true;
}
static_assert(Rising(kLevels4) && Rising(kLevels2));

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

const AdpcmTables& AdpcmTables::FourBit() {
    static const AdpcmTables t{4, kDqln4, kW4, kF4, kLevels4, 7, true};
    return t;
}

const AdpcmTables& AdpcmTables::TwoBit() {
    static const AdpcmTables t{2, kDqln2, kW2, kF2, kLevels2, 1, false};
    return t;
}

void AdpcmCore::Predict() {
    // Sums in unsigned 32-bit arithmetic wrap exactly as the 32-bit sums
    // kept to their low 32 bits; each product fits 32 bits.
    uint32_t z = 0;
    for (int i = 0; i < 6; ++i) z += uint32_t(int32_t(s_.b[i]) * int32_t(s_.dq[i]));
    const int32_t z32 = int32_t(z);
    sez_ = z32 >> 14;
    se_ = int32_t(z + uint32_t(int32_t(s_.a1) * int32_t(s_.sr[0])) + uint32_t(int32_t(s_.a2) * int32_t(s_.sr[1]))) >> 14;
    const int32_t al = s_.ap >= 256 ? 64 : s_.ap >> 2;
    const int16_t dif = Wrap16(int32_t(s_.yu) - (s_.yl >> 6));
    y_ = int32_t(uint32_t(s_.yl) + uint32_t(int32_t(dif) * al)) >> 6;
}

int AdpcmCore::Quantize(int16_t x) const {
    // The difference d = x - se is kept in 32 bits, not cut to 16: a loud
    // sample against a prediction of the opposite sign would otherwise wrap,
    // code the wrong sign and make a full-scale click.  Held by the tests
    // Adpcm32.LoudInputIsTrackedNotWrapped and
    // Adpcm32.LoudInputFollowsTheDecisionLevels.
    const int32_t d = int32_t(x) - se_;
    const int32_t m = d < 0 ? -d : d;
    const int exp = m == 0 ? 0 : std::bit_width(uint32_t(m)) - 1;   // the top bit's position
    const int32_t mant = ((m << 7) >> exp) & 127;
    const int32_t dln = (exp << 7) + mant - (y_ >> 2);
    int i = 0;
    for (int k = 0; k < t_->nlevels; ++k) i += t_->levels[k] <= dln ? 1 : 0;
    const int maxcode = (1 << t_->bits) - 1;
    if (t_->zero_code && i == 0) return maxcode;
    return d < 0 ? maxcode - i : i;
}

int16_t AdpcmCore::QuantisedDifference(int code) const {
    const int16_t dql = Wrap16(int32_t(t_->dqln[code]) + (y_ >> 2));
    int32_t dqv = 0;
    if (dql >= 0) {
        const int e = (dql >> 7) & 15;
        const int32_t mant = (128 + (dql & 127)) << 7;
        dqv = e <= 14 ? mant >> (14 - e) : mant << (e - 14);
    }
    const bool negative = (code >> (t_->bits - 1)) & 1;
    return Wrap16(negative ? -dqv : dqv);
}

int32_t AdpcmCore::Reconstruction(int code) const { return se_ + QuantisedDifference(code); }

namespace {

// How far v lies outside the 16-bit range; 0 inside.
int32_t Outside(int32_t v) {
    return v > kFullScaleHigh ? v - kFullScaleHigh : v < kFullScaleLow ? kFullScaleLow - v : 0;
}

}  // namespace

bool AdpcmCore::NextSampleCanStayInside(int code, int16_t dq, AdpcmCore& next) const {
    next = *this;
    next.Update(code, dq);
    next.Predict();
    for (int c = FirstCode(); c < (1 << t_->bits); ++c)
        if (Outside(next.Reconstruction(c)) == 0) return true;
    return false;
}

int AdpcmCore::ChooseCode(int16_t x) const {
    AdpcmCore after(*t_);
    bool have_after = false;
    return ChooseCode(x, &after, &have_after);
}

int AdpcmCore::ChooseCode(int16_t x, AdpcmCore* after, bool* have_after) const {
    // The quantiser's code, by the decision levels, is the code written, with
    // one exception.  The decoder keeps its reconstruction se + dq in 16 bits,
    // so a reconstruction past full scale wraps to the opposite sign: a
    // full-scale click in every decoded copy.  Where the quantiser's code
    // would make one, now or unavoidably at the next sample (its prediction
    // then lies beyond the reach of every code, as the pole predictor can
    // overshoot on clipped input), the code written is, among the codes that
    // avoid it, the one whose reconstruction lies nearest the quantiser's.
    // Only where no code avoids it does the search settle for one that stays
    // inside now, or else the one that comes nearest.
    const int code = Quantize(x);
    const int16_t code_dq = QuantisedDifference(code);
    const int32_t r = se_ + code_dq;
    *have_after = false;
    AdpcmCore next(*t_);
    auto rank = [&](int c, int16_t dq) {
        return Outside(se_ + dq) > 0 ? 2 : NextSampleCanStayInside(c, dq, next) ? 0 : 1;
    };
    int best = code;
    int best_rank = rank(code, code_dq);
    if (best_rank == 0) {
        *after = next;
        *have_after = true;
        return code;
    }
    int32_t best_distance = 0;
    for (int c = FirstCode(); c < (1 << t_->bits); ++c) {
        const int16_t dq = QuantisedDifference(c);
        const int32_t rc = se_ + dq;
        const int32_t distance = rc > r ? rc - r : r - rc;
        const int c_rank = rank(c, dq);
        if (c_rank < best_rank || (c_rank == best_rank && distance < best_distance)) {
            best = c;
            best_rank = c_rank;
            best_distance = distance;
        }
    }
    return best;
}

int16_t AdpcmCore::Update(int code) { return Update(code, QuantisedDifference(code)); }

int16_t AdpcmCore::Update(int code, int16_t dq) {
    AdpcmState& s = s_;
    const int y = y_;

    // Tone transition.
    const int32_t yi = s.yl >> 15;
    const int32_t thr = yi > 9 ? 31744 : Wrap16((((s.yl >> 10) & 31) + 32) << yi);
    const int32_t dqthr = (thr + (thr >> 1)) >> 1;
    const int32_t absdq = dq < 0 ? -int32_t(dq) : int32_t(dq);
    const bool tr = s.td == 1 && absdq > dqthr;

    // Scale factors.
    s.yu = int16_t(Clamp(int32_t(t_->w[code]) - (y >> 5) + y, 544, 5120));
    s.yl = Wrap32(int64_t(s.yl) - (s.yl >> 6) + s.yu);

    // Reconstruction.
    const int16_t sr0 = Wrap16(int64_t(se_) + dq);
    const int32_t dqsez = sez_ + dq;
    const int16_t pk0 = dqsez < 0 ? 1 : 0;

    // Pole coefficient a2.
    int32_t fa1 = Clamp(s.a1, -8191, 8191);
    if (pk0 == s.pk[0]) fa1 = -fa1;
    const int32_t t = dqsez == 0 ? 0 : (fa1 + (pk0 == s.pk[1] ? 4096 : -4096)) >> 5;
    const int32_t a2p = Clamp(int32_t(s.a2) - (s.a2 >> 7) + t, -12288, 12288);

    // Pole coefficient a1.
    int32_t a1n = int32_t(s.a1) - (s.a1 >> 8);
    if (dqsez != 0) a1n += pk0 == s.pk[0] ? 192 : -192;
    if (a1n < a2p - 15360)
        a1n = a2p - 15360;
    else if (a1n >= 15360 - a2p)
        a1n = 15360 - a2p;
    s.a2 = tr ? int16_t(0) : int16_t(a2p);
    s.a1 = tr ? int16_t(0) : Wrap16(a1n);

    // Zero coefficients.
    for (int i = 0; i < 6; ++i) {
        int32_t b = int32_t(s.b[i]) - (s.b[i] >> 8);
        if (dq != 0) b += ((dq < 0) == (s.dq[i] < 0)) ? 128 : -128;
        s.b[i] = tr ? int16_t(0) : Wrap16(b);
    }

    // Histories.
    s.pk[1] = s.pk[0];
    s.pk[0] = pk0;
    s.sr[1] = s.sr[0];
    s.sr[0] = sr0;
    // Moved through locals: a copy loop here becomes a call of memmove.
    const int16_t d0 = s.dq[0], d1 = s.dq[1], d2 = s.dq[2], d3 = s.dq[3], d4 = s.dq[4];
    s.dq[0] = dq;
    s.dq[1] = d0;
    s.dq[2] = d1;
    s.dq[3] = d2;
    s.dq[4] = d3;
    s.dq[5] = d4;

    s.td = (!tr && a2p < -11776) ? 1 : 0;

    // Averages of F.
    const int32_t f = t_->f[code];
    s.dms = Wrap16(int32_t(s.dms) + (((f << 9) - s.dms) >> 5));
    s.dml = Wrap16(int32_t(s.dml) + (((f << 11) - s.dml) >> 7));

    // Speed control.
    const int16_t spread = Wrap16(4 * int32_t(s.dms) - s.dml);
    const int32_t absspread = spread < 0 ? -int32_t(spread) : int32_t(spread);
    const int fast = (y < 1536 || absspread >= (s.dml >> 3) || a2p < -11776) ? 1 : 0;
    s.ap = tr ? int16_t(256) : Wrap16(int32_t(s.ap) + (((fast << 9) - s.ap) >> 4));
    return sr0;
}

int Adpcm32Encoder::Encode(int16_t x) {
    if (!predicted_) core_.Predict();
    // The choice usually works out the state after its code already, with
    // its prediction for the next sample: take it rather than update and
    // predict again.
    AdpcmCore after(AdpcmTables::FourBit());
    bool have_after = false;
    const int code = core_.ChooseCode(x, &after, &have_after);
    if (have_after) {
        core_ = after;
        last_ = core_.state().sr[0];
    } else {
        last_ = core_.Update(code);
    }
    predicted_ = have_after;
    return code;
}

int16_t Adpcm32Decoder::Decode(int code) {
    core_.Predict();
    return core_.Update(code & 15);
}

void Stream32::Pack(const uint8_t* codes, uint16_t* words) {
    for (int k = 0; k < kBlockWords; ++k)
        words[k] = uint16_t((codes[4 * k] & 15) | (codes[4 * k + 1] & 15) << 4 |
                            (codes[4 * k + 2] & 15) << 8 | (codes[4 * k + 3] & 15) << 12);
}

void Stream32::Unpack(const uint16_t* words, uint8_t* codes) {
    for (int k = 0; k < kBlockWords; ++k)
        for (int j = 0; j < 4; ++j) codes[4 * k + j] = uint8_t((words[k] >> (4 * j)) & 15);
}

bool Stream32Writer::Push(const int16_t* x, size_t n) {
    while (n > 0) {
        const size_t k = std::min<size_t>(n, size_t(Stream32::kBlockSamples - npending_));
        std::copy(x, x + k, pending_ + npending_);
        npending_ += int(k);
        x += k;
        n -= k;
        if (npending_ == Stream32::kBlockSamples) {
            uint8_t codes[Stream32::kBlockSamples];
            for (int i = 0; i < Stream32::kBlockSamples; ++i) codes[i] = uint8_t(enc_.Encode(pending_[i]));
            uint16_t words[Stream32::kBlockWords];
            Stream32::Pack(codes, words);
            unsigned char bytes[2 * Stream32::kBlockWords];
            for (int i = 0; i < Stream32::kBlockWords; ++i) {
                bytes[2 * i] = (unsigned char)(words[i] & 0xFF);
                bytes[2 * i + 1] = (unsigned char)(words[i] >> 8);
            }
            if (std::fwrite(bytes, 1, sizeof bytes, out_) != sizeof bytes) return false;
            npending_ = 0;
            ++blocks_;
        }
    }
    return true;
}

}  // namespace tethra::adpcm
