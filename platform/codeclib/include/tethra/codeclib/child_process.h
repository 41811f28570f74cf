// Starting helper and coder programs: by argument vector (never through a
// shell), in a working folder of their own, in a process group of their own.
#ifndef TETHRA_CODECLIB_CHILD_PROCESS_H
#define TETHRA_CODECLIB_CHILD_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tethra::proc {

struct SpawnOptions {
    std::filesystem::path working_folder;  // empty: the caller's current folder
    bool own_process_group = true;         // the child leads a new process group
    bool end_with_parent = true;           // the child is ended if the starting thread dies
    int end_signal = SIGKILL;              // the signal end_with_parent sends
    // Descriptors handed to the child: {parent fd, child fd}.  Standard input
    // is /dev/null unless mapped here; standard output and error are inherited.
    std::vector<std::pair<int, int>> fds;
};

// Starts program (an absolute path) with argv (argv[0] included), with all
// signals unblocked and at their default action.  With end_with_parent the
// child gets end_signal when the thread that started it ends, so a front-end or
// host that is killed outright leaves no coder running.  Returns the process id, or
// -1 with a message in *error and the cause in errno.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const SpawnOptions& options, std::string* error);

// Starts program as Spawn does, in a process group of its own, and lets it
// go: it is neither waited for nor ended with this program, and it leaves no
// process behind to reap (a viewer or player the user closes).  False with a
// message in *error and the cause in errno when it cannot start.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                   SpawnOptions options, std::string* error);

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

// One child program run by this process: started by argument vector in a
// process group of its own, so that ending it reaches exactly the child and
// what it started, never another process.  Start; learn that the child has
// ended (HasEnded, end_descriptor, or the end of a pipe it writes); then
// Finish, which ends whatever the child left running in its group and tells
// how the child ended.  A child still running when the object goes away is
// killed with its group and waited for.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program as Spawn does, always in its own process group.  False
    // with a message in *error (and the cause in start_error()) when it
    // cannot start, or when a child of this object is still running.
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& argv,
               SpawnOptions options, std::string* error);

    // True from a successful Start until Finish.
    bool running() const { return pid_ > 0; }
    // The child's process id, which is also its process group id; 0 when none runs.
    pid_t pid() const { return pid_; }
    // The errno value of the last Start that failed.
    int start_error() const { return start_error_; }

    // Sends sig to the child's process group, and to nothing else.
    void Signal(int sig);
    // True once the child has ended.  It is not reaped, so its process group
    // id cannot be reused before Finish.
    bool HasEnded() const;
    // A descriptor that becomes readable when the child ends, for event
    // loops; -1 where the system offers none (then poll HasEnded).
    int end_descriptor() const { return end_fd_; }
    // Ends the child's process group with SIGKILL (the child too, if it is
    // still running) and reaps the child.  Returns how the child ended (not
    // exited when nothing runs).
    ExitStatus Finish();

private:
    pid_t pid_ = 0;
    int end_fd_ = -1;
    int start_error_ = 0;
};

// The folder that holds the running program (from /proc/self/exe), which is
// also where its coder programs, libraries and helper live.
std::filesystem::path ProgramFolder();

// The folder of the read-only data the programs share (the splash pictures,
// "Sample.wav"): <prefix>/share/tethra for a program installed in
// <prefix>/lib/tethra, else the program folder itself (a build).
std::filesystem::path DataFolder(const std::filesystem::path& program_folder);
std::filesystem::path DataFolder();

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
