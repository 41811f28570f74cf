/*
 * Carries out the copy, move, delete and rename that CShellFileOp collects, plus one-entry helpers
 * for new folders and renames. Callers add sources and destinations, set the operation, then call
 * Go, which checks the lists and hands them to a Run. Run walks the sources in order, works out
 * each target, asks the replace callback before touching an existing entry, and records every
 * failure in the operation's error list instead of stopping. An Abort answer sets Run's aborted
 * flag, which ends the walk and any folder merge under way. Go returns true only when that list
 * stays empty.
 */
#include "ShellFileOp.h"

#include <tethra/platform/rename_into_place.h>

#include <QFile>
#include <QString>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tethra::usb_link {

namespace fs = std::filesystem;

namespace {

// The name a path acts on: its last component, trailing slashes ignored.
std::string LastName(const fs::path& path) {
    // Trailing slashes are stripped but a lone "/" is kept, so "a/b/" names "b" while "/" gives an
    // empty name, which ActsOnDots refuses.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text).filename().string();
}

// True for an empty last name (as of "/"), "." or ".."; sources and targets are checked against
// this before anything is done to them.
bool ActsOnDots(const fs::path& path) {
    const std::string name = LastName(path);
    return name.empty() || name == "." || name == "..";
}

// symlink_status does not follow links, so a dangling symlink still counts as existing.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A symlink to a folder is not a real directory here, so it is handled as a link and never merged
// into.
bool IsRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// A name in `folder` that is not taken: the name itself, else "Copy of
// name", "Copy (2) of name" and so on.
fs::path FreeName(const fs::path& folder, const std::string& name) {
    fs::path target = folder / name;
    // The counter starts at 1 for the plain "Copy of" form, so with "a.txt" and "Copy of a.txt"
    // taken the result is "Copy (2) of a.txt".
    for (int n = 1; Exists(target); ++n)
        target = folder / ((n == 1 ? std::string("Copy of ") : "Copy (" + std::to_string(n) + ") of ") + name);
    return target;
}

// True when `inner` is `outer` or lies below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    // Both paths are made canonical as far as they exist, so ".." and links in them do not hide
    // the nesting.
    const fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
    // Compares whole components: outer "/x/y" contains "/x/y/z", since every component of b
    // matched, but not "/x/yz", where "y" and "yz" differ.
    auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

}  // namespace

// One run of the operation: the collision rule, the questions and the
// failures.
struct CShellFileOp::Run {
    // The operation whose lists, flags and callback this run reads and whose error list it fills.
    CShellFileOp& op;
    // Set by an Abort answer; the loops over sources and folder entries check it and stop before
    // the next entry.
    bool aborted = false;

    void Fail(const fs::path& path, const std::string& what) { op.errors_.push_back({path, what}); }
    void Fail(const fs::path& path, const std::error_code& ec) { Fail(path, ec.message()); }

    // What to do with an existing target: Replace, Skip or Abort; without a
    // callback the target is kept and the path fails.
    ReplaceAnswer Ask(const fs::path& target) {
        // With no callback the existing entry is kept and the path counted as a failure, so Go
        // reports false.
        if (!op.ask_) {
            Fail(target, "already exists");
            return ReplaceAnswer::Skip;
        }
        // A Skip answer keeps the entry without recording a failure.
        const ReplaceAnswer answer = op.ask_(target);
        if (answer == ReplaceAnswer::Abort) aborted = true;
        return answer;
    }

