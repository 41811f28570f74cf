// lsf-train: trains a coder's split codebooks on a speech corpus.
//
//   lsf-train --mode NAME --output FILE [--seed N] [--open-loop N]
//             [--closed-loop N] SPEECH... | @LIST
//
// SPEECH are mono 16-bit WAV files at the mode's sampling rate, one utterance
// each; @LIST names a file that lists them one per line.  The trained table
// is written to FILE as the coder's source; progress goes to standard error.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "modes.h"
#include "split_trainer.h"
#include "tethra/speech_file.h"

namespace {

using namespace tethra::lsftrain;

int Usage() {
    std::cerr << "usage: lsf-train --mode NAME --output FILE [--seed N] [--open-loop N] [--closed-loop N] "
                 "SPEECH... | @LIST\nmodes:";
    for (const auto& name : ModeNames()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
}

// Reads one WAV file; false with a message when it is not mono 16-bit
// linear PCM at the given rate.
bool ReadSpeech(const std::string& path, int rate, std::vector<int16_t>& samples) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        std::cerr << path << ": cannot open\n";
        return false;
    }
    tethra::SpeechFileInfo info;
    info.name = path;
    if (tethra::ParseRiff(info, file.get(), stderr) != tethra::kSpeechOpened) return false;
    if (info.bytesPerSample != 2 || info.muLaw != 0 || int(info.sampleRate) != rate) {
        std::cerr << path << ": not 16-bit linear PCM at " << rate << " Hz\n";
        return false;
    }
    samples.resize(size_t(info.samples));
    std::vector<uint8_t> bytes(samples.size() * 2);
    samples.resize(std::fread(bytes.data(), 2, samples.size(), file.get()));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

bool AddInputs(const std::string& arg, std::vector<std::string>& inputs) {
    if (arg.empty() || arg[0] != '@') {
        inputs.push_back(arg);
        return true;
    }
    std::ifstream list(arg.substr(1));
    if (!list) return false;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) inputs.push_back(line);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modeName, output;
    TrainOptions options;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (arg == "--mode" && hasValue) modeName = argv[++i];
            else if (arg == "--output" && hasValue) output = argv[++i];
            else if (arg == "--seed" && hasValue) options.seed = static_cast<uint32_t>(std::stoul(argv[++i]));
            else if (arg == "--open-loop" && hasValue) options.openLoopIterations = std::stoi(argv[++i]);
            else if (arg == "--closed-loop" && hasValue) options.closedLoopIterations = std::stoi(argv[++i]);
            else if (arg.rfind("--", 0) == 0) return Usage();
            else if (!AddInputs(arg, inputs)) {
                std::cerr << arg << ": cannot read the list\n";
                return 1;
            }
        } catch (const std::exception&) {
            return Usage();
        }
    }
    const auto mode = MakeMode(modeName);
    if (!mode || output.empty() || inputs.empty()) return Usage();

    const auto started = std::chrono::steady_clock::now();
    Corpus corpus;
    size_t totalSamples = 0;
    for (const auto& path : inputs) {
        std::vector<int16_t> speech;
        if (!ReadSpeech(path, mode->SampleRate(), speech)) return 1;
        mode->Analyse(speech, corpus);
        totalSamples += speech.size();
    }
    std::cerr << "corpus: " << corpus.utterances.size() << " utterances, " << corpus.FrameCount() << " frames\n";
    std::cerr << "corpus: " << inputs.size() << " files, " << double(totalSamples) / mode->SampleRate() / 60.0
              << " minutes\n";
    if (corpus.FrameCount() == 0) return 1;

    const TrainResult result = TrainSplits(*mode, corpus, options, std::cerr);
    std::ofstream out(output);
    mode->WriteSource(result.codebook, out);
    out.close();
    if (!out) {
        std::cerr << output << ": cannot write\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "mean error " << result.meanError << "; " << seconds << " s; written to " << output << "\n";
    return 0;
}
