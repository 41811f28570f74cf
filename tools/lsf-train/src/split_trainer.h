// Generalised Lloyd training of split codebooks for any TrainingMode: start
// from the open-loop targets, then alternate the mode's own closed-loop
// quantiser (assignment) and weighted centroids (update).  Fixed entries keep
// their values; values are rounded and kept inside the mode's range.
// Deterministic: the same corpus and options give the same codebook.
#ifndef TETHRA_LSF_TRAIN_SPLIT_TRAINER_H
#define TETHRA_LSF_TRAIN_SPLIT_TRAINER_H

#include <cstdint>
#include <ostream>

#include "training_mode.h"

namespace tethra::lsftrain {

struct TrainOptions {
    uint32_t seed = 20011224;       // of the k-means++ start
    int openLoopIterations = 8;     // refinement on the open-loop targets
    int closedLoopIterations = 24;  // passes of the mode's own quantiser
};

struct TrainResult {
    SplitCodebook codebook;
    double meanError = 0;  // mean weighted error per frame of the closed-loop pass that chose it
};

TrainResult TrainSplits(const TrainingMode& mode, const Corpus& corpus, const TrainOptions& options,
                        std::ostream& log);

// Weighted error of the sample against a codebook entry.
double SampleError(const SplitSample& sample, const std::vector<int>& split, int entry, int size);

}  // namespace tethra::lsftrain

#endif
