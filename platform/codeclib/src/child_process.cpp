#include "tethra/codeclib/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace tethra::proc {
namespace fs = std::filesystem;

pid_t Spawn(const fs::path& program, const std::vector<std::string>& argv, const SpawnOptions& options,
            std::string* error) {
    auto fail = [&](const char* what, int err) -> pid_t {
        if (error) *error = std::string(what) + ": " + std::strerror(err);
        return -1;
    };
    if (argv.empty()) return fail("no argument vector", EINVAL);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // Descriptors are first moved out of the way of every target number, so
    // that one mapping cannot overwrite the source of another.
    std::vector<int> parked;
    int rc = 0;
    for (const auto& [from, to] : options.fds) {
        int high = fcntl(from, F_DUPFD_CLOEXEC, 64);
        if (high < 0) {
            rc = errno;
            break;
        }
        parked.push_back(high);
    }
    bool stdin_mapped = false;
    for (size_t i = 0; rc == 0 && i < options.fds.size(); ++i) {
        rc = posix_spawn_file_actions_adddup2(&actions, parked[i], options.fds[i].second);
        if (options.fds[i].second == 0) stdin_mapped = true;
    }
    if (rc == 0 && !stdin_mapped)
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && !options.working_folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : parked) close(fd);
    if (rc != 0) return fail(("cannot start " + program.string()).c_str(), rc);
    return pid;
}

std::string ExitStatus::Describe() const {
    if (exited) return "exit code " + std::to_string(code);
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

ExitStatus DecodeWaitStatus(int ws) {
    ExitStatus s;
    if (WIFEXITED(ws)) {
        s.exited = true;
        s.code = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        s.signal = WTERMSIG(ws);
    }
    return s;
}

ExitStatus Wait(pid_t pid) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return ExitStatus{};
    }
    return DecodeWaitStatus(ws);
}

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

bool MakePrivateFolder(const fs::path& parent, const std::string& prefix, fs::path& folder,
                       std::string* error) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        if (error) *error = "cannot create a working folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    folder = tmpl;
    return true;
}

void RemoveFolder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace tethra::proc
