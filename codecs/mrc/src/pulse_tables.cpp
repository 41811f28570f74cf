// Pulse positions from the fixed noise generator, the pulse gain levels, the
// gain index windows and the building of the code vector: the pieces of the
// pulse codebook that encoder and decoder share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tethra/mrc/pulse_codebook.h"

namespace tethra::mrc {

namespace {

// Two ascending level tables starting at 0: this 32-entry one serves every series except 2, which
// gets the 16-entry one below, as PulseGainLevels chooses.
constexpr Word16 kGainLevels1[32] = {0,    1,    2,    4,    8,    16,   32,   64,   112,  176,  256,
                                     352,  464,  592,  736,  896,  1072, 1264, 1472, 1696, 1936, 2192,
                                     2464, 2752, 3056, 3376, 3712, 4064, 4432, 4816, 5216, 5632};
constexpr Word16 kGainLevels2[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1792, 2816, 4096, 5632};

// Linear congruential noise in single precision, as the tables were made.
class NoiseGenerator {
public:
    // Each call advances x_ from its previous value, so every table position depends on how many
    // draws came before it. The float arithmetic, including the int16_t truncation of the
    // quotient, decides the result, so changing types or the order of operations changes the
    // tables that encoder and decoder must share.
    float Next() {
        const float t = 171.0f * x_ + 11213.0f;
        const int16_t q = static_cast<int16_t>(t * 0.0000188236f);
        x_ = t - 53125.0f * static_cast<float>(q);
        return (x_ - 26562.0f) * kScale * 0.000065208f;
    }

private:
    static constexpr float kScale = 1.0f;
    float x_ = 3147.0f;
};

PulseTables Build(const MrcSeries& s) {
    PulseTables t;
    NoiseGenerator noise;
    const int L = s.subframeLength;
    const float spread = static_cast<float>(2 * L);
    for (int g = 0; g < 2 * kPulseGroups; ++g) {
        PulseGroup& group = g < kPulseGroups ? t.tableA[static_cast<size_t>(g)]
                                             : t.tableB[static_cast<size_t>(g - kPulseGroups)];
        for (int p = 0; p < s.pulses; ++p) {
            const float v = noise.Next();
            group.positions[static_cast<size_t>(p)] = std::abs(static_cast<int>(spread * v)) % L;
        }
        std::sort(group.positions.begin(), group.positions.begin() + s.pulses);
    }
    return t;
}

}  // namespace

// Both series' tables are built once, on the first call, and then kept; any series number other
// than 2 gets series 1's tables.
const PulseTables& GetPulseTables(const MrcSeries& series) {
    static const PulseTables tables1 = Build(kSeries1);
    static const PulseTables tables2 = Build(kSeries2);
    return series.number == 2 ? tables2 : tables1;
}

const Word16* PulseGainLevels(const MrcSeries& series) { return series.number == 2 ? kGainLevels2 : kGainLevels1; }

// Later stages start offsetBack below the previous stage's index, never under 0. The first stage
// of a later subframe does the same from firstIndex and is also capped at offsetCap. Subframe 0's
// first stage uses the range from 0. For example, offsetBack 3 with stageIndex 10 gives offset 7,
// and with stageIndex 2 it gives 0.
GainWindow PulseGainWindow(const MrcSeries& s, int subframe, int stage, int firstIndex, int stageIndex) {
    GainWindow w;
    if (stage > 0) {
        w.offset = std::max(stageIndex - s.offsetBack, 0);
        w.bits = s.stageGainBits;
    } else if (subframe > 0) {
        w.offset = std::min(std::max(firstIndex - s.offsetBack, 0), s.offsetCap);
        w.bits = s.laterGainBits;
    } else {
        w.offset = 0;
        w.bits = s.firstGainBits;
    }
    w.levels = 1 << w.bits;
    return w;
}

// Adds G where a sign is 0 and subtracts it otherwise, with saturation, on top of what code
// already holds, so stages accumulate. A position repeated in a group receives G once for each
// occurrence.
void AddPulses(const MrcSeries& series, int stage, int group, const int signs[], Word16 G, Word16 code[]) {
    const PulseGroup& g = StageGroup(series, stage, group);
    for (int p = 0; p < series.pulses; ++p) {
        Word16& c = code[g.positions[static_cast<size_t>(p)]];
        c = signs[p] ? sub(c, G) : add(c, G);
    }
}

// L_mult doubles and the shift by 15 leaves gp * x / 2^14. The loop runs forward, so when T < L -
// T a sample that was already sharpened feeds a later one (T = 10, L = 40: code[20] uses the new
// code[10]). Nothing changes when T >= L.
void SharpenCode(Word16 code[], int T, Word16 gp, int L) {
    for (int i = T; i < L; ++i) code[i] = add(code[i], extract_l(L_shr(L_mult(gp, code[i - T]), 15)));
}

}  // namespace tethra::mrc
