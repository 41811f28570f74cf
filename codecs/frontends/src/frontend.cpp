/*
 * Shared run machinery of the front-ends: strict argument parsing, locating coder programs, and
 * the life of one run in a private working folder. A run opens the source with SourceFile and
 * creates a WorkingRun, whose constructor blocks the termination signals and SIGCHLD before making
 * the folder. It then copies the source in with CopyExact, runs each coder with RunCoder, checks
 * the output with HasOutput and places it with Deliver. Because the signals stay blocked, a
 * termination request is acted on only at CheckSignals, in RunCoder's wait, or during Deliver.
 * EndBySignal removes the folder before re-raising the signal, and the destructor removes it, acts
 * on pending signals and restores the caller's mask.
 */
#include "frontend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "tethra/codeclib/child_process.h"
#include "tethra/codeclib/file_delivery.h"

namespace tethra::frontend {
namespace fs = std::filesystem;

// value is left untouched on failure; errno catches out-of-range text, and "4x" fails because
// parsing stops at 'x', leaving *end non-zero.
bool ParseInt(const char* text, long min, long max, long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

// Text such as "inf" or "nan" parses but is refused by isfinite; "1e50" overflows float and sets
// errno.
bool ParseFloat(const char* text, float& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Six decimals, so a scale of 1.5 reaches a coder as "1.500000".
std::string FormatScale(float scale) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(scale));
    return buf;
}

fs::path FindCoder(const char* file_name) {
    fs::path p = proc::ProgramFolder() / file_name;
    std::error_code ec;
    // Empty when the path is not a regular file or this process may not execute it; a stat error
    // counts as not found.
    if (!fs::is_regular_file(p, ec) || access(p.c_str(), X_OK) != 0) return {};
    return p;
}

namespace {

// The signals that end a run; SIGCHLD is held with them while a coder runs.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Written only by the handler that Deliver installs; volatile sig_atomic_t is the type a handler
// may set.
volatile sig_atomic_t g_termination = 0;

void NoteTermination(int sig) { g_termination = sig; }

// The per-user data folder where the working folders of runs are made.
fs::path WorkParent() {
    // Only absolute paths are used, so a relative XDG_DATA_HOME or HOME is skipped; the last
    // fallback is empty if the temporary folder cannot be found.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "Tethra";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local" / "share" / "Tethra";
    std::error_code ec;
    return fs::temp_directory_path(ec);
}

}  // namespace

// The signals are blocked before the folder exists, so one arriving from here on stays pending
// until a point that removes the folder first.
WorkingRun::WorkingRun() {
    sigemptyset(&held_);
    for (int s : kTerminationSignals) sigaddset(&held_, s);
    sigaddset(&held_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held_, &previous_);
    // Children are waited for here, so their end must not be discarded.
    std::signal(SIGCHLD, SIG_DFL);
    std::string error;
    // On failure the system temporary folder is tried with another prefix; only that second error
    // is kept in error_, and folder_ is cleared so ok() is false.
    if (!proc::MakeRunFolder(WorkParent(), "coder-run-", folder_, &error)) {
        std::error_code ec;
        if (!proc::MakeRunFolder(fs::temp_directory_path(ec), "tethra-coder-run-", folder_, &error_))
            folder_.clear();
    }
}

void WorkingRun::RemoveAll() {
    proc::RemoveFolder(folder_);
}

// A signal that arrived during the run is acted on while still blocked, after the folder is gone
// and before the caller's mask returns.
WorkingRun::~WorkingRun() {
    RemoveAll();
    CheckSignals();
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// sigpending lists signals that are blocked and waiting; the first termination signal found ends
// the process, and a pending SIGCHLD is left alone.
void WorkingRun::CheckSignals() {
    sigset_t pending;
    sigpending(&pending);
    for (int s : kTerminationSignals)
        if (sigismember(&pending, s)) EndBySignal(s);
}

// Output is flushed because ending by the signal's default action does not flush stdio. Only this
// signal is unblocked, so raise ends the process with the signal's own status. If raise returns,
// _exit uses the shell's convention, e.g. SIGTERM (15) gives 143.
void WorkingRun::EndBySignal(int sig) {
    RemoveAll();
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

bool WorkingRun::Deliver(const char* name, const fs::path& target, int source_fd, std::string& message) {
    CheckSignals();
    // While delivering, a termination signal runs a handler that does not
    // restart the call it interrupts, so a wait for a pipe's reader ends.
    struct sigaction note {};
    note.sa_handler = NoteTermination;
    sigemptyset(&note.sa_mask);
    // The old dispositions are saved so each can be put back once delivery ends.
    struct sigaction previous[std::size(kTerminationSignals)];
    sigset_t termination;
    sigemptyset(&termination);
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        sigaction(kTerminationSignals[i], &note, &previous[i]);
        sigaddset(&termination, kTerminationSignals[i]);
    }
    // Cleared before unblocking, so only a signal that arrives during delivery counts.
    g_termination = 0;
    sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    const bool ok = proc::DeliverFile(Path(name), target, message, {source_fd});
    // The signals are blocked again before the old dispositions return, so a later signal stays
    // pending for CheckSignals or the destructor.
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
        sigaction(kTerminationSignals[i], &previous[i], nullptr);
    if (g_termination != 0) EndBySignal(g_termination);
    return ok;
}

bool WorkingRun::RunCoder(const fs::path& program, const std::vector<std::string>& args, std::string* why) {
    CheckSignals();
    std::fflush(nullptr);  // keep our lines ahead of the coder's on a shared output
    proc::SpawnOptions options;
    options.working_folder = folder_;
    std::string error;
    proc::ChildProcess coder;
    if (!coder.Start(program, args, options, &error)) {
        if (why) *why = error;
        return false;
    }
    for (;;) {
        siginfo_t info;
        // The held signals are blocked, so sigwaitinfo collects them synchronously and none is
        // lost between starting the coder and waiting.
        int sig = sigwaitinfo(&held_, &info);
        if (sig < 0) continue;  // EINTR
        if (sig == SIGCHLD) {
            // A SIGCHLD that does not mean this coder has ended leaves the wait running.
            if (!coder.HasEnded()) continue;
            // Anything the coder left running in its group ends with it.
            proc::ExitStatus st = coder.Finish();
            if (!st.ok() && why) *why = st.Describe();
            return st.ok();
        }
        // Cancelled from outside: end the coder's group first, then ourselves.
        coder.Signal(SIGKILL);
        coder.Finish();
        EndBySignal(sig);
    }
}

SourceFile::SourceFile(const char* source) {
    // O_CLOEXEC keeps the descriptor out of the coder programs. A folder can be opened read-only,
    // which is why fstat rejects it next.
    fd_ = open(source, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) PrintSourceMissing(source);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) close(fd_);
}

bool CopyExact(const SourceFile& source, const char* source_name, const fs::path& to, std::string& message) {
    // The copy is a new file: nothing already at to is opened or followed.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        message = "cannot write " + to.string() + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    int err = 0;
    for (off_t at = 0;;) {
        // pread reads from explicit offsets, so the copy starts at byte 0 whatever the
        // descriptor's position, and that position is not moved.
        const ssize_t n = pread(source.fd(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write that returns 0 is recorded as EIO, so the loop cannot spin without progress.
            if (w <= 0) err = w < 0 ? errno : EIO;
            else done += w;
        }
        if (err != 0) break;
        at += n;
    }
    // A close error is recorded only when nothing failed earlier, so the message names the first
    // error.
    if (close(out) != 0 && err == 0) err = errno;
    if (err != 0)
        message = std::string("cannot copy ") + source_name + " to " + to.string() + ": " + std::strerror(err);
    return err == 0;
}

bool HasOutput(const fs::path& path) {
    std::error_code ec;
    // With an error code, file_size returns the largest uintmax_t value, which is above 0, so !ec
    // is what rejects a failed size query.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

void PrintSourceMissing(const char* source) { std::printf("%s can't be found!\n", source); }

// Each failure prints its message and returns 1; 0 is returned only once the output is delivered.
// The source is opened before the WorkingRun exists, so a missing source creates no folder.
int RunOneCoder(const char* tool, const char* program_file, const std::vector<std::string>& args,
                const char* source, const char* target) {
    fs::path program = FindCoder(program_file);
    if (program.empty()) {
        std::printf("%s.EXE can't be found!\n", tool);
        return 1;
    }
    const SourceFile input(source);
    if (!input.ok()) return 1;
    WorkingRun run;
    if (!run.ok()) {
        std::printf("Working folder can't be created: %s\n", run.error().c_str());
        return 1;
    }
    std::string message;
    if (!CopyExact(input, source, run.Path(kWork1), message)) {
        std::printf("%s\n", message.c_str());
        return 1;
    }
    // argv[0] is the program's full path, followed by the coder's own arguments.
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    if (!run.RunCoder(program, argv, &why)) {
        std::printf("%s failed (%s)!\n", tool, why.c_str());
        return 1;
    }
    if (!HasOutput(run.Path(kWork2))) {
        std::printf("%s wrote no output!\n", tool);
        return 1;
    }
    // The source descriptor lets Deliver refuse to put the output over the source itself.
    if (!run.Deliver(kWork2, target, input.fd(), message)) {
        std::printf("%s\n", message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tethra::frontend
