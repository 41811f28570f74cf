/*
 * Turns local files into the size and date text that the transfer code sends. Both LocalFileSize
 * and LocalDateText report failure as nullopt rather than throwing. LocalTransferEntry accepts
 * only regular files and combines the two values into a TransferEntry.
 */
#include "LocalFiles.h"

#include <sys/stat.h>

#include <ctime>

namespace tethra::usb_link {

std::optional<uint64_t> LocalFileSize(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload of file_size is used, so a missing file or a folder gives nullopt
    // instead of an exception.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::optional<std::string> LocalDateText(const std::filesystem::path& entry) {
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) return std::nullopt;
    std::tm local{};
    const std::time_t modified = st.st_mtime;
    // localtime_r writes into a local struct, so threads listing folders at the same time do not
    // share a time buffer.
    if (!localtime_r(&modified, &local)) return std::nullopt;
    char date[32];
    // The format yields 17 characters, well within the 32-byte buffer.
    std::strftime(date, sizeof date, "%y-%m-%d %H:%M:%S", &local);
    return std::string(date);
}

std::optional<TransferEntry> LocalTransferEntry(const std::filesystem::path& file, uint32_t value) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes and a folder or device is refused.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::optional<uint64_t> size = LocalFileSize(file);
    const std::optional<std::string> date = LocalDateText(file);
    // Size and date are examined one after the other; if the file vanishes in between, the entry
    // is refused.
    if (!size || !date) return std::nullopt;
    return TransferEntry{file.string(), std::to_string(*size), *date, value};
}

}  // namespace tethra::usb_link
