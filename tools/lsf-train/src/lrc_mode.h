// The low-rate vocoder's LSF quantiser as a training mode, one per rate: its
// own analysis (the frames a stream codes), its LSF weights, and its
// predictive split search.  At 1200 bit/s split 1 is the one trained for
// 2000 bit/s, held fixed: train "lrc2000" first.
#ifndef TETHRA_LSF_TRAIN_LRC_MODE_H
#define TETHRA_LSF_TRAIN_LRC_MODE_H

#include "tethra/lrc/quantise_lrc.h"
#include "training_mode.h"

namespace tethra::lsftrain {

class LrcLsfMode : public TrainingMode {
public:
    explicit LrcLsfMode(lrc::LrcRate rate) : rate_(rate) {}
    std::string Name() const override { return rate_ == lrc::LrcRate::Bps1200 ? "lrc1200" : "lrc2000"; }
    CodebookSpec Spec() const override;
    int SampleRate() const override { return 8000; }
    void Analyse(const std::vector<int16_t>& speech, Corpus& corpus) const override;
    void OpenLoopTargets(const Corpus& corpus, const SampleSink& sink) const override;
    void Quantise(const Corpus& corpus, const SplitCodebook& codebook, const SampleSink& sink) const override;
    void WriteSource(const SplitCodebook& codebook, std::ostream& out) const override;

private:
    lrc::LrcRate rate_;
};

}  // namespace tethra::lsftrain

#endif
