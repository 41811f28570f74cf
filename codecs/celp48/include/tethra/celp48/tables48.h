// Constant tables of the 4.8 kbit/s coder.
#ifndef TETHRA_CELP48_TABLES48_H
#define TETHRA_CELP48_TABLES48_H

#include <array>
#include <cstdint>

namespace tethra::celp48 {

constexpr int kFrame48 = 160;
constexpr int kHistory48 = 84;
constexpr int kSpeechBuf48 = kHistory48 + kFrame48;  // 244
constexpr int kExcHist48 = 148;
constexpr int kMinLag48 = 20;
constexpr int kMaxLag48 = 147;

extern const std::array<int16_t, 110> kWindow48;       // half of the 220-sample window
extern const std::array<int16_t, 11> kExpansion48;     // 0.9^i in Q15
extern const std::array<int16_t, 129> kCosGrid48;      // 32768 - 256k (k = 0: 32767)
extern const std::array<int16_t, 129> kArccos48;       // LSF of kCosGrid48[k]
extern const std::array<int16_t, 17> kFineCosGrid48;   // 32767 - 32k
extern const std::array<int16_t, 17> kFineArccos48;    // LSF of kFineCosGrid48[k]
extern const std::array<int32_t, 7> kInputB48;         // input filter numerator
extern const std::array<int32_t, 6> kInputA48;         // input filter denominator
extern const std::array<int16_t, 10> kInitialLsf48;    // trunc((2i+1)*32768/20)

// LSF quantiser.
extern const std::array<int16_t, 8> kLsf0Levels48;
extern const std::array<int16_t, 16> kLsf2Levels48;
extern const std::array<int16_t, 16> kLsf4Levels48;
extern const std::array<int16_t, 8> kLsf6Levels48;
extern const std::array<int16_t, 8> kLsf8Levels48;
struct EvenLsfTable48 {
    const int16_t* levels;
    int count;
};
// Levels for even LSF k (k = 0, 2, 4, 6, 8), indexed by k / 2.
extern const std::array<EvenLsfTable48, 5> kEvenLsf48;
struct OddLsfTable48 {
    int n;             // number of upward fractions
    int16_t up[9];     // fractions of the half gap measured up from the lower neighbour
    int16_t down[7];   // n - 2 fractions measured down from the upper neighbour
};
// Fractions for odd LSF k (k = 1, 3, 5, 7), indexed by k / 2.
extern const std::array<OddLsfTable48, 4> kOddLsf48;
extern const std::array<int16_t, 2> kLsf9Fractions48;

// Gains.
extern const std::array<int16_t, 15> kPitchGainThresh48;  // Q13
extern const std::array<int16_t, 16> kPitchGainLevel48;   // Q13
extern const std::array<int16_t, 16> kFixedGainThresh48;
extern const std::array<int16_t, 16> kFixedGainLevel48;
extern const std::array<int16_t, 9> kSilenceFixedThresh48;
extern const std::array<int16_t, 9> kSilencePitchThresh48;

// Pulse grids of the fixed codebook.
constexpr int kGridACount48 = 8;  // positions 0, 7, ..., 49
constexpr int kGridBCount48 = 7;  // positions 3, 11, ..., 51
constexpr int GridAPos48(int k) { return 7 * k; }
constexpr int GridBPos48(int k) { return 3 + 8 * k; }

}  // namespace tethra::celp48

#endif
