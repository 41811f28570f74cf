// The recorder behind a real pseudo-terminal, and the stand-alone program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sim_test_util.h"

extern char** environ;

using namespace simtest;
using tethra::sim::PtySerialRecorder;
using tethra::sim::SerialRecorderSim;
using tethra::sim::SimMode;

namespace {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int openPort(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// Upper bound of a wait for the recorder (a safety net: the waits end with their bytes), generous for loaded
// machines and sanitizer builds.
constexpr int64_t kEventLimitMs = 60000;

// Reads from the PC side until n bytes have come or the recorder has had ample time (a bound, not a measurement).
// pump is called between reads when a recorder object is given; otherwise another process serves the port.
Bytes readBytes(int fd, size_t n, PtySerialRecorder* pty) {
  Bytes got;
  const int64_t end = nowMs() + kEventLimitMs;
  while (got.size() < n && nowMs() < end) {
    if (pty) pty->pump(nowMs());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      uint8_t buf[512];
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) got.insert(got.end(), buf, buf + r);
    }
  }
  return got;
}

bool writeAll(int fd, const Bytes& b) { return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

}  // namespace

TEST(SerialSimPty, ConnectOverAPseudoTerminalAndReopen) {
  SerialRecorderSim sim;
  for (int i = 0; i < 9; ++i) sim.audio(SimMode::Msg).push_back(audioRec(1, static_cast<uint8_t>(i)));
  PtySerialRecorder pty(sim);
  ASSERT_EQ(pty.slavePath().rfind("/dev/pts/", 0), 0u) << pty.slavePath();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("open " + std::to_string(round + 1));
    const int fd = openPort(pty.slavePath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, {0x00, 0xAA, 0x55}));
    const Bytes got = readBytes(fd, 133, &pty);
    ASSERT_EQ(got.size(), 133u);
    EXPECT_EQ(slice(got, 0, 3), (Bytes{0x00, 0xAA, 0x55}));
    EXPECT_EQ(got[3], 1);
    EXPECT_EQ(got[3 + 128], 0x81);
    ASSERT_TRUE(writeAll(fd, {0x00, 0xA8, 0x81}));
    const Bytes second = readBytes(fd, 130, &pty);
    ASSERT_EQ(second.size(), 130u);
    EXPECT_EQ(second[0], 9);
    ::close(fd);  // the PC closes the port in the middle of the lists; the next Connect starts afresh
  }
}

TEST(SerialSimPty, InputPendingSeesUnreadBytes) {
  SerialRecorderSim sim;
  PtySerialRecorder pty(sim);
  const int fd = openPort(pty.slavePath());
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(pty.inputPending());
  ASSERT_TRUE(writeAll(fd, {0x00, 0x50, 0x01}));
  tcdrain(fd);
  // Wait for the bytes to reach the recorder's side (the bound is only a safety net).
  pollfd p{pty.masterFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kEventLimitMs)), 1);
  EXPECT_TRUE(pty.inputPending());
  EXPECT_EQ(readBytes(fd, 7, &pty), (Bytes{0x00, 0x00, 0x05, 0x01, 0x00, 0x01, 0x00}));
  EXPECT_FALSE(pty.inputPending());
  ::close(fd);
}

TEST(SerialSimProgram, ServesGeneratedListsThroughItsLinkAndCleansUp) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("serial-sim-test-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path link = dir / "ttyRecorder";
  fs::create_symlink("/nonexistent", link);  // an old link is replaced

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const std::string prog = std::string(TETHRA_BIN_DIR) + "/tethra-serial-sim";
  std::vector<std::string> args{prog, "--msg", "9", "--file", "2", "--unit", "3", "--free", "0x20", "--link",
                                link.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  ::close(out[0]);
  ASSERT_EQ(first.rfind("PORT /dev/pts/", 0), 0u) << first;
  EXPECT_EQ(fs::read_symlink(link).string(), first.substr(5));

  const int fd = openPort(link.string());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(writeAll(fd, {0x00, 0x50, 0x01}));
  EXPECT_EQ(readBytes(fd, 7, nullptr), (Bytes{0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x20}));

  // Walk the lists: nine MSG records in two blocks, an empty TODO list, two files, an empty STUDY list.  The line
  // is paced at 115200 baud: the echo and the first block take 136 byte times (11.8 ms) at the least.
  const int64_t asked = nowMs();
  ASSERT_TRUE(writeAll(fd, {0x00, 0xAA, 0x55}));
  Bytes got = readBytes(fd, 133, nullptr);
  EXPECT_GE(nowMs() - asked, 11);
  ASSERT_EQ(got.size(), 133u);
  got.erase(got.begin(), got.begin() + 3);
  std::vector<size_t> blocksPerSection(4, 0);
  for (int s = 0; s < 4;) {
    ASSERT_EQ(got.size(), 130u);
    ++blocksPerSection[static_cast<size_t>(s)];
    const bool last = got[128] == 0x80;
    ASSERT_TRUE(writeAll(fd, {0x00, static_cast<uint8_t>(last ? 0xA7 : 0xA8), got[128]}));
    if (last) ++s;
    got = s < 4 ? readBytes(fd, 130, nullptr) : Bytes{};
  }
  EXPECT_EQ(blocksPerSection, (std::vector<size_t>{2, 1, 2, 1}));

  // Upload the second file back: ack, FileHead block, one data block.
  ASSERT_TRUE(writeAll(fd, {0x00, 0x13, 0x02}));
  got = readBytes(fd, 133, nullptr);
  ASSERT_EQ(got.size(), 133u);
  EXPECT_EQ(slice(got, 0, 3), (Bytes{0x00, 0xA0, 0x13}));
  EXPECT_EQ(std::string(got.begin() + 4, got.begin() + 13), "file2.txt");
  ASSERT_TRUE(writeAll(fd, {0x00, 0xA8, 0x81}));
  got = readBytes(fd, 130, nullptr);
  ASSERT_EQ(got.size(), 130u);
  EXPECT_EQ(got[128], 0x80);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 16), "Recorder file 2\n");
  ASSERT_TRUE(writeAll(fd, {0x00, 0xA7, 0x80}));

  // SIGUSR1: the recorder announces a new record.
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  EXPECT_EQ(readBytes(fd, 3, nullptr), (Bytes{0x00, 0x50, 0xA0}));
  ::close(fd);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  fs::remove_all(dir);
}

TEST(SerialSimProgram, RefusesToReplaceAFileAndBadOptions) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("serial-sim-test2-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "port";
  std::ofstream(file) << "keep";
  const std::string prog = std::string(TETHRA_BIN_DIR) + "/tethra-serial-sim";
  const std::vector<std::vector<std::string>> cases{
      {"--link", file.string()}, {"--msg", "200"}, {"--study", "x"}, {"--bogus", "1"}, {"--free"}};
  for (const auto& extra : cases) {
    std::vector<std::string> args{prog};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << extra[0];
  }
  std::ifstream in(file);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  fs::remove_all(dir);
}
