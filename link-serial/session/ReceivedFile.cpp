/*
 * Writes an incoming record to a hidden temporary file beside its target. On Commit the file is
 * flushed to disk and renamed into place. Discard, which Open and the destructor call, closes and
 * deletes any temporary file still left.
 */
#include "ReceivedFile.h"

#include <tethra/platform/rename_into_place.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace tethra::serial {

bool ReceivedFile::Open(const QString& target) {
    Discard();
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // The pattern lies in the target's own folder, so the rename stays within one file system.
    // mkstemp needs it in a writable, NUL-terminated buffer.
    std::string pattern = QDir(info.absolutePath()).filePath("." + info.fileName() + ".XXXXXX").toStdString();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = QString::fromLocal8Bit(buf.data());
    return true;
}

bool ReceivedFile::Append(const uint8_t* data, size_t n) {
    if (fd_ < 0)
        return false;
    // write may take fewer bytes than asked. The loop goes on from where it stopped and retries
    // after EINTR.
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReceivedFile::Commit(const QString& target, bool replace) {
    bool ok = fd_ >= 0 && ::fsync(fd_) == 0;
    if (fd_ >= 0) {
        // The file is closed even when fsync failed, and fd_ is reset either way.
        ok = (::close(fd_) == 0) && ok;
        fd_ = -1;
    }
    if (!ok)
        return false;
    const auto rule = replace ? platform::ReplaceRule::ReplaceExisting : platform::ReplaceRule::NeverReplace;
    // A true result counts as failure. path_ is kept, so Discard later removes the temporary file.
    if (platform::RenameIntoPlace(path_.toLocal8Bit().toStdString(), target.toLocal8Bit().toStdString(), rule))
        return false;
    path_.clear();
    return true;
}

void ReceivedFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.isEmpty()) {
        ::unlink(path_.toLocal8Bit().constData());
        path_.clear();
    }
}

}  // namespace tethra::serial
