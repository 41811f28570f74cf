// The child-process runner, with real programs: argument vector, working
// folder, own process group, cancel and exit status.
#include "tethra/codeclib/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tethra::proc::ChildProcess;
using tethra::proc::ExitStatus;
using tethra::proc::SpawnOptions;

namespace {

const fs::path kShell = "/bin/sh";

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-child-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a shell script as the child; its standard output goes to a pipe
    // whose read end is returned in *out.
    bool StartScript(ChildProcess& child, const std::string& script, std::vector<std::string> args, int* out) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        SpawnOptions options;
        options.working_folder = dir_;
        options.fds = {{p[1], 1}};
        std::vector<std::string> argv{kShell.string(), "-c", script, "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        const bool started = child.Start(kShell, argv, options, &error);
        close(p[1]);
        EXPECT_TRUE(started) << error;
        *out = p[0];
        return started;
    }

    // One line the child printed (blocking read up to the newline).
    static std::string ReadLine(int fd) {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    static std::string ReadFile(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // True while pid names a process that has not ended (zombies have ended).
    static bool Running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close_paren = text.rfind(')');
        if (close_paren == std::string::npos || close_paren + 2 >= text.size()) return false;
        return text[close_paren + 2] != 'Z' && text[close_paren + 2] != 'X';
    }

    // Waits until pid has ended.  A signal is delivered when its target runs
    // next, so a process sent SIGKILL may still be listed for a moment; a
    // process that was not signalled never ends here and the bound fails it.
    static bool Ends(pid_t pid) {
        const long fd = syscall(SYS_pidfd_open, pid, 0);
        if (fd < 0) return errno == ESRCH;
        pollfd end{static_cast<int>(fd), POLLIN, 0};
        const bool ended = poll(&end, 1, 20000) == 1;
        close(static_cast<int>(fd));
        return ended;
    }

    // Waits until `name` appears in the folder (created or moved there),
    // told by inotify; the bound only fails a program that never makes it.
    bool Appears(const std::string& name) const {
        const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd < 0) return false;
        const bool watching = inotify_add_watch(fd, dir_.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
        // Looked at after the watch is set, so an arrival in between is not missed.
        while (watching && !fs::exists(dir_ / name)) {
            pollfd event{fd, POLLIN, 0};
            if (poll(&event, 1, 20000) != 1) break;
            char drain[4096];
            while (read(fd, drain, sizeof drain) > 0) {
            }
        }
        close(fd);
        return fs::exists(dir_ / name);
    }

    fs::path dir_;
};

}  // namespace

TEST_F(ChildProcessTest, ArgumentsArriveWholeInTheWorkingFolderAndOwnGroup) {
    ChildProcess child;
    int out = -1;
    const std::vector<std::string> args = {"two words", "\"quoted\"", "*", "$HOME;ls", ""};
    ASSERT_TRUE(StartScript(child, "printf '%s\\n' \"$@\" > args.txt; pwd; exec sleep 30", args, &out));
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(getpgid(child.pid()), child.pid());  // leads its own group
    EXPECT_NE(getpgid(child.pid()), getpgid(0));
    EXPECT_EQ(fs::path(ReadLine(out)), fs::canonical(dir_));
    child.Signal(SIGTERM);
    const ExitStatus status = child.Finish();
    close(out);
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_EQ(ReadFile(dir_ / "args.txt"), "two words\n\"quoted\"\n*\n$HOME;ls\n\n");
    EXPECT_FALSE(child.running());
}

TEST_F(ChildProcessTest, ExitStatusTellsHowTheChildEnded) {
    struct Case {
        const char* script;
        bool ok;
        bool exited;
        int code;
        int signal;
    };
    for (const Case& c : {Case{"exit 0", true, true, 0, 0}, Case{"exit 3", false, true, 3, 0},
                          Case{"kill -KILL $$", false, false, -1, SIGKILL}}) {
        SCOPED_TRACE(c.script);
        ChildProcess child;
        int out = -1;
        ASSERT_TRUE(StartScript(child, c.script, {}, &out));
        // The end descriptor says when the child has ended.
        ASSERT_GE(child.end_descriptor(), 0);
        pollfd end{child.end_descriptor(), POLLIN, 0};
        ASSERT_EQ(poll(&end, 1, -1), 1);
        EXPECT_TRUE(child.HasEnded());
        const ExitStatus status = child.Finish();
        close(out);
        EXPECT_EQ(status.ok(), c.ok);
        EXPECT_EQ(status.exited, c.exited);
        if (c.exited) EXPECT_EQ(status.code, c.code);
        else EXPECT_EQ(status.signal, c.signal);
    }
}

