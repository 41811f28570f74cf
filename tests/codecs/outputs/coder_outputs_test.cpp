// Every coder program that writes a file the user names, with each kind of
// thing a name can stand for as its output: a regular file (the reference
// bytes), a symbolic link (the file it names gets the bytes, the link stays),
// a named pipe (a reader gets the bytes), the program's own standard output
// and other open descriptors named as /dev/stdout and /dev/fd/N, a device that
// takes everything and one that fails every write (own nodes made in the test
// folder, never the system's), and a folder the program may not write in.  No
// program may replace anything but a regular file, and a replaced file keeps
// its mode, owner and hard links, or is written in place once the output is
// ready.  Programs ended by a signal at any point where they put a file in
// place leave nothing behind.  No program replaces or removes a file it reads,
// at whatever name, its working names included.  The programs that write
// fixed-name working files in the current folder are given links planted
// under those names: the files the links point at stay as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "small_file_system.h"
#include "standard_output_cases.h"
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

// Seconds of a gliding tone as 8 kHz 16-bit mono WAV.
std::string ToneWav(int seconds = kSeconds) {
    std::string data;
    for (int i = 0; i < kSampleRate * seconds; ++i) {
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

// The sanitizer's leak check cannot run under ptrace: it is off for the
// programs started while this exists.
class LeakCheckOff {
public:
    LeakCheckOff() {
        const std::string options = had_ ? before_ + ":" : std::string();
        setenv("ASAN_OPTIONS", (options + "detect_leaks=0").c_str(), 1);
    }
    ~LeakCheckOff() {
        if (had_) setenv("ASAN_OPTIONS", before_.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
    }
    LeakCheckOff(const LeakCheckOff&) = delete;
    LeakCheckOff& operator=(const LeakCheckOff&) = delete;

private:
    const bool had_ = std::getenv("ASAN_OPTIONS") != nullptr;
    const std::string before_ = had_ ? std::getenv("ASAN_OPTIONS") : "";
};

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

// Decoders given a longer stream, whose output is more than one block of
// copying and more than the coders' stdio buffer (64 KiB); each input is made
// from long.wav by the encoder given.
constexpr int kLongSeconds = 6;
const std::vector<std::pair<Program, Program>> kLongDecoders = {
    {{"vl32d", "long.32", {"0"}, nullptr}, {"vl32e", "long.wav", {"1"}, "long.32"}},
    {{"vl128d", "long.128", {"0"}, nullptr}, {"vl128e", "long.wav", {"1", "0"}, "long.128"}},
    {{"vllrcd", "long.20", {"0", "0"}, nullptr}, {"vllrce", "long.wav", {"0"}, "long.20"}},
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
        WriteAll(root_ / "long.wav", ToneWav(kLongSeconds));
        for (const auto& [decoder, encoder] : kLongDecoders) {
            ASSERT_EQ(RunIn(root_, encoder, root_ / encoder.makes, nullptr), 0) << encoder.name;
            ASSERT_EQ(RunIn(root_, decoder, root_ / (std::string(decoder.input) + ".ref"), nullptr), 0)
                << decoder.name;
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

    static std::string Reference(const Program& p) {
        const bool long_input = std::string(p.input).rfind("long.", 0) == 0;
        return ReadAll(root_ / ((long_input ? std::string(p.input) : std::string(p.name)) + ".ref"));
    }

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

    // Starts args in folder with the descriptors fds ({ours, the child's});
    // ours are closed here.  The process id, or -1.
    static pid_t StartWith(const std::vector<std::string>& args, const fs::path& folder,
                           const std::vector<std::pair<int, int>>& fds) {
        tethra::proc::SpawnOptions options;
        options.working_folder = folder;
        options.fds = fds;
        std::string error;
        const pid_t pid = tethra::proc::Spawn(args[0], args, options, &error);
        for (const auto& [ours, theirs] : fds) close(ours);
        EXPECT_GT(pid, 0) << error;
        return pid;
    }

    // Runs args in folder, its standard output and error in log; how it ended.
    static tethra::proc::ExitStatus RunLogged(const std::vector<std::string>& args, const fs::path& folder,
                                              const fs::path& log) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = StartWith(args, folder, {{fd, 1}, {dup(fd), 2}});
        if (pid <= 0) return {};
        return tethra::proc::Wait(pid);
    }

    // Makes the named pipe fifo, starts args with fds (see StartWith) and
    // the standard output and error on /dev/null, and reads the pipe until the
    // program has ended; what came, and how the program ended.
    static std::string ReadFromFifo(const fs::path& fifo, const std::vector<std::string>& args,
                                    std::vector<std::pair<int, int>> fds, tethra::proc::ExitStatus& exit) {
        std::string got;
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The reader is there before the program; a writer end of our own
        // keeps the pipe open until the program has ended.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int keeper = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        EXPECT_GE(keeper, 0);
        fds.push_back({DevNull(), 1});
        fds.push_back({DevNull(), 2});
        const pid_t pid = StartWith(args, fifo.parent_path(), fds);
        if (pid <= 0 || reader < 0 || keeper < 0) return got;
        // Read while the program runs (it may write more than the pipe
        // holds); once it has ended, read the rest up to the end of file.
        const int ended = int(syscall(SYS_pidfd_open, pid, 0));
        EXPECT_GE(ended, 0) << std::strerror(errno);
        char buf[65536];
        for (bool running = ended >= 0;;) {
            pollfd pfds[2] = {{reader, POLLIN, 0}, {ended, POLLIN, 0}};
            if (poll(pfds, running ? 2 : 1, kEventLimitMillis) <= 0) {
                ADD_FAILURE() << "neither output nor an end came";
                break;
            }
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            if (n == 0) break;  // every writer is gone
            if (running && (pfds[1].revents & POLLIN)) {
                running = false;
                close(keeper);
            }
        }
        if (ended >= 0) close(ended);
        close(reader);
        exit = tethra::proc::Wait(pid);
        return got;
    }

    // The program p with its output kind argument (the last one) set to kind.
    static Program WithKind(const Program& p, const char* kind) {
        Program q = p;
        q.after.back() = kind;
        return q;
    }
    static bool IsDecoder(const Program& p) {
        const std::string n = p.name;
        return n == "vlmrcd1" || n == "vlmrcd2" || n == "vllrcd" || n == "vl48d" || n == "vl32d" || n == "vl128d" ||
               n == "vlsdu";
    }

    static struct stat Stat(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    // What a folder holds: each entry's name with its kind and content (a
    // link's text), and below it the entries of its sub-folders.
    static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
        std::map<std::string, std::string> entries;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::path rel = fs::relative(it->path(), folder);
            if (it->is_symlink()) entries[rel] = "link " + fs::read_symlink(it->path()).string();
            else if (it->is_directory()) entries[rel] = "folder";
            else entries[rel] = ReadAll(it->path());
        }
        return entries;
    }

    // The absolute path of a tool on the search path, or empty.
    static std::string Tool(const char* name) {
        for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const fs::path p = fs::path(folder) / name;
            if (access(p.c_str(), X_OK) == 0) return p.string();
        }
        return {};
    }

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
        tethra::proc::ExitStatus exit;
        const std::string got = ReadFromFifo(fifo, CommandLine(p, fifo), {}, exit);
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

// A full btrfs, which writes every changed block anew (a reservation holds
// nothing for the blocks a file has): a decoder whose output, written in
// place over an old file, fits where it is gathered, but has no room to be
// written anew over the old file, nor for the file system's records, fails
// as a full disk, says why and leaves the old file whole; with room, the same
// run writes the whole output into the file.  The old file is longer or
// shorter than the output; it has another hard link (the output is gathered
// beside it, on the btrfs), or lies in a folder the user may not write (the
// output is gathered on another file system).  Or the output is appended to
// a log (`/dev/stdout >> log`) whose last block is partial, and so written
// anew: the log stays as it was, or gets the whole output.  The btrfs is the
// test's own, in a mount namespace of its own, which goes with it.
TEST_F(CoderOutputsTest, AFullCopyOnWriteFileSystemLeavesAFileWrittenInPlaceAsItWas) {
    const fs::path disk = dir_ / "btrfs";
    const tethra::testing::OwnBtrfs btrfs = tethra::testing::MountOwnSmallBtrfs(dir_ / "btrfs.img", disk);
    if (!btrfs.fault.empty()) FAIL() << btrfs.fault;
    if (!btrfs.lack.empty()) GTEST_SKIP() << btrfs.lack;
    std::vector<Program> decoders;
    for (const Program& p : kPrograms)
        if (IsDecoder(p)) decoders.push_back(p);
    for (const auto& [decoder, encoder] : kLongDecoders) decoders.push_back(decoder);
    // Root writes into any folder: the runs in a closed folder have no
    // capability, so that they are held to its permissions.
    const std::vector<std::string> uncapable = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};
    // How the old file is written in place.
    enum class Way { HardLinked, ClosedFolder, Appended };
    constexpr size_t kLogLength = 8000;  // not a whole number of blocks
    struct Row {
        Program program;
        bool longer;  // the old file is longer than the output
        Way way;
        fs::path out;
        std::string old;
        ino_t inode = 0;
        size_t room = 0;  // free when the full run starts
    };
    std::vector<Row> rows;
    for (const Program& p : decoders) {
        for (bool longer : {true, false})
            for (Way way : {Way::HardLinked, Way::ClosedFolder}) rows.push_back({p, longer, way, {}, {}});
        rows.push_back({p, false, Way::Appended, {}, {}});
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        const size_t output = Reference(r.program).size();
        const fs::path folder = disk / ("row" + std::to_string(i));
        fs::create_directories(folder);
        r.out = folder / "out";
        const size_t length = r.way == Way::Appended ? kLogLength : r.longer ? output * 3 / 2 : output * 3 / 4;
        while (r.old.size() < length) r.old += kOld;
        r.old.resize(length);
        WriteAll(r.out, r.old);
        if (r.way == Way::ClosedFolder) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::replace);
        } else if (r.way == Way::HardLinked) {
            fs::create_hard_link(r.out, folder / "out.link");
        }
        r.inode = Stat(r.out).st_ino;
        // Room to gather the output where it is gathered, and to write it
        // past the old file's end, and half of it besides; for an append,
        // room to gather it and to append it, and 32 KiB besides.
        r.room = r.way == Way::Appended
                     ? 2 * output + 32 * 1024
                     : (r.way == Way::ClosedFolder ? 0 : output) + (length < output ? output - length : 0) + output / 2;
    }
    const auto run = [&](const Row& r) {
        std::vector<std::string> args = r.way == Way::ClosedFolder ? uncapable : std::vector<std::string>{};
        const std::vector<std::string> command = CommandLine(r.program, r.way == Way::Appended ? "/dev/stdout" : r.out);
        args.insert(args.end(), command.begin(), command.end());
        const fs::path log = dir_ / "run.log";
        tethra::proc::ExitStatus exit;
        if (r.way == Way::Appended) {
            // The output on the standard output, appending to the log; the
            // messages on the standard error.
            const int appending = open(r.out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const int messages = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const pid_t pid = StartWith(args, dir_, {{appending, 1}, {messages, 2}});
            if (pid > 0) exit = tethra::proc::Wait(pid);
        } else {
            exit = RunLogged(args, dir_, log);
        }
        return std::make_pair(exit, ReadAll(log));
    };
    const auto trace = [](const Row& r) {
        const std::string name = std::string(r.program.name) + " " + r.program.input;
        if (r.way == Way::Appended) return name + ", /dev/stdout >> a log";
        return name + (r.longer ? ", old longer" : ", old shorter") +
               (r.way == Way::ClosedFolder ? ", in a closed folder" : ", hard linked");
    };
    // The files in a row's folder: the output, and its other hard link.
    const auto entries = [](const Row& r) { return r.way == Way::HardLinked ? 2 : 1; };
    for (const Row& r : rows) {
        SCOPED_TRACE(trace(r) + ", full");
        tethra::testing::LeaveRoom(disk, r.room);
        const auto [exit, log] = run(r);
        EXPECT_TRUE(exit.exited && exit.code > 0) << exit.Describe() << "\n" << log;
        if (std::string(r.program.name).rfind("vlmrcd", 0) == 0) {
            EXPECT_NE(log.find("ERROR while writing the output speech \n"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
        }
        const std::string now = ReadAll(r.out);
        EXPECT_TRUE(now == r.old) << "the old file is not whole: " << now.size() << " bytes, " << r.old.size()
                                  << " before";
        EXPECT_EQ(Stat(r.out).st_ino, r.inode);
        EXPECT_EQ(std::distance(fs::directory_iterator(r.out.parent_path()), {}), entries(r))
            << "something was left behind";
    }
    tethra::testing::RemoveFillers(disk);
    for (const Row& r : rows) {
        SCOPED_TRACE(trace(r) + ", with room");
        const auto [exit, log] = run(r);
        EXPECT_TRUE(exit.ok()) << exit.Describe() << "\n" << log;
        const std::string expected = r.way == Way::Appended ? r.old + Reference(r.program) : Reference(r.program);
        EXPECT_TRUE(ReadAll(r.out) == expected) << "not the whole output";
        EXPECT_EQ(Stat(r.out).st_ino, r.inode);
        EXPECT_EQ(std::distance(fs::directory_iterator(r.out.parent_path()), {}), entries(r))
            << "something was left behind";
    }
    EXPECT_EQ(umount(disk.c_str()), 0) << std::strerror(errno);
}

// The program's own standard output, and another descriptor it was given,
// named as its output, as users give them (standard_output_cases.h): a pipe's
// reader gets exactly the output, a file gets it where its descriptor stands
// and is not replaced, and the messages name the output as it was given.
TEST_F(CoderOutputsTest, StandardOutputAndOpenDescriptorsAsUsersGiveThem) {
    bool all_ran = true;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        all_ran &= tethra::testing::CheckStandardOutputCases(
            [&](const std::string& output) { return CommandLine(p, output); }, Reference(p), dir_ / p.name);
    }
    if (!all_ran) GTEST_SKIP() << "a device node needs root; the CI runs this as root";
}

// Decoders writing a WAV file into a pipe: the header comes first with the
// right sizes, so the reader gets the same WAV file as a regular file holds.
TEST_F(CoderOutputsTest, WavOutputIntoAPipeIsWhole) {
    for (const Program& decoder : kPrograms) {
        if (!IsDecoder(decoder)) continue;
        const Program p = WithKind(decoder, "1");
        SCOPED_TRACE(p.name);
        const fs::path file = dir_ / (std::string(p.name) + ".wav");
        ASSERT_EQ(RunIn(dir_, p, file, nullptr), 0);
        const std::string wav = ReadAll(file);
        ASSERT_GE(wav.size(), 44u);
        uint32_t riff = 0, data = 0;
        std::memcpy(&riff, wav.data() + 4, 4);
        std::memcpy(&data, wav.data() + 40, 4);
        EXPECT_EQ(riff, wav.size() - 8);
        EXPECT_EQ(data, wav.size() - 44);
        const fs::path fifo = dir_ / (std::string(p.name) + ".fifo");
        tethra::proc::ExitStatus exit;
        const std::string got = ReadFromFifo(fifo, CommandLine(p, fifo), {}, exit);
        EXPECT_TRUE(exit.ok()) << exit.Describe();
        EXPECT_EQ(got.size(), wav.size());
        EXPECT_TRUE(got == wav) << "the reader did not get the WAV file";
        if (std::string(p.name) != "vl48d") continue;
        // The 4.8 kbit/s stream, whose frame count its size does not tell,
        // read from a pipe as well: it is held whole, then decoded.
        int stream[2];
        ASSERT_EQ(pipe2(stream, O_CLOEXEC), 0);
        const std::string bytes = ReadAll(root_ / p.input);
        ASSERT_LT(bytes.size(), size_t(fcntl(stream[1], F_GETPIPE_SZ)));
        ASSERT_EQ(write(stream[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(stream[1]);
        std::vector<std::string> args = CommandLine(p, dir_ / "from-pipe.fifo");
        args[1] = "/dev/fd/3";
        const std::string decoded = ReadFromFifo(dir_ / "from-pipe.fifo", args, {{stream[0], 3}}, exit);
        EXPECT_TRUE(exit.ok()) << exit.Describe();
        EXPECT_TRUE(decoded == wav) << "a stream from a pipe was not decoded whole";
    }
}

// A replaced file keeps its mode (and, written by root, its owner and
// group); a file with other hard links is written in place, so every name
// shows the output.
TEST_F(CoderOutputsTest, ReplacedFilesKeepModeOwnerAndLinks) {
    const bool root = geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path priv = dir_ / (std::string(p.name) + ".private");
        WriteAll(priv, kOld);
        ASSERT_EQ(chmod(priv.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(chown(priv.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(RunIn(dir_, p, priv, nullptr), 0);
        EXPECT_EQ(ReadAll(priv), Reference(p));
        const struct stat st = Stat(priv);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private file was made readable to others";
        if (root) {
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_gid, kNobody);
        }

        const fs::path first = dir_ / (std::string(p.name) + ".first");
        const fs::path second = dir_ / (std::string(p.name) + ".second");
        WriteAll(first, kOld);
        fs::create_hard_link(first, second);
        const ino_t inode = Stat(first).st_ino;
        EXPECT_EQ(RunIn(dir_, p, second, nullptr), 0);
        EXPECT_EQ(ReadAll(first), Reference(p)) << "the hard link was cut";
        EXPECT_EQ(ReadAll(second), Reference(p));
        EXPECT_EQ(Stat(second).st_ino, inode);
        EXPECT_EQ(Stat(second).st_nlink, 2u);
    }
    // Nothing but what the rows made (and the logs): no temporary file.
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().filename().string()[0], '.');
    if (!root) GTEST_SKIP() << "keeping another user's ownership needs root; the CI runs this as root";
}

// The user's own writable file in a folder the user may not write is written
// in place, as `cat >` would write it.
TEST_F(CoderOutputsTest, OwnFileInAFolderTheUserMayNotWrite) {
    const fs::path folder = dir_ / "closed";
    fs::create_directories(folder);
    // Root may write into any folder: its programs then run without any
    // capability, so that they are held to the folder's permissions, and the
    // folder belongs to another user.
    const bool root = geteuid() == 0;
    std::vector<std::string> prefix;
    if (root) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        prefix = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};
    }
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path out = folder / p.name;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        WriteAll(out, kOld);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        const ino_t inode = Stat(out).st_ino;
        std::vector<std::string> args = prefix;
        const std::vector<std::string> command = CommandLine(p, out);
        args.insert(args.end(), command.begin(), command.end());
        const fs::path log = dir_ / (std::string(p.name) + ".log");
        const tethra::proc::ExitStatus exit = RunLogged(args, dir_, log);
        EXPECT_TRUE(exit.ok()) << exit.Describe() << "\n" << ReadAll(log);
        EXPECT_EQ(ReadAll(out), Reference(p));
        EXPECT_EQ(Stat(out).st_ino, inode);
    }
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), {})), kPrograms.size());
}