    // A file copied under a temporary name beside the target, then renamed
    // into place: the target holds its old content or the whole copy.
    void CopyFile(const fs::path& from, const fs::path& to, platform::ReplaceRule rule) {
        // The temporary sits in the target's own folder, hidden by a leading dot, so the final
        // rename stays on one file system; mkstemp fills in the six X's with a unique suffix and
        // creates the file.
        std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return Fail(to, std::error_code(errno, std::generic_category()));
        ::close(fd);
        const fs::path temporary = pattern;
        std::error_code ec;
        // Only the name was needed from mkstemp; overwrite_existing lets the copy replace the
        // empty file it left.
        fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
        // The rule comes from CopyEntry: ReplaceExisting only when the target existed at its
        // check, otherwise NeverReplace.
        if (!ec) ec = platform::RenameIntoPlace(temporary, to, rule);
        // On either failure the temporary is removed, so the target keeps its old content and no
        // stray file is left; the failure is recorded against the source.
        if (ec) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            Fail(from, ec);
        }
    }

    // Copies an entry to a target that does not exist yet or that the user
    // agreed to replace; folders are merged entry by entry.
    void CopyEntry(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        // Links are not followed: a symlink is copied as a link below, not as what it points to.
        const fs::file_status status = fs::symlink_status(from, ec);
        if (ec) return Fail(from, ec);
        if (fs::is_directory(status)) {
            // A new folder takes the source folder's attributes; an existing one is merged into.
            if (!Exists(to) && !fs::create_directory(to, from, ec)) return Fail(to, ec);
            // An existing file or symlink of that name stops the merge for this folder.
            if (!IsRealDirectory(to)) return Fail(to, "is not a folder");
            fs::directory_iterator it(from, ec), end;
            if (ec) return Fail(from, ec);
            for (; it != end && !aborted; it.increment(ec)) {
                const fs::path child = to / it->path().filename();
                // Each existing child is asked about on its own; Replace on a folder merges into
                // it again rather than emptying it first.
                if (Exists(child) && Ask(child) != ReplaceAnswer::Replace) continue;
                CopyEntry(it->path(), child);
            }
            // An iteration error ends the loop and is recorded once for the folder.
            if (ec) Fail(from, ec);
        } else if (fs::is_symlink(status)) {
            // The target is removed first because copy_symlink does not overwrite; a non-empty
            // folder of that name fails the removal and so the copy.
            if (Exists(to)) fs::remove(to, ec);
            if (!ec) fs::copy_symlink(from, to, ec);
            if (ec) Fail(from, ec);
        } else if (fs::is_regular_file(status)) {
            CopyFile(from, to, Exists(to) ? platform::ReplaceRule::ReplaceExisting
                                          : platform::ReplaceRule::NeverReplace);
        } else {
            // Sockets, devices and other special files are refused.
            Fail(from, "is not a file or folder");
        }
    }

    void MoveEntry(const fs::path& from, const fs::path& to) {
        // No target: one rename moves the whole entry, whatever it is.
        if (!Exists(to)) {
            std::error_code ec = platform::RenameIntoPlace(from, to, platform::ReplaceRule::NeverReplace);
            // EXDEV, the cross-device error, is the only rename failure that falls back to
            // copying.
            if (ec.value() == EXDEV) {
                // Another file system: copy, and remove the source only when
                // the whole copy is there.
                const size_t failures = op.errors_.size();
                CopyEntry(from, to);
                // An unchanged error count means no part of the tree failed to copy; an abort also
                // keeps the source. A successful remove_all clears ec.
                if (op.errors_.size() == failures && !aborted) fs::remove_all(from, ec);
            }
            if (ec) Fail(from, ec);
            return;
        }
        // Both real folders: merge, moving each child on its own with the same collision question.
        if (IsRealDirectory(from) && IsRealDirectory(to)) {
            std::error_code ec;
            fs::directory_iterator it(from, ec), end;
            if (ec) return Fail(from, ec);
            // Children are gathered before any is moved, because moving them changes the folder
            // being iterated.
            std::vector<fs::path> children;
            for (; it != end; it.increment(ec)) children.push_back(it->path());
            for (const fs::path& child : children) {
                if (aborted) return;
                const fs::path target = to / child.filename();
                if (Exists(target) && Ask(target) != ReplaceAnswer::Replace) continue;
                MoveEntry(child, target);
            }
            fs::remove(from, ec);  // fails, and stays, when something was kept
            return;
        }
        // A file may not replace a folder or the reverse; the caller's Replace answer does not
        // cover that.
        if (IsRealDirectory(from) || IsRealDirectory(to)) return Fail(to, "a file and a folder of one name");
        // Reached only when the target exists and the caller agreed, so replacing is allowed.
        if (std::error_code ec = platform::RenameIntoPlace(from, to, platform::ReplaceRule::ReplaceExisting)) {
            if (ec.value() != EXDEV) return Fail(from, ec);
            CopyEntry(from, to);
            fs::remove(from, ec);
        }
    }

    // Where a source goes: its own destination, or into the one destination
    // folder, or (one source) to the one destination name.
    fs::path TargetOf(size_t i) {
        const fs::path source = op.sources_[i];
        // Several destinations are paired with sources by index; Go has checked that the counts
        // match.
        if (op.destinations_.size() > 1) return op.destinations_[i];
        const std::string& dest = op.destinations_.front();
        // Example: sources "/a/x" and "/a/y" with destination "/b" go to "/b/x" and "/b/y"; one
        // source "/a/x" with "/b/z", not a folder and without a trailing slash, goes to "/b/z"
        // itself.
        if (IsRealDirectory(dest) || dest.ends_with('/') || op.sources_.size() > 1)
            return fs::path(dest) / LastName(source);
        return dest;
    }

    void CopyOrMove(size_t i) {
        const fs::path source = op.sources_[i];
        fs::path target = TargetOf(i);
        if (ActsOnDots(target)) return Fail(target, "is not a name to act on");
        std::error_code ec;
        // Missing parent folders are made first, so a copy into a new path works.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Fail(target.parent_path(), ec);
        // Refused for a folder whose target lies in it, as "/a" to "/a/b".
        if (IsRealDirectory(source) && IsWithin(target, source)) return Fail(source, "cannot go into itself");
        if (Exists(target)) {
            // Same file under another path: a move fails, a copy gets a free "Copy of" name
            // instead of asking.
            const bool same = fs::equivalent(source, target, ec);
            if (same && op.operation_ == FO_MOVE) return Fail(source, "is already there");
            // With FOF_RENAMEONCOLLISION an existing target never prompts; the entry goes under a
            // free name beside it. Otherwise Skip or Abort leaves this source untouched.
            if (same || (op.flags_ & FOF_RENAMEONCOLLISION))
                target = FreeName(target.parent_path(), target.filename().string());
            else if (Ask(target) != ReplaceAnswer::Replace)
                return;
        }
        if (op.operation_ == FO_COPY) CopyEntry(source, target);
        else MoveEntry(source, target);
    }

    void Delete(const fs::path& source) {
        // A missing source is a failure, unlike a skipped one.
        if (!Exists(source)) return Fail(source, "does not exist");
        if (op.flags_ & FOF_ALLOWUNDO) {
            // The desktop's trash, so that the delete can be undone there.
            if (!QFile::moveToTrash(QString::fromStdString(source.string())))
                Fail(source, "cannot be moved to the trash");
            return;
        }
        std::error_code ec;
        // remove_all deletes a folder with its contents; a symlink is removed itself, not what it
        // points to.
        fs::remove_all(source, ec);
        if (ec) Fail(source, ec);
    }

    // A rename never replaces: an existing name is a failure.
    void Rename(size_t i) {
        const fs::path source = op.sources_[i];
        // One destination serves every source; several are paired by index.
        fs::path target = op.destinations_.size() > 1 ? op.destinations_[i] : op.destinations_.front();
        if (ActsOnDots(target)) return Fail(target, "is not a name to act on");
        // A bare name stays in the source's folder: "/a/x" renamed to "y" becomes "/a/y"; a target
        // with folders is used as given.
        if (!target.has_parent_path()) target = source.parent_path() / target;
        if (std::error_code ec = platform::RenameIntoPlace(source, target, platform::ReplaceRule::NeverReplace))
            Fail(source, ec);
    }

    void Do() {
        // Sources run in order; an abort stops before the next one, and the earlier ones stay
        // done.
        for (size_t i = 0; i < op.sources_.size() && !aborted; ++i) {
            const fs::path source = op.sources_[i];
            // A "." or ".." source is recorded and skipped while the others still run.
            if (ActsOnDots(source)) {
                Fail(source, "is not a name to act on");
                continue;
            }
            switch (op.operation_) {
            case FO_COPY:
            case FO_MOVE: CopyOrMove(i); break;
            case FO_DELETE: Delete(source); break;
            case FO_RENAME: Rename(i); break;
            default: break;
            }
        }
    }
};