// Cancel ends the child and what it started in its group, and nothing else,
// even a program of the same name.
TEST_F(ChildProcessTest, SignalReachesItsOwnGroupOnly) {
    ChildProcess outsider;
    int outsider_out = -1;
    ASSERT_TRUE(StartScript(outsider, "sleep 30 & echo $!; wait", {}, &outsider_out));
    const pid_t outsider_sleep = std::stoi(ReadLine(outsider_out));

    ChildProcess child;
    int out = -1;
    ASSERT_TRUE(StartScript(child, "sleep 30 & echo $!; wait", {}, &out));
    const pid_t grandchild = std::stoi(ReadLine(out));
    EXPECT_FALSE(child.HasEnded());

    child.Signal(SIGKILL);
    // The grandchild got the same signal.
    EXPECT_TRUE(Ends(grandchild));
    const ExitStatus status = child.Finish();
    close(out);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(Running(outsider.pid()));
    EXPECT_TRUE(Running(outsider_sleep));
    outsider.Signal(SIGKILL);
    outsider.Finish();
    close(outsider_out);
}

// A child that ended normally but left a process running in its group: the
// leftover ends with it and cannot write output after the run.
TEST_F(ChildProcessTest, FinishEndsWhatTheChildLeftInItsGroup) {
    ChildProcess child;
    int out = -1;
    ASSERT_TRUE(StartScript(child, "sleep 30 & echo $!; exit 0", {}, &out));
    const pid_t leftover = std::stoi(ReadLine(out));
    pollfd end{child.end_descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, -1), 1);
    EXPECT_TRUE(Running(leftover));
    const ExitStatus status = child.Finish();
    close(out);
    EXPECT_TRUE(status.ok()) << status.Describe();
    EXPECT_TRUE(Ends(leftover));
}

TEST_F(ChildProcessTest, AChildThatCannotStartSaysWhy) {
    struct Case {
        const char* what;
        fs::path program;
        fs::path folder;
    };
    for (const Case& c : {Case{"missing program", dir_ / "no-such-program", dir_},
                          Case{"missing working folder", kShell, dir_ / "no-such-folder"}}) {
        SCOPED_TRACE(c.what);
        ChildProcess child;
        SpawnOptions options;
        options.working_folder = c.folder;
        std::string error;
        EXPECT_FALSE(child.Start(c.program, {c.program.string(), "-c", "exit 0"}, options, &error));
        EXPECT_EQ(child.start_error(), ENOENT);
        EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.pid(), 0);
    }
}

TEST_F(ChildProcessTest, OneChildAtATime) {
    ChildProcess child;
    int out = -1;
    ASSERT_TRUE(StartScript(child, "exec sleep 30", {}, &out));
    std::string error;
    EXPECT_FALSE(child.Start(kShell, {kShell.string(), "-c", "exit 0"}, {}, &error));
    EXPECT_EQ(child.start_error(), EBUSY);
    EXPECT_TRUE(child.running());
    close(out);
}  // the destructor ends the running child and its group

// A detached program (a player) runs in a group of its own, outlives nothing
// of ours and leaves no child behind for this process to reap.
TEST_F(ChildProcessTest, ADetachedProgramLeavesNothingToReap) {
    const fs::path done = dir_ / "done";
    SpawnOptions options;
    options.working_folder = dir_;
    std::string error;
    ASSERT_TRUE(tethra::proc::StartDetached(
        kShell, {kShell.string(), "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > done.part; mv done.part done", "sh"},
        options, &error))
        << error;
    ASSERT_TRUE(Appears("done"));
    std::istringstream line(ReadFile(done));
    long pid = 0, group = 0;
    line >> pid >> group;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(group, pid);  // its own process group
    EXPECT_NE(group, static_cast<long>(getpgrp()));
    // Nothing of ours is left to reap: the program is not our child.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    errno = 0;
    EXPECT_FALSE(tethra::proc::StartDetached(dir_ / "missing", {"missing"}, options, &error));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The shared data lies in <prefix>/share/tethra for a program installed in
// <prefix>/lib/tethra, beside the program in a build.
TEST(DataFolder, InstalledProgramsReadShareTethraAndBuildsTheirOwnFolder) {
    const struct {
        const char* program_folder;
        const char* data_folder;
    } cases[] = {
        {"/usr/local/lib/tethra", "/usr/local/share/tethra"},
        {"/home/u/.local/lib/tethra", "/home/u/.local/share/tethra"},
        {"/src/build/release/bin", "/src/build/release/bin"},
        {"/opt/tethra", "/opt/tethra"},
        {"/opt/lib64/tethra", "/opt/lib64/tethra"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tethra::proc::DataFolder(c.program_folder), fs::path(c.data_folder)) << c.program_folder;
}
