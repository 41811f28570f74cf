// The low-rate encoder program's flow: VLLRCE <input> <compressed> <rate>.
#ifndef TETHRA_LRC_ENCODER_LRC_H
#define TETHRA_LRC_ENCODER_LRC_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tethra/speech_file.h"

namespace tethra::lrc {

// Exit codes of the program.
inline constexpr int kLrcExitDone = 0;
inline constexpr int kLrcExitFailed = 1;
inline constexpr int kLrcExitRefused = -1;

// Reads 16-bit little-endian samples of an opened speech file, never beyond
// the samples the file was found to hold; positions past the end read 0.
class LrcSampleReader {
public:
    LrcSampleReader(std::FILE* file, int32_t samples) : file_(file), left_(samples < 0 ? 0 : samples) {}
    // Fills out[0..n-1]; returns how many samples came from the file.
    int Read(float* out, int n);

private:
    std::FILE* file_;
    int32_t left_;
};

// Number of frames a file of `samples` samples gives at frame length L.
int32_t LrcFrameCount(int32_t samples, int frameLength);

// The whole program: banner, arguments, coding, messages on standard output.
int RunVllrce(int argc, char** argv);

}  // namespace tethra::lrc

#endif
