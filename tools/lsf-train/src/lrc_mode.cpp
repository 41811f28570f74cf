/*
 * Adapts the low-rate vocoder's LSF quantiser to the trainer at one rate. Analyse fills the corpus
 * with LSF vectors and squared weights of the coded frames; OpenLoopTargets turns them into
 * prediction residuals against the unquantised previous frame; Quantise runs the vocoder's own
 * quantiser with a trial codebook to get residuals and chosen entries; WriteSource prints the
 * result as float tables. Codebook values travel as integers in kUnitsPerCycle units, converted
 * back to floats only for the quantiser and the output.
 */
#include "lrc_mode.h"

#include <cstdio>

#include "tethra/lrc/analysis_lrc.h"

namespace tethra::lsftrain {

using namespace tethra::lrc;

namespace {

// Codebook values are trained as integers in units of 1e-9 cycles per
// sample: every value of the float tables (nine decimals) is exact there.
constexpr double kUnitsPerCycle = 1e9;
// Sets the trained range to plus or minus 90,000,000 units.
constexpr double kLargestResidual = 0.09;  // cycles per sample
constexpr int kSharedSplit = 0;            // split 1, the same at both rates

// Entries whose values are given, kept at their index through training.
struct FixedIndex {
    int split;
    int entry;
};
// At 2000 bit/s: entries 0 and 255 of split 0, and entry 0 of splits 1 and 2.
constexpr FixedIndex kFixedIndices[] = {{0, 0}, {0, 255}, {1, 0}, {2, 0}};

// Rounds to the nearest unit; 0.25f gives 250,000,000.
int ToUnits(float v) { return static_cast<int>(std::lround(double(v) * kUnitsPerCycle)); }

// Cuts the full residual into one sample per split at the kLrcSplitStart boundaries, targets
// scaled to units and weights left as they are; chosen is -1 when no packet is given, as in the
// open loop.
void Report(const std::array<float, kLrcOrder>& r, const std::vector<double>& weight, const LrcPacket* chosen,
            const SampleSink& sink) {
    for (int s = 0; s < kLrcSplits; ++s) {
        SplitSample sample;
        sample.split = s;
        sample.chosen = chosen ? chosen->lsf[s] : -1;
        for (int k = kLrcSplitStart[s]; k < kLrcSplitStart[s + 1]; ++k) {
            sample.target.push_back(double(r[k]) * kUnitsPerCycle);
            sample.weight.push_back(weight[k]);
        }
        sink(sample);
    }
}

// Only the LSFs are filled in from the stored vector; the other parameters keep their defaults.
LrcFrameParams Frame(const CorpusFrame& f) {
    LrcFrameParams p;
    for (int i = 0; i < kLrcOrder; ++i) p.lsf[i] = static_cast<float>(f.vector[i]);
    return p;
}

}  // namespace

CodebookSpec LrcLsfMode::Spec() const {
    CodebookSpec spec;
    const auto books = LrcCodebooks(rate_);
    for (const auto& book : books) spec.splits.push_back({book.dim, book.entries});
    spec.minValue = -static_cast<int>(kLargestResidual * kUnitsPerCycle);
    spec.maxValue = static_cast<int>(kLargestResidual * kUnitsPerCycle);
    // Reads the entry from the current table and converts it to units, so a fixed entry keeps its
    // present value.
    auto fix = [&](int split, int entry) {
        const float* v = books[split].Entry(entry);
        std::vector<int> values;
        for (int k = 0; k < books[split].dim; ++k) values.push_back(ToUnits(v[k]));
        spec.fixed.push_back({split, entry, values});
    };
    // At 1200 bit/s every entry of split 0 is fixed, so only the other two splits are trained.
    if (rate_ == LrcRate::Bps1200) {
        for (int e = 0; e < books[kSharedSplit].entries; ++e) fix(kSharedSplit, e);
        fix(1, 0);
        fix(2, 0);
    } else {
        for (const auto& f : kFixedIndices) fix(f.split, f.entry);
    }
    return spec;
}

// The frames a stream codes: every frame at 2000 bit/s, the first of each
// two at 1200 bit/s.  Weights are those of the quantiser's error,
// sum (w (r - c))^2.
void LrcLsfMode::Analyse(const std::vector<int16_t>& speech, Corpus& corpus) const {
    const LrcRateRow& row = LrcRateRowOf(rate_);
    const int L = row.frameLength;
    // Speech too short for the analysis buffer and one frame adds no utterance.
    if (speech.size() < size_t(kLrcBufferLength + L)) return;
    std::vector<float> x(speech.begin(), speech.end());
    LrcAnalysis analysis;
    analysis.Init(x.data(), L);
    std::vector<CorpusFrame> frames;
    int f = 0;
    // Every frame is analysed, so the analysis state runs on, but only every framesPerPacket-th
    // frame is kept; with 2, frames 0, 2, 4.
    for (size_t at = kLrcBufferLength; at + L <= x.size(); at += L, ++f) {
        const LrcFrameParams p = analysis.Analyse(x.data() + at);
        if (f % row.framesPerPacket != 0) continue;
        const auto w = LrcLsfWeights(p.lsf);
        CorpusFrame frame;
        for (int i = 0; i < kLrcOrder; ++i) {
            frame.vector.push_back(p.lsf[i]);
            // Squared, since the error sum (w (r - c))^2 is sum w^2 (r - c)^2.
            frame.weight.push_back(double(w[i]) * w[i]);
        }
        frames.push_back(std::move(frame));
    }
    // An utterance that yielded no frames is left out.
    if (!frames.empty()) corpus.utterances.push_back(std::move(frames));
}

void LrcLsfMode::OpenLoopTargets(const Corpus& corpus, const SampleSink& sink) const {
    const auto& mean = LrcLsfMean();
    const auto& predictor = LrcLsfPredictor();
    for (const auto& utterance : corpus.utterances) {
        // The prediction memory starts at zero for each utterance, so its first residual is just
        // the LSF less the mean.
        std::array<float, kLrcOrder> memory{};
        for (const auto& frame : utterance) {
            std::array<float, kLrcOrder> r{};
            for (int i = 0; i < kLrcOrder; ++i) {
                // The residual uses the previous frame's mean-removed LSF before memory takes this
                // frame's.
                r[i] = static_cast<float>(frame.vector[i]) - mean[i] - predictor[i] * memory[i];
                memory[i] = static_cast<float>(frame.vector[i]) - mean[i];
            }
            Report(r, frame.weight, nullptr, sink);
        }
    }
}

void LrcLsfMode::Quantise(const Corpus& corpus, const SplitCodebook& codebook, const SampleSink& sink) const {
    std::array<std::vector<float>, kLrcSplits> values;
    std::array<LrcCodebook, kLrcSplits> books = LrcCodebooks(rate_);
    for (int s = 0; s < kLrcSplits; ++s) {
        // values must outlive books: each book points into its split's float vector.
        for (int v : codebook[s]) values[s].push_back(static_cast<float>(double(v) / kUnitsPerCycle));
        books[s].values = values[s].data();
    }
    for (const auto& utterance : corpus.utterances) {
        // A new quantiser per utterance restarts its prediction as Analyse's frames do.
        LrcQuantiser quantiser(rate_, books);
        for (const auto& frame : utterance) {
            const LrcFrameParams p = Frame(frame);
            const auto r = quantiser.Residual(p.lsf);
            const LrcPacket packet = quantiser.QuantizeLrc(p);
            Report(r, frame.weight, &packet, sink);
        }
    }
}

void LrcLsfMode::WriteSource(const SplitCodebook& codebook, std::ostream& out) const {
    const CodebookSpec spec = Spec();
    auto table = [&](const char* name, int s) {
        out << "const std::array<float, " << spec.splits[s].entries << " * " << spec.splits[s].size << "> " << name
            << " = {\n";
        for (int e = 0; e < spec.splits[s].entries; ++e) {
            out << "   ";
            for (int k = 0; k < spec.splits[s].size; ++k) {
                char text[32];
                // Converts units back to cycles with nine significant digits; 12345678 units
                // prints as 0.012345678f.
                std::snprintf(text, sizeof text, " %.9gf,", double(codebook[s][size_t(e) * spec.splits[s].size + k]) / kUnitsPerCycle);
                out << text;
            }
            out << "\n";
        }
        out << "};\n\n";
    };
    // At 1200 bit/s only splits 2 and 3 are written, split 1 being fixed here.
    if (rate_ == LrcRate::Bps1200) {
        out << "// LSF split codebooks 2 and 3 of the low-rate vocoder at 1200 bit/s.\n"
               "// Generated by tools/lsf-train (mode \"lrc1200\"); retrain rather than edit.\n"
               "#include \"lsf_codebooks_lrc.h\"\n\nnamespace tethra::lrc {\n\n";
        table("kLrcSplit2Low", 1);
        table("kLrcSplit3Low", 2);
    } else {
        out << "// LSF split codebooks of the low-rate vocoder at 2000 bit/s; split 1 serves\n"
               "// 1200 bit/s too.  Generated by tools/lsf-train (mode \"lrc2000\"); retrain\n"
               "// rather than edit.\n"
               "#include \"lsf_codebooks_lrc.h\"\n\nnamespace tethra::lrc {\n\n";
        table("kLrcSplit1", 0);
        table("kLrcSplit2High", 1);
        table("kLrcSplit3High", 2);
    }
    out << "}  // namespace tethra::lrc\n";
}

}  // namespace tethra::lsftrain
