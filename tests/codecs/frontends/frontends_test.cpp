// The front-ends vlscu, vlsdu and Vltrmp3u, run as programs from a folder
// that holds them and stand-in coder programs (tethra_double_coder under each
// coder's file name).  The stand-ins record their arguments and working
// folder and write a known output, nothing, an empty file, fail or crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tethra/codeclib/child_process.h"

namespace fs = std::filesystem;

namespace {

// Opens in binary mode so bytes come back untranslated; a file that cannot be opened gives an
// empty string, which the wchan loop below simply treats as "not yet there".
std::string ReadText(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}
// The temporary stream truncates the file, writes the bytes exactly and is closed at the end of
// the statement, so a following Run already sees the whole content.
void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Only a safety net: the waits below end on their event, long before this.
constexpr int kEventLimitMillis = 120000;

// Makes ready a named pipe the hanging stand-in writes its process id into.
void MakeReadyPipe(const fs::path& ready) {
    // Removed first because mkfifo fails on an existing path, such as the pipe left by the
    // previous loop pass of a termination test.
    fs::remove(ready);
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
}

// The process id the stand-in writes into the ready pipe once it runs; 0
// when none came.  Opened without waiting for a writer; poll waits for the
// bytes (a pipe that never had a writer reports nothing until one writes).
pid_t WaitForReadyCoder(const fs::path& ready) {
    // O_CLOEXEC keeps this descriptor from passing to any program exec'd later, so the test is
    // never a stray writer of its own pipe.
    const int fd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string text;
    char buf[64];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // A timeout or poll error ends the loop with whatever text has come so far, possibly none.
        if (poll(&pfd, 1, kEventLimitMillis) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // the writer is done
        text.append(buf, size_t(n));
    }
    close(fd);
    return text.empty() ? 0 : std::stoi(text);
}

// Waits until pid has ended (a zombie nobody reaps counts as ended); false
// when it has not within the limit.
bool WaitUntilGone(pid_t pid) {
    // pidfd_open is called through syscall; ESRCH means no process has that pid any more, which is
    // reported as already gone.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd pfd{fd, POLLIN, 0};
    // A pidfd turns readable once its process has exited, reaped or not, so 1 means ended and 0
    // means the limit passed.
    const bool gone = poll(&pfd, 1, kEventLimitMillis) == 1;
    close(fd);
    return gone;
}

struct CoderRun {
    std::string name;
    std::string cwd;
    std::vector<std::string> args;
};

// The front-end's exit status together with everything it wrote to stdout and stderr.
struct Result {
    tethra::proc::ExitStatus exit;
    std::string output;
};

const char* const kCoders[] = {"vl128e", "vl32e", "vllrce", "vl48e", "vl128d",
                               "vl32d",  "vl48d", "vllrcd", "decode", "resample"};

class FrontEndTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so it needs the string's writable buffer; the made
        // folder's path becomes root_.
        std::string tmpl = (fs::temp_directory_path() / "tethra-fe-test-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        prog_ = root_ / "prog";
        cwd_ = root_ / "cwd";
        data_ = root_ / "data";
        // The space in this folder's name means every test passes user paths containing a space.
        files_ = root_ / "user files";
        for (const fs::path& d : {prog_, cwd_, data_, files_}) fs::create_directories(d);
        const fs::path bin = TETHRA_BIN_DIR;
        // The front-ends find their coders beside themselves, so they are
        // copied into a folder of their own (a link would resolve to bin/).
        for (const char* fe : {"vlscu", "vlsdu", "Vltrmp3u"}) fs::copy_file(bin / fe, prog_ / fe);
        for (const char* c : kCoders) fs::create_symlink(TETHRA_DOUBLE_CODER, prog_ / c);
        // A user's own files with the working names in the current folder.
        for (const char* w : {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "VLTRTEMP.TM3"}) WriteText(cwd_ / w, "mine");
        log_ = root_ / "coders.log";
        setenv("TETHRA_DOUBLE_CODER_LOG", log_.c_str(), 1);
        // Redirects the per-user data folder, so the front-ends' private working folders land
        // under data_/Tethra where the checks look.
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
        unsetenv("TETHRA_DOUBLE_MODE");
    }
    void TearDown() override {
        // The three working-name files seeded in SetUp must still hold "mine": no run may touch
        // the user's current folder.
        for (const char* w : {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "VLTRTEMP.TM3"})
            EXPECT_EQ(ReadText(cwd_ / w), "mine") << "the user's own " << w;
        // Exactly three entries means no front-end or coder left anything else in the current
        // folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(cwd_), {}), 3) << "nothing written to the current folder";
        // Every run removes its working folder, failed ones included.
        if (fs::exists(data_ / "Tethra")) {
            // Only checked when it exists, since runs refused at argument checking may never
            // create it.
            EXPECT_TRUE(fs::is_empty(data_ / "Tethra"));
        }
        // The shell-character test's paths contain "touch pwned"; this file would only appear if
        // such a path had been run by a shell.
        EXPECT_FALSE(fs::exists(root_ / "pwned"));
        EXPECT_FALSE(fs::exists(cwd_ / "pwned"));
        // setenv changes this process's environment for the rest of the test program, so per-test
        // mode settings are undone here.
        for (const char* c : kCoders) unsetenv((std::string("TETHRA_DOUBLE_MODE_") + c).c_str());
        unsetenv("TETHRA_DOUBLE_MODE");
        fs::remove_all(root_);
    }

