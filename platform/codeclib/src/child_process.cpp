/*
 * Starts helper programs and keeps track of them. SpawnChild forks and execs with descriptors
 * remapped, standard input on /dev/null unless one is mapped, an optional own process group and
 * parent-death signal, and an exec failure sent back through a close-on-exec pipe. ChildProcess
 * holds one such child in its own group: it signals the whole group and reaps only in Finish, so
 * the group id is not reused while it is still signalled. The remaining functions find the
 * program's folder, derive a data folder, and make per-run working folders tagged with the process
 * id, so a later run can remove the folders of processes that are gone.
 */
#include "tethra/codeclib/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

// The child's execve passes this process's environment on unchanged.
extern char** environ;

namespace tethra::proc {
namespace fs = std::filesystem;

namespace {

// Spawn, and with detached the child is started through a short-lived
// middle process, so nobody has to reap it and it outlives this program.
// Returns the child's process id, or with detached the middle's, already
// reaped.
pid_t SpawnChild(const fs::path& program, const std::vector<std::string>& argv, const SpawnOptions& options,
                 bool detached, std::string* error) {
    // Sets errno as well as the message, so a caller such as ChildProcess::Start can read errno
    // after the -1.
    auto fail = [&](const std::string& what, int err) -> pid_t {
        if (error) *error = what + ": " + std::strerror(err);
        errno = err;
        return -1;
    };
    if (argv.empty()) return fail("no argument vector", EINVAL);

    // Everything the child needs is prepared here: between fork and exec it
    // makes system calls only.
    std::vector<char*> args;
    // execve takes non-const strings; the pointers stay valid because argv outlives the exec.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string folder = options.working_folder.string();
    const std::string path = program.string();

    // Descriptors are first moved out of the way of every target number, so
    // that one mapping cannot overwrite the source of another.
    std::vector<int> parked;
    std::vector<int> targets;
    bool stdin_mapped = false;
    auto close_parked = [&] {
        for (int fd : parked) close(fd);
    };
    for (const auto& [from, to] : options.fds) {
        // Each source is copied to 64 or above with close-on-exec. For example, mapping 3→4 and
        // 4→3 directly would let dup2(3,4) destroy source 4 before it reaches 3. The parked copies
        // vanish at exec, while the dup2 targets survive it.
        int high = fcntl(from, F_DUPFD_CLOEXEC, 64);
        if (high < 0) {
            int err = errno;
            close_parked();
            return fail("cannot pass a descriptor", err);
        }
        parked.push_back(high);
        targets.push_back(to);
        if (to == 0) stdin_mapped = true;
    }
    // The write end closes on a successful execve, so the parent reads end of file. A failed start
    // writes its errno instead.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        close_parked();
        return fail("cannot make a pipe", err);
    }

    sigset_t all, old;
    sigfillset(&all);
    // All signals stay blocked across fork, so the child runs no inherited handler before it
    // resets them. The parent restores the old mask right after.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Recorded before fork for the child's getppid check.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips atexit handlers and the stdio buffers copied from the parent; 127 is the
        // exit code of a failed start.
        auto die = [&](int err) {
            ssize_t ignored = write(report[1], &err, sizeof err);
            (void)ignored;
            _exit(127);
        };
        if (detached) {
            // With detached, the grandchild also holds report[1], so the parent's read still waits
            // for its exec or failure.
            const pid_t child = fork();
            if (child < 0) die(errno);
            if (child > 0) _exit(0);  // the middle: its child is adopted by the system
        }
        // The child's own group lets kill(-pid) reach it and everything it starts.
        if (options.own_process_group) setpgid(0, 0);
        if (options.end_with_parent && !detached) {
            prctl(PR_SET_PDEATHSIG, options.end_signal);
            // The parent may die between fork and prctl, and then the death signal would never
            // come.
            if (getppid() != parent) _exit(127);  // the parent is already gone
        }
        // dup2 clears close-on-exec on the target, so each mapped descriptor survives the exec.
        for (size_t i = 0; i < parked.size(); ++i)
            if (dup2(parked[i], targets[i]) < 0) die(errno);
        if (!stdin_mapped) {
            int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd < 0 || dup2(null_fd, 0) < 0) die(errno);
            // If descriptor 0 was closed, open returns 0 and dup2 is a no-op, so that descriptor
            // must stay open.
            if (null_fd != 0) close(null_fd);
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) die(errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Handlers set to ignore survive exec, so every signal but SIGKILL and SIGSTOP is put back
        // to its default.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask also survives exec, so the child starts with nothing blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path.c_str(), args.data(), environ);
        die(errno);
    }
    // Saved before pthread_sigmask and close can change errno.
    int fork_err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Without this close, the parent's own write end would keep the read below from ever seeing
    // end of file.
    close(report[1]);
    close_parked();
    if (pid < 0) {
        close(report[0]);
        return fail("cannot start " + path, fork_err);
    }
    // Also set in the child; whichever runs first makes the group exist.
    if (options.own_process_group && !detached)
        setpgid(pid, pid);  // also set here, so a kill right away finds the group
    int child_err = 0;
    ssize_t n;
    do {
        // Reads a whole errno on failure and 0 bytes (end of file) when exec succeeded.
        n = read(report[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_err)) {
        // Reaps the child that exited with 127.
        Wait(pid);
        return fail("cannot start " + path, child_err);
    }
    // The pid returned is then the middle process's, already reaped; the grandchild's id is not
    // known here.
    if (detached) Wait(pid);  // the middle has done its part
    return pid;
}

}  // namespace

