#include "tethra/platform/rename_into_place.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tethra::platform {

namespace {
std::error_code LastError() { return {errno, std::generic_category()}; }
}  // namespace

namespace detail {

std::error_code LinkThenUnlink(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return LastError();
    // The file is in place under its final name; a temporary name that
    // cannot be removed is only a leftover, not a failure of the rename.
    ::unlink(from.c_str());
    return {};
}

}  // namespace detail

std::error_code RenameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                                ReplaceRule rule) {
    if (rule == ReplaceRule::ReplaceExisting)
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    const std::error_code error = LastError();
    if (error.value() == EINVAL || error.value() == ENOSYS)
        return detail::LinkThenUnlink(from, to);
    return error;
}

}  // namespace tethra::platform
