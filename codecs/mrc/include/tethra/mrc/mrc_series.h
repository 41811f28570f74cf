// The constants that tell the two series of the multi-rate codec apart.
// Series 1 codes a 160-sample frame as two subframes of 80 samples with four
// pulses per group, series 2 as four subframes of 40 samples with two pulses
// per group; everything else is shared.
#ifndef TETHRA_MRC_MRC_SERIES_H
#define TETHRA_MRC_MRC_SERIES_H

#include "tethra/basic_ops.h"
#include "tethra/mrc/lpc_tables.h"

namespace tethra::mrc {

inline constexpr int kFrameLength = 160;
inline constexpr int kMinStages = 1;
inline constexpr int kMaxStages = 6;
inline constexpr int kMaxSubframeLength = 80;
inline constexpr int kMaxPulses = 4;
inline constexpr int kPulseGroups = 32;
inline constexpr int kMaxSubframes = 4;
inline constexpr int kMinLag = 16;
inline constexpr int kMaxLag = 143;
// Lags up to kMaxLag plus the taps of the fractional interpolation.
inline constexpr int kExcitationHistory = 157;
inline constexpr int kWeightedHistory = kMaxLag;
inline constexpr int kFirstLagBits = 8;
inline constexpr int kLaterLagBits = 5;
inline constexpr int kPitchGainBits = 4;
inline constexpr int kGroupBits = 5;

struct MrcSeries {
    int number;             // 1 or 2
    int subframeLength;     // L
    int subframes;          // 160 / L
    int pulses;             // P, pulses per group
    int pulseSearchShift;   // S of the group search
    int gainLevelCount;     // levels of the pulse gain table
    int firstGainBits;      // stage 0 gain index in subframe 0
    int laterGainBits;      // stage 0 gain index in later subframes
    int stageGainBits;      // gain index of stages 1..c-1
    int offsetBack;         // how far below the reference level a window starts
    int offsetCap;          // highest start of the stage-0 window in later subframes
    int shortLag;           // lags below this get the stricter pitch gain limit
    int bitsBase;           // bits per frame = bitsBase + bitsPerStage * c
    int bitsPerStage;
    Word16 interpolationWeights[kMaxSubframes];  // Q15 weight of the previous frame's LSF
};

inline constexpr MrcSeries kSeries1 = {1, 80, 2, 4, 14, 32, 5, 4, 3, 7, 16, 40, 48, 24, {16383, 0, 0, 0}};
inline constexpr MrcSeries kSeries2 = {2, 40, 4, 2, 15, 16, 4, 3, 2, 3, 8, 20, 68, 36,
                                       {24575, 16383, 8191, 0}};

inline const MrcSeries& SeriesByNumber(int number) { return number == 2 ? kSeries2 : kSeries1; }
inline int BitsPerFrame(const MrcSeries& s, int stages) { return s.bitsBase + s.bitsPerStage * stages; }
inline bool ValidStages(long stages) { return stages >= kMinStages && stages <= kMaxStages; }
// The number of pulse stages c of a compression rate: its whole part (2.5
// gives 2).  A c outside 1..6 would give frames of the wrong length (or
// divide by zero), so the range is checked before the conversion: 0 unless
// 1.0 <= rate < 7.0, which also refuses NaN.
inline int StagesOfRate(double rate) { return rate >= kMinStages && rate < kMaxStages + 1 ? int(rate) : 0; }

}  // namespace tethra::mrc

#endif
