/*
 * Trains split codebooks by weighted k-means. A Trainer takes the mode's spec, gathers open-loop
 * targets per split, seeds each split with its fixed entries and then k-means++, and alternates
 * nearest-entry choice with centroid updates. Closed-loop passes then let the mode's own quantiser
 * choose entries with the current codebook, and the codebook with the lowest mean error per frame
 * is kept. Fixed entries never move, and the random generator is seeded from the options, so a
 * seed repeats its result.
 */
#include "split_trainer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace tethra::lsftrain {

size_t Corpus::FrameCount() const {
    size_t n = 0;
    for (const auto& u : utterances) n += u.size();
    return n;
}

// Weighted squared distance to an entry whose values start at entry * size; target {10, 20}, entry
// {8, 23}, weights {1, 2} give 1*4 + 2*9 = 22.
double SampleError(const SplitSample& sample, const std::vector<int>& split, int entry, int size) {
    double e = 0;
    for (int k = 0; k < size; ++k) {
        const double d = sample.target[k] - split[size_t(entry) * size + k];
        e += sample.weight[k] * d * d;
    }
    return e;
}

namespace {

using Samples = std::vector<std::vector<SplitSample>>;  // per split

class Trainer {
public:
    Trainer(const TrainingMode& mode, const TrainOptions& options, std::ostream& log)
        : mode_(mode), spec_(mode.Spec()), options_(options), log_(log), rng_(options.seed) {
        // One flag per entry of each split; spec entries set theirs, and Seed and Update skip
        // those.
        fixed_.resize(spec_.splits.size());
        for (size_t s = 0; s < spec_.splits.size(); ++s) fixed_[s].assign(spec_.splits[s].entries, false);
        for (const auto& f : spec_.fixed) fixed_[f.split][f.entry] = true;
    }

    TrainResult Run(const Corpus& corpus) {
        Samples samples = Collect([&](const SampleSink& sink) { mode_.OpenLoopTargets(corpus, sink); });
        SplitCodebook cb(spec_.splits.size());
        for (size_t s = 0; s < spec_.splits.size(); ++s) cb[s] = Seed(int(s), samples[s]);
        // The logged mean is the error before each update, divided by frames, not by samples.
        for (int it = 0; it < options_.openLoopIterations; ++it) {
            double total = 0;
            for (size_t s = 0; s < spec_.splits.size(); ++s) {
                for (auto& sample : samples[s]) sample.chosen = Nearest(sample, cb[s], int(s));
                total += Update(int(s), samples[s], cb[s]);
            }
            log_ << "open loop " << it + 1 << ": mean error " << total / double(corpus.FrameCount()) << "\n";
        }

        TrainResult best;
        best.meanError = std::numeric_limits<double>::infinity();
        // Runs closedLoopIterations + 1 evaluations and one update fewer, so the last codebook is
        // evaluated and never changed afterwards.
        for (int it = 0; it <= options_.closedLoopIterations; ++it) {
            samples = Collect([&](const SampleSink& sink) { mode_.Quantise(corpus, cb, sink); });
            double total = 0;
            for (size_t s = 0; s < spec_.splits.size(); ++s)
                for (const auto& sample : samples[s])
                    total += SampleError(sample, cb[s], sample.chosen, spec_.splits[s].size);
            const double mean = total / double(corpus.FrameCount());
            log_ << "closed loop " << it << ": mean error " << mean << (mean < best.meanError ? " (best)" : "")
                 << "\n";
            log_.flush();
            // Strictly lower only, so a tie keeps the earlier codebook; the infinite start takes
            // the first evaluation.
            if (mean < best.meanError) best = {cb, mean};
            if (it == options_.closedLoopIterations) break;
            // Cells are those the quantiser chose, which need not be the nearest entries.
            for (size_t s = 0; s < spec_.splits.size(); ++s) Update(int(s), samples[s], cb[s]);
        }
        return best;
    }

private:
    Samples Collect(const std::function<void(const SampleSink&)>& run) {
        Samples samples(spec_.splits.size());
        // Each sample goes to its own split's list by its split field.
        run([&](const SplitSample& s) { samples[s.split].push_back(s); });
        return samples;
    }

    // Rounds, then limits to the spec's range; with the low-rate range, 95,000,000 becomes
    // 90,000,000.
    int Clamp(double v) const {
        return static_cast<int>(std::clamp<long>(std::lround(v), spec_.minValue, spec_.maxValue));
    }

    int Nearest(const SplitSample& sample, const std::vector<int>& split, int s) const {
        int best = 0;
        double bestError = std::numeric_limits<double>::infinity();
        // Fixed entries are candidates too; on a tie the lowest index wins.
        for (int e = 0; e < spec_.splits[s].entries; ++e) {
            const double err = SampleError(sample, split, e, spec_.splits[s].size);
            if (err < bestError) {
                bestError = err;
                best = e;
            }
        }
        return best;
    }

