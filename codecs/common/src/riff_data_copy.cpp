#include "tethra/riff_data_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tethra/codec_status.h"
#include "tethra/platform/output_place.h"
#include "tethra/platform/unfinished_files.h"

namespace tethra {

namespace {

// A file without a name, in the folder of name where the system allows it,
// else in the temporary folder; -1 with errno set when neither works.
int UnnamedFileBeside(const char* name) {
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return -1;
    const int copy = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
    std::fclose(f);
    return copy;
}

}  // namespace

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
    // the same descriptor.  An input found at the fixed name is neither
    // replaced nor removed: the copy then has no name at all.
    platform::OutputPlace place;
    std::FILE* out = nullptr;
    bool named = true;
    const std::error_code opened =
        platform::OpenOutput(working_file, platform::OutputName::WorkingFile, place, {fileno(input)});
    int fd = place.fd;
    if (opened == platform::OutputError::IsAnInput) {
        named = false;
        fd = UnnamedFileBeside(working_file);
    }
    if (fd >= 0) {
        out = fdopen(fd, "w+b");
        if (out == nullptr) {
            r.error = errno;
            close(fd);
            if (named) platform::DiscardOutput(place);
        }
    } else {
        r.error = opened && named ? opened.value() : errno;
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
            if (read_failed) r.error = errno;
            break;  // the file shrank under us: keep what was read
        }
        if (std::fwrite(buf, 1, n, out) != n) {
            r.error = errno;
            ok = false;
        }
        r.bytes_copied += n;
        left -= n;
    }
    if (ok && (std::fflush(out) != 0 || fseeko(out, 0, SEEK_SET) != 0)) {
        r.error = errno;
        ok = false;
    }
    if (ok && !read_failed) {
        if (!named) {
            r.samples = out;
        } else {
            // Noted under the fixed name before it gets there, so that it goes
            // if the process is ended at any point from now on.
            r.working = platform::NoteUnfinishedFile(working_file, fileno(out));
            if (const std::error_code placed = platform::PlaceOutput(place)) {
                r.error = placed.value();
                platform::ForgetUnfinishedFile(r.working);
                r.working = -1;
            } else {
                r.samples = out;
            }
        }
    }
    if (r.samples == nullptr) {
        std::fclose(out);
        if (named) platform::DiscardOutput(place);
        r.outcome = read_failed ? RiffCopyOutcome::ReadFailed : RiffCopyOutcome::WorkingFileFailed;
        return r;
    }
    r.outcome = RiffCopyOutcome::Copied;
    return r;
}

void RemoveWorkingCopy(RiffCopyResult& copy) {
    platform::RemoveUnfinishedFile(copy.working);
    copy.working = -1;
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
