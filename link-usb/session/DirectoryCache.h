// The per-mode directory caches of one run: "Msg.ini", "Todo.ini",
// "File.ini" and "Study.ini", one row per line (DirectoryRecords.h), in a
// folder private to the user (mode 0700) that is emptied when the cache is
// opened.  No file in it is opened through a link: a link planted there is
// never followed.  Writing, listing, counting and deleting share one
// numbering rule: every line of a file is one row, numbered from 1.
#pragma once

#include "DirectoryRecords.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tethra::usb_link {

class DirectoryCache {
public:
    // Takes the folder (made when missing) and empties it.  Fails, with the
    // reason in *error, when the folder is a link, not a folder, not the
    // user's own, or cannot be made private.
    static std::optional<DirectoryCache> Open(const std::filesystem::path& folder, std::string* error);
    // $XDG_RUNTIME_DIR/tethra-usb-cache, else <temporary folder>/tethra-usb-<uid>.
    static std::filesystem::path DefaultFolder();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path FileOf(int mode) const;

    // Writes the row as a line of the mode's file: from empty when truncate
    // is set and the row is the first of a read, else appended.
    bool AppendCacheLine(const RecordRow& row, int mode, bool truncate);
    // The rows of the mode's file, numbered from 1; nullopt when there is no
    // file or it holds a line this cache does not write.
    std::optional<std::vector<RecordRow>> ListFromCache(int mode) const;
    // Lines of the mode's file; 1 when there is none.
    int CountCacheLines(int mode) const;
    // Removes the row at `line` (from 0) through the mode's working file.
    bool DeleteCacheLine(int mode, int line);
    // Removes the mode's file (after a failed read or an empty directory).
    bool RemoveModeCache(int mode);
    // Removes the MSG, FILE and STUDY files.
    void DeleteCacheFiles();

private:
    explicit DirectoryCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::optional<std::vector<std::string>> ReadLines(int mode) const;
    bool ReplaceModeFile(int mode, const std::string& text);
    std::filesystem::path folder_;
};

}  // namespace tethra::usb_link
