/*
 * Codes 8 kHz speech into the 12.8 kbit/s word stream and back, both in memory and between files.
 * FrameEncoder resamples pushed samples into a 6400 Hz buffer and codes each whole 128-sample
 * frame through the 2-bit ADPCM core into 16 words, keeping any remainder for the next push. Its
 * Finish flushes the resampler and pads a last partial frame with zeros. FrameDecoder unpacks
 * whole frames into 6400 Hz samples and resamples them up, and its Finish asks for exactly 160
 * output samples per frame. The file forms check their arguments, stream in blocks with progress
 * reports, and write through pcm::OutputFile, which is committed only on paths where every write
 * succeeded.
 */
#include "tethra/vl128.h"

#include <algorithm>
#include <cstdio>

#include "tethra/adpcm32.h"
#include "tethra/codec_status.h"
#include "tethra/pcm_io.h"
#include "tethra/resample.h"

namespace tethra::vl128 {

namespace {

// The 8 kHz side is fixed, so 160 input samples per frame become 128 coded samples.
constexpr double kDown = double(kCodedRate) / 8000.0;  // 0.8
constexpr double kUp = 8000.0 / double(kCodedRate);    // 1.25

// Streaming encoder: 8 kHz speech in, whole frames of words out.
class FrameEncoder {
public:
    // Each coder owns its resampler and its core, reset at construction, so a new object starts
    // with fresh state.
    FrameEncoder() : rs_(kDown, resample::kUnityGain), core_(adpcm::AdpcmTables::TwoBit()) { core_.Reset(); }
    // Resampled samples collect in low_ and Code consumes only whole frames, so input may be split
    // anywhere between calls. received_ sizes the final flush.
    void Push(const int16_t* x, size_t n, std::vector<uint16_t>& words) {
        received_ += n;
        rs_.Push(x, n, low_);
        Code(words);
    }
    // Completes the 6400 Hz signal and the last frame (padded with silence).
    void Finish(std::vector<uint16_t>& words) {
        // With no input nothing is written, not even a padded frame.
        if (received_ == 0) return;
        // The flush is told the total 6400 Hz length for all received input, and Code then takes
        // any whole frames it completes.
        rs_.Finish(resample::OutputCount(received_, kDown), low_);
        Code(words);
        if (low_.empty()) return;
        // A leftover of 1..127 samples is zero-padded to one frame; 30 left gives 98 zeros, so the
        // stream always ends on a frame boundary.
        low_.resize(kFrameCodes, 0);
        Code(words);
    }
private:
    // Predict, ChooseCode and Update must run in that order for each sample: the choice uses the
    // prediction, and the update feeds the next prediction. The decoder repeats the same sequence.
    void Code(std::vector<uint16_t>& words) {
        size_t i = 0;
        for (; i + kFrameCodes <= low_.size(); i += kFrameCodes) {
            uint16_t frame[kFrameWords] = {};
            for (int k = 0; k < kFrameCodes; ++k) {
                core_.Predict();
                const int code = core_.ChooseCode(low_[i + size_t(k)]);
                core_.Update(code);
                // Code k goes into word k / 8 at bit 2 * (k % 8); k = 10 lands in word 1, bits
                // 4-5.
                frame[k / 8] = uint16_t(frame[k / 8] | (code & 3) << (2 * (k % 8)));
            }
            words.insert(words.end(), frame, frame + kFrameWords);
        }
        // Consumed frames are dropped from the front, so fewer than 128 samples stay in low_.
        low_.erase(low_.begin(), low_.begin() + long(i));
    }
    resample::Resampler rs_;
    adpcm::AdpcmCore core_;
    std::vector<int16_t> low_;
    uint64_t received_ = 0;
};

// Streaming decoder: whole frames of words in, 160 samples at 8 kHz per frame out.
class FrameDecoder {
public:
    FrameDecoder() : rs_(kUp, resample::kUnityGain), core_(adpcm::AdpcmTables::TwoBit()) { core_.Reset(); }
    void Push(const uint16_t* words, size_t frames, std::vector<int16_t>& out) {
        std::vector<int16_t> low(frames * kFrameCodes);
        for (size_t i = 0; i < low.size(); ++i) {
            core_.Predict();
            // Because a frame's words are contiguous, i / 8 and 2 * (i % 8) undo the encoder's
            // packing across all pushed frames.
            low[i] = core_.Update((words[i / 8] >> (2 * (i % 8))) & 3);
        }
        frames_ += frames;
        rs_.Push(low.data(), low.size(), out);
    }
    // The total asked for is frames * 160, whatever the resampler has emitted so far.
    void Finish(std::vector<int16_t>& out) { rs_.Finish(frames_ * kFrameSamples, out); }
private:
    resample::Resampler rs_;
    adpcm::AdpcmCore core_;
    uint64_t frames_ = 0;
};

}  // namespace

std::vector<uint16_t> EncodeSpeech(const std::vector<int16_t>& speech8k) {
    FrameEncoder enc;
    std::vector<uint16_t> words;
    enc.Push(speech8k.data(), speech8k.size(), words);
    enc.Finish(words);
    return words;
}

std::vector<int16_t> DecodeWords(const std::vector<uint16_t>& words) {
    FrameDecoder dec;
    std::vector<int16_t> out;
    // Integer division drops any trailing 1..15 words that do not fill a frame.
    dec.Push(words.data(), words.size() / kFrameWords, out);
    dec.Finish(out);
    return out;
}

namespace {

// Writes each word low byte first, so the file is little-endian on any host. An empty vector
// writes nothing and reports success.
bool WriteWords(std::FILE* f, const std::vector<uint16_t>& words) {
    std::vector<unsigned char> bytes(2 * words.size());
    for (size_t k = 0; k < words.size(); ++k) {
        bytes[2 * k] = (unsigned char)(words[k] & 0xFF);
        bytes[2 * k + 1] = (unsigned char)(words[k] >> 8);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

int32_t EncodeFile(const std::string& input, const std::string& output, float scale, int32_t silence_enable,
                   ProgressCallback progress, intptr_t context, std::string& err) {
    if (input.empty()) return status::kInputPathEmpty;
    if (output.empty()) return status::kOutputPathEmpty;
    // Only the exact value -1 is refused; any other scale reaches ScaleSample.
    if (scale == -1.0f) return status::kScaleRefused;
    if (silence_enable != 0 && silence_enable != 1) return status::kSilenceEnableRefused;
    pcm::PcmInput in;
    const pcm::OpenResult opened = pcm::OpenPcmInput(input, in, err);
    if (opened == pcm::OpenResult::CannotOpen) return status::kOpenFailed;
    if (opened == pcm::OpenResult::BadHeader) return status::kMalformedWav;
    // A WAV must be mono at 8000 Hz. Input opened without a WAV header gets no channel or rate
    // check.
    if (opened != pcm::OpenResult::Ok || (in.wav && (in.channels != 1 || in.sample_rate != 8000))) {
        if (err.empty()) err = "\"" + input + "\" is not 8 kHz mono speech";
        return status::kUnsupportedWav;
    }
    pcm::OutputFile out;
    if (!out.Open(output, err, in.file)) return status::kOpenFailed;
    FrameEncoder enc;
    std::vector<int16_t> block(4096);
    std::vector<uint16_t> words;
    uint64_t done = 0;
    int last = -1;
    for (;;) {
        // A zero in.frames is replaced by 1 so the division is defined. A percent is reported only
        // when it changes and while it is below 100.
        const int percent = int(done * 100 / (in.frames ? in.frames : 1));
        if (progress && percent != last && percent < 100) progress(context, 0, 100, percent, 1);
        last = percent;
        const size_t got = in.Read(block.data(), block.size());
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) block[i] = pcm::ScaleSample(block[i], scale);
        enc.Push(block.data(), got, words);
        done += got;
        // Words are written and cleared after every block, so memory holds at most one block's
        // frames.
        if (!WriteWords(out.get(), words)) {
            out.WriteFailed(err);
            return status::kWriteFailed;
        }
        words.clear();
    }
    enc.Finish(words);
    if (!WriteWords(out.get(), words)) {
        out.WriteFailed(err);
        return status::kWriteFailed;
    }
    return out.Commit(err) ? status::kDone : status::kWriteFailed;
}

int32_t DecodeFile(const std::string& input, const std::string& output, int32_t kind, ProgressCallback progress,
                   intptr_t context, std::string& err) {
    if (input.empty()) return status::kInputPathEmpty;
    if (output.empty()) return status::kOutputPathEmpty;
    if (kind != 0 && kind != 1) return adpcm::kBadOutputKind;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
        err = "cannot open \"" + input + "\"";
        return status::kOpenFailed;
    }
    // The frame count is fixed from the file size: 100 bytes gives 3 frames of 32 bytes. A
    // negative ftell gives zero frames.
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    const uint64_t total_frames = size > 0 ? uint64_t(size) / (2 * kFrameWords) : 0;
    pcm::OutputFile out;
    if (!out.Open(output, err, in)) {
        std::fclose(in);
        return status::kOpenFailed;
    }
    // Words of a cut-off last frame carry too little to decode and are left out.
    bool ok = kind == 0 || pcm::WriteWavHeader(out.get(), 1, 8000, 2 * total_frames * kFrameSamples);
    FrameDecoder dec;
    // Up to 64 frames are read at a time. The WAV header already declared 320 bytes per frame
    // before any decoding.
    std::vector<unsigned char> bytes(2 * kFrameWords * 64);
    std::vector<uint16_t> words;
    std::vector<int16_t> speech;
    uint64_t done = 0;
    int last = -1;
    while (ok && done < total_frames) {
        const int percent = int(done * 100 / total_frames);
        if (progress && percent != last) progress(context, 0, 100, percent, 1);
        last = percent;
        const size_t want = size_t(std::min<uint64_t>(64, total_frames - done));
        // fread counts whole 32-byte frames, so a short file ends the loop with done below
        // total_frames, which is reported as a read failure below.
        const size_t got = std::fread(bytes.data(), 2 * kFrameWords, want, in);
        if (got == 0) break;
        words.resize(got * kFrameWords);
        for (size_t k = 0; k < words.size(); ++k) words[k] = uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
        dec.Push(words.data(), got, speech);
        ok = pcm::WriteSamples(out.get(), speech.data(), speech.size());
        if (!ok) break;  // errno still tells why
        speech.clear();
        done += got;
    }
    // Finish runs only when every frame was read and written.
    if (ok && done == total_frames) {
        dec.Finish(speech);
        ok = pcm::WriteSamples(out.get(), speech.data(), speech.size());
    }
    if (!ok) out.WriteFailed(err);
    std::fclose(in);
    if (!ok) return status::kWriteFailed;
    if (done != total_frames) {
        err = "cannot read \"" + input + "\"";
        return status::kWriteFailed;
    }
    return out.Commit(err) ? status::kDone : status::kWriteFailed;
}

}  // namespace tethra::vl128
