// The LSF quantiser on real speech: espeak-ng speech resampled to 8 kHz by
// sox, analysed and quantised frame by frame as the encoder does.  The mean
// spectral distortion between each frame's unquantised and quantised filter
// must stay below 2 dB with the committed codebooks; a codebook made of the
// fixed rows alone is measured beside it for comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>

#include "audio_test_util.h"
#include "lpc_reference.h"
#include "tethra/mrc/lpc_analysis.h"
#include "tethra/mrc/lsf_quantizer.h"

namespace tethra::mrc {
namespace {

struct Distortion {
    double mean = 0;
    double over4dB = 0;  // share of frames above 4 dB
    int frames = 0;
};

// Analyses the speech in the encoder's framing (160 samples and 40 of
// look-ahead), quantises the LSF of every frame, checks that a decoder gets
// the same LSF from the indices, and measures the frames whose 160 samples
// are not near silence.
Distortion MeasureDistortion(const std::vector<Word16>& speech, const LsfCodebook& codebook) {
    constexpr double kActiveMeanSquare = 1e4;
    Distortion d;
    LsfState state, decoder;
    LpcCoefficients a = kFlatLpc;
    for (size_t start = 0; start + kAnalysisLength <= speech.size(); start += 160) {
        AnalyseLpc(std::span<const Word16, kAnalysisLength>(speech.data() + start, kAnalysisLength), a);
        LsfVector x = LpcToLsf(a, state.PastLsf);
        OrderLsf(x.data(), kLpcOrder);
        LsfVector q{};
        const LsfIndices idx = QuantizeLsf(x, state, q, codebook);
        state.PastLsf = q;
        EXPECT_EQ(DecodeLsf(idx[0], idx[1], idx[2], decoder, codebook), q) << "frame at " << start;

        double energy = 0;
        for (size_t i = start; i < start + 160; ++i) energy += double(speech[i]) * speech[i];
        if (energy / 160 < kActiveMeanSquare) continue;
        const double sd = testref::SpectralDistortion(LsfToLpc(x), LsfToLpc(q));
        d.mean += sd;
        d.over4dB += sd > 4.0 ? 1 : 0;
        ++d.frames;
    }
    if (d.frames > 0) {
        d.mean /= d.frames;
        d.over4dB /= d.frames;
    }
    return d;
}

LsfCodebook FixedRowsOnly() {
    LsfCodebook cb{};
    for (int s = kLsfSplits - 1; s >= 0; --s)
        for (const auto& row : kLsfFixedRows) {
            if (row.split != s) continue;
            // The split's first fixed row everywhere, then each at its own index.
            for (int e = 0; e < kLsfSplitEntries; ++e)
                for (int k = 0; k < kLsfSplitSize[s]; ++k) cb[LsfCodebookOffset(s, e) + k] = row.values[k];
            break;
        }
    for (const auto& row : kLsfFixedRows)
        for (int k = 0; k < kLsfSplitSize[row.split]; ++k) cb[LsfCodebookOffset(row.split, row.entry) + k] = row.values[k];
    return cb;
}

TEST(MrcLsfSpeech, TrainedCodebooksKeepSpectralDistortionBelowTwoDecibels) {
    testutil::TempDir dir;
    const std::string spoken = dir / "spoken.wav", wav = dir / "speech.wav";
    ASSERT_EQ(testutil::Run({"espeak-ng", "-w", spoken,
                             "Seven hungry foxes crossed the frozen river before dawn, "
                             "and the old ferryman counted them twice."}),
              0)
        << "espeak-ng is needed";
    // Without dither, so every run measures the same samples.
    ASSERT_EQ(testutil::Run({"sox", "-D", spoken, "-b", "16", wav, "rate", "8000"}), 0) << "sox is needed";
    testutil::Wav speech;
    ASSERT_TRUE(testutil::ReadWav(wav, speech));
    ASSERT_EQ(speech.channels, 1);
    ASSERT_EQ(speech.rate, 8000);

    const Distortion trained = MeasureDistortion(speech.samples, kLsfCodebook);
    const Distortion fixedOnly = MeasureDistortion(speech.samples, FixedRowsOnly());
    std::printf("\nspectral distortion over %d speech frames: trained codebooks %.3f dB (%.1f%% above 4 dB), "
                "fixed rows only %.3f dB (%.1f%% above 4 dB)\n",
                trained.frames, trained.mean, 100 * trained.over4dB, fixedOnly.mean, 100 * fixedOnly.over4dB);
    ASSERT_GT(trained.frames, 100);
    EXPECT_LT(trained.mean, 2.0);
    EXPECT_GT(fixedOnly.mean, 2.0);
}

}  // namespace
}  // namespace tethra::mrc
