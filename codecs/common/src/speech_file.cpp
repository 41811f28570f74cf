/*
 * Opens speech input for the coders and fills a SpeechFileInfo with its sample count, sample size,
 * rate and value range. The file's first four bytes decide how it is read. A file starting with
 * "RIFF" goes to ParseRiff, which accepts only mono 16-bit linear PCM and leaves the file
 * positioned at its sample data. Any other file is treated as headerless 16-bit samples, sized
 * from its length and rewound to its start. OpenLrcInput adds the low-rate coder's 8000 Hz rule,
 * and WriteWavHeader writes the matching mono PCM header for output.
 */
#include "tethra/speech_file.h"

#include <sys/types.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "tethra/riff_wav.h"

namespace tethra {
namespace {

constexpr uint16_t kFormatMuLaw = 7;
constexpr int16_t kSpeechSampleBytes = 2;
// The low-rate coder's only sampling rate.
constexpr float kLrcSampleRate = 8000.0f;

// Prints only when messages is non-null, so a caller passes nullptr to keep every refusal silent.
void Say(std::FILE* messages, const char* format, ...) {
    if (!messages) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(messages, format, args);
    va_end(args);
}

// Whole 2-byte samples only, clamped to INT32_MAX: an odd trailing byte is dropped, so 16001 bytes
// give 8000 samples.
int32_t SampleCount(uint64_t bytes) {
    uint64_t samples = bytes / static_cast<uint64_t>(kSpeechSampleBytes);
    return samples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(samples);
}

// The length comes from seeking to the end and reading the position, then seeking back, so the
// file is left at its start; a failure of any of these refuses the file.
int OpenRawWith(SpeechFileInfo& info, std::FILE* file, float rate, float min_value, float max_value) {
    if (fseeko(file, 0, SEEK_END) != 0) return kSpeechRefused;
    off_t length = ftello(file);
    if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) return kSpeechRefused;
    info.samples = SampleCount(static_cast<uint64_t>(length));
    info.bytesPerSample = kSpeechSampleBytes;
    info.muLaw = 0;
    info.sampleRate = rate;
    info.minValue = min_value;
    info.maxValue = max_value;
    return kSpeechOpened;
}

}  // namespace

// A raw file carries no rate, so sampleRate stays 0; the range is the full 16-bit one.
int OpenRaw(SpeechFileInfo& info, std::FILE* file) { return OpenRawWith(info, file, 0.0f, -32768.0f, 32767.0f); }

// Unlike OpenRaw, the range is symmetric (-32767 keeps it so) and the rate is fixed at 8000 Hz.
int OpenLrcRaw(SpeechFileInfo& info, std::FILE* file) {
    return OpenRawWith(info, file, kLrcSampleRate, -32767.0f, 32767.0f);
}

namespace {
// Whether the file starts with "RIFF"; the file is back at its start.
// Returns false with ok = false when the file cannot be read or positioned.
bool StartsWithRiff(std::FILE* file, bool& ok) {
    char id[4] = {};
    // A failed seek sets ok to false, so the caller can tell an unreadable file from one that
    // simply is not RIFF.
    ok = fseeko(file, 0, SEEK_SET) == 0;
    if (!ok) return false;
    size_t got = std::fread(id, 1, sizeof id, file);
    // The rewind happens even after a short read, so a file of fewer than four bytes gives false
    // with ok true and opens as raw.
    ok = !std::ferror(file) && fseeko(file, 0, SEEK_SET) == 0;
    return ok && got == sizeof id && std::memcmp(id, "RIFF", 4) == 0;
}
}  // namespace

// Only a read or seek failure refuses here; any file not starting with "RIFF", including an empty
// one, is opened as raw samples.
int OpenSpeech(SpeechFileInfo& info, std::FILE* file, std::FILE* messages) {
    bool ok = false;
    const bool riff = StartsWithRiff(file, ok);
    if (!ok) return kSpeechRefused;
    return riff ? ParseRiff(info, file, messages) : OpenRaw(info, file);
}

