// lsf-train writes its table as the coder programs write their outputs: an
// output that is one of its inputs (the speech or the list that names it),
// under whatever name, is refused before any work and the input stays as it
// was; a write that fails says why.  A second of speech and one pass of
// each loop keep the runs short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "standard_output_cases.h"
#include "tethra/codeclib/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 8000;
constexpr unsigned kMemMajor = 1, kFullMinor = 7;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A second of a gliding tone as 8 kHz 16-bit mono WAV.
std::string ToneWav() {
    std::string data;
    for (int i = 0; i < kRate; ++i) {
        const double t = double(i) / kRate;
        Put(data, uint16_t(int16_t(std::lround(8000.0 * std::sin(2 * M_PI * (200.0 + 300.0 * t) * t)))), 2);
    }
    std::string w = "RIFF";
    Put(w, uint32_t(36 + data.size()), 4);
    w += "WAVEfmt ";
    Put(w, 16, 4);
    Put(w, 1, 2);
    Put(w, 1, 2);
    Put(w, kRate, 4);
    Put(w, kRate * 2, 4);
    Put(w, 2, 2);
    Put(w, 16, 2);
    w += "data";
    Put(w, uint32_t(data.size()), 4);
    return w + data;
}

class LsfTrainOutputTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-lsf-train-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ / "speech.wav", std::ios::binary) << ToneWav();
        std::ofstream(dir_ / "list.txt") << (dir_ / "speech.wav").string() << "\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // lsf-train on input (a file, or @list) with output, one pass of each loop.
    static std::vector<std::string> CommandLine(const std::string& output, const std::string& input) {
        return {(fs::path(TETHRA_BIN_DIR) / "lsf-train").string(), "--mode", "mrc", "--open-loop", "1",
                "--closed-loop", "1", "--output", output, input};
    }

    // Runs lsf-train on input (a file, or @list) with output, one pass of
    // each loop; extra descriptors {ours, the child's} are handed to it and
    // closed here.  How it ended; what it said in log.
    // With a shell command, lsf-train is started by "sh -c command lsf-train
    // ARGS..." (the command ends with: exec "$0" "$@").
    tethra::proc::ExitStatus Train(const std::string& output, const std::string& input, std::string& log,
                                   std::vector<std::pair<int, int>> fds = {}, const std::string& shell = {}) {
        std::vector<std::string> args = CommandLine(output, input);
        if (!shell.empty()) args.insert(args.begin(), {"/bin/sh", "-c", shell});
        const fs::path log_path = dir_.parent_path() / (dir_.filename().string() + ".log");
        const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fds.push_back({fd, 1});
        fds.push_back({dup(fd), 2});
        tethra::proc::SpawnOptions options;
        options.working_folder = dir_;
        options.fds = fds;
        std::string error;
        const pid_t pid = tethra::proc::Spawn(args[0], args, options, &error);
        for (const auto& [ours, theirs] : fds) close(ours);
        EXPECT_GT(pid, 0) << error;
        const tethra::proc::ExitStatus exit = pid > 0 ? tethra::proc::Wait(pid) : tethra::proc::ExitStatus{};
        log = ReadAll(log_path);
        fs::remove(log_path);
        return exit;
    }
    size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
};

