// What the three front-ends share: strict number parsing, the working
// folder of one run, exact file copies, and running one coder program from
// the front-end's own folder by argument vector inside that working folder.
#ifndef TETHRA_FRONTEND_H
#define TETHRA_FRONTEND_H

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tethra::frontend {

// Working files of a run, in its private working folder.
inline constexpr const char* kWork1 = "VLTRTEMP.TM1";
inline constexpr const char* kWork2 = "VLTRTEMP.TM2";
inline constexpr const char* kWork3 = "VLTRTEMP.TM3";
// The MP3 front-end's Stream32 file, put at the target when complete.
inline constexpr const char* kWork4 = "VLTRTEMP.TM4";

// Whole-text numbers only: "4" but not "x", "4x" or "".
bool ParseInt(const char* text, long min, long max, long& value);
bool ParseFloat(const char* text, float& value);

// "%f" of a single-precision value, as the coder programs receive it.
std::string FormatScale(float scale);

// A coder program of the front-end's own folder, or empty when it is not an
// executable file there.
std::filesystem::path FindCoder(const char* file_name);

// One run's private working folder, removed with everything in it when the
// run ends, however it ends.  Termination signals are held while the run
// owns the folder; one that arrives ends the coder program's process group,
// removes the folder and then ends the front-end by that signal.
class WorkingRun {
public:
    WorkingRun();
    ~WorkingRun();
    WorkingRun(const WorkingRun&) = delete;
    WorkingRun& operator=(const WorkingRun&) = delete;

    bool ok() const { return !folder_.empty(); }
    const std::string& error() const { return error_; }
    std::filesystem::path Path(const char* name) const { return folder_ / name; }

    // Starts program with args (argv[0] is the program's path) in the working
    // folder and its own process group and waits for it.  Returns true when
    // it exited with code 0; otherwise *why says how it ended.
    bool RunCoder(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* why);

    // Ends the run now if a termination signal is pending.
    void CheckSignals();

    // Puts the working file name at target (see proc::DeliverFile), unless
    // target is the source, open on source_fd.  A target that is a pipe waits
    // for its reader; a termination signal ends that wait and the run.  False
    // with a message when it could not be written.
    bool Deliver(const char* name, const std::filesystem::path& target, int source_fd, std::string& message);

private:
    [[noreturn]] void EndBySignal(int sig);
    void RemoveAll();
    std::filesystem::path folder_;
    std::string error_;
    sigset_t held_{};
    sigset_t previous_{};
};

// The source of a run, open for reading while the run lasts: it is copied
// from this descriptor, and the output is never put over it.
class SourceFile {
public:
    // Opens source; when it cannot be read (or is a folder), prints the
    // front-ends' message for a missing source.
    explicit SourceFile(const char* source);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Copies source, from its start, to the new file to, byte for byte.  False
// with a message on any failure.
bool CopyExact(const SourceFile& source, const char* source_name, const std::filesystem::path& to,
               std::string& message);

// True when path is a regular file with at least one byte.
bool HasOutput(const std::filesystem::path& path);

// The message every front-end prints for a source it cannot read.
void PrintSourceMissing(const char* source);

// The run of vlscu and vlsdu once their arguments are accepted: look for the
// coder program, copy the source into the working file "VLTRTEMP.TM1", run
// the coder (which writes "VLTRTEMP.TM2") and put its output at target.
// tool is the coder's upper-case name for messages; args are the coder's
// arguments after the program.  Returns the front-end's exit code.
int RunOneCoder(const char* tool, const char* program_file, const std::vector<std::string>& args,
                const char* source, const char* target);

}  // namespace tethra::frontend

#endif
