// Every coder program that writes a file the user names, with each kind of
// thing a name can stand for as its output: a regular file (the reference
// bytes), a symbolic link (the file it names gets the bytes, the link stays),
// a named pipe (a reader gets the bytes), a device that takes everything and
// one that fails every write (own nodes made in the test folder, never the
// system's), and a folder the program may not write in.  No program may
// replace anything but a regular file.  The programs that write fixed-name
// working files in the current folder are given links planted under those
// names: the files the links point at stay as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/codeclib/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 8000;
constexpr int kSeconds = 1;
// Device numbers of the kernel's null and full devices.
constexpr unsigned kMemMajor = 1, kNullMinor = 3, kFullMinor = 7;
constexpr int kEventLimitMillis = 120000;  // only a safety net: the waits end on their event
const std::string kOld = "earlier content";

std::string ReadAll(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << bytes;
}

void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// One second of a gliding tone as 8 kHz 16-bit mono WAV.
std::string ToneWav() {
    std::string data;
    for (int i = 0; i < kSampleRate * kSeconds; ++i) {
        const double t = double(i) / kSampleRate;
        Put16(data, uint16_t(int16_t(std::lround(8000.0 * std::sin(2 * M_PI * (200.0 + 300.0 * t) * t)))));
    }
    std::string w = "RIFF";
    Put32(w, uint32_t(36 + data.size()));
    w += "WAVEfmt ";
    Put32(w, 16);
    Put16(w, 1);
    Put16(w, 1);
    Put32(w, kSampleRate);
    Put32(w, kSampleRate * 2);
    Put16(w, 2);
    Put16(w, 16);
    w += "data";
    Put32(w, uint32_t(data.size()));
    return w + data;
}

struct Program {
    const char* name;
    const char* input;  // a file of the test folder
    std::vector<std::string> after;  // arguments after input and output
    const char* makes;  // the file its regular output is kept as (an input of a later row), or null
};

// In an order where each input is made by an earlier row.
const std::vector<Program> kPrograms = {
    {"vlmrce1", "tone.wav", {"2"}, "tone.mr1"},
    {"vlmrce2", "tone.wav", {"2"}, "tone.mr2"},
    {"vlmrcd1", "tone.mr1", {"2", "0"}, nullptr},
    {"vlmrcd2", "tone.mr2", {"2", "0"}, nullptr},
    {"vllrce", "tone.wav", {"0"}, "tone.20"},
    {"vllrcd", "tone.20", {"0", "0"}, nullptr},
    {"vl48e", "tone.wav", {"1", "0", "0"}, "tone.48"},
    {"vl48d", "tone.48", {"0"}, nullptr},
    {"vl32e", "tone.wav", {"1"}, "tone.32"},
    {"vl32d", "tone.32", {"0"}, nullptr},
    {"vl128e", "tone.wav", {"1", "0"}, "tone.128"},
    {"vl128d", "tone.128", {"0"}, nullptr},
    {"vlscu", "tone.wav", {"4", "1", "0", "0"}, nullptr},
    {"vlsdu", "tone.48", {"4", "0"}, nullptr},
    {"Vltrmp3u", "tone.mp3", {}, nullptr},
};

class CoderOutputsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "tethra-coder-outputs-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // Readable by the unprivileged user the read-only-folder rows run as.
        fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
        WriteAll(root_ / "tone.wav", ToneWav());
        const std::string lame = "lame --quiet '" + (root_ / "tone.wav").string() + "' '" +
                                 (root_ / "tone.mp3").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(lame.c_str()), 0) << "lame is needed to make the MP3 input";
        fs::create_directories(root_ / "data");
        fs::permissions(root_ / "data", fs::perms::all, fs::perm_options::replace);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // The reference output of each program, written to a regular file.
        for (const Program& p : kPrograms) {
            const fs::path out = root_ / (std::string(p.name) + ".ref");
            ASSERT_EQ(RunIn(root_, p, out, nullptr), 0) << p.name;
            ASSERT_GT(fs::file_size(out), 0u) << p.name;
            if (p.makes) fs::copy_file(out, root_ / p.makes, fs::copy_options::overwrite_existing);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void SetUp() override {
        dir_ = root_ / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
    }

    static std::string Reference(const Program& p) { return ReadAll(root_ / (std::string(p.name) + ".ref")); }

    // The command line of p writing to output.
    static std::vector<std::string> CommandLine(const Program& p, const fs::path& output) {
        std::vector<std::string> args = {(fs::path(TETHRA_BIN_DIR) / p.name).string(), (root_ / p.input).string(),
                                         output.string()};
        args.insert(args.end(), p.after.begin(), p.after.end());
        return args;
    }

    // Starts args in folder with its standard output and error on out_fd
    // (closed here); the process id, or -1.
    static pid_t Start(const std::vector<std::string>& args, const fs::path& folder, int out_fd) {
        tethra::proc::SpawnOptions options;
        options.working_folder = folder;
        options.fds = {{out_fd, 1}, {out_fd, 2}};
        std::string error;
        const pid_t pid = tethra::proc::Spawn(args[0], args, options, &error);
        close(out_fd);
        EXPECT_GT(pid, 0) << error;
        return pid;
    }
    static int DevNull() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

    // Runs p with output as its output, in folder; its standard output and
    // error go to a log in folder.  Returns the exit code (-1000 - signal
    // when ended by a signal).  With read_only set, runs p in a mount
    // namespace of its own in which that folder is mounted read-only: root
    // may write into any folder whatever its permissions, but not there.
    static int RunIn(const fs::path& folder, const Program& p, const fs::path& output,
                     const fs::path* read_only, std::string* log = nullptr) {
        std::vector<std::string> args;
        if (read_only) {
            args = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                    read_only->string()};
        }
        const std::vector<std::string> command = CommandLine(p, output);
        args.insert(args.end(), command.begin(), command.end());
        const fs::path log_path = folder / (std::string(p.name) + ".log");
        const pid_t pid = Start(args, folder, open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (pid <= 0) return -1;
        const tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
        if (log) *log = ReadAll(log_path);
        return st.exited ? st.code : -1000 - st.signal;
    }

    static bool IsCharDevice(const fs::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }

    // Own device nodes: the kernel's null and full devices under new names.
    bool MakeDevice(const fs::path& p, unsigned minor) {
        if (mknod(p.c_str(), S_IFCHR | 0666, makedev(kMemMajor, minor)) == 0) return true;
        return false;
    }

    static fs::path root_;
    fs::path dir_;
};

fs::path CoderOutputsTest::root_;

TEST_F(CoderOutputsTest, LinkLeadsToTheFileItNames) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path target = dir_ / (std::string(p.name) + ".target");
        const fs::path link = dir_ / (std::string(p.name) + ".link");
        WriteAll(target, kOld);
        fs::create_symlink(target.filename(), link);
        EXPECT_EQ(RunIn(dir_, p, link, nullptr), 0);
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
        EXPECT_EQ(ReadAll(target), Reference(p));
        // A link to a file not there yet makes that file.
        const fs::path dangling = dir_ / (std::string(p.name) + ".dangling");
        fs::create_symlink(std::string(p.name) + ".new", dangling);
        EXPECT_EQ(RunIn(dir_, p, dangling, nullptr), 0);
        EXPECT_TRUE(fs::is_symlink(dangling));
        EXPECT_EQ(ReadAll(dir_ / (std::string(p.name) + ".new")), Reference(p));
    }
}

TEST_F(CoderOutputsTest, PipeReaderGetsTheOutput) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path fifo = dir_ / (std::string(p.name) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The reader is there before the program; a writer end of our own
        // keeps the pipe open until the program has ended.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int keeper = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(keeper, 0);
        const pid_t pid = Start(CommandLine(p, fifo), dir_, DevNull());
        ASSERT_GT(pid, 0);
        // Read while the program runs (it may write more than the pipe
        // holds); once it has ended, read the rest up to the end of file.
        const int ended = int(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(ended, 0) << std::strerror(errno);
        std::string got;
        char buf[65536];
        for (bool running = true;;) {
            pollfd pfds[2] = {{reader, POLLIN, 0}, {ended, POLLIN, 0}};
            ASSERT_GT(poll(pfds, running ? 2 : 1, kEventLimitMillis), 0) << "neither output nor an end came";
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            if (n == 0) break;  // every writer is gone
            if (running && (pfds[1].revents & POLLIN)) {
                running = false;
                close(keeper);
            }
        }
        close(ended);
        close(reader);
        const tethra::proc::ExitStatus exit = tethra::proc::Wait(pid);
        EXPECT_TRUE(exit.exited && exit.code == 0) << exit.Describe();
        struct stat st {};
        EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was replaced";
        EXPECT_EQ(got.size(), Reference(p).size());
        EXPECT_TRUE(got == Reference(p)) << "the reader did not get the output";
    }
}