    Result Run(const char* program, const std::vector<std::string>& args) {
        fs::remove(log_);
        fs::path out = root_ / "stdout.txt";
        // stdout and stderr of the front-end both go to this one file, so output holds both
        // streams in the order they were written.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // argv[0] is the full path inside prog_, where the front-end looks for its coders.
        std::vector<std::string> argv = {(prog_ / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        tethra::proc::SpawnOptions options;
        options.working_folder = cwd_;
        options.fds = {{fd, 1}, {fd, 2}};
        std::string error;
        pid_t pid = tethra::proc::Spawn(argv[0], argv, options, &error);
        // The parent's copy is closed once Spawn has handed the descriptor to the child.
        close(fd);
        EXPECT_GT(pid, 0) << error;
        Result r;
        // Wait returns only after the front-end has ended, so the output file read next is
        // complete.
        r.exit = tethra::proc::Wait(pid);
        r.output = ReadText(out);
        return r;
    }

    std::vector<CoderRun> CoderRuns() {
        std::vector<CoderRun> runs;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 is a starts-with test; a "run" line opens a new record and
            // later lines fill the last one.
            if (line.rfind("run ", 0) == 0) runs.push_back({line.substr(4), "", {}});
            else if (line.rfind("cwd ", 0) == 0) runs.back().cwd = line.substr(4);
            else if (line.rfind("arg ", 0) == 0) runs.back().args.push_back(line.substr(4));
        }
        return runs;
    }

    // Each coder ran in a private folder of the per-user data folder.
    void ExpectPrivateFolders(const std::vector<CoderRun>& runs) {
        for (const CoderRun& r : runs) {
            // Each coder's folder must sit directly in data_/Tethra, and must be gone after the
            // run.
            EXPECT_EQ(fs::path(r.cwd).parent_path(), data_ / "Tethra") << r.name;
            EXPECT_FALSE(fs::exists(r.cwd)) << r.name;
        }
    }

    fs::path root_, prog_, cwd_, data_, files_, log_;
};

// The rate table that ends both the vlscu and the vlsdu usage text.
const std::string kRates =
    "\n<compression rate>:\nCompression Rate(0-4)\n0:12.8K BPS\n1:32K BPS\n2:1.2K BPS\n3:2.0K BPS\n4:4.8K BPS\n";

}  // namespace