int ParseRiff(SpeechFileInfo& info, std::FILE* file, std::FILE* messages) {
    riff::WavInfo wav;
    riff::WavStatus status = riff::ReadWavInfo(file, wav);
    switch (status) {
        case riff::WavStatus::NotRiff:
            Say(messages, "%s is not in RIFF format\n", info.name.c_str());
            return kSpeechRefused;
        case riff::WavStatus::NotWave:
            Say(messages, "%s is not in WAVE sound file\n", info.name.c_str());
            return kSpeechRefused;
        case riff::WavStatus::ReadError:
            Say(messages, "%s cannot be read\n", info.name.c_str());
            return kSpeechRefused;
        case riff::WavStatus::NoFormat:
            Say(messages, "Format chunk not found.\n");
            return kSpeechRefused;
        case riff::WavStatus::BadFormat:
            Say(messages, "Format chunk is incomplete.\n");
            return kSpeechRefused;
        case riff::WavStatus::NoData:  // reported after the format checks
        case riff::WavStatus::Ok:
            break;
    }

    if (wav.format_tag != riff::kFormatPcm && wav.format_tag != kFormatMuLaw) {
        Say(messages, "Only PCM and Mu-Law PCM data supported\n");
        return kSpeechRefused;
    }
    if (wav.channels != 1) {
        Say(messages, "Only Mono data supported\n");
        return kSpeechRefused;
    }
    if (wav.bits_per_sample != 16 && wav.bits_per_sample != 8) {
        Say(messages, "Only 16-bit and 8-bit (mu-law) data supported\n");
        return kSpeechRefused;
    }
    // The coders read 16-bit linear samples; mu-law or 8-bit bytes read that
    // way would be noise.
    if (wav.format_tag == kFormatMuLaw || wav.bits_per_sample != 16) {
        Say(messages, "Only 16-bit linear PCM data can be read\n");
        return kSpeechRefused;
    }
    // For 16-bit mono each sample frame is exactly 2 bytes, and bytesPerSample is taken from this
    // value below.
    if (wav.block_align != kSpeechSampleBytes) {
        Say(messages, "Block align %u does not fit 16-bit mono data\n", static_cast<unsigned>(wav.block_align));
        return kSpeechRefused;
    }
    if (status == riff::WavStatus::NoData) {
        Say(messages, "Format chunk not found.\n");
        return kSpeechRefused;
    }

    // An offset beyond off_t cannot be passed to fseeko, so it is refused with the same message as
    // a failed seek.
    if (wav.data_offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file, static_cast<off_t>(wav.data_offset), SEEK_SET) != 0) {
        Say(messages, "%s cannot be read\n", info.name.c_str());
        return kSpeechRefused;
    }
    // minValue and maxValue are not set here; OpenLrcInput sets them after a successful parse.
    info.muLaw = 0;
    info.sampleRate = static_cast<float>(wav.sample_rate);
    info.bytesPerSample = static_cast<int16_t>(wav.block_align);
    // Only the bytes the file really holds count, so no reader runs past its end.
    info.samples = SampleCount(wav.data_size);
    return kSpeechOpened;
}

int OpenLrcInput(SpeechFileInfo& info, std::FILE* file, std::FILE* messages) {
    // The content decides, as for the other coders: a WAV file arrives under
    // any name (the front-ends' working file is "VLTRTEMP.TM1").
    bool ok = false;
    const bool riff = StartsWithRiff(file, ok);
    if (!ok) return kSpeechRefused;
    if (!riff) return OpenLrcRaw(info, file);
    if (ParseRiff(info, file, messages) != kSpeechOpened) return kSpeechRefused;
    // The exact comparison works because a whole-Hz rate converts to float exactly, so 8000 from
    // the header equals kLrcSampleRate.
    if (info.sampleRate != kLrcSampleRate) {
        Say(messages, "%s is sampled at %.0f Hz: only 8000 Hz mono 16-bit speech can be coded\n", info.name.c_str(),
            static_cast<double>(info.sampleRate));
        return kSpeechRefused;
    }
    info.minValue = -32767.0f;
    info.maxValue = 32767.0f;
    return kSpeechOpened;
}

bool WriteWavHeader(const SpeechFileInfo& info, std::FILE* file) {
    // Only 2-byte samples are written; the negated range test also refuses a NaN rate, since every
    // comparison with NaN is false.
    if (info.bytesPerSample != kSpeechSampleBytes || info.samples < 0) return false;
    if (!(info.sampleRate >= 0.0f && info.sampleRate < 4294967296.0f)) return false;
    uint32_t rate = static_cast<uint32_t>(info.sampleRate);  // truncated, as the header holds whole Hz
    // Cannot overflow: the largest count, 2147483647, times 2 is 4294967294, which still fits in
    // 32 bits.
    uint32_t data_bytes = static_cast<uint32_t>(info.samples) * static_cast<uint32_t>(kSpeechSampleBytes);
    const auto header = riff::PcmWavHeader(1, rate, data_bytes);
    // True only when every header byte was written.
    return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

}  // namespace tethra
