// The record an upload receives: a temporary file beside its target, put in
// the target's place only once the record is whole.  A failed or cancelled
// upload removes it, and the earlier file stays as it was.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace tethra::serial {

class ReceivedFile {
public:
    ReceivedFile() = default;
    ~ReceivedFile() { Discard(); }
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    // A fresh temporary file in the target's folder (made when missing);
    // one open before is discarded.  False when it cannot be made.
    bool Open(const QString& target);
    bool isOpen() const { return fd_ >= 0; }
    // False when the bytes could not all be written.
    bool Append(const uint8_t* data, size_t n);
    // Brings the file to the disk and renames it into the target's place,
    // replacing a file there only when replace is set (a file that appeared
    // without the user's agreement stays).  False when a step failed.
    bool Commit(const QString& target, bool replace);
    // Closes and removes the temporary file, if any.
    void Discard();

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace tethra::serial