// A valid name of the longest lengths the folder allows.
TEST_F(CoderOutputsTest, LongestNamesAreWritten) {
    const long most = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 40);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        for (long length : {most - 1, most}) {
            const std::string stem = std::string(p.name) + "-";
            const fs::path out = dir_ / (stem + std::string(size_t(length) - stem.size(), 'n'));
            std::string log;
            WriteAll(out, kOld);
            EXPECT_EQ(RunIn(dir_, p, out, nullptr, &log), 0) << log;
            EXPECT_EQ(ReadAll(out), Reference(p)) << length;
        }
    }
}

// Ended by SIGTERM or SIGINT (Ctrl+C) at each point where it puts a file in
// place, just before and just after, a program leaves nothing behind: no
// temporary file, no working file, no working folder; the earlier output
// stays.  strace delivers the signal at exactly that system call.
TEST_F(CoderOutputsTest, EndedMidRunLeavesNothingBehind) {
    const std::string strace = Tool("strace");
    ASSERT_FALSE(strace.empty()) << "strace is needed";
    struct Run {
        std::string name;
        std::vector<std::string> args;                            // after the program
        std::vector<std::pair<std::string, std::string>> inputs;  // {file of the folder, file of root_}
        std::vector<std::string> outputs;                         // what a finished run leaves in the folder
        bool frontend = false;
    };
    std::vector<Run> runs;
    for (const Program& p : kPrograms) {
        std::vector<std::string> args = {(root_ / p.input).string(), "out"};
        args.insert(args.end(), p.after.begin(), p.after.end());
        const std::string n = p.name;
        runs.push_back({n, args, {}, {"out"}, n == "vlscu" || n == "vlsdu" || n == "Vltrmp3u"});
    }
    runs.push_back({"decode", {}, {{"VLTRTEMP.TM1", "tone.mp3"}}, {"VLTRTEMP.TM2", "chkmode.txt"}});
    runs.push_back({"resample", {}, {{"VLTRTEMP.TM2", "tone.wav"}}, {"VLTRTEMP.TM3"}});
    const LeakCheckOff under_trace;
    const fs::path work = root_ / "data" / "Tethra";
    int signals_sent = 0;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const fs::path folder = dir_ / r.name;
        fs::create_directories(folder);
        WriteAll(folder / "out", kOld);
        for (const auto& [name, from] : r.inputs) fs::copy_file(root_ / from, folder / name);
        std::vector<std::string> program = {(fs::path(TETHRA_BIN_DIR) / r.name).string()};
        program.insert(program.end(), r.args.begin(), r.args.end());
        const fs::path log = dir_ / (r.name + ".log");
        const auto before = Snapshot(folder);
        const auto work_before = Snapshot(work);
        // A finished run, traced: the places are the program's own renames
        // (not those of the programs it starts), and for a front-end the start
        // of its coder.
        const fs::path trace = dir_ / (r.name + ".trace");
        std::vector<std::string> counting = {strace, "-qq", "-o", trace.string(), "-e",
                                             "trace=rename,renameat,renameat2"};
        counting.insert(counting.end(), program.begin(), program.end());
        ASSERT_TRUE(RunLogged(counting, folder, log).ok()) << ReadAll(log);
        const auto finished = Snapshot(folder);
        std::ifstream traced(trace);
        int renames = 0;
        for (std::string line; std::getline(traced, line);) renames += line.find("rename") != std::string::npos;
        ASSERT_GE(renames, 1) << "the program put no file in place";
        struct Point {
            std::string calls, when, what;  // the system calls, strace's injection, what it is
        };
        const std::string renaming = "rename,renameat,renameat2";
        std::vector<Point> points;
        for (int k = 1; k <= renames; ++k) {
            const std::string when = "when=" + std::to_string(k);
            points.push_back({renaming, when + ":error=EIO", "just before rename " + std::to_string(k)});
            // Just after the last one the run is as good as finished.
            if (k < renames) points.push_back({renaming, when, "just after rename " + std::to_string(k)});
        }
        if (r.frontend) points.push_back({"clone,clone3,vfork", "when=1", "while its coder runs"});
        for (const auto& [calls, when, what] : points) {
            const int sig = (signals_sent++ % 2) == 0 ? SIGTERM : SIGINT;
            SCOPED_TRACE(what + ", " + strsignal(sig));
            // Back to the folder before the run.
            for (const auto& [name, content] : finished)
                if (!before.count(name)) fs::remove(folder / name);
            WriteAll(folder / "out", kOld);
            std::vector<std::string> args = {strace, "-qq", "-o", (dir_ / "ignored.trace").string(), "-e",
                                             "trace=" + calls, "-e",
                                             "inject=" + calls + ":" + when + ":signal=" + std::to_string(sig)};
            args.insert(args.end(), program.begin(), program.end());
            const tethra::proc::ExitStatus exit = RunLogged(args, folder, log);
            // strace ends as its program did: by the same signal.
            EXPECT_TRUE(!exit.exited && exit.signal == sig) << exit.Describe() << "\n" << ReadAll(log);
            // What was there stays; an output finished just before the signal
            // may stay, whole; nothing else.
            const auto after = Snapshot(folder);
            for (const auto& [name, content] : after) {
                const bool earlier = before.count(name) && before.at(name) == content;
                const bool output = std::find(r.outputs.begin(), r.outputs.end(), name) != r.outputs.end() &&
                                    finished.at(name) == content;
                EXPECT_TRUE(earlier || output) << name << " was left behind or cut";
            }
            for (const auto& [name, content] : before) EXPECT_TRUE(after.count(name)) << name << " was removed";
            EXPECT_EQ(Snapshot(work), work_before) << "a working folder was left behind";
        }
    }
}

