// What a split codebook trainer needs from one coder ("mode"): the layout of
// its codebooks, its own analysis of speech into vectors and weights, and its
// own quantiser run over that corpus with a candidate codebook.  The trainer
// (split_trainer.h) knows nothing else about the coder.
#ifndef TETHRA_LSF_TRAIN_TRAINING_MODE_H
#define TETHRA_LSF_TRAIN_TRAINING_MODE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tethra::lsftrain {

struct SplitSpec {
    int size = 0;     // values per entry
    int entries = 0;  // entries of the split
};

// An entry the codebook must hold at a fixed index with fixed values.
struct FixedEntry {
    int split = 0;
    int entry = 0;
    std::vector<int> values;
};

struct CodebookSpec {
    std::vector<SplitSpec> splits;
    int minValue = 0;  // every trained value stays within [minValue, maxValue]
    int maxValue = 0;
    std::vector<FixedEntry> fixed;
};

// Per split, entries x size values in entry order.
using SplitCodebook = std::vector<std::vector<int>>;

// The analysed speech: per utterance (one coded file, quantiser state reset
// at its start) the frames in order, each a vector and its weights.
struct CorpusFrame {
    std::vector<double> vector;
    std::vector<double> weight;
};
struct Corpus {
    std::vector<std::vector<CorpusFrame>> utterances;
    size_t FrameCount() const;
};

// One split of one frame as the quantiser saw it: the target it aimed at,
// per-value weights w such that the error is sum w (target - entry)^2, and
// the entry it chose (-1 when no codebook was involved).
struct SplitSample {
    int split = 0;
    int chosen = -1;
    std::vector<double> target;
    std::vector<double> weight;
};
using SampleSink = std::function<void(const SplitSample&)>;

class TrainingMode {
public:
    virtual ~TrainingMode() = default;
    virtual std::string Name() const = 0;
    virtual CodebookSpec Spec() const = 0;
    virtual int SampleRate() const = 0;
    // Appends the frames of one utterance of 16-bit speech at SampleRate().
    virtual void Analyse(const std::vector<int16_t>& speech, Corpus& corpus) const = 0;
    // Split targets with the prediction running on unquantised values, for
    // starting the codebooks before any codebook exists.
    virtual void OpenLoopTargets(const Corpus& corpus, const SampleSink& sink) const = 0;
    // Runs the mode's own quantiser over the corpus with the codebook, in
    // order, its prediction fed by the quantised values (closed loop).
    virtual void Quantise(const Corpus& corpus, const SplitCodebook& codebook, const SampleSink& sink) const = 0;
    // Writes the codebook as the coder's source file.
    virtual void WriteSource(const SplitCodebook& codebook, std::ostream& out) const = 0;
};

}  // namespace tethra::lsftrain

#endif
