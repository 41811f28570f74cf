/*
 * Implements the shared PCM file helpers: sample scaling, 16-bit input from WAV or raw files, WAV
 * header and sample writing, and OutputFile. OpenPcmInput leaves a PcmInput positioned at its
 * first sample, and Read then converts little-endian bytes while counting down frames_left.
 * OutputFile wraps a platform OutputPlace: OpenAs creates the place and a stdio stream over its
 * descriptor, Commit flushes, closes and puts the file in place, and Abandon, also run by the
 * destructor and by every reopen, closes and discards it. Commit checks the stream's error flag,
 * so an earlier failed fwrite is still reported there.
 */
#include "tethra/pcm_io.h"

#include "tethra/platform/output_place.h"
#include "tethra/riff_wav.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tethra::pcm {

// The range checks come before the cast because converting an out-of-range float to an integer is
// undefined: 20000 * 2.0 gives 32767, and a product of -3.7 gives -3.
int16_t ScaleSample(int16_t x, float scale) {
    const float v = float(x) * scale;
    if (std::isnan(v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);  // truncation toward zero
}

PcmInput::~PcmInput() {
    if (file) std::fclose(file);
}

// Only whole frames are converted: if a stereo read returns 5 samples, 2 frames come back and the
// odd sample is dropped; a short read sets frames_left to 0, so later calls return 0.
size_t PcmInput::Read(int16_t* dst, size_t n) {
    if (!file) return 0;
    if (n > frames_left) n = size_t(frames_left);
    const size_t want = n * channels;
    if (raw_.size() < want * 2) raw_.resize(want * 2);
    const size_t got = std::fread(raw_.data(), 2, want, file);
    const size_t frames = got / channels;
    for (size_t i = 0; i < frames * channels; ++i)
        dst[i] = int16_t(uint16_t(raw_[2 * i] | (raw_[2 * i + 1] << 8)));
    frames_left = got < want ? 0 : frames_left - frames;
    return frames;
}


// After fopen succeeds the file stays in in.file on every failure, and PcmInput's destructor
// closes it.
OpenResult OpenPcmInput(const std::string& path, PcmInput& in, std::string& err) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = "cannot open \"" + path + "\": " + std::strerror(errno);
        return OpenResult::CannotOpen;
    }
    in.file = f;
    in.buffer.Attach(f);
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) {
        err = "cannot size \"" + path + "\"";
        return OpenResult::CannotOpen;
    }
    in.file_size = uint64_t(st.st_size);
    riff::WavInfo info;
    const riff::WavStatus ws = riff::ReadWavInfo(f, info);
    // No RIFF tag: the whole file is raw mono at 8000 Hz, and an odd last byte is ignored, so
    // 16001 bytes give 8000 frames.
    if (ws == riff::WavStatus::NotRiff) {
        // Raw samples from the first byte.
        std::fseek(f, 0, SEEK_SET);
        in.wav = false;
        in.channels = 1;
        in.sample_rate = 8000;
        in.frames = in.frames_left = in.file_size / 2;
        return OpenResult::Ok;
    }
    in.wav = true;
    // wav stays true from here even when the header is then refused.
    if (ws != riff::WavStatus::Ok) {
        err = "\"" + path + "\" is no readable WAVE file: " + riff::WavStatusText(ws);
        return OpenResult::BadHeader;
    }
    if (info.format_tag != riff::kFormatPcm || info.bits_per_sample != 16 || info.channels < 1 ||
        info.channels > 2 || info.sample_rate == 0) {
        err = "\"" + path + "\" is not 16-bit PCM with one or two channels";
        return OpenResult::NotPcm16;
    }
    uint64_t bytes = info.data_size;
    // Writers that stream leave 0 or 0xFFFFFFFF as the data size; the file decides.
    if (info.data_declared == 0 || info.data_declared == 0xFFFFFFFFu)
        bytes = in.file_size > info.data_offset ? in.file_size - info.data_offset : 0;
    in.channels = info.channels;
    in.sample_rate = info.sample_rate;
    // Rounds down to whole frames: 1003 stereo data bytes give 250 frames.
    in.frames = in.frames_left = bytes / (2u * info.channels);
    if (std::fseek(f, long(info.data_offset), SEEK_SET) != 0) {
        err = "cannot read \"" + path + "\"";
        return OpenResult::BadHeader;
    }
    return OpenResult::Ok;
}

