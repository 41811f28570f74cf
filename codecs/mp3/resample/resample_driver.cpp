/*
 * Turns decoded PCM into 8000 Hz mono 16-bit samples, accepting only the MPEG sampling rates. The
 * file-name form of ResampleTo8k opens the input, checks its rate and sets the output count m with
 * OutputCount. It writes a WAV header announcing 2 m bytes before any sample, then reads kChunk
 * frames at a time, downmixes each chunk to mono, pushes it through one Resampler and writes
 * whatever comes out, ending with Finish(m). The stream form hands a mono stream to Resample, and
 * DownmixToMono is a separate pass; progress runs from 40 to 60 in the downmix and from 60 to 80
 * in the resampling.
 */
#include "tethra/resample_driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tethra/codec_status.h"
#include "tethra/pcm_io.h"
#include "tethra/resample.h"

namespace tethra::resample {

// Accepts 32000, 44100 and 48000 Hz and their halves and quarters: 16000, 8000, 22050, 11025,
// 24000 and 12000 Hz.
bool IsMpegSampleRate(uint32_t rate) {
    for (uint32_t mpeg1 : {32000u, 44100u, 48000u})
        if (rate == mpeg1 || rate == mpeg1 / 2 || rate == mpeg1 / 4) return true;
    return false;
}

// Any channel count other than 1 is read as two interleaved channels. The sum is formed in 32
// bits, so 32767 + 32767 cannot overflow, and the halving truncates toward zero, so -3 and 0 give
// -1.
void DownmixFrames(const int16_t* x, size_t frames, int channels, int16_t* mono) {
    if (channels == 1) {
        for (size_t i = 0; i < frames; ++i) mono[i] = x[i];
        return;
    }
    for (size_t i = 0; i < frames; ++i)
        mono[i] = int16_t((int32_t(x[2 * i]) + int32_t(x[2 * i + 1])) / 2);
}

namespace {

// The interleaved buffers hold 2 kChunk samples, so a full chunk of stereo frames fits.
constexpr size_t kChunk = 4096;

// Reports percent through the callback when it differs from the last report.
class Progress {
public:
    Progress(ProgressCallback callback, intptr_t context) : callback_(callback), context_(context) {}
    void Report(int percent) {
        if (!callback_ || percent == last_) return;
        callback_(context_, 0, 100, percent, 1);
        last_ = percent;
    }
private:
    ProgressCallback callback_;
    intptr_t context_;
    // Starts at -1, so a first report of 0 or more always reaches the callback.
    int last_ = -1;
};

// Reads up to n 16-bit little-endian samples; returns how many were read.
size_t ReadSamples(std::FILE* in, int16_t* dst, size_t n, std::vector<unsigned char>& raw) {
    raw.resize(2 * n);
    // fread counts whole 2-byte items, so a trailing odd byte is never returned.
    const size_t got = std::fread(raw.data(), 2, n, in);
    for (size_t i = 0; i < got; ++i) dst[i] = int16_t(uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
    return got;
}

// The downmix's progress after each sample i of first .. end - 1:
// 40 + trunc(20 i / frames).  Only the reports that differ from the last
// reach the callback, so it is enough to visit, for each value in reach, the
// first sample that gives it.
void ReportDownmixProgress(Progress& report, uint64_t first, uint64_t end, uint64_t frames) {
    // Worked example: with 1000 frames, first 0 and end 100, the values run from 40 to 41. Value
    // 41 is first reached at i = (1000 + 19) / 20 = 50, the rounded-up start of that value. With 5
    // frames each sample moves 4 points, and i = 1 gives 44, not 41, so the check skips 41.
    const auto percent = [&](uint64_t i) { return int(40 + 20 * i / frames); };
    for (int v = percent(first); v <= percent(end - 1); ++v) {
        const uint64_t i = std::max(first, (uint64_t(v - 40) * frames + 19) / 20);
        if (i < end && percent(i) == v) report.Report(v);
    }
}

}  // namespace

int32_t DownmixToMono(std::FILE* in, int channels, uint64_t frames, std::FILE* out, ProgressCallback progress,
                      intptr_t context) {
    Progress report(progress, context);
    std::vector<int16_t> interleaved(2 * kChunk), mono(kChunk);
    std::vector<unsigned char> raw;
    uint64_t done = 0;
    while (done < frames) {
        const size_t want = size_t(std::min<uint64_t>(kChunk, frames - done));
        // Dividing by channels drops a partial frame at the end. A file shorter than frames ends
        // the loop at got == 0 and still returns kDone.
        const size_t got = ReadSamples(in, interleaved.data(), want * size_t(channels), raw) / size_t(channels);
        if (got == 0) break;
        DownmixFrames(interleaved.data(), got, channels, mono.data());
        if (!pcm::WriteSamples(out, mono.data(), got)) return status::kWriteFailed;
        ReportDownmixProgress(report, done, done + got, frames);
        done += got;
    }
    return status::kDone;
}

int32_t ResampleTo8k(std::FILE* in, uint32_t rate, uint64_t n, std::FILE* out, ProgressCallback progress,
                     intptr_t context, uint64_t* m, std::string& err) {
    if (!IsMpegSampleRate(rate)) {
        err = "the sampling rate " + std::to_string(rate) + " Hz is not one of MPEG audio";
        return status::kRateRefused;
    }
    const double factor = 8000.0 / double(rate);
    // Rounds n times the factor to the nearest count: 44100 frames at 44100 Hz give 8000.
    const uint64_t count = OutputCount(n, factor);
    if (m) *m = count;
    if (count == 0) {
        err = "no samples to resample";
        return status::kResampleFailed;
    }
    // Resample returns out_count on success and -1 on failure; count is at least 1 here.
    if (Resample(factor, int64_t(n), int64_t(count), in, out, progress, context) < 1) {
        err = "resampling failed";
        return status::kResampleFailed;
    }
    return status::kDone;
}

int32_t ResampleTo8k(const std::string& input, const std::string& output, ProgressCallback progress,
                     intptr_t context, std::string& err, platform::OutputName kind) {
    pcm::PcmInput in;
    switch (pcm::OpenPcmInput(input, in, err)) {
        case pcm::OpenResult::Ok: break;
        case pcm::OpenResult::CannotOpen: return status::kOpenFailed;
        case pcm::OpenResult::BadHeader: return status::kMalformedWav;
        case pcm::OpenResult::NotPcm16: return status::kUnsupportedWav;
    }
    if (!in.wav) {
        err = "\"" + input + "\" is not a WAV file";
        return status::kUnsupportedWav;
    }
    if (!IsMpegSampleRate(in.sample_rate)) {
        err = "\"" + input + "\": the sampling rate " + std::to_string(in.sample_rate) +
              " Hz is not one of MPEG audio";
        return status::kRateRefused;
    }
    const double factor = 8000.0 / double(in.sample_rate);
    const uint64_t n = in.frames;
    const uint64_t m = OutputCount(n, factor);
    // A short input can round to no output: 2 frames at 48000 Hz give 0.333 + 0.5, which truncates
    // to 0.
    if (n == 0 || m == 0) {
        err = "\"" + input + "\" holds no samples to resample";
        return status::kResampleFailed;
    }
    Resampler rs(factor);
    if (!rs.ok()) {
        err = "Resampling failed: " + rs.error();
        return status::kResampleFailed;
    }
    pcm::OutputFile out;
    const bool opened = kind == platform::OutputName::WorkingFile ? out.OpenWorkingFile(output, err, in.file)
                                                                  : out.Open(output, err, in.file);
    if (!opened) return status::kOpenFailed;
    if (!pcm::WriteWavHeader(out.get(), 1, 8000, 2 * m)) {
        err = "cannot write \"" + output + "\"";
        return status::kWriteFailed;
    }
    std::vector<int16_t> frames(2 * kChunk), mono(kChunk), outs;
    Progress report(progress, context);
    auto emit = [&]() {
        if (!pcm::WriteSamples(out.get(), outs.data(), outs.size())) return false;
        outs.clear();
        // Moves from 60 to 80 as produced() goes from 0 to m.
        report.Report(int(60 + 20 * rs.produced() / m));
        return true;
    };
    for (;;) {
        const size_t got = in.Read(frames.data(), kChunk);
        if (got == 0) break;
        DownmixFrames(frames.data(), got, in.channels, mono.data());
        rs.Push(mono.data(), got, outs);
        if (!emit()) {
            err = "cannot write \"" + output + "\"";
            return status::kWriteFailed;
        }
    }
    // Finish appends zeros after the input until m outputs have been asked for.
    rs.Finish(m, outs);
    if (!emit()) {
        err = "cannot write \"" + output + "\"";
        return status::kWriteFailed;
    }
    return out.Commit(err) ? status::kDone : status::kWriteFailed;
}

}  // namespace tethra::resample
