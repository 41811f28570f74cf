// Delivering a finished output at the name the user gave: the output takes
// the file's place, or, where another program is writing the file in place,
// nothing changes and the message says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tethra/codeclib/file_delivery.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream i(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), {});
}
void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class FileDeliveryTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-delivery-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        WriteText(dir_ / "staged", "the new output");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

// A target with a second hard link is written in place, under a lock.  While
// another program holds the lock the delivery is refused in those words and
// both names keep the old content; once the lock is gone, it is delivered.
TEST_F(FileDeliveryTest, ATargetAnotherProgramIsWritingIsRefusedAndSaysSo) {
    const fs::path target = dir_ / "out.wav", link = dir_ / "out.link";
    WriteText(target, "the user's file");
    fs::create_hard_link(target, link);
    const int held = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    // Another process holds the lock: record locks do not conflict within one.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char ok = fcntl(held, F_SETLK, &whole) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    std::string message;
    EXPECT_FALSE(tethra::proc::DeliverFile(dir_ / "staged", target, message));
    EXPECT_EQ(message, "cannot write " + target.string() + ": another program is writing it");
    EXPECT_EQ(ReadText(target), "the user's file");
    EXPECT_EQ(ReadText(link), "the user's file");
    (void)!write(done[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    for (int fd : {ready[0], ready[1], done[0], done[1], held}) close(fd);

    message.clear();
    EXPECT_TRUE(tethra::proc::DeliverFile(dir_ / "staged", target, message)) << message;
    EXPECT_EQ(ReadText(link), "the new output");
}
