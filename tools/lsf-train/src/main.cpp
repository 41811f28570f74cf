// lsf-train: trains a coder's split codebooks on a speech corpus.
//
//   lsf-train --mode NAME --output FILE [--seed N] [--open-loop N]
//             [--closed-loop N] SPEECH... | @LIST
//
// SPEECH are mono 16-bit WAV files at the mode's sampling rate, one utterance
// each; @LIST names a file that lists them one per line.  The trained table
// is written to FILE as the coder's source; progress goes to standard error.
// FILE is written as the coder programs write their outputs
// (tethra/platform/output_place.h); one of the inputs is refused as FILE.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "modes.h"
#include "split_trainer.h"
#include "tethra/platform/output_place.h"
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

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File Open(const std::string& path) { return File(std::fopen(path.c_str(), "rb"), std::fclose); }

// Reads one WAV file, open on file; false with a message when it is not mono
// 16-bit linear PCM at the given rate.
bool ReadSpeech(const std::string& path, std::FILE* file, int rate, std::vector<int16_t>& samples) {
    tethra::SpeechFileInfo info;
    info.name = path;
    if (tethra::ParseRiff(info, file, stderr) != tethra::kSpeechOpened) return false;
    if (info.bytesPerSample != 2 || info.muLaw != 0 || int(info.sampleRate) != rate) {
        std::cerr << path << ": not 16-bit linear PCM at " << rate << " Hz\n";
        return false;
    }
    samples.resize(size_t(info.samples));
    std::vector<uint8_t> bytes(samples.size() * 2);
    samples.resize(std::fread(bytes.data(), 2, samples.size(), file));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

// Adds a speech file, or the files a list names; the list stays open in
// lists (it is an input too).
bool AddInputs(const std::string& arg, std::vector<std::string>& inputs, std::vector<File>& lists) {
    if (arg.empty() || arg[0] != '@') {
        inputs.push_back(arg);
        return true;
    }
    File list = Open(arg.substr(1));
    if (!list) return false;
    char* line = nullptr;
    size_t size = 0;
    for (ssize_t n; (n = ::getline(&line, &size, list.get())) >= 0;) {
        std::string entry(line, size_t(n));
        if (!entry.empty() && entry.back() == '\n') entry.pop_back();
        if (!entry.empty()) inputs.push_back(entry);
    }
    std::free(line);
    lists.push_back(std::move(list));
    return true;
}

// The trained table's output: given up unless Place succeeds.
class Output {
public:
    ~Output() {
        if (place_.fd >= 0) ::close(place_.fd);
        tethra::platform::DiscardOutput(place_);
    }
    // Opens name for writing; reads are the inputs' descriptors.  False
    // with a message.
    bool Open(const std::string& name, const std::vector<int>& reads) {
        name_ = name;
        const std::error_code ec =
            tethra::platform::OpenOutput(name, tethra::platform::OutputName::UserNamed, place_, reads);
        if (ec) std::cerr << name << ": cannot write: " << ec.message() << "\n";
        return !ec;
    }
    // Writes text and puts the output in place.  False with a message that
    // gives the system's reason.
    // The reason keeps its category: placing the output can fail for a
    // reason of its own (another program is writing the file).
    bool Place(const std::string& text) {
        std::error_code ec;
        for (size_t done = 0; done < text.size() && !ec;) {
            const ssize_t n = ::write(place_.fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ec = std::error_code(n < 0 ? errno : EIO, std::generic_category());
            else done += size_t(n);
        }
        if (::close(place_.fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
        place_.fd = -1;
        if (!ec) ec = tethra::platform::PlaceOutput(place_);
        if (ec) std::cerr << name_ << ": cannot write: " << ec.message() << "\n";
        return !ec;
    }

private:
    tethra::platform::OutputPlace place_;
    std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
    // Every input stays open from before the output is opened until it has
    // been read: a corpus of more files than the usual soft limit of open
    // files needs the limit raised as far as the system allows.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::string modeName, output;
    TrainOptions options;
    std::vector<std::string> inputs;
    std::vector<File> lists;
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
            else if (!AddInputs(arg, inputs, lists)) {
                std::cerr << arg << ": cannot read the list\n";
                return 1;
            }
        } catch (const std::exception&) {
            return Usage();
        }
    }
    const auto mode = MakeMode(modeName);
    if (!mode || output.empty() || inputs.empty()) return Usage();
    // An output named /dev/stdout or /dev/fd/1 is the standard output as the
    // shell made it (`>> log` adds to log), written as the coder programs
    // write theirs.
    tethra::platform::KeepMessagesOffOutput(output.c_str());

    // Every input is open before the output is, so that an output that is
    // one of them, under whatever name, is refused before any work.
    std::vector<File> files;
    std::vector<int> reads;
    for (const File& list : lists) reads.push_back(fileno(list.get()));
    for (const auto& path : inputs) {
        files.push_back(Open(path));
        if (!files.back()) {
            std::cerr << path << ": cannot open: " << std::strerror(errno) << "\n";
            return 1;
        }
        reads.push_back(fileno(files.back().get()));
    }
    Output out;
    if (!out.Open(output, reads)) return 1;

    const auto started = std::chrono::steady_clock::now();
    Corpus corpus;
    size_t totalSamples = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<int16_t> speech;
        if (!ReadSpeech(inputs[i], files[i].get(), mode->SampleRate(), speech)) return 1;
        files[i].reset();
        mode->Analyse(speech, corpus);
        totalSamples += speech.size();
    }
    std::cerr << "corpus: " << corpus.utterances.size() << " utterances, " << corpus.FrameCount() << " frames\n";
    std::cerr << "corpus: " << inputs.size() << " files, " << double(totalSamples) / mode->SampleRate() / 60.0
              << " minutes\n";
    if (corpus.FrameCount() == 0) return 1;

    const TrainResult result = TrainSplits(*mode, corpus, options, std::cerr);
    std::ostringstream source;
    mode->WriteSource(result.codebook, source);
    if (!out.Place(source.str())) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "mean error " << result.meanError << "; " << seconds << " s; written to " << output << "\n";
    return 0;
}
