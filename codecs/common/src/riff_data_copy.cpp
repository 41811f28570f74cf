#include "tethra/riff_data_copy.h"

#include <unistd.h>

#include <cstring>

#include "tethra/codec_status.h"
#include "tethra/platform/output_place.h"

namespace tethra {

RiffCopyResult RiffDataCopy(std::FILE* input, const char* working_file) {
    RiffCopyResult r;
    if (input == nullptr) return r;
    unsigned char magic[4];
    std::clearerr(input);
    if (fseeko(input, 0, SEEK_SET) != 0) return r;
    size_t got = std::fread(magic, 1, 4, input);
    if (std::ferror(input)) return r;
    if (got < 4 || std::memcmp(magic, "RIFF", 4) != 0) {
        // Raw samples: the whole file, from its first byte.
        std::clearerr(input);
        if (fseeko(input, 0, SEEK_SET) != 0) return r;
        r.outcome = RiffCopyOutcome::RawInput;
        r.samples = input;
        return r;
    }

    riff::WavStatus ws = riff::ReadWavInfo(input, r.info);
    if (ws == riff::WavStatus::ReadError) return r;
    if (ws != riff::WavStatus::Ok) {
        r.outcome = RiffCopyOutcome::Malformed;
        return r;
    }
    if (!r.info.IsSpeechPcm()) {
        r.outcome = RiffCopyOutcome::UnsupportedFormat;
        return r;
    }

    // The working file's folder may be shared: the file is made afresh under
    // a temporary name and renamed over the fixed name, so a link or file
    // planted there is neither followed nor opened; it is read back through
    // the same descriptor.
    platform::OutputPlace place;
    std::FILE* out = nullptr;
    if (!platform::OpenOutput(working_file, platform::OutputName::WorkingFile, place)) {
        out = fdopen(place.fd, "w+b");
        if (out == nullptr) {
            close(place.fd);
            platform::DiscardOutput(place);
        }
    }
    if (out == nullptr) {
        r.outcome = RiffCopyOutcome::WorkingFileFailed;
        return r;
    }
    // Exact bytes: data_size is already clipped to the end of the file, and an
    // odd last byte is copied like any other.
    bool ok = fseeko(input, static_cast<off_t>(r.info.data_offset), SEEK_SET) == 0;
    bool read_failed = false;
    uint64_t left = r.info.data_size;
    unsigned char buf[65536];
    while (ok && left > 0) {
        size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
        size_t n = std::fread(buf, 1, want, input);
        if (n == 0) {
            read_failed = std::ferror(input) != 0;
            break;  // the file shrank under us: keep what was read
        }
        if (std::fwrite(buf, 1, n, out) != n) ok = false;
        r.bytes_copied += n;
        left -= n;
    }
    if (std::fflush(out) != 0 || fseeko(out, 0, SEEK_SET) != 0) ok = false;
    if (ok && !read_failed && !platform::PlaceOutput(place)) r.samples = out;
    if (r.samples == nullptr) {
        std::fclose(out);
        platform::DiscardOutput(place);
        r.outcome = read_failed ? RiffCopyOutcome::ReadFailed : RiffCopyOutcome::WorkingFileFailed;
        return r;
    }
    r.outcome = RiffCopyOutcome::Copied;
    return r;
}

int32_t RiffCopyStatus(RiffCopyOutcome outcome) {
    switch (outcome) {
        case RiffCopyOutcome::RawInput:
        case RiffCopyOutcome::Copied: return 0;
        case RiffCopyOutcome::UnsupportedFormat: return status::kUnsupportedWav;
        case RiffCopyOutcome::Malformed: return status::kMalformedWav;
        case RiffCopyOutcome::WorkingFileFailed:
        case RiffCopyOutcome::ReadFailed: return status::kOpenFailed;
    }
    return status::kOpenFailed;
}

const char* RiffCopyOutcomeText(RiffCopyOutcome outcome) {
    switch (outcome) {
        case RiffCopyOutcome::RawInput: return "raw input";
        case RiffCopyOutcome::Copied: return "WAV data copied";
        case RiffCopyOutcome::UnsupportedFormat: return "WAV file is not 16-bit PCM mono at 8000 Hz";
        case RiffCopyOutcome::Malformed: return "RIFF file is not a readable WAVE file";
        case RiffCopyOutcome::WorkingFileFailed: return "working file cannot be written";
        case RiffCopyOutcome::ReadFailed: return "input cannot be read";
    }
    return "unknown";
}

}  // namespace tethra
