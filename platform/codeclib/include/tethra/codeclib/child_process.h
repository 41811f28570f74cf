// Starting helper and coder programs: by argument vector (never through a
// shell), in a working folder of their own, in a process group of their own.
#ifndef TETHRA_CODECLIB_CHILD_PROCESS_H
#define TETHRA_CODECLIB_CHILD_PROCESS_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tethra::proc {

struct SpawnOptions {
    std::filesystem::path working_folder;  // empty: the caller's current folder
    bool own_process_group = true;         // the child leads a new process group
    bool end_with_parent = true;           // the child is killed if the starting thread dies
    // Descriptors handed to the child: {parent fd, child fd}.  Standard input
    // is /dev/null unless mapped here; standard output and error are inherited.
    std::vector<std::pair<int, int>> fds;
};

// Starts program (an absolute path) with argv (argv[0] included), with all
// signals unblocked and at their default action.  With end_with_parent the
// child gets SIGKILL when the thread that started it ends, so a front-end or
// host that is killed outright leaves no coder running.  Returns the process id, or
// -1 with a message in *error.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const SpawnOptions& options, std::string* error);

struct ExitStatus {
    bool exited = false;  // ended by exit(); otherwise by a signal
    int code = -1;        // exit code when exited
    int signal = 0;       // the ending signal otherwise
    bool ok() const { return exited && code == 0; }
    std::string Describe() const;  // "exit code N" or "signal N (name)"
};

ExitStatus DecodeWaitStatus(int wait_status);
// Waits for the child to end, retrying when interrupted.
ExitStatus Wait(pid_t pid);

// The folder that holds the running program (from /proc/self/exe), which is
// also where its coder programs, libraries and helper live.
std::filesystem::path ProgramFolder();

// Creates a fresh folder "<prefix>XXXXXX" inside parent, readable only by the
// user.  Returns false with a message when it cannot.
bool MakePrivateFolder(const std::filesystem::path& parent, const std::string& prefix,
                       std::filesystem::path& folder, std::string* error);

// The working folder of one run: "<prefix><pid>-XXXXXX" in parent, first
// removing the folders of earlier runs whose process no longer exists (runs
// that were killed outright and could not clean up).
bool MakeRunFolder(const std::filesystem::path& parent, const std::string& prefix,
                   std::filesystem::path& folder, std::string* error);

// Removes a folder and everything in it; never throws.
void RemoveFolder(const std::filesystem::path& folder);

}  // namespace tethra::proc

#endif