// Always accepted; nothing is checked until Go.
bool CShellFileOp::AddSourceFile(const std::string& path) {
    sources_.push_back(path);
    return true;
}

bool CShellFileOp::AddDestFile(const std::string& path) {
    destinations_.push_back(path);
    return true;
}

// Marks the operation as set, which Go requires; the value itself is range-checked only in Go.
void CShellFileOp::SetOperation(int operation, uint16_t flags) {
    operation_ = operation;
    flags_ = flags;
    ready_ = true;
}

void CShellFileOp::SetOperationFlags(int operation, bool silent, bool allowUndo, bool filesOnly,
                                     bool noConfirmation, bool noConfirmMkdir, bool renameOnCollision,
                                     bool simpleProgress) {
    // Each true argument sets its one bit, and the result is stored as SetOperation stores it.
    uint16_t flags = 0;
    if (silent) flags |= FOF_SILENT;
    if (allowUndo) flags |= FOF_ALLOWUNDO;
    if (filesOnly) flags |= FOF_FILESONLY;
    if (noConfirmation) flags |= FOF_NOCONFIRMATION;
    if (noConfirmMkdir) flags |= FOF_NOCONFIRMMKDIR;
    if (renameOnCollision) flags |= FOF_RENAMEONCOLLISION;
    if (simpleProgress) flags |= FOF_SIMPLEPROGRESS;
    SetOperation(operation, flags);
}

