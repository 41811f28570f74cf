// Unfinished files go when a process is ended early, by exit or by a
// termination signal, and only they: each run happens in a child process that
// notes files in a private folder and then ends in the way under test.
#include "tethra/platform/unfinished_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tethra/platform/output_place.h"

namespace fs = std::filesystem;
using namespace tethra::platform;

namespace {

class UnfinishedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-unfinished-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Makes a file with some text; its descriptor.
    static int Make(const fs::path& p) {
        const int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && write(fd, "x", 1) != 1) return -1;
        return fd;
    }
    // Runs body in a child process; how the child ended (exit code, or
    // -signal).
    static int InChild(const std::function<void()>& body) {
        const pid_t child = fork();
        if (child == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    fs::path dir_;
};

TEST_F(UnfinishedFilesTest, TerminationSignalsRemoveThemAndStillEndTheProcess) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path a = dir_ / "a", b = dir_ / "b", kept = dir_ / "kept";
        const int ended = InChild([&] {
            // SIGQUIT would leave a core file; none is wanted.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            NoteUnfinishedFile(a, Make(a));
            NoteUnfinishedFile(b, Make(b));
            ForgetUnfinishedFile(NoteUnfinishedFile(kept, Make(kept)));
            raise(sig);
            _exit(7);  // not reached: the signal still ends the process
        });
        EXPECT_EQ(ended, -sig);
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
        EXPECT_TRUE(fs::exists(kept));
        fs::remove(kept);
    }
}

TEST_F(UnfinishedFilesTest, ExitRemovesThem) {
    const fs::path a = dir_ / "a";
    EXPECT_EQ(InChild([&] {
                  NoteUnfinishedFile(a, Make(a));
                  std::exit(3);
              }),
              3);
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(UnfinishedFilesTest, AFileSomeoneElsePutAtTheNameStays) {
    const fs::path a = dir_ / "a";
    EXPECT_EQ(InChild([&] {
                  NoteUnfinishedFile(a, Make(a));
                  // Replaced by another file under the same name.
                  const fs::path other = dir_ / "other";
                  close(Make(other));
                  fs::rename(other, a);
                  raise(SIGTERM);
              }),
              -SIGTERM);
    EXPECT_TRUE(fs::exists(a));
}

// Signals the program handles or ignores itself stay its own.
TEST_F(UnfinishedFilesTest, OnlySignalsLeftAtTheirDefaultAreCaught) {
    const fs::path a = dir_ / "a";
    EXPECT_EQ(InChild([&] {
                  signal(SIGTERM, SIG_IGN);
                  NoteUnfinishedFile(a, Make(a));
                  raise(SIGTERM);  // ignored
                  _exit(5);
              }),
              5);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(InChild([&] {
                  const int handle = NoteUnfinishedFile(a, Make(a));
                  ForgetUnfinishedFile(handle);
                  // Nothing is noted any more: the default action is back.
                  struct sigaction now {};
                  sigaction(SIGTERM, nullptr, &now);
                  _exit(now.sa_handler == SIG_DFL ? 6 : 1);
              }),
              6);
}

TEST_F(UnfinishedFilesTest, RemoveTakesOnlyTheNotedFile) {
    const fs::path a = dir_ / "a";
    int fd = Make(a);
    int handle = NoteUnfinishedFile(a, fd);
    ASSERT_GE(handle, 0);
    RemoveUnfinishedFile(handle);
    EXPECT_FALSE(fs::exists(a));
    close(fd);
    fd = Make(a);
    handle = NoteUnfinishedFile(a, fd);
    close(fd);
    close(Make(dir_ / "b"));
    fs::rename(dir_ / "b", a);
    RemoveUnfinishedFile(handle);
    EXPECT_TRUE(fs::exists(a));
    RemoveUnfinishedFile(-1);
    ForgetUnfinishedFile(-1);
}

// An output being written goes when the program is ended: its temporary file
// and a file made through a link to nothing; what was at the name stays.
TEST_F(UnfinishedFilesTest, OutputsBeingWrittenGoWhenTheProgramIsEnded) {
    std::ofstream(dir_ / "out") << "earlier";
    fs::create_symlink("made", dir_ / "link");
    for (const char* name : {"out", "link", "new"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(InChild([&] {
                      OutputPlace place;
                      if (OpenOutput(dir_ / name, OutputName::UserNamed, place)) _exit(1);
                      if (write(place.fd, "partial", 7) != 7) _exit(2);
                      raise(SIGINT);
                  }),
                  -SIGINT);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2) << "something was left";
    }
    std::ifstream in(dir_ / "out");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
}


// While a step that must not be cut short runs, a termination signal waits:
// the step ends, then the signal is acted on as it would have been (the noted
// files go, the process ends by it; a handler of the program's own runs).
// The signal comes in the holding thread or in another one.
TEST_F(UnfinishedFilesTest, HeldSignalsWaitUntilTheStepEnds) {
    const fs::path noted = dir_ / "noted", step = dir_ / "step";
    // The signal sent while the hold is on.
    const auto in_this_thread = [](int sig) { raise(sig); };
    const auto in_another_thread = [](int sig) {
        // A thread that does not block it (a new thread starts with its
        // maker's mask) takes it, and its handler runs there before the
        // thread ends.
        std::thread([sig] {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            pthread_kill(pthread_self(), sig);
        }).join();
    };
    struct Case {
        const char* name;
        int sig;
        std::function<void(int)> send;
        bool note_a_file;
    };
    const Case cases[] = {
        {"this thread, a file noted", SIGTERM, in_this_thread, true},
        {"this thread, nothing noted", SIGINT, in_this_thread, false},
        {"another thread, a file noted", SIGHUP, in_another_thread, true},
        {"another thread, nothing noted", SIGQUIT, in_another_thread, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int ended = InChild([&] {
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (c.note_a_file) NoteUnfinishedFile(noted, Make(noted));
            {
                const TerminationSignalsHeld held;
                c.send(c.sig);
                // The step goes on to its end.
                close(Make(step));
            }
            _exit(7);  // not reached: the signal ends the process
        });
        EXPECT_EQ(ended, -c.sig);
        EXPECT_TRUE(fs::exists(step)) << "the step was cut short";
        EXPECT_FALSE(fs::exists(noted));
        fs::remove(step);
    }
    // Without a signal nothing happens, and the default actions are back.
    EXPECT_EQ(InChild([] {
                  { const TerminationSignalsHeld held; }
                  struct sigaction now {};
                  sigaction(SIGTERM, nullptr, &now);
                  sigset_t blocked;
                  sigprocmask(SIG_BLOCK, nullptr, &blocked);
                  _exit(now.sa_handler == SIG_DFL && !sigismember(&blocked, SIGTERM) ? 6 : 1);
              }),
              6);
    // The program's own handler runs once the hold ends.
    static volatile sig_atomic_t handled = 0;
    EXPECT_EQ(InChild([&] {
                  signal(SIGTERM, [](int) { handled = 1; });
                  {
                      const TerminationSignalsHeld held;
                      raise(SIGTERM);
                      if (handled) _exit(2);
                  }
                  _exit(handled ? 8 : 3);
              }),
              8);
}

}  // namespace
