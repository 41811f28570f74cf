// Quantiser and stream of the low-rate vocoder: each selected analysis record
// becomes a packet of six fields (pitch, three LSF splits, gain, voicing),
// packed least significant bit first into 16-bit words.
#ifndef TETHRA_LRC_QUANTISE_LRC_H
#define TETHRA_LRC_QUANTISE_LRC_H

#include <array>
#include <cstdint>

#include "tethra/bit_packing.h"
#include "tethra/lrc/analysis_lrc.h"

namespace tethra::lrc {

enum class LrcRate { Bps1200, Bps2000 };

// A row of the rate table.
struct LrcRateRow {
    int samplesPerPacket;
    int bitsPerPacket;
    int framesPerPacket;
    int frameLength;
    int bitRate;
    // Field widths in stream order: pitch, LSF splits 1-3, gain, voicing.
    std::array<int, 6> widths;
};
const LrcRateRow& LrcRateRowOf(LrcRate rate);

inline constexpr int kLrcSplits = 3;
inline constexpr std::array<int, kLrcSplits + 1> kLrcSplitStart = {0, 3, 6, 10};
inline constexpr int kLrcGainLevels = 64;

// One split codebook: entries of `dim` residual values, row after row.
struct LrcCodebook {
    const float* values;
    int entries;
    int dim;
    const float* Entry(int i) const { return values + i * dim; }
};
// The three split codebooks of a rate.
std::array<LrcCodebook, kLrcSplits> LrcCodebooks(LrcRate rate);

const std::array<float, kLrcOrder>& LrcLsfMean();
const std::array<float, kLrcOrder>& LrcLsfPredictor();
const std::array<float, kLrcGainLevels>& LrcGainLevels();
// Voicing codebook of a rate: 16 (2000 bit/s) or 8 (1200 bit/s) entries.
const std::array<float, kLrcBands>* LrcVoicingCodebook(LrcRate rate, int& entries);

struct LrcPacket {
    uint16_t pitch = 0;
    std::array<uint16_t, kLrcSplits> lsf{};
    uint16_t gain = 0;
    uint16_t voicing = 0;
};

// The pitch field of a period in samples.
uint16_t LrcPitchIndex(float pitch);
// The period a pitch field stands for (the middle of its step).
float LrcPitchFromIndex(uint16_t index);
uint16_t LrcGainIndex(float energy);
// Weights of the LSF error: large where neighbours are close (formants).
std::array<float, kLrcOrder> LrcLsfWeights(const std::array<float, kLrcOrder>& lsf);

// The quantiser with its predictor memory (reset for each file).
class LrcQuantiser {
public:
    explicit LrcQuantiser(LrcRate rate) : LrcQuantiser(rate, LrcCodebooks(rate)) {}
    // With other split codebooks of the rate's shape (codebook training).
    LrcQuantiser(LrcRate rate, const std::array<LrcCodebook, kLrcSplits>& books) : rate_(rate), books_(books) {}
    LrcPacket QuantizeLrc(const LrcFrameParams& p);
    // The LSF residual the next frame's split search aims at.
    std::array<float, kLrcOrder> Residual(const std::array<float, kLrcOrder>& lsf) const;

private:
    LrcRate rate_;
    std::array<LrcCodebook, kLrcSplits> books_;
    std::array<float, kLrcOrder> memory_{};
};

// The decoder's side: fields back to parameters, with the same memory.
class LrcDequantiser {
public:
    explicit LrcDequantiser(LrcRate rate) : rate_(rate) {}
    LrcFrameParams Dequantise(const LrcPacket& packet);

private:
    LrcRate rate_;
    std::array<float, kLrcOrder> memory_{};
};

void PutLrcPacket(BitWriter& out, const LrcPacket& packet, LrcRate rate);
LrcPacket GetLrcPacket(BitReader& in, LrcRate rate);

}  // namespace tethra::lrc

#endif
