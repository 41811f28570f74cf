// The multi-rate codec's LSF quantiser as a training mode: its LPC analysis,
// its LSF weights, and its predictive split search through LsfMemory.
#ifndef TETHRA_LSF_TRAIN_MRC_MODE_H
#define TETHRA_LSF_TRAIN_MRC_MODE_H

#include "training_mode.h"

namespace tethra::lsftrain {

class MrcLsfMode : public TrainingMode {
public:
    std::string Name() const override { return "mrc"; }
    CodebookSpec Spec() const override;
    int SampleRate() const override { return 8000; }
    void Analyse(const std::vector<int16_t>& speech, Corpus& corpus) const override;
    void OpenLoopTargets(const Corpus& corpus, const SampleSink& sink) const override;
    void Quantise(const Corpus& corpus, const SplitCodebook& codebook, const SampleSink& sink) const override;
    void WriteSource(const SplitCodebook& codebook, std::ostream& out) const override;
};

}  // namespace tethra::lsftrain

#endif