    void Place(std::vector<int>& split, int entry, int size, const std::vector<double>& values) const {
        for (int k = 0; k < size; ++k) split[size_t(entry) * size + k] = Clamp(values[k]);
    }

    // Fixed entries first, then k-means++ over the samples for the others.
    std::vector<int> Seed(int s, const std::vector<SplitSample>& samples) {
        const int size = spec_.splits[s].size, entries = spec_.splits[s].entries;
        std::vector<int> split(size_t(entries) * size, 0);
        std::vector<int> placed;
        for (const auto& f : spec_.fixed)
            if (f.split == s) {
                // Only the first size values of a fixed entry are copied.
                std::copy(f.values.begin(), f.values.begin() + size, split.begin() + size_t(f.entry) * size);
                placed.push_back(f.entry);
            }
        std::vector<double> distance(samples.size(), std::numeric_limits<double>::infinity());
        auto refresh = [&](int entry) {
            for (size_t i = 0; i < samples.size(); ++i)
                distance[i] = std::min(distance[i], SampleError(samples[i], split, entry, size));
        };
        for (int e : placed) refresh(e);
        for (int e = 0; e < entries; ++e) {
            if (fixed_[s][e]) continue;
            size_t pick = 0;
            const double total = std::accumulate(distance.begin(), distance.end(), 0.0,
                                                 [](double a, double d) { return std::isinf(d) ? a + 1.0 : a + d; });
            double target = Uniform() * total;
            // Picks samples in proportion to their distance; with distances {inf, 3, 0}, total 4,
            // a target of 2.5 passes sample 0 and stops at sample 1. It falls back to the last
            // sample.
            for (pick = 0; pick + 1 < samples.size(); ++pick) {
                target -= std::isinf(distance[pick]) ? 1.0 : distance[pick];
                if (target <= 0) break;
            }
            Place(split, e, size, samples[pick].target);
            refresh(e);
        }
        return split;
    }

    // A 32-bit draw over 2^32, in [0, 1).
    double Uniform() { return double(rng_()) / 4294967296.0; }

    // Weighted centroids of the cells of the free entries; an entry that no
    // sample chose takes the sample worst served by its own entry.  Returns
    // the total error before the update.
    double Update(int s, const std::vector<SplitSample>& samples, std::vector<int>& split) {
        const int size = spec_.splits[s].size, entries = spec_.splits[s].entries;
        std::vector<double> sumW(size_t(entries) * size, 0.0), sumWT(size_t(entries) * size, 0.0);
        std::vector<size_t> count(entries, 0);
        std::vector<std::pair<double, size_t>> errors;
        errors.reserve(samples.size());
        double total = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& sample = samples[i];
            const double err = SampleError(sample, split, sample.chosen, size);
            total += err;
            errors.push_back({err, i});
            ++count[sample.chosen];
            for (int k = 0; k < size; ++k) {
                sumW[size_t(sample.chosen) * size + k] += sample.weight[k];
                sumWT[size_t(sample.chosen) * size + k] += sample.weight[k] * sample.target[k];
            }
        }
        // Worst first; the stable sort keeps sample order on ties, so reseeding repeats for a
        // given seed.
        std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        size_t nextWorst = 0;
        for (int e = 0; e < entries; ++e) {
            if (fixed_[s][e]) continue;
            if (count[e] == 0) {
                // Each empty cell takes the next sample not yet used, so no two take the same one.
                if (nextWorst < errors.size()) Place(split, e, size, samples[errors[nextWorst++].second].target);
                continue;
            }
            for (int k = 0; k < size; ++k) {
                const size_t at = size_t(e) * size + k;
                // Weighted mean per component: targets 10 and 30 with weights 1 and 3 give 100 / 4
                // = 25; a component of zero total weight keeps its value.
                if (sumW[at] > 0) split[at] = Clamp(sumWT[at] / sumW[at]);
            }
        }
        return total;
    }

    // The mode is held by reference and must outlive the Trainer; TrainSplits keeps it only for
    // the one call.
    const TrainingMode& mode_;
    CodebookSpec spec_;
    TrainOptions options_;
    std::ostream& log_;
    std::mt19937 rng_;
    std::vector<std::vector<bool>> fixed_;
};

}  // namespace

TrainResult TrainSplits(const TrainingMode& mode, const Corpus& corpus, const TrainOptions& options,
                        std::ostream& log) {
    // A fresh Trainer per call, so each run starts from the options' seed.
    return Trainer(mode, options, log).Run(corpus);
}

}  // namespace tethra::lsftrain
