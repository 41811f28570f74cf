// Hashes of the low-rate analysis's parameters on the committed reference
// vectors.  The pitch correlation has a vector form chosen at run time, so
// this file is built twice: with the library as shipped, whose form the
// running processor picks, and with a portable copy built without it, so
// both forms are held to the same bits.  The suite name tells the two apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "output_hashes.h"
#include "tethra/lrc/analysis_lrc.h"
#include "tethra/lrc/pitch_lrc.h"

#ifndef TETHRA_HASH_SUITE
#define TETHRA_HASH_SUITE LrcAnalysisHashes
#endif

using namespace tethra::testutil::hashes;
namespace lrc = tethra::lrc;

namespace {

void Append(std::vector<uint8_t>& bytes, const float* v, size_t n) {
    const size_t at = bytes.size();
    bytes.resize(at + n * sizeof(float));
    std::memcpy(bytes.data() + at, v, n * sizeof(float));
}

// Every frame's parameters, as the encoder program feeds the analysis.
std::vector<uint8_t> AnalysisBytes(const std::vector<float>& x, int frameLength) {
    lrc::LrcAnalysis analysis;
    analysis.Init(x.data(), frameLength);
    std::vector<uint8_t> bytes;
    for (size_t at = lrc::kLrcBufferLength; at + size_t(frameLength) <= x.size(); at += size_t(frameLength)) {
        const lrc::LrcFrameParams p = analysis.Analyse(x.data() + at);
        Append(bytes, &p.pitch, 1);
        Append(bytes, p.lsf.data(), p.lsf.size());
        Append(bytes, &p.energy, 1);
        Append(bytes, p.voicing.data(), p.voicing.size());
    }
    return bytes;
}

}  // namespace

TEST(TETHRA_HASH_SUITE, ParametersOfBothFrameLengths) {
    const std::vector<int16_t> samples = CommittedSpeechSequence();
    const std::vector<float> x(samples.begin(), samples.end());
    ASSERT_GT(x.size(), 20000u);
    EXPECT_HASH(0x5c14f5b71ef89212, Hash(AnalysisBytes(x, 120)));
    EXPECT_HASH(0x40fa3c64685da047, Hash(AnalysisBytes(x, 160)));
}