pid_t Spawn(const fs::path& program, const std::vector<std::string>& argv, const SpawnOptions& options,
            std::string* error) {
    // The caller must reap this child, for example with Wait.
    return SpawnChild(program, argv, options, false, error);
}

// Forces its own group and no parent-death signal; only success is returned, since the
// grandchild's id is unknown.
bool StartDetached(const fs::path& program, const std::vector<std::string>& argv, SpawnOptions options,
                   std::string* error) {
    options.own_process_group = true;
    options.end_with_parent = false;
    return SpawnChild(program, argv, options, true, error) > 0;
}

// The child's whole group is killed and reaped, so no zombie or stray group is left.
ChildProcess::~ChildProcess() {
    if (running()) {
        Signal(SIGKILL);
        Finish();
    }
}

// Refuses a second child while one runs; start_error_ keeps the errno of a failed start.
bool ChildProcess::Start(const fs::path& program, const std::vector<std::string>& argv, SpawnOptions options,
                         std::string* error) {
    if (running()) {
        start_error_ = EBUSY;
        if (error) *error = "a child is still running";
        return false;
    }
    // Signal and Finish address the group as -pid_, so the group must be the child's own.
    options.own_process_group = true;
    const pid_t pid = Spawn(program, argv, options, error);
    if (pid < 0) {
        start_error_ = errno;
        return false;
    }
    pid_ = pid;
    start_error_ = 0;
    // Where pidfd_open is missing the caller polls HasEnded instead.
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    // -1 when the running kernel lacks pidfd_open even though the header defines it.
    end_fd_ = fd >= 0 ? static_cast<int>(fd) : -1;
#endif
    return true;
}

void ChildProcess::Signal(int sig) {
    if (running()) kill(-pid_, sig);
}

bool ChildProcess::HasEnded() const {
    if (!running()) return true;
    // Looked at without reaping, so the group id stays the child's.
    siginfo_t ended{};
    // With WNOHANG a running child leaves si_pid at 0, hence the comparison below.
    while (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // For example ECHILD: the child is already reaped or was never ours.
        if (errno != EINTR) return true;  // no such child: nothing to wait for
    }
    return ended.si_pid == pid_;
}

ExitStatus ChildProcess::Finish() {
    if (!running()) return ExitStatus{};
    // Still unreaped, so the group id cannot belong to another process yet.
    kill(-pid_, SIGKILL);
    const ExitStatus status = Wait(pid_);
    if (end_fd_ >= 0) close(end_fd_);
    end_fd_ = -1;
    // Resetting pid_ makes running() false, so a second Finish returns an empty status.
    pid_ = 0;
    return status;
}

std::string ExitStatus::Describe() const {
    if (exited) return "exit code " + std::to_string(code);
    // sigabbrev_np gives the name without "SIG", so signal 9 reads "signal 9 (SIGKILL)"; for an
    // unknown number it gives null and no name is shown.
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

ExitStatus DecodeWaitStatus(int ws) {
    ExitStatus s;
    if (WIFEXITED(ws)) {
        s.exited = true;
        s.code = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        // A status that is neither an exit nor a signal keeps the defaults.
        s.signal = WTERMSIG(ws);
    }
    return s;
}

ExitStatus Wait(pid_t pid) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        // Any other failure, such as no child with that pid, yields an empty ExitStatus.
        if (errno != EINTR) return ExitStatus{};
    }
    return DecodeWaitStatus(ws);
}

fs::path ProgramFolder() {
    std::error_code ec;
    // On Linux this link names the running program's file.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path DataFolder(const fs::path& program_folder) {
    const fs::path lib = program_folder.parent_path();
    // An installed layout such as /usr/lib/tethra maps to /usr/share/tethra; any other folder
    // keeps its data beside the program.
    if (program_folder.filename() == "tethra" && lib.filename() == "lib")
        return lib.parent_path() / "share" / "tethra";
    return program_folder;
}

fs::path DataFolder() { return DataFolder(ProgramFolder()); }

bool MakePrivateFolder(const fs::path& parent, const std::string& prefix, fs::path& folder,
                       std::string* error) {
    std::error_code ec;
    // A failure here is left for mkdtemp to report.
    fs::create_directories(parent, ec);
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X's and creates the folder readable only by its owner.
    if (mkdtemp(tmpl.data()) == nullptr) {
        if (error) *error = "cannot create a working folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    folder = tmpl;
    return true;
}

namespace {

// Folders "<prefix><pid>-..." of this user whose process is gone.
void RemoveAbandonedFolders(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        char* rest = nullptr;
        errno = 0;
        // For "tethra-codec-4242-aB3xYz" with prefix "tethra-codec-", this parses 4242 and leaves
        // rest at '-'.
        long pid = std::strtol(name.c_str() + prefix.size(), &rest, 10);
        if (errno != 0 || pid <= 0 || *rest != '-') continue;
        struct stat st;
        // lstat keeps a link from being taken for a folder, and only this user's folders are
        // touched.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
        // A pid reused by another process keeps its folder; EPERM also counts as running.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        RemoveFolder(it->path());
    }
}

}  // namespace

bool MakeRunFolder(const fs::path& parent, const std::string& prefix, fs::path& folder, std::string* error) {
    RemoveAbandonedFolders(parent, prefix);
    // The "<pid>-" tag is what RemoveAbandonedFolders parses in later runs.
    return MakePrivateFolder(parent, prefix + std::to_string(getpid()) + "-", folder, error);
}

void RemoveFolder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    // Errors are ignored: removal is best effort.
    fs::remove_all(folder, ec);
}

}  // namespace tethra::proc
