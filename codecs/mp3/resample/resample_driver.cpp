#include "tethra/resample_driver.h"

#include <vector>

#include "tethra/pcm_io.h"
#include "tethra/resample.h"

namespace tethra::resample {

void DownmixFrames(const int16_t* x, size_t frames, int channels, int16_t* mono) {
    if (channels == 1) {
        for (size_t i = 0; i < frames; ++i) mono[i] = x[i];
        return;
    }
    for (size_t i = 0; i < frames; ++i)
        mono[i] = int16_t((int32_t(x[2 * i]) + int32_t(x[2 * i + 1])) / 2);
}

namespace {

bool OpenWav(const std::string& input, pcm::PcmInput& in, std::string& err) {
    const pcm::OpenResult r = pcm::OpenPcmInput(input, in, err);
    if (r != pcm::OpenResult::Ok) return false;
    if (!in.wav) {
        err = "\"" + input + "\" is not a WAV file";
        return false;
    }
    return true;
}

}  // namespace

bool DownmixToMono(const std::string& input, const std::string& output, ProgressCallback progress,
                   intptr_t context, std::string& err) {
    pcm::PcmInput in;
    if (!OpenWav(input, in, err)) return false;
    pcm::OutputFile out;
    if (!out.Open(output, err)) return false;
    const uint64_t n = in.frames;
    if (!pcm::WriteWavHeader(out.get(), 1, in.sample_rate, 2 * n)) {
        err = "cannot write \"" + output + "\"";
        return false;
    }
    std::vector<int16_t> frames(2 * 4096), mono(4096);
    uint64_t done = 0;
    int last = -1;
    for (;;) {
        const size_t got = in.Read(frames.data(), 4096);
        if (got == 0) break;
        DownmixFrames(frames.data(), got, in.channels, mono.data());
        if (!pcm::WriteSamples(out.get(), mono.data(), got)) {
            err = "cannot write \"" + output + "\"";
            return false;
        }
        done += got;
        const int percent = int(40 + 20 * done / (n ? n : 1));
        if (progress && percent != last && percent < 60) progress(context, 0, 100, percent, 1);
        last = percent;
    }
    return out.Commit(err);
}

bool ResampleTo8k(const std::string& input, const std::string& output, ProgressCallback progress,
                  intptr_t context, std::string& err) {
    pcm::PcmInput in;
    if (!OpenWav(input, in, err)) return false;
    const double factor = 8000.0 / double(in.sample_rate);
    const uint64_t n = in.frames;
    const uint64_t m = OutputCount(n, factor);
    if (n == 0 || m == 0) {
        err = "\"" + input + "\" holds no samples to resample";
        return false;
    }
    Resampler rs(factor);
    if (!rs.ok()) {
        err = "Resampling failed: " + rs.error();
        return false;
    }
    pcm::OutputFile out;
    if (!out.Open(output, err)) return false;
    if (!pcm::WriteWavHeader(out.get(), 1, 8000, 2 * m)) {
        err = "cannot write \"" + output + "\"";
        return false;
    }
    std::vector<int16_t> frames(2 * 4096), mono(4096), outs;
    int last = -1;
    auto emit = [&]() {
        if (!pcm::WriteSamples(out.get(), outs.data(), outs.size())) return false;
        outs.clear();
        const int percent = int(60 + 20 * rs.produced() / m);
        if (progress && percent != last && percent < 80) progress(context, 0, 100, percent, 1);
        last = percent;
        return true;
    };
    for (;;) {
        const size_t got = in.Read(frames.data(), 4096);
        if (got == 0) break;
        DownmixFrames(frames.data(), got, in.channels, mono.data());
        rs.Push(mono.data(), got, outs);
        if (!emit()) {
            err = "cannot write \"" + output + "\"";
            return false;
        }
    }
    rs.Finish(m, outs);
    if (!emit()) {
        err = "cannot write \"" + output + "\"";
        return false;
    }
    return out.Commit(err);
}

}  // namespace tethra::resample
