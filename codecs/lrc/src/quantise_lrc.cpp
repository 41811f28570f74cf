/*
 * Maps the low-rate vocoder's frame parameters to packet indices and back, and writes and reads
 * those indices as bit fields. LSFs use predictive split vector quantisation: the mean and a
 * per-coefficient multiple of a running memory are removed. Each split of that residual then takes
 * its nearest codebook entry by a spacing-weighted error, and the memory advances with the
 * quantised residual. LrcQuantiser and LrcDequantiser each keep such a memory; the two stay equal
 * only while they see the same packets, in the same order, at the same rate. Pitch, gain and
 * voicing are coded frame by frame without memory.
 */
#include "tethra/lrc/quantise_lrc.h"

#include <algorithm>
#include <cmath>

#include "lsf_codebooks_lrc.h"

namespace tethra::lrc {
namespace {

// The widths give the fields in the order pitch, three LSF splits, gain, voicing, and sum to 36
// and 40 bits. Each width fits its table: 7 bits for pitch indices 0..127, 6 for the 64 gain
// levels, and log2 of each codebook's entry count.
constexpr LrcRateRow kRow1200 = {240, 36, 2, 120, 1200, {7, 8, 7, 5, 6, 3}};
constexpr LrcRateRow kRow2000 = {160, 40, 1, 160, 2000, {7, 8, 8, 7, 6, 4}};

// Mean LSFs in cycles per sample; the quantiser codes only deviations from them.
constexpr std::array<float, kLrcOrder> kLsfMean = {0.0408f, 0.0639f, 0.1055f, 0.1556f, 0.205f,
                                                   0.2489f, 0.3008f, 0.343f,  0.3958f, 0.4376f};
constexpr std::array<float, kLrcOrder> kLsfPredictor = {0.6988f, 0.6741f, 0.6805f, 0.7194f, 0.7639f,
                                                        0.736f,  0.7225f, 0.6937f, 0.6652f, 0.7538f};
// Rising levels for the square root of energy / 128; LrcGainIndex searches them upward and relies
// on that order.
constexpr std::array<float, kLrcGainLevels> kGainLevels = {
    0.046643f,  0.140431f,  0.358715f,  0.473579f,  0.621503f,  0.761308f,  0.870672f,  0.965065f,
    1.059369f,  1.181365f,  1.281346f,  1.414179f,  1.537987f,  1.690589f,  1.848119f,  2.056224f,
    2.248202f,  2.521116f,  2.773382f,  3.014745f,  3.20823f,   3.358561f,  3.534431f,  3.725477f,
    3.956021f,  4.193703f,  4.369233f,  4.587796f,  4.829565f,  5.159206f,  5.566286f,  5.98116f,
    6.405159f,  6.844957f,  7.376978f,  7.956177f,  8.44715f,   9.15545f,   9.795318f,  10.641589f,
    11.542564f, 12.855015f, 13.946945f, 15.408663f, 16.419933f, 17.685026f, 19.11792f,  20.759153f,
    22.619408f, 24.42966f,  26.44756f,  28.87771f,  32.0614f,   35.85169f,  41.62547f,  46.69349f,
    52.395798f, 59.316746f, 67.10748f,  73.61137f,  83.678734f, 99.48625f,  135.72168f, 291.89532f};
// Each row holds one strength per band; the index of the nearest row is what gets sent.
constexpr std::array<std::array<float, kLrcBands>, 16> kVoicing2000 = {{
    {0, 0, 0, 0},
    {0.1433f, 0.0643f, 0.0669f, 0.061f},
    {0.257f, 0.2174f, 0.2016f, 0.1811f},
    {0.4115f, 0.0389f, 0.06f, 0.0517f},
    {0.4097f, 0.3618f, 0.3387f, 0.3044f},
    {0.6909f, 0.2738f, 0.2269f, 0.1907f},
    {0.5698f, 0.5048f, 0.4722f, 0.4242f},
    {0.9432f, 0.5214f, 0.442f, 0.395f},
    {0.7178f, 0.65f, 0.6068f, 0.546f},
    {0.9822f, 0.6793f, 0.6733f, 0.5495f},
    {0.9738f, 0.6833f, 0.6291f, 0.828f},
    {0.9962f, 0.97f, 0.653f, 0.5577f},
    {0.9896f, 0.713f, 0.9068f, 0.8843f},
    {0.999f, 0.9838f, 0.9046f, 0.6384f},
    {0.9982f, 0.9816f, 0.7066f, 0.88f},
    {1, 1, 0.9f, 0.88f},
}};
constexpr std::array<std::array<float, kLrcBands>, 8> kVoicing1200 = {{
    {0, 0, 0, 0},
    {0.2607f, 0.0937f, 0.0974f, 0.0867f},
    {0.393f, 0.3081f, 0.2866f, 0.256f},
    {0.6217f, 0.5088f, 0.4712f, 0.4217f},
    {0.8845f, 0.6761f, 0.612f, 0.5411f},
    {0.9901f, 0.8667f, 0.6845f, 0.8556f},
    {0.9987f, 0.971f, 0.9037f, 0.6105f},
    {0.9999f, 0.9932f, 0.9051f, 0.881f},
}};

// Pitch field: half-sample steps from 21 to 47, whole samples to 122.
constexpr float kPitchFineFloor = 21.0f;
constexpr float kPitchFineTop = 47.0f;
constexpr float kPitchCoarseTop = 122.0f;
// Above the fine range the index is pitch + 5, truncated, so 47.5 maps to 52 and 122 to 127.
constexpr int kPitchCoarseOffset = 5;
constexpr uint16_t kPitchTopIndex = 127;
constexpr int kPitchFirstCoarse = 52;  // first index of whole-sample steps (47 and above)
// Energy is scaled by this before the square root, and Dequantise divides by it after squaring,
// which multiplies by 128.
constexpr double kGainEnergyScale = 0.0078125;  // 1/128

constexpr float kNoVoicingMatch = 1000.0f;

}  // namespace

// Any rate other than Bps1200 gets the 2000 bit/s row.
const LrcRateRow& LrcRateRowOf(LrcRate rate) { return rate == LrcRate::Bps1200 ? kRow1200 : kRow2000; }

std::array<LrcCodebook, kLrcSplits> LrcCodebooks(LrcRate rate) {
    if (rate == LrcRate::Bps1200)
        return {LrcCodebook{kLrcSplit1.data(), 256, 3}, LrcCodebook{kLrcSplit2Low.data(), 128, 3},
                LrcCodebook{kLrcSplit3Low.data(), 32, 4}};
    return {LrcCodebook{kLrcSplit1.data(), 256, 3}, LrcCodebook{kLrcSplit2High.data(), 256, 3},
            LrcCodebook{kLrcSplit3High.data(), 128, 4}};
}

const std::array<float, kLrcOrder>& LrcLsfMean() { return kLsfMean; }
const std::array<float, kLrcOrder>& LrcLsfPredictor() { return kLsfPredictor; }
const std::array<float, kLrcGainLevels>& LrcGainLevels() { return kGainLevels; }

const std::array<float, kLrcBands>* LrcVoicingCodebook(LrcRate rate, int& entries) {
    if (rate == LrcRate::Bps1200) {
        entries = static_cast<int>(kVoicing1200.size());
        return kVoicing1200.data();
    }
    entries = static_cast<int>(kVoicing2000.size());
    return kVoicing2000.data();
}

// Truncates rather than rounds: 30.8 gives 2 × 9.8 = 19.6, index 19. Below 21 gives 0, and above
// 122 or NaN gives 127. A pitch of exactly 47 takes the fine branch and gives 52, the same index
// as 47.5.
uint16_t LrcPitchIndex(float pitch) {
    if (!(pitch <= kPitchCoarseTop)) return kPitchTopIndex;  // NaN too
    if (pitch <= kPitchFineTop) {
        const float i = 2.0f * (pitch - kPitchFineFloor);
        return i < 0.0f ? 0 : static_cast<uint16_t>(i);
    }
    return static_cast<uint16_t>(pitch + float(kPitchCoarseOffset));
}

// Returns the centre of each index's step: index 19 gives 21 + 19.5 / 2 = 30.75, index 52 gives
// 47.5 and 127 gives 122.5.
float LrcPitchFromIndex(uint16_t index) {
    if (index < kPitchFirstCoarse) return kPitchFineFloor + (float(index) + 0.5f) / 2.0f;
    return float(index) - float(kPitchCoarseOffset) + 0.5f;
}

// Takes the nearer of the two levels around v. Energy 128 gives v = 1; the first level not below
// it is 1.059369 at index 8, but 0.965065 at index 7 lies nearer, so 7 is sent. Above the top
// level the index is 63, and negative or NaN energy gives v = 0 and index 0.
uint16_t LrcGainIndex(float energy) {
    const double v = std::sqrt(std::max(0.0, double(energy) * kGainEnergyScale));
    int c = 0;
    while (c < kLrcGainLevels && !(v <= kGainLevels[c])) ++c;
    if (c == kLrcGainLevels) return kLrcGainLevels - 1;
    if (c > 0 && v - kGainLevels[c - 1] < kGainLevels[c] - v) --c;
    return static_cast<uint16_t>(c);
}

// Weights each LSF by the inverse gaps to its neighbours, with 0 and 0.5 as the outer ones, so
// crowded LSFs count more: f[0] = 0.04 next to f[1] = 0.06 gets 1/0.04 + 1/0.02 = 75. The LSFs
// must rise strictly inside (0, 0.5), or a gap is zero or negative.
std::array<float, kLrcOrder> LrcLsfWeights(const std::array<float, kLrcOrder>& f) {
    std::array<float, kLrcOrder> w{};
    for (int i = 0; i < kLrcOrder; ++i) {
        const float below = i == 0 ? 0.0f : f[i - 1];
        const float above = i == kLrcOrder - 1 ? 0.5f : f[i + 1];
        w[i] = 1.0f / (f[i] - below) + 1.0f / (above - f[i]);
    }
    return w;
}

// memory_ holds the previous reconstructed LSF minus the mean, so only the unpredicted part of the
// new LSF is left to code.
std::array<float, kLrcOrder> LrcQuantiser::Residual(const std::array<float, kLrcOrder>& lsf) const {
    std::array<float, kLrcOrder> r{};
    for (int i = 0; i < kLrcOrder; ++i) r[i] = lsf[i] - kLsfMean[i] - kLsfPredictor[i] * memory_[i];
    return r;
}

LrcPacket LrcQuantiser::QuantizeLrc(const LrcFrameParams& p) {
    LrcPacket packet;
    packet.pitch = LrcPitchIndex(p.pitch);

    const auto w = LrcLsfWeights(p.lsf);
    std::array<float, kLrcOrder> r = Residual(p.lsf);
    for (int s = 0; s < kLrcSplits; ++s) {
        const int first = kLrcSplitStart[s];
        const LrcCodebook& book = books_[s];
        int best = 0;
        double bestError = 0;
        for (int e = 0; e < book.entries; ++e) {
            const float* c = book.Entry(e);
            double error = 0;
            // A candidate's terms stop once its partial error reaches bestError; such a sum can
            // never pass the test below, and ties keep the earlier entry.
            for (int k = 0; k < book.dim && (e == 0 || error < bestError); ++k) {
                const double d = double(w[first + k]) * (r[first + k] - c[k]);
                error += d * d;
            }
            if (e == 0 || error < bestError) {
                best = e;
                bestError = error;
            }
        }
        packet.lsf[s] = static_cast<uint16_t>(best);
        // The chosen codeword replaces the residual, so the memory update uses what the decoder
        // will rebuild, not the unquantised values.
        std::copy(book.Entry(best), book.Entry(best) + book.dim, r.begin() + first);
    }
    // Same recursion as in Dequantise, which keeps the two memories in step.
    for (int i = 0; i < kLrcOrder; ++i) memory_[i] = kLsfPredictor[i] * memory_[i] + r[i];

    packet.gain = LrcGainIndex(p.energy);

    int entries = 0;
    const auto* voicing = LrcVoicingCodebook(rate_, entries);
    // An entry is taken only if its plain squared distance is below 1000 and below every earlier
    // one; ties keep the lower index.
    float bestDistance = kNoVoicingMatch;
    for (int e = 0; e < entries; ++e) {
        float d = 0;
        for (int k = 0; k < kLrcBands; ++k) d += (p.voicing[k] - voicing[e][k]) * (p.voicing[k] - voicing[e][k]);
        if (d < bestDistance) {
            bestDistance = d;
            packet.voicing = static_cast<uint16_t>(e);
        }
    }
    return packet;
}

LrcFrameParams LrcDequantiser::Dequantise(const LrcPacket& packet) {
    LrcFrameParams p;
    p.pitch = LrcPitchFromIndex(packet.pitch);
    const auto books = LrcCodebooks(rate_);
    std::array<float, kLrcOrder> r{};
    for (int s = 0; s < kLrcSplits; ++s) {
        const LrcCodebook& book = books[s];
        // An index past the end of a codebook takes its last entry; gain and voicing below are
        // limited the same way.
        const int index = std::min<int>(packet.lsf[s], book.entries - 1);
        std::copy(book.Entry(index), book.Entry(index) + book.dim, r.begin() + kLrcSplitStart[s]);
    }
    for (int i = 0; i < kLrcOrder; ++i) {
        memory_[i] = kLsfPredictor[i] * memory_[i] + r[i];
        p.lsf[i] = kLsfMean[i] + memory_[i];
    }
    p.energy = kGainLevels[std::min<int>(packet.gain, kLrcGainLevels - 1)];
    // Inverts LrcGainIndex's mapping: index 7 gives 0.965065 squared times 128, about 119.2.
    p.energy = static_cast<float>(double(p.energy) * p.energy / kGainEnergyScale);
    int entries = 0;
    const auto* voicing = LrcVoicingCodebook(rate_, entries);
    p.voicing = voicing[std::min<int>(packet.voicing, entries - 1)];
    return p;
}

// Writes the six fields in a fixed order with the rate's widths. GetLrcPacket reads them back in
// that order, so both ends must use the same rate.
void PutLrcPacket(BitWriter& out, const LrcPacket& packet, LrcRate rate) {
    const auto& widths = LrcRateRowOf(rate).widths;
    const std::array<uint16_t, 6> fields = {packet.pitch, packet.lsf[0], packet.lsf[1],
                                            packet.lsf[2], packet.gain,   packet.voicing};
    for (int i = 0; i < 6; ++i) out.PutBits(fields[i], widths[i]);
}

LrcPacket GetLrcPacket(BitReader& in, LrcRate rate) {
    const auto& widths = LrcRateRowOf(rate).widths;
    LrcPacket p;
    p.pitch = in.GetBits(widths[0]);
    for (int s = 0; s < kLrcSplits; ++s) p.lsf[s] = in.GetBits(widths[1 + s]);
    p.gain = in.GetBits(widths[4]);
    p.voicing = in.GetBits(widths[5]);
    return p;
}

}  // namespace tethra::lrc