TEST_F(LsfTrainOutputTest, AnOutputThatIsAnInputIsRefused) {
    const std::string speech = (dir_ / "speech.wav").string(), list = "@" + (dir_ / "list.txt").string();
    fs::create_symlink("speech.wav", dir_ / "link");
    fs::create_hard_link(dir_ / "speech.wav", dir_ / "hard");
    const struct {
        const char* name;
        std::string output, input;
        bool speech_as_descriptor_3;
    } cases[] = {
        {"the same name", speech, speech, false},
        {"a symbolic link", (dir_ / "link").string(), speech, false},
        {"a hard link", (dir_ / "hard").string(), speech, false},
        {"its descriptor", "/dev/fd/3", speech, true},
        {"a file the list names", speech, list, false},
        {"the list", (dir_ / "list.txt").string(), list, false},
    };
    const std::string wav = ReadAll(dir_ / "speech.wav"), names = ReadAll(dir_ / "list.txt");
    struct stat before {};
    ASSERT_EQ(stat((dir_ / "speech.wav").c_str(), &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> fds;
        if (c.speech_as_descriptor_3) fds.push_back({open(speech.c_str(), O_RDONLY | O_CLOEXEC), 3});
        std::string log;
        const tethra::proc::ExitStatus exit = Train(c.output, c.input, log, fds);
        EXPECT_TRUE(exit.exited && exit.code == 1) << exit.Describe() << "\n" << log;
        EXPECT_NE(log.find(": cannot write: it is a file this program reads"), std::string::npos) << log;
        EXPECT_EQ(log.find("corpus:"), std::string::npos) << "refused only after the work: " << log;
        EXPECT_TRUE(ReadAll(dir_ / "speech.wav") == wav) << "the speech was changed";
        EXPECT_EQ(ReadAll(dir_ / "list.txt"), names);
        struct stat after {};
        ASSERT_EQ(stat((dir_ / "speech.wav").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the speech was replaced";
        EXPECT_EQ(Entries(), 4u) << "something was left behind";
    }
    // Another output is written.
    std::string log;
    EXPECT_TRUE(Train((dir_ / "table.cpp").string(), list, log).ok()) << log;
    EXPECT_EQ(ReadAll(dir_ / "table.cpp").rfind("// Split LSF codebooks", 0), 0u);
}

// Every input is held open until it is read: a list of more files than the
// soft limit of open files still trains.
TEST_F(LsfTrainOutputTest, AListOfMoreFilesThanTheSoftLimitTrains) {
    std::ofstream list(dir_ / "many.txt");
    for (int i = 0; i < 48; ++i) {
        const fs::path name = dir_ / ("speech" + std::to_string(i) + ".wav");
        fs::create_hard_link(dir_ / "speech.wav", name);
        list << name.string() << "\n";
    }
    list.close();
    std::string log;
    const tethra::proc::ExitStatus exit = Train((dir_ / "table.cpp").string(), "@" + (dir_ / "many.txt").string(),
                                                log, {}, "ulimit -S -n 24 && exec \"$0\" \"$@\"");
    EXPECT_TRUE(exit.ok()) << exit.Describe() << "\n" << log;
    EXPECT_EQ(ReadAll(dir_ / "table.cpp").rfind("// Split LSF codebooks", 0), 0u);
}

// The program's own standard output, and another descriptor it was given,
// named as its output, in the cases the coder programs pass
// (standard_output_cases.h): `>> log` adds to log, and so on.
TEST_F(LsfTrainOutputTest, StandardOutputAndOpenDescriptorsAsUsersGiveThem) {
    const std::string speech = (dir_ / "speech.wav").string();
    std::string log;
    ASSERT_TRUE(Train((dir_ / "table.cpp").string(), speech, log).ok()) << log;
    const std::string table = ReadAll(dir_ / "table.cpp");
    ASSERT_EQ(table.rfind("// Split LSF codebooks", 0), 0u);
    const bool all_ran = tethra::testing::CheckStandardOutputCases(
        [&](const std::string& output) { return CommandLine(output, speech); }, table, dir_ / "cases");
    if (!all_ran) GTEST_SKIP() << "a device node needs root; the CI runs this as root";
}

// An output with a second hard link is written in place, under a lock:
// while another program holds that lock, lsf-train is refused, says so in
// the words the coder programs use, and leaves the file as it was.
TEST_F(LsfTrainOutputTest, AnOutputAnotherProgramIsWritingIsRefusedAndSaysSo) {
    const fs::path out = dir_ / "table.cpp";
    std::ofstream(out, std::ios::binary) << "the user's table";
    fs::create_hard_link(out, dir_ / "table.link");
    const int held = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &whole), 0) << std::strerror(errno);
    std::string log;
    const tethra::proc::ExitStatus exit = Train(out.string(), (dir_ / "speech.wav").string(), log);
    close(held);
    EXPECT_TRUE(exit.exited && exit.code == 1) << exit.Describe() << "\n" << log;
    EXPECT_NE(log.find(out.string() + ": cannot write: another program is writing it"), std::string::npos) << log;
    EXPECT_EQ(ReadAll(out), "the user's table");
}

TEST_F(LsfTrainOutputTest, AFailedWriteSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "a device that fails every write needs root; the CI runs this as root";
    const fs::path full = dir_ / "full";
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(kMemMajor, kFullMinor)), 0) << std::strerror(errno);
    std::string log;
    const tethra::proc::ExitStatus exit = Train(full.string(), (dir_ / "speech.wav").string(), log);
    EXPECT_TRUE(exit.exited && exit.code == 1) << exit.Describe() << "\n" << log;
    EXPECT_NE(log.find(full.string() + ": cannot write: No space left on device"), std::string::npos) << log;
}

}  // namespace