// Every refused call must exit 1, print the banner first and the usage last after a blank line,
// start no coder and create no target.
TEST_F(FrontEndTest, UsageTextsAndRefusedArguments) {
    const std::string vlscu_usage =
        "Syntax:\nVLSCU <original_file> <compressed_file> <compression rate> <scale factor> "
        "<silence_enable 1/0> <silence_start>\n" + kRates;
    const std::string vlsdu_usage =
        "Syntax:\nVLSDU <compressed_file> <decompressed_file> <compression rate> <0:PCM/1:WAV>\n" + kRates;
    const std::string mp3_usage = "Syntax:\nVLMP3U <source_file> <target_file>\n";
    WriteText(files_ / "in.wav", "abcd");
    const std::string in = (files_ / "in.wav").string(), out = (files_ / "out").string();
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* banner;
        std::string usage;
    };
    const char* scu = "Tethra Speech Compression Utility   12-03-2001\n";
    const char* sdu = "Tethra Speech Decompression Utility   12-03-2001\n";
    const char* mp3 = "Tethra Speech MP3 to 32 KBPS Conversion Utility   02-01-2002\n";
    // Cases cover wrong argument counts, rates outside 0 to 4 or not a whole number ("1x"), a
    // silence flag of 2, a non-numeric or nan scale, a non-numeric silence start and the vlsdu
    // format 2.
    const Case cases[] = {
        {"vlscu", {}, scu, vlscu_usage},
        {"vlscu", {in, out, "1", "1", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "1", "1", "0", "0", "extra"}, scu, vlscu_usage},
        {"vlscu", {in, out, "9", "1", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "-1", "1", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "x", "1", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "1x", "1", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "1", "1", "2", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "1", "loud", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "1", "nan", "0", "0"}, scu, vlscu_usage},
        {"vlscu", {in, out, "4", "1", "0", "soon"}, scu, vlscu_usage},
        {"vlsdu", {in, out, "1"}, sdu, vlsdu_usage},
        {"vlsdu", {in, out, "5", "1"}, sdu, vlsdu_usage},
        {"vlsdu", {in, out, "1", "2"}, sdu, vlsdu_usage},
        {"Vltrmp3u", {in}, mp3, mp3_usage},
        {"Vltrmp3u", {in, out, "1"}, mp3, mp3_usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " with " << c.args.size() << " arguments");
        Result r = Run(c.program, c.args);
        EXPECT_TRUE(r.exit.exited);
        EXPECT_EQ(r.exit.code, 1);
        // rfind of the banner at position 0 equals 0 only when the output begins with it.
        EXPECT_EQ(r.output.rfind(c.banner, 0), 0u) << r.output;
        // The usage text must follow an empty line and also close the output.
        EXPECT_NE(r.output.find("\n\n" + c.usage), std::string::npos) << r.output;
        EXPECT_TRUE(r.output.ends_with(c.usage)) << r.output;
        EXPECT_TRUE(CoderRuns().empty());
        EXPECT_FALSE(fs::exists(out));
    }
}

// Traces each rate to its coder: vlscu rates 2 and 3 share vllrce with one argument, 1 for rate 2
// and 0 for rate 3, whatever the silence flag; rate 0 gives vl128e the scale and the silence flag
// but not the silence start.
TEST_F(FrontEndTest, EachRateRunsItsCoderWithItsArguments) {
    const std::string source = "speech\x01\x02\x03";  // odd length: copied exactly
    WriteText(files_ / "in.wav", source);
    const std::string in = (files_ / "in.wav").string(), out = (files_ / "out.bin").string();
    struct Case {
        const char* program;
        std::vector<std::string> args;  // after source and target
        const char* coder;
        std::vector<std::string> coder_args;
    };
    const Case cases[] = {
        {"vlscu", {"0", "-3", "1", "7"}, "vl128e", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "-3.000000", "1"}},
        {"vlscu", {"1", "1", "0", "0"}, "vl32e", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "1.000000"}},
        {"vlscu", {"2", "5", "0", "0"}, "vllrce", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "1"}},
        {"vlscu", {"3", "5", "1", "0"}, "vllrce", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "0"}},
        {"vlscu", {"4", "-15", "1", "-2"}, "vl48e", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "-15.000000", "1", "-2"}},
        {"vlscu", {"4", "0.1", "0", "160"}, "vl48e", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "0.100000", "0", "160"}},
        {"vlsdu", {"0", "1"}, "vl128d", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "1"}},
        {"vlsdu", {"1", "0"}, "vl32d", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "0"}},
        {"vlsdu", {"2", "1"}, "vllrcd", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "1", "1"}},
        {"vlsdu", {"3", "0"}, "vllrcd", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "0", "0"}},
        {"vlsdu", {"4", "1"}, "vl48d", {"VLTRTEMP.TM1", "VLTRTEMP.TM2", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " rate " << c.args[0]);
        std::vector<std::string> args = {in, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(c.program, args);
        // On failure the front-end's own description and output are printed to help find the
        // cause.
        EXPECT_TRUE(r.exit.ok()) << r.exit.Describe() << "\n" << r.output;
        std::vector<CoderRun> runs = CoderRuns();
        // Exactly one coder start for a compression or decompression run.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].name, c.coder);
        EXPECT_EQ(runs[0].args, c.coder_args);
        ExpectPrivateFolders(runs);
        EXPECT_EQ(ReadText(out), std::string(c.coder) + ":" + source);
        // Removed so the next case's target is written fresh.
        fs::remove(out);
    }
    // An odd-length coder output reaches the target whole.
    setenv("TETHRA_DOUBLE_MODE", "odd", 1);
    WriteText(files_ / "in.wav", "ab");
    EXPECT_TRUE(Run("vlscu", {in, out, "1", "1", "0", "0"}).exit.ok());
    EXPECT_EQ(ReadText(out), "ab!");
}

