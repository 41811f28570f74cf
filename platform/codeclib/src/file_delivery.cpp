#include "tethra/codeclib/file_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tethra/platform/output_place.h"

namespace tethra::proc {
namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyBlock = 65536;

// Copies everything of in to out; 0 or the error number of the first failure
// (EIO for a write that took nothing).  A write to a pipe or device that a
// signal interrupts is given up: a caller that wants to be interruptible
// handles its signals without restarting, every other caller never sees it.
int CopyAll(int in, int out) {
    char buf[kCopyBlock];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
}

}  // namespace

bool DeliverFile(const fs::path& from, const fs::path& to, std::string& message, const std::vector<int>& reads) {
    platform::OutputPlace place;
    if (const std::error_code ec = platform::OpenOutput(to, platform::OutputName::UserNamed, place, reads)) {
        message = "cannot write " + to.string() + ": " + ec.message();
        return false;
    }
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int err = in < 0 ? errno : CopyAll(in, place.fd);
    if (in >= 0) close(in);
    if (close(place.fd) != 0 && err == 0) err = errno;
    std::error_code ec(err, std::generic_category());
    // The delivered file takes the place of an earlier one at to.  Placing
    // it can fail for a reason of its own (another program is writing the
    // file): the reason keeps its category.
    if (!ec) ec = platform::PlaceOutput(place);
    if (ec) {
        message = "cannot write " + to.string() + ": " + ec.message();
        platform::DiscardOutput(place);
        return false;
    }
    return true;
}

}  // namespace tethra::proc
