// Pitch of the low-rate vocoder: candidate lags from the normalised
// correlation of the low-passed speech, and a tracker that looks at three
// frames (older, middle, newest) to choose the middle frame's pitch, with
// preferences against octave errors and for continuity.
#ifndef TETHRA_LRC_PITCH_LRC_H
#define TETHRA_LRC_PITCH_LRC_H

#include <array>
#include <cstddef>

namespace tethra::lrc {

// Length of the analysis buffers (samples).
inline constexpr int kLrcBufferLength = 301;
// Correlation lags searched (samples).
inline constexpr int kLrcMinLag = 16;
inline constexpr int kLrcMaxLag = 150;
inline constexpr int kLrcMaxCandidates = 30;

// One frame's pitch candidates: value 1 - r (lower is better) and lag, in
// increasing lag order.
struct PitchCandidates {
    int count = 0;
    std::array<float, kLrcMaxCandidates> value{};
    std::array<int, kLrcMaxCandidates> lag{};
};

// What one frame's candidate search yields.
struct PitchFrame {
    PitchCandidates set;
    float peakSum = 0.0f;  // sum of the two largest correlation peaks
    float energy = 0.0f;   // energy of the frame under the pitch window
};

// The 301-point pitch window: a Kaiser window (beta 5.25) of unit energy.
const std::array<float, kLrcBufferLength>& PitchWindow();

// Candidates of the frame held in lowBuf (the low-passed speech buffer).
PitchFrame FindPitchCandidates(const float* lowBuf);

// The pitch and its cost chosen for the middle frame.
struct PitchChoice {
    float pitch = 0.0f;
    float cost = 0.0f;
};

class PitchTracker {
public:
    // Starts a file: the first frame's candidates become both the middle and
    // the older set (one candidate of lag 60 when none qualified).
    void Start(const PitchFrame& first);
    // Takes the newest frame's candidates, chooses the middle frame's pitch
    // and moves the sets one frame on.  The energies move with EndFrame.
    PitchChoice Track(const PitchFrame& newest);
    // Energy of the middle frame (the one Track just chose for).
    float middleEnergy() const { return eM_; }
    float newestEnergy() const { return eN_; }
    // Moves the energies one frame on (eO = eM, eM = eN).
    void EndFrame();

    int state() const { return state_; }

private:
    struct Pick {
        int index;
        float lag;
    };
    void Costs(std::array<float, kLrcMaxCandidates>& cost) const;
    Pick Choose(const std::array<float, kLrcMaxCandidates>& cost) const;
    Pick CheckSubmultiple(int start, float lag, float reference, const std::array<float, kLrcMaxCandidates>& cost) const;
    void UpdateState(float pitch, float cost);

    PitchCandidates o_, m_, n_;
    float pO_ = 0, pM_ = 0, pN_ = 0;
    float eO_ = 0, eM_ = 0, eN_ = 0;
    int state_ = 0;
    int prevPitch_ = 60;
    int prevDelta_ = 0;
};

}  // namespace tethra::lrc

#endif
