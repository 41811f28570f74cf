#include "tethra/platform/output_place.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "tethra/platform/rename_into_place.h"

namespace tethra::platform {
namespace fs = std::filesystem;

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kNewFileMode = 0666;

std::error_code LastError() { return {errno, std::generic_category()}; }

// Creates an empty file with a fresh hidden name beside target, with the
// user's usual permissions.
std::error_code CreateTemporary(const fs::path& target, OutputPlace& out) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string pattern = (folder / ("." + target.filename().string() + ".partXXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return LastError();
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, kNewFileMode & ~mask);
    out.fd = fd;
    out.target = target;
    out.temporary = name.data();
    return {};
}

// Opens an existing device, pipe or socket for writing where it is.
std::error_code OpenInPlace(const fs::path& target, OutputPlace& out) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return LastError();
    out.fd = fd;
    out.target = target;
    out.temporary.clear();
    return {};
}

}  // namespace

fs::path FollowLinks(const fs::path& name, std::error_code& ec) {
    ec.clear();
    fs::path at = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            ec = LastError();
            return at;
        }
        const fs::path next(std::string(buf.data(), static_cast<size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return at;
}

std::error_code OpenOutput(const fs::path& name, OutputName kind, OutputPlace& out) {
    out = OutputPlace{};
    if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (kind == OutputName::WorkingFile) {
        // Only a folder in the way is looked at (it could not be replaced);
        // anything else there is replaced, never opened.
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return std::make_error_code(std::errc::is_a_directory);
        return CreateTemporary(name, out);
    }
    std::error_code ec;
    const fs::path target = FollowLinks(name, ec);
    if (ec) return ec;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return LastError();
        return CreateTemporary(target, out);
    }
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (S_ISREG(st.st_mode)) return CreateTemporary(target, out);
    return OpenInPlace(target, out);
}

std::error_code PlaceOutput(OutputPlace& out) {
    if (out.in_place()) return {};
    const std::error_code ec = RenameIntoPlace(out.temporary, out.target, ReplaceRule::ReplaceExisting);
    if (ec) ::unlink(out.temporary.c_str());
    out.temporary.clear();
    return ec;
}

void DiscardOutput(OutputPlace& out) {
    if (!out.in_place()) ::unlink(out.temporary.c_str());
    out.temporary.clear();
}

}  // namespace tethra::platform
