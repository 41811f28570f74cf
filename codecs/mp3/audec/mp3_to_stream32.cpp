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
#include "tethra/resample_driver.h"

namespace tethra::audec {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where each stage's progress starts: decoding 0..40, downmix 40..60,
// resampling 60..80, ADPCM coding 80..100.
constexpr int kDecodeSpan = 40;
constexpr int kEncodeBase = 80;
constexpr int kEncodeSpan = 20;

// A working file between two stages: unnamed in the temporary folder, so it
// meets no file of the user's and vanishes when closed, however the call ends.
// Its stdio buffer is released after the file is closed (members go in
// reverse order).
struct WorkingFile {
    BulkStreamBuffer buffer;
    File file;
    explicit WorkingFile(std::string& err) : file(std::tmpfile()) {
        if (!file) err = std::string("cannot create a working file: ") + std::strerror(errno);
        buffer.Attach(file.get());
    }
    std::FILE* get() const { return file.get(); }
    explicit operator bool() const { return bool(file); }
};

// Makes a working file that a stage has written ready for the next stage to
// read; false when any of its writes failed.
bool Rewind(std::FILE* f) {
    if (std::fflush(f) != 0 || std::ferror(f)) return false;
    std::rewind(f);
    return true;
}

struct Decoded {
    int rate = 0;
    int channels = 0;
    uint64_t frames = 0;  // samples per channel
};

// The decoding stage: the whole MP3 stream from in (size bytes) becomes
// interleaved 16-bit samples in pcm, at the stream's rate and channel count.
// Before each frame, progress is the share of the input taken, 0..40.
int32_t DecodeStage(std::FILE* in, uint64_t size, const std::string& input, std::FILE* pcm,
                    ProgressCallback progress, intptr_t context, Decoded& decoded, std::string& err) {
    mp3::Mp3Decoder decoder;
    std::vector<uint8_t> chunk(8192);
    size_t have = 0, offset = 0;
    bool eof = false, finished = false;
    int last_percent = -1;
    auto report_progress = [&]() {
        if (!progress || size == 0) return;
        const int percent = int(decoder.stats().bytes_consumed * kDecodeSpan / size);
        if (percent != last_percent) {
            progress(context, 0, 100, percent, 1);
            last_percent = percent;
        }
    };
    for (;;) {
        // Keep the decoder's input topped up.
        if (!eof && offset == have) {
            have = std::fread(chunk.data(), 1, chunk.size(), in);
            offset = 0;
            if (have < chunk.size()) {
                if (std::ferror(in)) {
                    err = "cannot read \"" + input + "\"";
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
        for (;;) {
            report_progress();
            mp3::PcmBlock block;
            const mp3::DecodeStatus st = decoder.pull(block);
            if (st == mp3::DecodeStatus::UnsupportedLayer) {
                err = "\"" + input + "\" is MPEG audio Layer " + std::to_string(decoder.layer()) + ", not Layer III";
                return status::kUnsupportedLayer;
            }
            if (st == mp3::DecodeStatus::EndOfStream || (st == mp3::DecodeStatus::NeedInput && finished))
                return status::kDone;  // nothing more will come
            if (st == mp3::DecodeStatus::NeedInput) break;
            if (block.frames == 0) continue;
            // The decoder keeps the first frame's rate and channel count for
            // the whole stream.
            decoded.rate = block.sample_rate;
            decoded.channels = block.channels;
            decoded.frames += block.frames;
            if (!pcm::WriteSamples(pcm, block.samples, block.frames * size_t(block.channels))) {
                err = "cannot write a working file";
                return status::kWriteFailed;
            }
        }
    }
}

}  // namespace

int32_t ConvertMp3ToStream32(const std::string& input, const std::string& output, float scale,
                             ProgressCallback progress, intptr_t context, ConversionReport* report) {
    ConversionReport local;
    ConversionReport& rep = report ? *report : local;
    rep = ConversionReport{};
    File in(std::fopen(input.c_str(), "rb"));
    if (!in) {
        rep.message = "cannot open \"" + input + "\": " + std::strerror(errno);
        return status::kOpenFailed;
    }
    std::fseek(in.get(), 0, SEEK_END);
    const long size_l = std::ftell(in.get());
    std::fseek(in.get(), 0, SEEK_SET);
    const uint64_t size = size_l > 0 ? uint64_t(size_l) : 0;

    pcm::OutputFile out;
    if (!out.Open(output, rep.message, in.get())) return status::kOpenFailed;

    // 1. Decoding.
    WorkingFile decoded_pcm(rep.message);
    if (!decoded_pcm) return status::kWriteFailed;
    Decoded decoded;
    int32_t st = DecodeStage(in.get(), size, input, decoded_pcm.get(), progress, context, decoded, rep.message);
    if (st != status::kDone) return st;
    in.reset();
    rep.sample_rate = decoded.rate;
    rep.channels = decoded.channels;
    rep.input_frames = decoded.frames;
    if (decoded.frames == 0) {
        rep.message = "no MPEG audio frame found in \"" + input + "\"";
        return status::kDecodeFailed;
    }
    const std::string write_failed = "cannot write a working file";
    if (!Rewind(decoded_pcm.get())) {
        rep.message = write_failed;
        return status::kWriteFailed;
    }

    // 2. Downmix.
    WorkingFile mono(rep.message);
    if (!mono) return status::kWriteFailed;
    st = resample::DownmixToMono(decoded_pcm.get(), decoded.channels, decoded.frames, mono.get(), progress, context);
    decoded_pcm.file.reset();
    if (st != status::kDone || !Rewind(mono.get())) {
        rep.message = write_failed;
        return status::kWriteFailed;
    }

    // 3. Resampling to 8000 Hz.
    WorkingFile pcm8k(rep.message);
    if (!pcm8k) return status::kWriteFailed;
    uint64_t m = 0;
    st = resample::ResampleTo8k(mono.get(), uint32_t(decoded.rate), decoded.frames, pcm8k.get(), progress, context,
                                &m, rep.message);
    mono.file.reset();
    if (st != status::kDone) return st;
    if (!Rewind(pcm8k.get())) {
        rep.message = write_failed;
        return status::kWriteFailed;
    }
    rep.output_samples = m;

    // 4. ADPCM coding, with the progress of an 8 kHz WAV file of m samples.
    pcm::PcmInput samples;
    samples.file = pcm8k.file.release();
    samples.buffer = std::move(pcm8k.buffer);
    samples.frames = samples.frames_left = m;
    samples.file_size = 44 + 2 * m;
    st = adpcm::EncodeStream32(samples, out.get(), scale, progress, context, kEncodeBase, kEncodeSpan);
    if (st != adpcm::kDone) {
        rep.message = "cannot write \"" + output + "\"";
        return status::kWriteFailed;
    }
    rep.words = m / adpcm::Stream32::kBlockSamples * adpcm::Stream32::kBlockWords;
    if (!out.Commit(rep.message)) return status::kWriteFailed;
    return status::kAudecDone;
}

}  // namespace tethra::audec
