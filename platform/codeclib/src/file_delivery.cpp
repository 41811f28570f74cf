#include "tethra/codeclib/file_delivery.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tethra/platform/rename_into_place.h"

namespace tethra::proc {
namespace fs = std::filesystem;

int CreateSiblingFile(const fs::path& target, fs::path& created, std::string& message) {
    static std::atomic<unsigned> counter{0};
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int fd = -1;
    int err = 0;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        created = folder / ("." + target.filename().string() + ".part-" + std::to_string(getpid()) + "-" +
                            std::to_string(counter.fetch_add(1) + attempt * 7919u));
        fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
        if (fd < 0 && err != EEXIST) break;
    }
    if (fd < 0) {
        message = "cannot write " + target.string() + ": " + std::strerror(err);
        created.clear();
    }
    return fd;
}

bool DeliverFile(const fs::path& from, const fs::path& to, std::string& message) {
    fs::path part;
    int out = CreateSiblingFile(to, part, message);
    if (out < 0) return false;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int err = in < 0 ? errno : 0;
    char buf[65536];
    while (err == 0) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; err == 0 && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) err = w < 0 ? errno : EIO;
            else done += w;
        }
    }
    if (in >= 0) close(in);
    if (close(out) != 0 && err == 0) err = errno;
    // The delivered file takes the place of an earlier one at to.
    if (err == 0) err = platform::RenameIntoPlace(part, to, platform::ReplaceRule::ReplaceExisting).value();
    if (err != 0) {
        message = "cannot write " + to.string() + ": " + std::strerror(err);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace tethra::proc