TEST_F(CoderOutputsTest, DevicesAreWrittenWhereTheyAre) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root; the CI runs this as root";
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path null_node = dir_ / (std::string(p.name) + ".null");
        const fs::path full_node = dir_ / (std::string(p.name) + ".full");
        ASSERT_TRUE(MakeDevice(null_node, kNullMinor)) << std::strerror(errno);
        ASSERT_TRUE(MakeDevice(full_node, kFullMinor)) << std::strerror(errno);
        EXPECT_EQ(RunIn(dir_, p, null_node, nullptr), 0);
        EXPECT_TRUE(IsCharDevice(null_node)) << "the device node was replaced";
        // A device that fails every write: the program reports it.
        std::string log;
        EXPECT_NE(RunIn(dir_, p, full_node, nullptr, &log), 0) << log;
        EXPECT_TRUE(IsCharDevice(full_node)) << "the device node was replaced";
        if (std::string(p.name).rfind("vlmrcd", 0) == 0) {
            EXPECT_NE(log.find("ERROR while writing the output speech \n"), std::string::npos) << log;
        }
    }
}

TEST_F(CoderOutputsTest, ReadOnlyFolderGetsNothing) {
    const fs::path folder = dir_ / "read-only";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    // Root ignores the folder's permissions: its programs run where the
    // folder is a read-only mount instead.
    const fs::path* read_only = geteuid() == 0 ? &folder : nullptr;
    // The same way of running writes into a writable folder, so a refusal
    // below is the read-only folder's and not the wrapper's.
    const fs::path open_folder = dir_ / "open";
    fs::create_directories(open_folder);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        std::string log;
        EXPECT_EQ(RunIn(dir_, p, open_folder / p.name, read_only, &log), 0) << log;
        EXPECT_EQ(ReadAll(open_folder / p.name), Reference(p)) << log;
        EXPECT_NE(RunIn(dir_, p, folder / "out", read_only, &log), 0) << log;
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// The fixed-name working files of the programs that run in the current
// folder: links planted under those names are replaced, never written
// through.
TEST_F(CoderOutputsTest, PlantedLinksAtWorkingNamesAreNotFollowed) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* input_as;  // the working input the test puts there
        const char* input;
        std::vector<std::string> planted;
    };
    const std::vector<Case> cases = {
        {"decode", {}, "VLTRTEMP.TM1", "tone.mp3", {"VLTRTEMP.TM2", "chkmode.txt"}},
        {"resample", {}, "VLTRTEMP.TM2", "tone.wav", {"VLTRTEMP.TM3"}},
        {"vl48e", {"tone.wav", "out.48", "1", "0", "0"}, "tone.wav", "tone.wav", {"VLTMP.TM1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const fs::path folder = dir_ / c.program;
        fs::create_directories(folder);
        fs::copy_file(root_ / c.input, folder / c.input_as);
        for (const std::string& name : c.planted) {
            WriteAll(folder / (name + ".victim"), kOld);
            fs::create_symlink(folder / (name + ".victim"), folder / name);
        }
        std::vector<std::string> args = {(fs::path(TETHRA_BIN_DIR) / c.program).string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = Start(args, folder, DevNull());
        ASSERT_GT(pid, 0);
        const tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
        EXPECT_TRUE(st.exited && st.code == 0) << st.Describe();
        for (const std::string& name : c.planted) {
            EXPECT_EQ(ReadAll(folder / (name + ".victim")), kOld) << name << " was written through";
        }
    }
}

}  // namespace
