/*
 * Keeps one run's per-mode record lists as text files in a private folder, one formatted row per
 * line, so that a mode's listing can be served again without a new read. Open prepares and empties
 * the folder and is the only way to get a DirectoryCache. After that, AppendCacheLine builds a
 * file row by row, and ListFromCache, CountCacheLines and DeleteCacheLine all read through
 * ReadLines. Whole-file rewrites, both the truncating first row and a deletion, go through
 * ReplaceModeFile, which writes the mode's working file first. Every cache file is opened with
 * O_NOFOLLOW.
 */
#include "DirectoryCache.h"

#include <tethra/platform/rename_into_place.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tethra::usb_link {

namespace fs = std::filesystem;

namespace {

// Both tables are indexed by mode, so a mode's cache file and its working file sit at the same
// position, and each needs exactly kModeCount names.
const char* const kCacheNames[kModeCount] = {"Msg.ini", "Todo.ini", "File.ini", "Study.ini"};
const char* const kWorkingNames[kModeCount] = {"Msg1.ini", "Todo1.ini", "File1.ini", "Study1.ini"};

// Guards every table lookup: a mode outside 0..kModeCount-1 would index past both name tables.
bool ValidMode(int mode) { return mode >= 0 && mode < kModeCount; }

// Opens a file of the cache folder without following a link.
int OpenNoFollow(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600); }

// Loops because write may take only part of the text; EINTR retries, and any other error or a
// zero-byte write gives false, leaving whatever was already written in the file.
bool WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A set but empty XDG_RUNTIME_DIR counts as unset; the fallback folder name carries the uid so
// that different users get different folders.
fs::path DirectoryCache::DefaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return fs::path(runtime) / "tethra-usb-cache";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    // A failed lookup of the temporary folder falls back to /tmp, so a path is always returned.
    if (ec) temp = "/tmp";
    return temp / ("tethra-usb-" + std::to_string(::getuid()));
}

// Order matters: create, open without following, check owner and type, chmod, and only then empty,
// so nothing is deleted in a folder that failed a check.
std::optional<DirectoryCache> DirectoryCache::Open(const fs::path& folder, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<DirectoryCache> {
        if (error) *error = folder.string() + ": " + why;
        return std::nullopt;
    };
    // EEXIST is accepted because the folder may remain from an earlier run; it is checked below
    // either way.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    // Checked and made private through a descriptor of the folder itself, so
    // a link put in its place meanwhile is not followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW on a link yields ELOOP and O_DIRECTORY on a file yields ENOTDIR, so both get the
    // link message.
    if (fd < 0) return fail(errno == ELOOP || errno == ENOTDIR ? "not a folder of its own (a link?)" : std::strerror(errno));
    struct stat st {};
    // fchmod runs only after the owner check passes, so the mode of someone else's folder is never
    // changed.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    const bool private_ = ours && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ours) return fail("not the user's own folder");
    if (!private_) return fail("cannot be made private");
    // Empty: what an earlier run left is not this run's cache.  Links are
    // removed, never followed.
    std::error_code ec;
    // Removal errors end the run at once, while an error while listing ends the loop and is
    // reported below.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) return fail("cannot empty it: " + removeError.message());
    }
    if (ec) return fail("cannot list it: " + ec.message());
    return DirectoryCache(folder);
}

fs::path DirectoryCache::FileOf(int mode) const { return folder_ / kCacheNames[mode]; }

// A row of an invalid mode is dropped and reported as written. The firstRow flag is read through
// std::visit, so every row type must carry it.
bool DirectoryCache::AppendCacheLine(const RecordRow& row, int mode, bool truncate) {
    if (!ValidMode(mode)) return true;
    const bool first = std::visit([](const auto& r) { return r.firstRow; }, row);
    const std::string line = FormatCacheLine(row) + "\n";
    // The first row of a truncating read replaces the whole file, which drops the rows of an
    // earlier read; any later row is appended.
    if (truncate && first) {
        return ReplaceModeFile(mode, line);
    }
    const int fd = OpenNoFollow(FileOf(mode), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, line);
    ::close(fd);
    return written;
}

// Reads the whole file, then splits it on '\n'. A final newline adds no empty line: "a\nb\n" gives
// {"a","b"}, "a\n\nb" gives {"a","","b"}, and an empty file gives no lines.
std::optional<std::vector<std::string>> DirectoryCache::ReadLines(int mode) const {
    if (!ValidMode(mode)) return std::nullopt;
    const int fd = OpenNoFollow(FileOf(mode), O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::optional<std::vector<RecordRow>> DirectoryCache::ListFromCache(int mode) const {
    auto lines = ReadLines(mode);
    if (!lines) return std::nullopt;
    std::vector<RecordRow> rows;
    for (size_t i = 0; i < lines->size(); ++i) {
        auto row = ParseCacheLine(mode, (*lines)[i], static_cast<uint32_t>(i + 1));
        // Row numbers start at 1, so a line's vector index i is passed as i + 1. One unparsable
        // line discards the whole list rather than returning part of it.
        if (!row) return std::nullopt;  // not a cache this program wrote: read the recorder
        rows.push_back(std::move(*row));
    }
    return rows;
}

int DirectoryCache::CountCacheLines(int mode) const {
    auto lines = ReadLines(mode);
    // An empty file counts 0 lines; only a file that is missing or unreadable gives 1.
    return lines ? static_cast<int>(lines->size()) : 1;
}

bool DirectoryCache::DeleteCacheLine(int mode, int line) {
    auto lines = ReadLines(mode);
    // `line` is a 0-based index into the lines as read; an index out of range fails before
    // anything is written.
    if (!lines || line < 0 || static_cast<size_t>(line) >= lines->size()) return false;
    lines->erase(lines->begin() + line);
    std::string text;
    // Every kept line is written back with its newline, so the rewritten file splits into the same
    // lines.
    for (const auto& l : *lines) text += l + "\n";
    return ReplaceModeFile(mode, text);
}

bool DirectoryCache::ReplaceModeFile(int mode, const std::string& text) {
    // Written in the mode's working file and put in place in one step.
    const fs::path working = folder_ / kWorkingNames[mode];
    // O_TRUNC clears a working file left over from an earlier failed write.
    const int fd = OpenNoFollow(working, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, text);
    ::close(fd);
    if (!written || platform::RenameIntoPlace(working, FileOf(mode), platform::ReplaceRule::ReplaceExisting)) {
        ::unlink(working.c_str());
        return false;
    }
    return true;
}

bool DirectoryCache::RemoveModeCache(int mode) {
    if (!ValidMode(mode)) return false;
    // A file that is already gone counts as removed.
    return ::unlink(FileOf(mode).c_str()) == 0 || errno == ENOENT;
}

void DirectoryCache::DeleteCacheFiles() {
    for (int mode : {kModeMsg, kModeFile, kModeStudy}) RemoveModeCache(mode);
}

}  // namespace tethra::usb_link
