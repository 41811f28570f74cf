// The standard-output cases that every program writing a file the user names
// passes, as Unix users give them: the output named as the program's own
// standard output (/dev/stdout, /dev/fd/1) or as another descriptor it was
// given (/dev/fd/3), which is a pipe, a regular file opened as a shell opens
// it (`>`, `>>`, `1<>`, `>> f 2>&1`, two programs appending at once), or a
// device that fails every write.  The reader of a pipe gets exactly the
// output; a file gets it where its descriptor stands and is never replaced;
// nothing is left beside it; and the messages name the output as the user
// gave it, never as a descriptor of the program's own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tethra/codeclib/child_process.h"

namespace tethra::testing {

struct StandardOutputCase {
    enum Kind { Pipe, File, FullDevice };
    const char* name;
    const char* output;   // the name the program is given
    int descriptor;       // the program's descriptor the output is on
    Kind kind;
    int flags;            // a file's: O_APPEND (>>), O_TRUNC (>), or 0 (1<>, read and written where it starts)
    bool messages_there;  // the standard error is the output's descriptor too (2>&1)
    int writers;          // programs started at once, each with a descriptor of its own
};

inline const std::vector<StandardOutputCase>& StandardOutputCases() {
    using C = StandardOutputCase;
    static const std::vector<C> cases = {
        {"/dev/stdout, a pipe", "/dev/stdout", 1, C::Pipe, 0, false, 1},
        {"/dev/fd/1, a pipe", "/dev/fd/1", 1, C::Pipe, 0, false, 1},
        {"/dev/fd/3, a pipe", "/dev/fd/3", 3, C::Pipe, 0, false, 1},
        {"/dev/stdout >> file", "/dev/stdout", 1, C::File, O_APPEND, false, 1},
        {"/dev/stdout > file", "/dev/stdout", 1, C::File, O_TRUNC, false, 1},
        {"/dev/stdout 1<> file", "/dev/stdout", 1, C::File, 0, false, 1},
        {"/dev/stdout >> file 2>&1", "/dev/stdout", 1, C::File, O_APPEND, true, 1},
        {"/dev/fd/1 >> file", "/dev/fd/1", 1, C::File, O_APPEND, false, 1},
        {"/dev/fd/1 1<> file", "/dev/fd/1", 1, C::File, 0, false, 1},
        {"two programs, /dev/stdout >> one file", "/dev/stdout", 1, C::File, O_APPEND, false, 2},
        {"/dev/stdout > a device that fails every write", "/dev/stdout", 1, C::FullDevice, 0, false, 1},
    };
    return cases;
}

namespace standard_output_detail {

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything readable from fd until every writer is gone; a fault when
// nothing comes for two minutes (only a safety net: the read ends on its
// event).
inline std::string ReadToEnd(int fd) {
    constexpr int kEventLimitMillis = 120000;
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kEventLimitMillis);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            ADD_FAILURE() << "neither output nor its end came";
            break;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Whether text names a descriptor's file other than as given: /dev/fd/N
// where the user gave another name.
inline bool NamesAnotherDescriptor(const std::string& text, const std::string& given) {
    for (size_t at = text.find("/dev/fd/"); at != std::string::npos; at = text.find("/dev/fd/", at + 1))
        if (text.compare(at, given.size(), given) != 0) return true;
    return false;
}

}  // namespace standard_output_detail

// Runs every case for one program: command(output) is its command line with
// output as its output, run in folder (a folder of the test's own, where the
// cases keep their files); reference is what it writes.  False when a case
// needs root (a device node) and could not run.
inline bool CheckStandardOutputCases(const std::function<std::vector<std::string>(const std::string&)>& command,
                                     const std::string& reference, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    using standard_output_detail::ReadAll;
    constexpr unsigned kMemMajor = 1, kFullMinor = 7;
    const std::string old = "earlier content\n";
    // For `1<>`, an old file longer than the output: what is past it stays.
    const std::string old_longer = std::string(reference.size(), 'o') + old;
    bool all_ran = true;
    int row = 0;
    const auto check = [&](const StandardOutputCase& c) {
        const fs::path place = folder / ("standard-output-" + std::to_string(row++));
        fs::create_directories(place);
        const fs::path file = place / "out", log = place / "messages";
        const std::string before = c.flags == 0 ? old_longer : old;
        const auto start = [&](std::vector<std::pair<int, int>> fds) {
            proc::SpawnOptions options;
            options.working_folder = place;
            options.fds = fds;
            std::string error;
            const std::vector<std::string> args = command(c.output);
            const pid_t pid = proc::Spawn(args[0], args, options, &error);
            for (const auto& [ours, theirs] : fds) ::close(ours);
            EXPECT_GT(pid, 0) << error;
            return pid;
        };
        // The program's standard output and error where the output is not on
        // them: the messages' file, opened anew for each program.
        const auto messages = [&] {
            std::vector<std::pair<int, int>> fds;
            for (int fd : {1, 2})
                if (fd != c.descriptor && !(fd == 2 && c.messages_there))
                    fds.push_back({::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644), fd});
            return fds;
        };
        if (c.kind == StandardOutputCase::Pipe) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            std::vector<std::pair<int, int>> fds = messages();
            fds.push_back({ends[1], c.descriptor});
            const pid_t pid = start(fds);
            const std::string got = standard_output_detail::ReadToEnd(ends[0]);
            ::close(ends[0]);
            const proc::ExitStatus exit = pid > 0 ? proc::Wait(pid) : proc::ExitStatus{};
            EXPECT_TRUE(exit.ok()) << exit.Describe() << "\n" << ReadAll(log);
            EXPECT_EQ(got.size(), reference.size());
            EXPECT_TRUE(got == reference) << "the reader did not get exactly the output";
        } else if (c.kind == StandardOutputCase::FullDevice) {
            if (::mknod(file.c_str(), S_IFCHR | 0666, makedev(kMemMajor, kFullMinor)) != 0) {
                EXPECT_EQ(errno, EPERM) << std::strerror(errno);
                all_ran = false;
                return;
            }
            std::vector<std::pair<int, int>> fds = messages();
            fds.push_back({::open(file.c_str(), O_WRONLY | O_CLOEXEC), c.descriptor});
            const pid_t pid = start(fds);
            const proc::ExitStatus exit = pid > 0 ? proc::Wait(pid) : proc::ExitStatus{};
            EXPECT_TRUE(exit.exited && exit.code != 0) << exit.Describe() << "\n" << ReadAll(log);
            struct stat node {};
            EXPECT_TRUE(::lstat(file.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) << "the device node was replaced";
        } else {
            {
                std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
            }
            struct stat was {};
            ASSERT_EQ(::stat(file.c_str(), &was), 0);
            std::vector<pid_t> pids;
            for (int w = 0; w < c.writers; ++w) {
                const int fd = ::open(file.c_str(), (c.flags == 0 ? O_RDWR : O_WRONLY) | c.flags | O_CLOEXEC);
                ASSERT_GE(fd, 0) << std::strerror(errno);
                std::vector<std::pair<int, int>> fds = messages();
                if (c.messages_there) fds.push_back({::fcntl(fd, F_DUPFD_CLOEXEC, 0), 2});
                fds.push_back({fd, c.descriptor});
                pids.push_back(start(fds));
            }
            int written = 0;
            for (const pid_t pid : pids) {
                const proc::ExitStatus exit = pid > 0 ? proc::Wait(pid) : proc::ExitStatus{};
                // Of two at once, one may come while the other writes: refused.
                if (exit.ok()) ++written;
                else if (c.writers == 1 || ReadAll(log).find("another program is writing it") == std::string::npos)
                    ADD_FAILURE() << exit.Describe() << "\n" << ReadAll(log);
            }
            const std::string now = ReadAll(file);
            struct stat is {};
            ASSERT_EQ(::stat(file.c_str(), &is), 0);
            EXPECT_EQ(is.st_ino, was.st_ino) << "the file was replaced";
            EXPECT_GE(written, 1);
            std::string expected;
            if (c.flags == O_TRUNC) expected = reference;
            else if (c.flags == 0) expected = reference + before.substr(reference.size());
            else expected = before;
            for (int w = 0; w < written && c.flags == O_APPEND; ++w) expected += reference;
            if (c.messages_there) {
                EXPECT_EQ(now.compare(0, before.size(), before), 0) << "the earlier content was lost";
                EXPECT_NE(now.find(reference), std::string::npos) << "the output is not in the file, whole";
            } else {
                EXPECT_TRUE(now == expected) << now.size() << " bytes, " << expected.size() << " expected";
            }
        }
        const std::string said = ReadAll(c.messages_there ? file : log);
        EXPECT_FALSE(standard_output_detail::NamesAnotherDescriptor(said, c.output))
            << "the messages name the output otherwise than as given:\n" << said;
        fs::remove(log);
        for (const auto& entry : fs::directory_iterator(place))
            EXPECT_EQ(entry.path(), file) << "left behind";
    };
    for (const StandardOutputCase& c : StandardOutputCases()) {
        SCOPED_TRACE(c.name);
        check(c);
    }
    return all_ran;
}

}  // namespace tethra::testing
