// Putting a finished file at its final name in one step.  A writer fills a
// temporary file beside the final path and renames it into place only when
// it is complete, so the final path holds either what was there before or
// the whole new file, never a part.  Whether an existing file at the final
// path may be replaced is the caller's decision, given explicitly.
//
// Standard library and POSIX only: the coder programs use it too.
#ifndef TETHRA_PLATFORM_RENAME_INTO_PLACE_H
#define TETHRA_PLATFORM_RENAME_INTO_PLACE_H

#include <filesystem>
#include <system_error>

namespace tethra::platform {

enum class ReplaceRule {
    // An existing file at the final path is replaced in the same step.
    ReplaceExisting,
    // An existing file at the final path is never replaced: the rename fails
    // with EEXIST and both files stay as they were.  The check and the
    // rename are one step, so a file that appears meanwhile is kept too.
    NeverReplace,
};

// Renames from to to (both in one file system, usually the same folder).
// Returns an empty error code on success, otherwise why it failed; on
// failure nothing was renamed.
std::error_code RenameIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                                ReplaceRule rule);

namespace detail {
// NeverReplace on a file system without an exclusive rename: a hard link
// under the final name (which never replaces a file), then the temporary
// name removed.  Exposed for the tests.
std::error_code LinkThenUnlink(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

}  // namespace tethra::platform

#endif
