// The desktop's file operation on lists of paths: copy, move, delete and
// rename, on std::filesystem, with the desktop's trash for deletes that may
// be undone.  No widgets: a question before an existing entry is replaced
// goes to the caller's ask callback, and every failure is kept in the
// operation's error list.
//
// Rules every operation keeps: "." and ".." are never acted on (neither as
// a source nor as a target name); an existing file is never replaced unless
// the ask callback says so (without a callback it is kept and counted as a
// failure); a rename never replaces anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tethra::usb_link {

enum ShellOperation : int { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };

enum ShellFlags : uint16_t {
    FOF_MULTIDESTFILES = 0x1,
    FOF_SILENT = 0x4,
    FOF_RENAMEONCOLLISION = 0x8,
    FOF_NOCONFIRMATION = 0x10,
    FOF_ALLOWUNDO = 0x40,
    FOF_FILESONLY = 0x80,
    FOF_SIMPLEPROGRESS = 0x100,
    FOF_NOCONFIRMMKDIR = 0x200,
};

// The answer to "replace this existing file?".
enum class ReplaceAnswer { Replace, Skip, Abort };
using AskReplace = std::function<ReplaceAnswer(const std::filesystem::path& existing)>;

struct ShellError {
    std::filesystem::path path;
    std::string what;
};

class CShellFileOp {
public:
    bool AddSourceFile(const std::string& path);
    bool AddDestFile(const std::string& path);
    void SetOperation(int operation, uint16_t flags);
    void SetOperationFlags(int operation, bool silent, bool allowUndo, bool filesOnly, bool noConfirmation,
                           bool noConfirmMkdir, bool renameOnCollision, bool simpleProgress);
    void SetProgressTitle(const std::string& title) { title_ = title; }
    void SetAskReplace(AskReplace ask) { ask_ = std::move(ask); }

    const std::vector<std::string>& GetSourceList() const { return sources_; }
    const std::vector<std::string>& GetDestList() const { return destinations_; }
    int operation() const { return operation_; }
    uint16_t flags() const { return flags_; }
    const std::string& progressTitle() const { return title_; }
    bool AnyOperationsAborted() const { return aborted_; }
    // The failures of the last run, one per path that could not be done.
    const std::vector<ShellError>& errors() const { return errors_; }

    // Runs the operation.  Nothing is done (false, started false) unless an
    // operation is set, there are sources and, except for a delete, either
    // one destination or one per source.  True when every path was done;
    // result is 0 then, else the number of failures.
    bool Go(bool* started = nullptr, int* result = nullptr, bool* aborted = nullptr);
    // Empties both lists and the title, clears the operation, the flags and
    // the outcome of the last run.  The ask callback stays.
    void Reset();

private:
    struct Run;

    bool ready_ = false;
    bool started_ = false;
    std::vector<std::string> sources_;
    std::vector<std::string> destinations_;
    int operation_ = 0;
    uint16_t flags_ = 0;
    bool aborted_ = false;
    std::string title_;
    AskReplace ask_;
    std::vector<ShellError> errors_;
};

// Whether `name` may become the name of a new or renamed entry of `folder`:
// refused for "", ".", "..", a name with "/" or a zero character or longer
// than a file name may be (BadName), and for a name that exists already
// (Exists).  New folders and renames both go by this one rule.
enum class NameFault { None, BadName, Exists, Failed };
using NewFolderFault = NameFault;
NameFault CheckNewName(const std::filesystem::path& folder, const std::string& name);

// A new folder made in `folder`, named as CheckNewName allows.
NewFolderFault MakeNewFolder(const std::filesystem::path& folder, const std::string& name);

// Renames the entry `from` of `folder` to `to`, named as CheckNewName
// allows; never replaces anything.  Failed comes with the reason in `error`.
NameFault RenameEntry(const std::filesystem::path& folder, const std::string& from, const std::string& to,
                      std::error_code* error = nullptr);

// The failures of a file operation as text, one "path: reason" per line.
std::string DescribeFailures(const std::vector<ShellError>& errors);

}  // namespace tethra::usb_link
