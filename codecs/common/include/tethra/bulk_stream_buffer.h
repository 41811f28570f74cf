// The stdio buffer of a large sample file.  The coders read and write such
// files a few kilobytes at a time; with the library's default buffer of one
// file-system block every few kilobytes cost a system call, with this one
// every 64 KiB do.
#ifndef TETHRA_BULK_STREAM_BUFFER_H
#define TETHRA_BULK_STREAM_BUFFER_H

#include <cstddef>
#include <cstdio>
#include <memory>

namespace tethra {

class BulkStreamBuffer {
public:
    static constexpr size_t kBytes = size_t(1) << 16;
    // Gives f this buffer.  Call before the first read or write of f, and
    // close f before this object goes.
    void Attach(std::FILE* f) {
        if (!f) return;
        if (!data_) data_ = std::make_unique_for_overwrite<char[]>(kBytes);
        std::setvbuf(f, data_.get(), _IOFBF, kBytes);
    }

private:
    std::unique_ptr<char[]> data_;
};

}  // namespace tethra

#endif