// No program removes or replaces a file it reads: an input at each of its
// fixed working names stays as it is, and an output named as the input is
// refused.
TEST_F(CoderOutputsTest, InputsAreNeverReplacedOrRemoved) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;  // {name in the folder, file of root_}
        std::vector<std::pair<std::string, std::string>> links;  // {link, what it names}
        std::vector<std::string> intact;                          // inputs that must stay
        bool succeeds;
        const char* makes = nullptr;  // the output, compared with the program's reference
        const char* reference = nullptr;
    };
    const std::vector<Case> cases = {
        // The 4.8 kbit/s encoder's working copy of a WAV input is "VLTMP.TM1".
        {"vl48e", {"VLTMP.TM1", "out.48", "1", "0", "0"}, {{"VLTMP.TM1", "tone.wav"}}, {}, {"VLTMP.TM1"}, true,
         "out.48", "vl48e"},
        // decode reads "VLTRTEMP.TM1" and writes "VLTRTEMP.TM2" and "chkmode.txt".
        {"decode", {}, {{"VLTRTEMP.TM2", "tone.mp3"}}, {{"VLTRTEMP.TM1", "VLTRTEMP.TM2"}}, {"VLTRTEMP.TM2"}, false},
        {"decode", {}, {{"chkmode.txt", "tone.mp3"}}, {{"VLTRTEMP.TM1", "chkmode.txt"}}, {"chkmode.txt"}, true},
        // resample reads "VLTRTEMP.TM2" and writes "VLTRTEMP.TM3".
        {"resample", {}, {{"VLTRTEMP.TM3", "tone.wav"}}, {{"VLTRTEMP.TM2", "VLTRTEMP.TM3"}}, {"VLTRTEMP.TM3"}, false},
        // The front-ends keep their working files in a folder of their own.
        {"vlscu", {"VLTRTEMP.TM1", "out", "4", "1", "0", "0"}, {{"VLTRTEMP.TM1", "tone.wav"}}, {}, {"VLTRTEMP.TM1"},
         true, "out", "vlscu"},
        {"vlscu", {"VLTRTEMP.TM2", "out", "4", "1", "0", "0"}, {{"VLTRTEMP.TM2", "tone.wav"}}, {}, {"VLTRTEMP.TM2"},
         true, "out", "vlscu"},
        {"vlsdu", {"VLTRTEMP.TM2", "out", "4", "0"}, {{"VLTRTEMP.TM2", "tone.48"}}, {}, {"VLTRTEMP.TM2"}, true, "out",
         "vlsdu"},
        {"Vltrmp3u", {"VLTRTEMP.TM3", "out"}, {{"VLTRTEMP.TM3", "tone.mp3"}}, {}, {"VLTRTEMP.TM3"}, true, "out",
         "Vltrmp3u"},
        {"Vltrmp3u", {"VLTRTEMP.TM4", "out"}, {{"VLTRTEMP.TM4", "tone.mp3"}}, {}, {"VLTRTEMP.TM4"}, true, "out",
         "Vltrmp3u"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " row " + std::to_string(row));
        const fs::path folder = dir_ / ("row" + std::to_string(row++));
        fs::create_directories(folder);
        for (const auto& [name, from] : c.files) fs::copy_file(root_ / from, folder / name);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, folder / link);
        std::map<std::string, std::pair<std::string, ino_t>> inputs;
        for (const std::string& name : c.intact) inputs[name] = {ReadAll(folder / name), Stat(folder / name).st_ino};
        std::vector<std::string> args = {(fs::path(TETHRA_BIN_DIR) / c.program).string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fs::path log = dir_ / "row.log";
        const tethra::proc::ExitStatus exit = RunLogged(args, folder, log);
        EXPECT_EQ(exit.ok(), c.succeeds) << exit.Describe() << "\n" << ReadAll(log);
        for (const auto& [name, was] : inputs) {
            EXPECT_TRUE(fs::is_regular_file(folder / name)) << name << " was removed";
            EXPECT_TRUE(ReadAll(folder / name) == was.first) << name << " was changed";
            EXPECT_EQ(Stat(folder / name).st_ino, was.second) << name << " was replaced";
        }
        if (c.makes) {
            const auto p = std::find_if(kPrograms.begin(), kPrograms.end(),
                                        [&](const Program& q) { return std::string(q.name) == c.reference; });
            EXPECT_TRUE(ReadAll(folder / c.makes) == Reference(*p)) << "the output is not the program's";
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " was left behind";
    }
    // Every program, told to write its output over its input, refuses.
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path folder = dir_ / (std::string(p.name) + "-self");
        fs::create_directories(folder);
        const fs::path input = folder / fs::path(p.input).filename();
        fs::copy_file(root_ / p.input, input);
        const std::string was = ReadAll(input);
        const ino_t inode = Stat(input).st_ino;
        std::vector<std::string> args = {(fs::path(TETHRA_BIN_DIR) / p.name).string(), input.string(), input.string()};
        args.insert(args.end(), p.after.begin(), p.after.end());
        const fs::path log = dir_ / "self.log";
        EXPECT_FALSE(RunLogged(args, folder, log).ok()) << ReadAll(log);
        EXPECT_TRUE(ReadAll(input) == was) << "the input was changed";
        EXPECT_EQ(Stat(input).st_ino, inode) << "the input was replaced";
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << "something was left behind";
    }
}