bool CShellFileOp::Go(bool* started, int* result, bool* aborted) {
    // A refused call leaves started false, so the started state of an earlier run does not linger.
    started_ = false;
    if (started) *started = false;
    const bool needsDest = operation_ != FO_DELETE;
    // Valid operations are FO_MOVE to FO_RENAME, 1 to 4; destinations must be one or one per
    // source, except for a delete, which does not use them.
    if (!ready_ || operation_ < FO_MOVE || operation_ > FO_RENAME || sources_.empty() ||
        (needsDest && (destinations_.empty() ||
                       (destinations_.size() != 1 && destinations_.size() != sources_.size()))))
        return false;
    // The flag is added to flags_ and stays until Reset or SetOperation.
    if (needsDest && destinations_.size() > 1) flags_ |= FOF_MULTIDESTFILES;
    started_ = true;
    if (started) *started = true;
    // Errors are per run, so the failure count and aborted flag describe this run alone.
    errors_.clear();
    Run run{*this};
    run.Do();
    aborted_ = run.aborted;
    // Example: three sources, one skipped by the callback and one failing: result is 1 and Go
    // returns false.
    const int failures = static_cast<int>(errors_.size());
    if (result) *result = failures;
    if (aborted) *aborted = aborted_;
    return failures == 0;
}

void CShellFileOp::Reset() {
    sources_.clear();
    destinations_.clear();
    title_.clear();
    ready_ = started_ = aborted_ = false;
    operation_ = 0;
    flags_ = 0;
    errors_.clear();
}

namespace {

// A name of one entry, not a path and not one of the folder's own entries.
bool IsPlainName(const std::string& name) {
    // 255 bytes is the most a single name may hold; "/" would make the name a path and a zero
    // character would cut it short.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 255;
}

}  // namespace

NameFault CheckNewName(const fs::path& folder, const std::string& name) {
    if (!IsPlainName(name)) return NameFault::BadName;
    // Existence is checked without following links, so a dangling link still takes the name.
    return Exists(folder / name) ? NameFault::Exists : NameFault::None;
}

NewFolderFault MakeNewFolder(const fs::path& folder, const std::string& name) {
    if (const NameFault fault = CheckNewName(folder, name); fault != NameFault::None) return fault;
    const fs::path target = folder / name;
    std::error_code ec;
    // create_directory returns false without an error when the name appeared after the check; that
    // is reported as Exists.
    if (!fs::create_directory(target, ec)) return ec ? NewFolderFault::Failed : NewFolderFault::Exists;
    return NewFolderFault::None;
}

NameFault RenameEntry(const fs::path& folder, const std::string& from, const std::string& to,
                      std::error_code* error) {
    // The old name must be plain too, so ".", ".." or a path cannot be renamed through this.
    if (!IsPlainName(from)) return NameFault::BadName;
    if (const NameFault fault = CheckNewName(folder, to); fault != NameFault::None) return fault;
    const std::error_code ec =
        platform::RenameIntoPlace(folder / from, folder / to, platform::ReplaceRule::NeverReplace);
    if (error) *error = ec;
    if (!ec) return NameFault::None;
    // A file_exists error, as when the name appears between the check and the rename, maps to
    // Exists; any other error is Failed, with its reason in error.
    return ec == std::errc::file_exists ? NameFault::Exists : NameFault::Failed;
}

std::string DescribeFailures(const std::vector<ShellError>& errors) {
    std::string text;
    for (const ShellError& e : errors) {
        // Lines are joined without a trailing newline; no failures give an empty string.
        if (!text.empty()) text += '\n';
        text += e.path.string() + ": " + e.what;
    }
    return text;
}

}  // namespace tethra::usb_link
