// The multi-rate codec's pulse codebook: after the pitch contribution of a
// subframe is removed, each of c stages picks one of 32 groups of P pulse
// positions, one sign per pulse and one gain.  The position tables come from
// a fixed noise generator, so encoder and decoder build them identically.
#ifndef TETHRA_MRC_PULSE_CODEBOOK_H
#define TETHRA_MRC_PULSE_CODEBOOK_H

#include <array>

#include "tethra/basic_ops.h"
#include "tethra/mrc/mrc_series.h"

namespace tethra::mrc {

inline constexpr int kMaxPulseGainLevels = 32;

struct PulseGroup {
    std::array<int, kMaxPulses> positions{};  // ascending; may repeat
};

struct PulseTables {
    std::array<PulseGroup, kPulseGroups> tableA{};  // even stages
    std::array<PulseGroup, kPulseGroups> tableB{};  // odd stages
};
const PulseTables& GetPulseTables(const MrcSeries& series);
const Word16* PulseGainLevels(const MrcSeries& series);
inline const PulseGroup& StageGroup(const MrcSeries& series, int stage, int group) {
    const PulseTables& t = GetPulseTables(series);
    return (stage % 2 == 0 ? t.tableA : t.tableB)[static_cast<size_t>(group)];
}

// Gain index window of a stage: the transmitted value q counts from offset.
struct GainWindow {
    int offset = 0;
    int levels = 0;
    int bits = 0;
};
// firstIndex: previous subframe's stage-0 full index (subframe > 0);
// stageIndex: previous stage's full index (stage > 0).
GainWindow PulseGainWindow(const MrcSeries& series, int subframe, int stage, int firstIndex, int stageIndex);

// One stage's choice.
struct PulseChoice {
    int group = 0;
    std::array<int, kMaxPulses> signs{};  // 1 = negative pulse
    Word16 gain = 0;                      // unquantised
};

// State of the group search kept from stage to stage within a subframe.
class PulseSearch {
public:
    explicit PulseSearch(const MrcSeries& series) : series_(series) {}
    // Stage 0: target (modified in place) is the subframe's residual-domain
    // target, h the weighted impulse response, T and gp the pitch lag and gain.
    PulseChoice First(Word16 target[], const Word16 h[], int T, Word16 gp);
    // Later stages: the previous stage's pulses, with quantised gain G, are
    // removed from the correlation first.
    PulseChoice Next(int stage, const PulseChoice& previous, Word16 G);

private:
    PulseChoice Choose(int stage);
    const MrcSeries& series_;
    std::array<Word32, kMaxSubframeLength> dn_{};
    std::array<Word16, kMaxSubframeLength> rr_{};
};

// Adds a stage's pulses with quantised gain G to the code vector.
void AddPulses(const MrcSeries& series, int stage, int group, const int signs[], Word16 G, Word16 code[]);
// The pitch sharpening of the code vector for lags shorter than the subframe.
void SharpenCode(Word16 code[], int T, Word16 gp, int L);

}  // namespace tethra::mrc

#endif