// The 4.8 kbit/s coder programs say which file failed and the system's
// reason, as the other programs do.
TEST_F(CoderOutputsTest, Celp48FailuresNameTheFileAndTheReason) {
    const fs::path missing_folder = dir_ / "no-such-folder" / "out";
    for (const Program& p : kPrograms) {
        const std::string n = p.name;
        if (n != "vl48e" && n != "vl48d") continue;
        SCOPED_TRACE(n);
        std::string log;
        EXPECT_NE(RunIn(dir_, p, missing_folder, nullptr, &log), 0);
        EXPECT_NE(log.find("\"" + missing_folder.string() + "\": No such file or directory"), std::string::npos) << log;
        Program unreadable = p;
        unreadable.input = "no-such-input";
        EXPECT_NE(RunIn(dir_, unreadable, dir_ / "out", nullptr, &log), 0);
        EXPECT_NE(log.find("\"" + (root_ / "no-such-input").string() + "\": No such file or directory"),
                  std::string::npos)
            << log;
        if (geteuid() == 0) {
            const fs::path full = dir_ / (n + ".full");
            ASSERT_TRUE(MakeDevice(full, kFullMinor)) << std::strerror(errno);
            EXPECT_NE(RunIn(dir_, p, full, nullptr, &log), 0);
            EXPECT_NE(log.find("\"" + full.string() + "\": No space left on device"), std::string::npos) << log;
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "a device that fails every write needs root; the CI runs this as root";
}

// A file written in place (it has another hard link), the program ended by
// SIGTERM or SIGINT at each step of writing it: just after its room is
// reserved, just after each block, just after the cut.  The file holds the
// old content or the whole new output, never a part, keeps its links, and
// the program still ends by the signal.  The old file is longer than the
// output, so a missing cut shows too.  strace delivers the signal at exactly
// that system call.
TEST_F(CoderOutputsTest, EndedWhileWritingInPlaceLeavesTheOldFileOrTheWholeNewOne) {
    const std::string strace = Tool("strace");
    ASSERT_FALSE(strace.empty()) << "strace is needed";
    const LeakCheckOff under_trace;
    std::vector<Program> programs = kPrograms;
    for (const auto& [decoder, encoder] : kLongDecoders) programs.push_back(decoder);
    int signals_sent = 0;
    for (const Program& p : programs) {
        SCOPED_TRACE(std::string(p.name) + " " + p.input);
        const fs::path folder = dir_ / (std::string(p.name) + "-" + p.input);
        fs::create_directories(folder);
        const fs::path out = folder / "out", link = folder / "out.link";
        const std::string output = Reference(p);
        std::string old;
        while (old.size() <= output.size()) old += kOld;
        WriteAll(out, old);
        fs::create_hard_link(out, link);
        const ino_t inode = Stat(out).st_ino;
        const fs::path log = dir_ / (std::string(p.name) + ".log");
        // A finished run, traced: the blocks it writes.
        const fs::path trace = dir_ / (std::string(p.name) + ".trace");
        std::vector<std::string> counting = {strace, "-qq", "-o", trace.string(), "-e", "trace=pwrite64"};
        const std::vector<std::string> command = CommandLine(p, out);
        counting.insert(counting.end(), command.begin(), command.end());
        ASSERT_TRUE(RunLogged(counting, folder, log).ok()) << ReadAll(log);
        ASSERT_TRUE(ReadAll(out) == output) << "not written in place";
        std::ifstream traced(trace);
        int blocks = 0;
        for (std::string line; std::getline(traced, line);) blocks += line.rfind("pwrite64(", 0) == 0;
        ASSERT_GE(blocks, 1) << "the file was not written in place";
        struct Point {
            std::string call, when, what;
        };
        std::vector<Point> points = {{"fallocate", "when=1", "just after its room is reserved"},
                                     {"ftruncate", "when=1", "just after the cut"}};
        for (int k = 1; k <= blocks; ++k)
            points.push_back({"pwrite64", "when=" + std::to_string(k), "just after block " + std::to_string(k)});
        for (const auto& [call, when, what] : points) {
            const int sig = (signals_sent++ % 2) == 0 ? SIGTERM : SIGINT;
            SCOPED_TRACE(what + ", " + strsignal(sig));
            WriteAll(out, old);
            std::vector<std::string> args = {strace, "-qq", "-o", (dir_ / "ignored.trace").string(), "-e",
                                             "trace=" + call, "-e",
                                             "inject=" + call + ":" + when + ":signal=" + std::to_string(sig)};
            args.insert(args.end(), command.begin(), command.end());
            const tethra::proc::ExitStatus exit = RunLogged(args, folder, log);
            EXPECT_TRUE(!exit.exited && exit.signal == sig) << exit.Describe() << "\n" << ReadAll(log);
            const std::string now = ReadAll(out);
            EXPECT_TRUE(now == old || now == output)
                << "a part was left: " << now.size() << " bytes, the output has " << output.size();
            EXPECT_EQ(Stat(out).st_ino, inode);
            EXPECT_EQ(Stat(out).st_nlink, 2u);
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2) << "something was left behind";
        }
    }
}

// Two runs writing one hard-linked output at once: the second comes while
// the first writes it in place (the first is stopped there, just after its
// first block) and is refused with a message; the first then ends with its
// whole output.  A run after that writes its own.
TEST_F(CoderOutputsTest, TwoWritersOfOneHardLinkedOutputNeverMix) {
    const std::string strace = Tool("strace");
    ASSERT_FALSE(strace.empty()) << "strace is needed";
    const LeakCheckOff under_trace;
    const Program& first = kLongDecoders.front().first;
    // The same stream as WAV: another output, of another length.
    const Program second = WithKind(first, "1");
    ASSERT_EQ(RunIn(dir_, second, dir_ / "second.ref", nullptr), 0);
    const std::string second_output = ReadAll(dir_ / "second.ref");
    const fs::path out = dir_ / "out", link = dir_ / "out.link";
    WriteAll(out, kOld);
    fs::create_hard_link(out, link);

    int trace[2];
    ASSERT_EQ(pipe2(trace, O_CLOEXEC), 0);
    std::vector<std::string> args = {strace, "-f", "-qq", "-o", "/dev/fd/3", "-e", "trace=pwrite64", "-e",
                                     "inject=pwrite64:when=1:signal=SIGSTOP"};
    const std::vector<std::string> command = CommandLine(first, out);
    args.insert(args.end(), command.begin(), command.end());
    const pid_t pid = StartWith(args, dir_, {{trace[1], 3}, {DevNull(), 1}, {DevNull(), 2}});
    ASSERT_GT(pid, 0);
    // Until strace tells that the first run is stopped in its copy.
    std::string told;
    char buf[4096];
    while (told.find("stopped by SIGSTOP") == std::string::npos) {
        pollfd pfd = {trace[0], POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, kEventLimitMillis), 1) << "the first run did not stop: " << told;
        const ssize_t n = read(trace[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << "the first run ended: " << told;
        told.append(buf, size_t(n));
    }
    const fs::path log = dir_ / "second.log";
    const tethra::proc::ExitStatus refused = RunLogged(CommandLine(second, out), dir_, log);
    EXPECT_FALSE(refused.ok()) << "both runs wrote the file at once";
    EXPECT_NE(ReadAll(log).find("another program is writing it"), std::string::npos) << ReadAll(log);
    ASSERT_EQ(kill(-pid, SIGCONT), 0);
    const tethra::proc::ExitStatus finished = tethra::proc::Wait(pid);
    close(trace[0]);
    EXPECT_TRUE(finished.ok()) << finished.Describe();
    EXPECT_TRUE(ReadAll(out) == Reference(first)) << "the output is not the first run's, whole";
    EXPECT_TRUE(ReadAll(link) == Reference(first));
    EXPECT_TRUE(RunLogged(CommandLine(second, out), dir_, log).ok()) << ReadAll(log);
    EXPECT_TRUE(ReadAll(out) == second_output);
}

// A full file system: a decoder whose output fits where it is gathered but
// not also over the old file, which has another hard link, fails as it
// always did, says why, and leaves the old file whole.  Each runs on a small
// file system of its own; the test runs in a mount namespace of its own,
// which goes with it.
TEST_F(CoderOutputsTest, AFullFileSystemLeavesAFileWrittenInPlaceAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root; the CI runs this as root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    for (const Program& p : kPrograms) {
        if (!IsDecoder(p)) continue;
        SCOPED_TRACE(p.name);
        const fs::path small = dir_ / p.name;
        fs::create_directories(small);
        ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
        struct statvfs fs {};
        ASSERT_EQ(statvfs(small.c_str(), &fs), 0);
        const size_t block = fs.f_frsize;
        const size_t blocks = (Reference(p).size() + block - 1) / block;
        ASSERT_GE(blocks, 2u);
        const fs::path out = small / "out";
        WriteAll(out, kOld);
        fs::create_hard_link(out, small / "out.link");
        // Room for the gathered output and half of what writing it over the
        // old file takes besides.
        ASSERT_EQ(statvfs(small.c_str(), &fs), 0);
        const size_t room = blocks + (blocks - 1) / 2;
        ASSERT_GT(fs.f_bavail, room);
        WriteAll(small / "filler", std::string((fs.f_bavail - room) * block, 'f'));
        std::string log;
        const int code = RunIn(dir_, p, out, nullptr, &log);
        EXPECT_GT(code, 0) << log;
        if (std::string(p.name).rfind("vlmrcd", 0) == 0) {
            EXPECT_NE(log.find("ERROR while writing the output speech \n"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
        }
        EXPECT_EQ(ReadAll(out), kOld);
        EXPECT_EQ(ReadAll(small / "out.link"), kOld);
        EXPECT_EQ(std::distance(fs::directory_iterator(small), {}), 3) << "something was left behind";
        // With room the same run writes it.
        fs::remove(small / "filler");
        EXPECT_EQ(RunIn(dir_, p, out, nullptr, &log), 0) << log;
        EXPECT_TRUE(ReadAll(small / "out.link") == Reference(p));
        EXPECT_EQ(umount(small.c_str()), 0) << std::strerror(errno);
    }
}

// Write failures name the file and the system's reason, also where a write
// fails before the output is complete (an output longer than the coders'
// buffer, to a device that fails every write).
TEST_F(CoderOutputsTest, WriteFailuresSayWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "a device that fails every write needs root; the CI runs this as root";
    // The encoders' streams pass the buffer from about 16 s (32 kbit/s) and
    // 41 s (12.8 kbit/s) of speech.
    constexpr int kLongerSeconds = 48;
    WriteAll(root_ / "longer.wav", ToneWav(kLongerSeconds));
    std::vector<Program> programs = {{"vl32e", "longer.wav", {"1"}, nullptr},
                                     {"vl128e", "longer.wav", {"1", "0"}, nullptr}};
    for (const auto& [decoder, encoder] : kLongDecoders) programs.push_back(decoder);
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const fs::path full = dir_ / (std::string(p.name) + ".full");
        ASSERT_TRUE(MakeDevice(full, kFullMinor)) << std::strerror(errno);
        std::string log;
        EXPECT_NE(RunIn(dir_, p, full, nullptr, &log), 0);
        EXPECT_NE(log.find(full.string() + "\": No space left on device"), std::string::npos) << log;
    }
}

}  // namespace
