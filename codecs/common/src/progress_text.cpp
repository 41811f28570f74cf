#include "tethra/progress_text.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tethra {

namespace {

class PendingText {
public:
    // The text is kept in one buffer of fixed size, taken once: a decoder
    // makes over a megabyte of text a minute of speech in a few tens of
    // milliseconds, and a buffer grown to hold it costs more in page faults
    // than the writes it saves.
    PendingText() { text_.reserve(kProgressMostPending); }
    // Whatever is still pending when the process ends (or the library holding
    // this is unloaded) is written then.
    ~PendingText() { Flush(); }

    void Append(const char* text, size_t length) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (text_.size() + length > kProgressMostPending) WriteLocked();
        text_.append(text, length);
        if (std::chrono::steady_clock::now() - lastWrite_ >= kProgressFlushInterval) WriteLocked();
    }

    void Flush() {
        const std::lock_guard<std::mutex> lock(mutex_);
        WriteLocked();
    }

private:
    void WriteLocked() {
        if (!text_.empty()) {
            std::fwrite(text_.data(), 1, text_.size(), stderr);
            std::fflush(stderr);
            text_.clear();
        }
        lastWrite_ = std::chrono::steady_clock::now();
    }

    std::mutex mutex_;
    std::string text_;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
};

PendingText& Pending() {
    static PendingText pending;
    return pending;
}

}  // namespace

void ProgressText(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof line) {
        Pending().Append(line, static_cast<size_t>(length));
        return;
    }
    std::string longer(static_cast<size_t>(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    Pending().Append(longer.data(), static_cast<size_t>(length));
}

void ProgressTextRaw(const char* text, size_t length) { Pending().Append(text, length); }

void FlushProgressText() { Pending().Flush(); }

}  // namespace tethra
