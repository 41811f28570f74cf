/*
 * Codes 8 kHz speech at kCodedRate, 6400 Hz, with 2-bit ADPCM. Encoding resamples by 0.8, codes
 * each sample, packs eight codes per 16-bit word and pads the last frame with silence. Decoding
 * unpacks the codes, runs the same predictor state in the same Predict then Update order, and
 * resamples by 1.25 to frames times kFrameSamples. The file forms read 8 kHz mono input (or raw
 * samples), scale it and write words low byte first; decoding writes raw samples or a WAV file.
 */
#include "tethra/vl128.h"

#include <cstdio>

#include "tethra/adpcm32.h"
#include "tethra/codec_status.h"
#include "tethra/pcm_io.h"
#include "tethra/resample.h"

namespace tethra::vl128 {

namespace {

constexpr double kDown = double(kCodedRate) / 8000.0;  // 0.8
constexpr double kUp = 8000.0 / double(kCodedRate);    // 1.25

// Codes whole frames of 6400 Hz samples; the last frame is padded with silence.
std::vector<uint16_t> CodeFrames(std::vector<int16_t> low) {
    // Rounds the frame count up, so a partial frame is coded in full; the resize fills its tail
    // with zeros.
    const size_t frames = (low.size() + kFrameCodes - 1) / kFrameCodes;
    low.resize(frames * kFrameCodes, 0);
    adpcm::AdpcmCore core(adpcm::AdpcmTables::TwoBit());
    core.Reset();
    std::vector<uint16_t> words(frames * kFrameWords, 0);
    for (size_t i = 0; i < low.size(); ++i) {
        // Predict, choose, then Update on every sample keeps this core in the state the decoder's
        // core reaches, since the decoder repeats Predict and Update on the same codes.
        core.Predict();
        const int code = core.ChooseCode(low[i]);
        core.Update(code);
        // Sample i goes to word i / 8 at bit 2 (i % 8), so the first sample of a word takes its
        // lowest two bits.
        words[i / 8] = uint16_t(words[i / 8] | (code & 3) << (2 * (i % 8)));
    }
    return words;
}

std::vector<int16_t> Downsample(const std::vector<int16_t>& speech) {
    resample::Resampler rs(kDown, resample::kUnityGain);
    std::vector<int16_t> low;
    rs.Push(speech.data(), speech.size(), low);
    // Finish pads with zeros up to the rounded count, so 1000 samples at 8 kHz give 800 at 6400
    // Hz.
    rs.Finish(resample::OutputCount(speech.size(), kDown), low);
    return low;
}

}  // namespace

std::vector<uint16_t> EncodeSpeech(const std::vector<int16_t>& speech8k) {
    // Empty speech yields no words and so no frames.
    if (speech8k.empty()) return {};
    return CodeFrames(Downsample(speech8k));
}

std::vector<int16_t> DecodeWords(const std::vector<uint16_t>& words) {
    // Words past the last whole frame are ignored.
    const size_t frames = words.size() / kFrameWords;
    adpcm::AdpcmCore core(adpcm::AdpcmTables::TwoBit());
    core.Reset();
    std::vector<int16_t> low(frames * kFrameCodes);
    for (size_t i = 0; i < low.size(); ++i) {
        core.Predict();
        low[i] = core.Update((words[i / 8] >> (2 * (i % 8))) & 3);
    }
    resample::Resampler rs(kUp, resample::kUnityGain);
    std::vector<int16_t> out;
    rs.Push(low.data(), low.size(), out);
    // The output length follows from the frame count alone, so a decoded file is as long as its
    // padded frames, not the original speech.
    rs.Finish(frames * kFrameSamples, out);
    return out;
}

int32_t EncodeFile(const std::string& input, const std::string& output, float scale, int32_t silence_enable,
                   ProgressCallback progress, intptr_t context, std::string& err) {
    if (input.empty()) return status::kInputPathEmpty;
    if (output.empty()) return status::kOutputPathEmpty;
    // Only a scale of exactly -1 is refused, and only 0 or 1 is taken for silence_enable.
    if (scale == -1.0f) return status::kScaleRefused;
    if (silence_enable != 0 && silence_enable != 1) return status::kSilenceEnableRefused;
    pcm::PcmInput in;
    const pcm::OpenResult opened = pcm::OpenPcmInput(input, in, err);
    if (opened == pcm::OpenResult::CannotOpen) return status::kOpenFailed;
    if (opened == pcm::OpenResult::BadHeader) return status::kMalformedWav;
    // Input that is not WAV passes without a rate or channel check; WAV input must be mono at 8000
    // Hz.
    if (opened != pcm::OpenResult::Ok || (in.wav && (in.channels != 1 || in.sample_rate != 8000))) {
        if (err.empty()) err = "\"" + input + "\" is not 8 kHz mono speech";
        return status::kUnsupportedWav;
    }
    pcm::OutputFile out;
    if (!out.Open(output, err)) return status::kOpenFailed;
    std::vector<int16_t> speech(size_t(in.frames));
    // Keeps only the samples actually read if the file holds fewer than its header says.
    speech.resize(in.Read(speech.data(), speech.size()));
    for (int16_t& s : speech) s = pcm::ScaleSample(s, scale);
    const std::vector<uint16_t> words = EncodeSpeech(speech);
    int last = -1;
    const size_t frames = words.size() / kFrameWords;
    for (size_t f = 0; f < frames; ++f) {
        unsigned char bytes[2 * kFrameWords];
        for (int k = 0; k < kFrameWords; ++k) {
            bytes[2 * k] = (unsigned char)(words[f * kFrameWords + k] & 0xFF);
            bytes[2 * k + 1] = (unsigned char)(words[f * kFrameWords + k] >> 8);
        }
        if (std::fwrite(bytes, 1, sizeof bytes, out.get()) != sizeof bytes) {
            err = "cannot write \"" + output + "\"";
            return status::kWriteFailed;
        }
        // Runs from 0 toward 100 over the frames, and the callback is called only when the value
        // changes.
        const int percent = int(f * 100 / frames);
        if (progress && percent != last) progress(context, 0, 100, percent, 1);
        last = percent;
    }
    if (!out.Commit(err)) return status::kWriteFailed;
    return status::kDone;
}

int32_t DecodeFile(const std::string& input, const std::string& output, int32_t kind, ProgressCallback progress,
                   intptr_t context, std::string& err) {
    if (input.empty()) return status::kInputPathEmpty;
    if (output.empty()) return status::kOutputPathEmpty;
    // Kind 0 writes bare samples; kind 1 writes a WAV header first.
    if (kind != 0 && kind != 1) return adpcm::kBadOutputKind;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
        err = "cannot open \"" + input + "\"";
        return status::kOpenFailed;
    }
    std::vector<uint16_t> words;
    unsigned char b[2];
    while (std::fread(b, 1, 2, in) == 2) words.push_back(uint16_t(b[0] | b[1] << 8));
    std::fclose(in);
    if (progress) progress(context, 0, 100, 0, 1);
    const std::vector<int16_t> speech = DecodeWords(words);
    pcm::OutputFile out;
    if (!out.Open(output, err)) return status::kOpenFailed;
    bool ok = kind == 0 || pcm::WriteWavHeader(out.get(), 1, 8000, 2 * uint64_t(speech.size()));
    ok = ok && pcm::WriteSamples(out.get(), speech.data(), speech.size());
    if (progress) progress(context, 0, 100, 99, 1);
    if (!ok || !out.Commit(err)) {
        if (err.empty()) err = "cannot write \"" + output + "\"";
        return status::kWriteFailed;
    }
    return status::kDone;
}

}  // namespace tethra::vl128
