// File-level encoding and decoding of Stream32.
#include <vector>

#include "tethra/adpcm32.h"
#include "tethra/pcm_io.h"

namespace tethra::adpcm {

// Turns a status into the message text that VL32E prints; any value outside the enum gives
// "unknown status".
const char* StatusText(int32_t status) {
    switch (status) {
        case kDone: return "conversion done";
        case kInputPathEmpty: return "input path empty";
        case kOutputPathEmpty: return "output path empty";
        case kBadScale: return "scale factor is -1.0";
        case kBadOutputKind: return "output kind is neither 0 (raw PCM) nor 1 (WAV)";
        case kCannotOpen: return "input cannot be opened or output cannot be created";
        case kNotSpeech: return "input is not 8 kHz mono 16-bit speech";
        case kMalformed: return "input starts with RIFF but is no readable WAVE file";
        case kWriteFailed: return "output cannot be written";
        default: return "unknown status";
    }
}

int32_t EncodeStream32(const std::string& input, const std::string& output, float scale,
                       ProgressCallback progress, intptr_t context, std::string& err,
                       int progress_base, int progress_span) {
    // Both path checks come before anything is opened, so an empty path never creates or touches a
    // file.
    if (input.empty()) return kInputPathEmpty;
    if (output.empty()) return kOutputPathEmpty;
    pcm::PcmInput in;
    const pcm::OpenResult opened = pcm::OpenPcmInput(input, in, err);
    if (opened == pcm::OpenResult::CannotOpen) return kCannotOpen;
    if (opened == pcm::OpenResult::BadHeader) return kMalformed;
    // Any open result other than Ok, CannotOpen or BadHeader is reported as not speech.
    if (opened != pcm::OpenResult::Ok) return kNotSpeech;
    // Only a WAV header carries a rate and channel count, so raw input is accepted without this
    // check.
    if (in.wav && (in.channels != 1 || in.sample_rate != 8000)) {
        err = "\"" + input + "\" is not 8 kHz mono speech";
        return kNotSpeech;
    }
    pcm::OutputFile out;
    if (!out.Open(output, err, in.file)) return kCannotOpen;
    const int32_t coded = EncodeStream32(in, out.get(), scale, progress, context, progress_base, progress_span);
    // The output is committed only when every whole block was coded and written; otherwise
    // WriteFailed is called on it and the coding status is returned.
    if (coded != kDone) {
        out.WriteFailed(err);
        return coded;
    }
    if (!out.Commit(err)) return kWriteFailed;
    return kDone;
}

int32_t EncodeStream32(pcm::PcmInput& in, std::FILE* out, float scale, ProgressCallback progress,
                        intptr_t context, int progress_base, int progress_span) {
    Stream32Writer writer(out);
    // Progress as elapsed speech time over the file's length in seconds.
    const float d = float(in.file_size) * 0.0000625f;
    // t starts at one block's time (160 samples at 8 kHz, 0.02 s), and each report advances it by
    // three blocks (0.06 s); with d = 10, base 0 and span 100, the first report is int(0.2) = 0.
    float t = 0.02f;
    int16_t block[Stream32::kBlockSamples];
    for (uint64_t b = 0;; ++b) {
        const size_t got = in.Read(block, Stream32::kBlockSamples);
        // A short read ends the loop, so a final block of fewer than 160 samples is never coded.
        if (got < size_t(Stream32::kBlockSamples)) break;
        // The scaling saturates instead of keeping the low 16 bits of the
        // product: a loud sample scaled up would otherwise wrap to the
        // opposite sign, a full-scale click.  Held by the tests
        // Stream32Files.ScaledInputClipsInsteadOfWrapping and
        // Adpcm32.ScalingSaturatesInsteadOfWrapping.
        for (int16_t& s : block) s = pcm::ScaleSample(s, scale);
        if (!writer.Push(block, got)) return kWriteFailed;
        if (b % 3 == 0) {
            // The d > 0 test keeps an empty or unsized input from dividing by zero.
            if (progress && d > 0.0f)
                progress(context, 0, 100, int32_t(t / d * float(progress_span) + float(progress_base)), 1);
            t += 0.06f;
        }
    }
    return kDone;
}

int32_t DecodeStream32(const std::string& input, const std::string& output, int32_t kind,
                       ProgressCallback progress, intptr_t context, std::string& err) {
    if (input.empty()) return kInputPathEmpty;
    if (output.empty()) return kOutputPathEmpty;
    // The output kind is refused before the input is opened.
    if (kind != 0 && kind != 1) return kBadOutputKind;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
        err = "cannot open \"" + input + "\"";
        return kCannotOpen;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    // A negative ftell result counts as zero words, and an odd last byte is not counted.
    const uint64_t words_total = size > 0 ? uint64_t(size) / 2 : 0;
    pcm::OutputFile out;
    if (!out.Open(output, err, in)) {
        std::fclose(in);
        return kCannotOpen;
    }
    // Raw output has no header; for WAV, each word decodes to four 16-bit samples, so eight is
    // given per word.
    bool ok = kind == 0 || pcm::WriteWavHeader(out.get(), 1, 8000, words_total * 8);
    Adpcm32Decoder dec;
    dec.Reset();
    unsigned char bytes[2 * Stream32::kBlockWords];
    int16_t pcmbuf[Stream32::kBlockSamples];
    uint64_t done = 0;
    int last_percent = -1;
    while (ok) {
        // fread counts whole 2-byte words only, and unlike the encoder a final short block is
        // still decoded.
        const size_t got = std::fread(bytes, 2, Stream32::kBlockWords, in);
        if (got == 0) break;
        for (size_t k = 0; k < got; ++k) {
            // Little-endian word with the earliest code in the low nibble: 0x1234 decodes codes 4,
            // 3, 2, 1 in that order.
            const uint16_t w = uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
            for (int j = 0; j < 4; ++j) pcmbuf[4 * k + j] = dec.Decode((w >> (4 * j)) & 15);
        }
        ok = pcm::WriteSamples(out.get(), pcmbuf, 4 * got);
        if (!ok) break;  // errno still tells why
        done += got;
        // Zero words divides by 1, and 100 is never reported from here.
        const int percent = int(done * 100 / (words_total ? words_total : 1));
        if (progress && percent != last_percent && percent < 100) {
            progress(context, 0, 100, percent, 1);
            last_percent = percent;
        }
    }
    if (!ok) out.WriteFailed(err);
    std::fclose(in);
    return ok && out.Commit(err) ? kDone : kWriteFailed;
}

}  // namespace tethra::adpcm