namespace {

void Put16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

}  // namespace

bool WriteWavHeader(std::FILE* f, uint16_t channels, uint32_t rate, uint64_t data_bytes) {
    // Clamps so that data_bytes + 36 still fits in 32 bits; larger data gets a header for the
    // largest size that fits.
    if (data_bytes > 0xFFFFFFFFull - 36) data_bytes = 0xFFFFFFFFull - 36;
    const auto h = riff::PcmWavHeader(channels, rate, uint32_t(data_bytes));
    return std::fwrite(h.data(), 1, h.size(), f) == h.size();
}

// Converts through a 4096-byte buffer, 2048 samples at a time, and stops at the first short write.
bool WriteSamples(std::FILE* f, const int16_t* s, size_t n) {
    unsigned char buf[4096];
    while (n > 0) {
        const size_t k = n < sizeof buf / 2 ? n : sizeof buf / 2;
        for (size_t i = 0; i < k; ++i) Put16(buf + 2 * i, uint16_t(s[i]));
        if (std::fwrite(buf, 2, k, f) != k) return false;
        s += k;
        n -= k;
    }
    return true;
}

namespace {

// "cannot write "<target>"", with the system's reason when there is one.
std::string CannotWrite(const std::string& target, int reason) {
    // A reason of 0 adds no system text.
    return "cannot write \"" + target + "\"" + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& target, std::string& err, std::FILE* input) {
    return OpenAs(target, platform::OutputName::UserNamed, err, input);
}

bool OutputFile::OpenWorkingFile(const std::string& name, std::string& err, std::FILE* input) {
    return OpenAs(name, platform::OutputName::WorkingFile, err, input);
}

bool OutputFile::OpenAs(const std::string& target, platform::OutputName kind, std::string& err, std::FILE* input) {
    // Reopening discards whatever this object had open.
    Abandon();
    if (target.empty()) {
        err = "empty output path";
        return false;
    }
    std::vector<int> reads;
    // The input's descriptor goes to OpenOutput, which refuses an output that is the input.
    if (input) reads.push_back(fileno(input));
    if (const std::error_code ec = platform::OpenOutput(target, kind, place_, reads)) {
        err = "cannot create \"" + target + "\": " + ec.message();
        return false;
    }
    // The stream takes over the descriptor; when fdopen fails the descriptor is closed here and
    // the place discarded.
    file_ = fdopen(place_.fd, "wb");
    if (!file_) {
        err = "cannot open \"" + target + "\" for writing: " + std::strerror(errno);
        close(place_.fd);
        platform::DiscardOutput(place_);
        return false;
    }
    buffer_.Attach(file_);
    target_ = target;
    return true;
}

bool OutputFile::Commit(std::string& err) {
    if (!file_) {
        err = "output not open";
        return false;
    }
    // The error flag is read before fclose releases the stream; errno is cleared so a reason of 0
    // means no system reason, and a flush failure's errno wins over the close's.
    const bool had_error = std::ferror(file_) != 0;
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    int reason = flushed ? 0 : errno;
    const bool closed = std::fclose(file_) == 0;
    if (!closed && reason == 0) reason = errno;
    // Cleared before any return, so a later Abandon does not close the stream twice.
    file_ = nullptr;
    if (had_error || !flushed || !closed) {
        err = CannotWrite(target_, reason);
        platform::DiscardOutput(place_);
        return false;
    }
    // The finished output takes the place of an earlier file at the target.
    if (const std::error_code ec = platform::PlaceOutput(place_)) {
        err = "cannot write \"" + target_ + "\": " + ec.message();
        return false;
    }
    return true;
}

bool OutputFile::WriteFailed(std::string& err) {
    // errno is read before Abandon, whose fclose could change it.
    err = CannotWrite(target_, errno);
    Abandon();
    return false;
}

void OutputFile::Abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    platform::DiscardOutput(place_);
}

}  // namespace tethra::pcm
