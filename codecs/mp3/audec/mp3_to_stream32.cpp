#include "tethra/mp3_to_stream32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tethra/adpcm32.h"
#include "tethra/codec_status.h"
#include "tethra/mp3_decoder.h"
#include "tethra/pcm_io.h"
#include "tethra/resample.h"
#include "tethra/resample_driver.h"

namespace tethra::audec {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Converter {
public:
    Converter(std::FILE* out, float scale) : writer_(out), scale_(scale) {}

    // Takes one decoded frame; the first one fixes the rate and channels.
    // Returns the library status, kAudecDone when all is well.
    int32_t Frame(const mp3::PcmBlock& block, std::string& err) {
        if (!resampler_) {
            if (block.sample_rate <= 0 || block.channels < 1 || block.channels > 2) {
                err = "the stream announces no usable sample rate";
                return status::kResampleFailed;
            }
            rate_ = block.sample_rate;
            channels_ = block.channels;
            resampler_ = std::make_unique<resample::Resampler>(8000.0 / rate_);
            if (!resampler_->ok()) {
                err = "Resampling failed: " + resampler_->error();
                return status::kResampleFailed;
            }
        }
        mono_.resize(block.frames);
        resample::DownmixFrames(block.samples, block.frames, channels_, mono_.data());
        frames_ += block.frames;
        resampler_->Push(mono_.data(), mono_.size(), outs_);
        return Emit(err);
    }

    // Completes the output with exactly the announced number of 8 kHz samples.
    int32_t Finish(uint64_t& m, std::string& err) {
        m = resample::OutputCount(frames_, 8000.0 / rate_);
        if (m == 0) {
            err = "the stream holds too few samples for one 8 kHz sample";
            return status::kResampleFailed;
        }
        resampler_->Finish(m, outs_);
        return Emit(err);
    }

    bool started() const { return resampler_ != nullptr; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    uint64_t frames() const { return frames_; }
    uint64_t words() const { return writer_.blocks() * adpcm::Stream32::kBlockWords; }

private:
    int32_t Emit(std::string& err) {
        for (int16_t& s : outs_) s = pcm::ScaleSample(s, scale_);
        const bool ok = writer_.Push(outs_.data(), outs_.size());
        outs_.clear();
        if (ok) return status::kAudecDone;
        err = "cannot write the output";
        return status::kWriteFailed;
    }

    adpcm::Stream32Writer writer_;
    float scale_;
    std::unique_ptr<resample::Resampler> resampler_;
    int rate_ = 0;
    int channels_ = 0;
    uint64_t frames_ = 0;
    std::vector<int16_t> mono_, outs_;
};

}  // namespace

int32_t ConvertMp3ToStream32(const std::string& input, const std::string& output, float scale,
                             ProgressCallback progress, intptr_t context, ConversionReport* report) {
    ConversionReport local;
    ConversionReport& rep = report ? *report : local;
    rep = ConversionReport{};
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(input.c_str(), "rb"));
    if (!in) {
        rep.message = "cannot open \"" + input + "\": " + std::strerror(errno);
        return status::kOpenFailed;
    }
    std::fseek(in.get(), 0, SEEK_END);
    const long size_l = std::ftell(in.get());
    std::fseek(in.get(), 0, SEEK_SET);
    const uint64_t size = size_l > 0 ? uint64_t(size_l) : 0;

    pcm::OutputFile out;
    if (!out.Open(output, rep.message)) return status::kOpenFailed;

    mp3::Mp3Decoder decoder;
    Converter conv(out.get(), scale);
    std::vector<uint8_t> chunk(8192);
    size_t have = 0, offset = 0;
    uint64_t read_total = 0;
    bool eof = false, finished = false;
    int last_percent = -1;
    // Progress is the share of the input that the decoder has taken.
    auto report_progress = [&]() {
        if (!progress || size == 0) return;
        const int percent = int(decoder.stats().bytes_consumed * 100 / size);
        if (percent != last_percent && percent < 100) {
            progress(context, 0, 100, percent, 1);
            last_percent = percent;
        }
    };
    for (;;) {
        // Keep the decoder's input topped up.
        if (!eof && offset == have) {
            have = std::fread(chunk.data(), 1, chunk.size(), in.get());
            offset = 0;
            read_total += have;
            if (have < chunk.size()) {
                if (std::ferror(in.get())) {
                    rep.message = "cannot read \"" + input + "\"";
                    return status::kDecodeFailed;
                }
                eof = true;
            }
        }
        if (offset < have) offset += decoder.push(chunk.data() + offset, have - offset);
        if (eof && offset == have && !finished) {
            decoder.finish();
            finished = true;
        }
        bool need_input = false;
        while (!need_input) {
            mp3::PcmBlock block;
            switch (decoder.pull(block)) {
                case mp3::DecodeStatus::Ok:
                    if (block.frames > 0) {
                        const int32_t st = conv.Frame(block, rep.message);
                        if (st != status::kAudecDone) return st;
                    }
                    report_progress();
                    break;
                case mp3::DecodeStatus::NeedInput:
                    if (finished) goto decoded;  // nothing more will come
                    need_input = true;
                    break;
                case mp3::DecodeStatus::UnsupportedLayer:
                    rep.message = "\"" + input + "\" is MPEG audio Layer " + std::to_string(decoder.layer()) +
                                  ", not Layer III";
                    return status::kUnsupportedLayer;
                case mp3::DecodeStatus::EndOfStream:
                    goto decoded;
            }
        }
    }
decoded:
    rep.sample_rate = conv.rate();
    rep.channels = conv.channels();
    rep.input_frames = conv.frames();
    if (!conv.started() || conv.frames() == 0) {
        rep.message = "no MPEG audio frame found in \"" + input + "\"";
        return status::kDecodeFailed;
    }
    uint64_t m = 0;
    const int32_t finished_status = conv.Finish(m, rep.message);
    if (finished_status != status::kAudecDone) return finished_status;
    rep.output_samples = m;
    rep.words = conv.words();
    if (!out.Commit(rep.message)) return status::kWriteFailed;
    return status::kAudecDone;
}

}  // namespace tethra::audec