// Each failing mode must make the front-end exit 1 with a message naming the coder and leave no
// file at the target.
TEST_F(FrontEndTest, FailedCoderLeavesNoTarget) {
    WriteText(files_ / "in.wav", "data");
    const std::string in = (files_ / "in.wav").string(), out = (files_ / "out.32").string();
    struct Case {
        const char* mode;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", "VL32E wrote no output!\n"},
        {"empty", "VL32E wrote no output!\n"},
        {"fail", "VL32E failed (exit code 2)!\n"},
        {"crash", "VL32E failed (signal 6 (SIGABRT))!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // No per-coder variable is set, so this mode applies to every coder started.
        setenv("TETHRA_DOUBLE_MODE", c.mode, 1);
        // Removes the "earlier" file the previous pass left, so the vlscu run below starts without
        // a target.
        fs::remove(out);
        Result r = Run("vlscu", {in, out, "1", "1", "0", "0"});
        EXPECT_TRUE(r.exit.exited);
        EXPECT_EQ(r.exit.code, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
        // A previous file at the target stays as it was.
        WriteText(out, "earlier");
        // vlsdu at rate 1 runs vl32d, which fails in the same mode; the existing target must be
        // left untouched.
        r = Run("vlsdu", {in, out, "1", "1"});
        EXPECT_EQ(r.exit.code, 1);
        EXPECT_EQ(ReadText(out), "earlier");
        ExpectPrivateFolders(CoderRuns());
    }
    // Only in.wav and the "earlier" target remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 2) << "no part files left beside the target";
}

// A missing coder is reported with its upper-case name and ".EXE"; a missing source, or a folder
// given as source, is reported by the path as given. No coder may start in either case.
TEST_F(FrontEndTest, MissingProgramOrSource) {
    WriteText(files_ / "in.wav", "data");
    const std::string in = (files_ / "in.wav").string(), out = (files_ / "out").string();
    struct Case {
        const char* remove;  // coder file taken away
        const char* program;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string missing = (files_ / "no such.wav").string();
    const Case cases[] = {
        {"vl128e", "vlscu", {in, out, "0", "1", "0", "0"}, "VL128E.EXE can't be found!\n"},
        {"vllrce", "vlscu", {in, out, "3", "1", "0", "0"}, "VLLRCE.EXE can't be found!\n"},
        {"vl48e", "vlscu", {in, out, "4", "1", "0", "0"}, "VL48E.EXE can't be found!\n"},
        {"vl32d", "vlsdu", {in, out, "1", "1"}, "VL32D.EXE can't be found!\n"},
        {"vllrcd", "vlsdu", {in, out, "2", "1"}, "VLLRCD.EXE can't be found!\n"},
        {"vl32e", "Vltrmp3u", {in, out}, "VL32E.EXE can't be found!\n"},
        {"resample", "Vltrmp3u", {in, out}, "RESAMPLE.EXE can't be found!\n"},
        {"decode", "Vltrmp3u", {in, out}, "DECODE.EXE can't be found!\n"},
        {nullptr, "vlscu", {missing, out, "1", "1", "0", "0"}, missing + " can't be found!\n"},
        {nullptr, "vlsdu", {missing, out, "1", "1"}, missing + " can't be found!\n"},
        {nullptr, "Vltrmp3u", {missing, out}, missing + " can't be found!\n"},
        {nullptr, "Vltrmp3u", {files_.string(), out}, files_.string() + " can't be found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The link is moved outside prog_ for this one run and put back right after, so later
        // cases find it again.
        if (c.remove) fs::rename(prog_ / c.remove, root_ / "aside");
        Result r = Run(c.program, c.args);
        if (c.remove) fs::rename(root_ / "aside", prog_ / c.remove);
        EXPECT_EQ(r.exit.code, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_TRUE(CoderRuns().empty());
        EXPECT_FALSE(fs::exists(out));
    }
    // The programs are looked for in order: with resample missing, decode is not.
    fs::remove(prog_ / "resample");
    fs::remove(prog_ / "decode");
    // decode runs first in the chain, as the shell-character test shows, yet resample is the one
    // reported.
    EXPECT_EQ(Run("Vltrmp3u", {in, out}).output, "RESAMPLE.EXE can't be found!\n");
}

TEST_F(FrontEndTest, PathsWithShellCharactersArePlainArguments) {
    // The folder name holds quotes, a semicolon, both forms of command substitution, an ampersand,
    // a pipe and a redirection.
    const fs::path dir = files_ / "it's \"here\"; $(touch pwned) `touch pwned` & | > x";
    fs::create_directories(dir);
    const fs::path in = dir / "my song $(touch pwned).mp3", out = dir / "out; touch pwned.32";
    WriteText(in, "ID3 mp3 bytes");
    Result r = Run("Vltrmp3u", {in.string(), out.string()});
    EXPECT_TRUE(r.exit.ok()) << r.output;
    EXPECT_NE(r.output.find("All Done!\n"), std::string::npos);
    std::vector<CoderRun> runs = CoderRuns();
    // The mp3 chain starts three programs, in the order decode, resample, vl32e.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].name, "decode");
    // decode and resample take no arguments: they use fixed working names in their working folder.
    EXPECT_TRUE(runs[0].args.empty());
    EXPECT_EQ(runs[1].name, "resample");
    EXPECT_TRUE(runs[1].args.empty());
    EXPECT_EQ(runs[2].name, "vl32e");
    ASSERT_EQ(runs[2].args.size(), 3u);
    // The encoder reads TM3, the file resample wrote.
    EXPECT_EQ(runs[2].args[0], "VLTRTEMP.TM3");
    // The encoder writes a working file of the private folder, which the
    // front-end puts at the target when complete: no user path reaches a coder.
    EXPECT_EQ(runs[2].args[1], "VLTRTEMP.TM4");
    EXPECT_EQ(runs[2].args[2], "1");
    // The whole chain runs in one private folder, which is how each program finds the previous
    // one's file.
    EXPECT_EQ(runs[0].cwd, runs[2].cwd);
    ExpectPrivateFolders(runs);
    EXPECT_EQ(ReadText(out), "vl32e:resample:decode:ID3 mp3 bytes");
    // Only the source and the target are in the folder: no working or part file was left beside
    // them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);

    // The same paths through the compression and decompression front-ends.
    EXPECT_TRUE(Run("vlscu", {in.string(), out.string(), "4", "1", "0", "0"}).exit.ok());
    EXPECT_EQ(ReadText(out), "vl48e:ID3 mp3 bytes");
    EXPECT_TRUE(Run("vlsdu", {in.string(), out.string(), "4", "1"}).exit.ok());
    EXPECT_EQ(ReadText(out), "vl48d:ID3 mp3 bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);
}

// A failure at decode leaves one coder start, at resample two, at vl32e three: later programs
// never run.
TEST_F(FrontEndTest, Mp3ChainStopsAtTheFirstFailingProgram) {
    WriteText(files_ / "in.mp3", "mp3");
    const std::string in = (files_ / "in.mp3").string(), out = (files_ / "out.32").string();
    struct Case {
        const char* coder;
        const char* mode;
        const char* message;
        size_t runs;
    };
    const Case cases[] = {
        {"decode", "fail", "DECODE failed (exit code 2)!\n", 1},
        {"decode", "nothing", "DECODE wrote no output!\n", 1},
        {"resample", "crash", "RESAMPLE failed (signal 6 (SIGABRT))!\n", 2},
        {"resample", "empty", "RESAMPLE wrote no output!\n", 2},
        {"vl32e", "fail", "VL32E failed (exit code 2)!\n", 3},
        {"vl32e", "nothing", "VL32E wrote no output!\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coder << " " << c.mode);
        // Set for this one run and cleared right after, so the next case's other coders behave
        // normally.
        setenv((std::string("TETHRA_DOUBLE_MODE_") + c.coder).c_str(), c.mode, 1);
        Result r = Run("Vltrmp3u", {in, out});
        unsetenv((std::string("TETHRA_DOUBLE_MODE_") + c.coder).c_str());
        EXPECT_EQ(r.exit.code, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("All Done!"), std::string::npos);
        EXPECT_EQ(CoderRuns().size(), c.runs);
        EXPECT_FALSE(fs::exists(out));
        // Only the source is left in the user's folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 1) << "no part file left";
    }
}

TEST_F(FrontEndTest, TerminatedFrontEndEndsItsCoderAndCleansUp) {
    WriteText(files_ / "in.wav", "data");
    const fs::path ready = root_ / "ready";
    setenv("TETHRA_DOUBLE_READY", ready.c_str(), 1);
    setenv("TETHRA_DOUBLE_MODE", "hang", 1);
    for (const char* program : {"vlscu", "Vltrmp3u"}) {
        SCOPED_TRACE(program);
        // A fresh pipe for each program, since the previous pass's pipe has already been read to
        // its end.
        MakeReadyPipe(ready);
        fs::remove(log_);
        std::vector<std::string> argv = {(prog_ / program).string(), (files_ / "in.wav").string(),
                                         (files_ / "out").string()};
        // vlscu needs its four further arguments; Vltrmp3u takes only source and target.
        if (std::string(program) == "vlscu") argv.insert(argv.end(), {"1", "1", "0", "0"});
        tethra::proc::SpawnOptions options;
        options.working_folder = cwd_;
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.fds = {{devnull, 1}};
        std::string error;
        pid_t pid = tethra::proc::Spawn(argv[0], argv, options, &error);
        close(devnull);
        ASSERT_GT(pid, 0) << error;
        // Returns once the coder is running and has already written "partial" to its working file.
        const pid_t coder = WaitForReadyCoder(ready);
        ASSERT_GT(coder, 0) << "the coder did not start";
        kill(pid, SIGTERM);
        tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
        EXPECT_FALSE(st.exited);
        EXPECT_EQ(st.signal, SIGTERM);
        // Signal 0 sends nothing and only tests whether the pid exists; -1 means it no longer
        // does.
        EXPECT_EQ(kill(coder, 0), -1) << "the coder program ended with its front-end";
        EXPECT_FALSE(fs::exists(files_ / "out"));
        EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 1) << "no part file left";
    }
    unsetenv("TETHRA_DOUBLE_READY");
}

// A target that is a pipe is written in place, so a front-end waits there
// for the pipe's reader; a termination request still ends it and its run.
TEST_F(FrontEndTest, FrontEndWaitingForAPipesReaderEndsWhenTerminated) {
    WriteText(files_ / "in.wav", "data");
    const fs::path pipe = files_ / "out.pipe";
    // Nobody ever opens this pipe for reading, so a front-end opening it to write blocks there.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const char* program : {"vlscu", "Vltrmp3u"}) {
        SCOPED_TRACE(program);
        std::vector<std::string> argv = {(prog_ / program).string(), (files_ / "in.wav").string(), pipe.string()};
        if (std::string(program) == "vlscu") argv.insert(argv.end(), {"1", "1", "0", "0"});
        tethra::proc::SpawnOptions options;
        options.working_folder = cwd_;
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.fds = {{devnull, 1}};
        std::string error;
        const pid_t pid = tethra::proc::Spawn(argv[0], argv, options, &error);
        close(devnull);
        ASSERT_GT(pid, 0) << error;
        // This descriptor turns readable when the front-end ends, letting the loop both wait and
        // detect an early end.
        const int ended = int(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(ended, 0);
        // The kernel gives no event for a writer waiting at a pipe, so its
        // state is looked at between short waits for the process's end.
        constexpr int kLookMillis = 10;
        // /proc/<pid>/wchan names the kernel function the process sleeps in; "wait_for_partner" is
        // where opening a pipe waits for its other end.
        const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
        pollfd pfd{ended, POLLIN, 0};
        // Looks every 10 ms; if the limit passes without the state showing up, the test still goes
        // on to the termination request.
        for (int waited = 0; ReadText(wchan) != "wait_for_partner" && waited < kEventLimitMillis;
             waited += kLookMillis) {
            // poll returning nonzero means the front-end has already ended, which fails the test.
            ASSERT_EQ(poll(&pfd, 1, kLookMillis), 0) << "the front-end ended before it reached the pipe";
        }
        kill(pid, SIGTERM);
        const bool gone = poll(&pfd, 1, kEventLimitMillis) == 1;
        // SIGKILL only when SIGTERM did not end it in time, so Wait below can never block forever.
        if (!gone) kill(pid, SIGKILL);
        close(ended);
        const tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
        EXPECT_TRUE(gone) << "the front-end did not end when asked to";
        EXPECT_FALSE(st.exited);
        EXPECT_EQ(st.signal, SIGTERM);
        struct stat sb {};
        // lstat, so the check sees the path itself: it must still be the pipe, not a file put in
        // its place.
        EXPECT_TRUE(lstat(pipe.c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode));
        // Only in.wav and the pipe: no part file beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 2) << "no part file left";
    }
}

// SIGKILL cannot be caught, so the front-end can neither clean up nor forward it; its coder must
// still end, and the next run must remove the dead run's folder.
TEST_F(FrontEndTest, KilledFrontEndTakesItsCoderAndTheNextRunCleansUp) {
    WriteText(files_ / "in.wav", "data");
    const fs::path ready = root_ / "ready";
    setenv("TETHRA_DOUBLE_READY", ready.c_str(), 1);
    setenv("TETHRA_DOUBLE_MODE", "hang", 1);
    MakeReadyPipe(ready);
    std::vector<std::string> argv = {(prog_ / "vlscu").string(), (files_ / "in.wav").string(),
                                     (files_ / "out").string(), "1", "1", "0", "0"};
    tethra::proc::SpawnOptions options;
    options.working_folder = cwd_;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.fds = {{devnull, 1}};
    std::string error;
    pid_t pid = tethra::proc::Spawn(argv[0], argv, options, &error);
    close(devnull);
    ASSERT_GT(pid, 0) << error;
    const pid_t coder = WaitForReadyCoder(ready);
    ASSERT_GT(coder, 0) << "the coder did not start";
    kill(pid, SIGKILL);
    tethra::proc::ExitStatus st = tethra::proc::Wait(pid);
    EXPECT_EQ(st.signal, SIGKILL);
    // Waits for the end rather than testing once, since the coder may end a little after its
    // front-end.
    ASSERT_TRUE(WaitUntilGone(coder)) << "the coder outlived its killed front-end";
    // The killed run could not remove its folder; the next run does.
    EXPECT_FALSE(fs::is_empty(data_ / "Tethra"));
    unsetenv("TETHRA_DOUBLE_READY");
    unsetenv("TETHRA_DOUBLE_MODE");
    // A folder carrying this test process's own pid, a process that is still running, must survive
    // the next run's cleanup.
    fs::create_directories(data_ / "Tethra" / ("coder-run-" + std::to_string(getpid()) + "-live"));
    // The hang mode is unset, so the default ok mode runs vl32e for rate 1.
    EXPECT_TRUE(Run("vlscu", {(files_ / "in.wav").string(), (files_ / "out").string(), "1", "1", "0", "0"}).exit.ok());
    // Only the folder of a process that still runs is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(data_ / "Tethra")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"coder-run-" + std::to_string(getpid()) + "-live"});
    // Removed so the emptiness check in TearDown passes.
    fs::remove_all(data_ / "Tethra" / left[0]);
    // The run completed normally despite the leftover folders.
    EXPECT_EQ(ReadText(files_ / "out"), "vl32e:data");
}
