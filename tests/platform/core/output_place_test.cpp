// Opening an output by name on real files in a private folder: what each kind
// of thing at the name gets, for a name the user gave and for a fixed
// working-file name.
#include "tethra/platform/output_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "small_file_system.h"
#include "tethra/platform/overwrite_room.h"

namespace fs = std::filesystem;
using tethra::platform::DiscardOutput;
using tethra::platform::KeepMessagesOffOutput;
using tethra::platform::OpenOutput;
using tethra::platform::OutputError;
using tethra::platform::OutputName;
using tethra::platform::OutputPlace;
using tethra::platform::OutputWay;
using tethra::platform::PlaceOutput;
using tethra::platform::RoomForRecords;
using tethra::platform::TakeFileSystemsAsCopyOnWrite;

namespace {

constexpr unsigned kMemMajor = 1, kNullMinor = 3, kFullMinor = 7;
constexpr uid_t kNobody = 65534;
const std::string kOld = "old", kNew = "new content";

class OutputPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tethra-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_ / "ro", fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::remove_all(dir_);
    }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::optional<std::string> Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static mode_t Kind(const fs::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }
    // Opens name, writes kNew, closes and places it.  The first error, if any.
    static std::error_code WriteOutput(const fs::path& name, OutputName kind, const std::vector<int>& reads = {}) {
        OutputPlace out;
        if (std::error_code ec = OpenOutput(name, kind, out, reads)) return ec;
        const bool written = write(out.fd, kNew.data(), kNew.size()) == ssize_t(kNew.size());
        const int write_errno = errno;
        if (close(out.fd) != 0 || !written) {
            DiscardOutput(out);
            return {written ? EIO : write_errno, std::generic_category()};
        }
        return PlaceOutput(out);
    }
    static struct stat Stat(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st;
    }
    // Runs write in a child process; as root the child first becomes the
    // unprivileged user (root may write where a user may not).  The child's
    // result: the error value write returned.
    static int AsUser(const std::function<std::error_code()>& write) {
        const pid_t child = fork();
        if (child == 0) {
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(255);
            _exit(write().value());
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    size_t Entries() const { return Entries(dir_); }
    static size_t Entries(const fs::path& folder) {
        return size_t(std::distance(fs::directory_iterator(folder), {}));
    }

    fs::path dir_;
};

TEST_F(OutputPlaceTest, UserNamedOutputs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands at the name first
        int error;                                   // expected errno, 0 for success
        const char* file;                            // the file that must hold kNew (empty: none)
        mode_t kind_after;                           // what stands at the name afterwards
    };
    const Case cases[] = {
        {"absent", [](const fs::path&) {}, 0, "absent", S_IFREG},
        {"regular", [](const fs::path& p) { Write(p, kOld); }, 0, "regular", S_IFREG},
        {"link", [this](const fs::path& p) { Write(dir_ / "link.target", kOld), fs::create_symlink("link.target", p); },
         0, "link.target", S_IFLNK},
        {"dangling", [](const fs::path& p) { fs::create_symlink("dangling.target", p); }, 0, "dangling.target",
         S_IFLNK},
        {"chain", [this](const fs::path& p) {
             Write(dir_ / "chain.end", kOld);
             fs::create_symlink("chain.end", dir_ / "chain.middle");
             fs::create_symlink(dir_ / "chain.middle", p);
         }, 0, "chain.end", S_IFLNK},
        {"loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, ELOOP, "", S_IFLNK},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR, "", S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = dir_ / c.name;
        c.make(name);
        EXPECT_EQ(WriteOutput(name, OutputName::UserNamed).value(), c.error);
        if (*c.file) {
            EXPECT_EQ(Read(dir_ / c.file), kNew);
        }
        EXPECT_EQ(Kind(name), c.kind_after);
    }
    // Nothing but the named files and links: no temporary file is left.
    EXPECT_EQ(Entries(), 11u);
}

TEST_F(OutputPlaceTest, PipeIsWrittenInPlace) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there first; what it gets fits in the pipe's buffer, so
    // it reads once the writer is done.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(WriteOutput(fifo, OutputName::UserNamed));
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(reader);
    EXPECT_EQ(got, kNew);
    EXPECT_EQ(Kind(fifo), mode_t(S_IFIFO));
}

TEST_F(OutputPlaceTest, DevicesAreWrittenInPlaceAndReportTheirErrors) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root; the CI runs this as root";
    const fs::path null_node = dir_ / "null", full_node = dir_ / "full";
    ASSERT_EQ(mknod(null_node.c_str(), S_IFCHR | 0666, makedev(kMemMajor, kNullMinor)), 0) << std::strerror(errno);
    ASSERT_EQ(mknod(full_node.c_str(), S_IFCHR | 0666, makedev(kMemMajor, kFullMinor)), 0) << std::strerror(errno);
    EXPECT_FALSE(WriteOutput(null_node, OutputName::UserNamed));
    EXPECT_EQ(WriteOutput(full_node, OutputName::UserNamed).value(), ENOSPC);
    EXPECT_EQ(Kind(null_node), mode_t(S_IFCHR));
    EXPECT_EQ(Kind(full_node), mode_t(S_IFCHR));
}

TEST_F(OutputPlaceTest, ReadOnlyFolderGetsNothing) {
    fs::create_directory(dir_ / "ro");
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                     fs::perms::others_exec, fs::perm_options::replace);
    // Root writes in any folder: the writer is then a child process that has
    // become an unprivileged user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(255);
        _exit(WriteOutput(dir_ / "ro" / "out", OutputName::UserNamed).value());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
    EXPECT_TRUE(fs::is_empty(dir_ / "ro"));
}

TEST_F(OutputPlaceTest, WorkingFilesReplacePlantedNamesWithoutFollowingThem) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        int error;
        mode_t kind_after;
    };
    const Case cases[] = {
        {"absent", [](const fs::path&) {}, 0, S_IFREG},
        {"leftover", [](const fs::path& p) { Write(p, kOld); }, 0, S_IFREG},
        {"link", [this](const fs::path& p) { Write(dir_ / "victim", kOld), fs::create_symlink(dir_ / "victim", p); },
         0, S_IFREG},
        {"dangling", [this](const fs::path& p) { fs::create_symlink(dir_ / "would-be-made", p); }, 0, S_IFREG},
        {"pipe", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, 0, S_IFREG},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR, S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name = dir_ / c.name;
        c.plant(name);
        EXPECT_EQ(WriteOutput(name, OutputName::WorkingFile).value(), c.error);
        EXPECT_EQ(Kind(name), c.kind_after);
        if (c.error == 0) {
            EXPECT_EQ(Read(name), kNew);
        }
    }
    EXPECT_EQ(Read(dir_ / "victim"), kOld);
    EXPECT_FALSE(fs::exists(dir_ / "would-be-made"));
    EXPECT_EQ(Entries(), 7u);
}

// Names of open files (/dev/stdout, /dev/fd/N, a shell's >(...)) lead to
// those files: the kernel follows them, the program does not read their links.
TEST_F(OutputPlaceTest, NamesOfOpenFilesLeadToThem) {
    for (const char* form : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(form);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        EXPECT_FALSE(WriteOutput(form + std::to_string(ends[1]), OutputName::UserNamed));
        close(ends[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        close(ends[0]);
        EXPECT_EQ(got, kNew);
    }
    // A regular file reached through such a name is replaced at its own name.
    Write(dir_ / "opened", kOld);
    const int held = open((dir_ / "opened").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(WriteOutput("/dev/fd/" + std::to_string(held), OutputName::UserNamed));
    close(held);
    EXPECT_EQ(Read(dir_ / "opened"), kNew);
    EXPECT_EQ(Entries(), 1u);
}

// A replaced file keeps its mode, and, written by root, its owner and group.
TEST_F(OutputPlaceTest, ReplacedFileKeepsModeAndOwner) {
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;  // owned by another user (root only)
    };
    const Case cases[] = {{"private", 0600, false}, {"read-only", 0444, false}, {"group", 0640, false},
                          {"other user's", 0600, true}};
    for (const Case& c : cases) {
        if (c.other_owner && geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        const fs::path name = dir_ / c.name;
        Write(name, kOld);
        ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
        }
        const struct stat before = Stat(name);
        EXPECT_FALSE(WriteOutput(name, OutputName::UserNamed));
        EXPECT_EQ(Read(name), kNew);
        const struct stat after = Stat(name);
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
    // Through a link: the link stays, the file it names keeps its mode.
    Write(dir_ / "linked", kOld);
    ASSERT_EQ(chmod((dir_ / "linked").c_str(), 0600), 0);
    fs::create_symlink("linked", dir_ / "link");
    EXPECT_FALSE(WriteOutput(dir_ / "link", OutputName::UserNamed));
    EXPECT_EQ(Read(dir_ / "linked"), kNew);
    EXPECT_EQ(Stat(dir_ / "linked").st_mode & 07777, 0600u);
    EXPECT_EQ(Kind(dir_ / "link"), mode_t(S_IFLNK));
    if (geteuid() != 0) GTEST_SKIP() << "the other user's file needs root; the CI runs this as root";
}

// A file that cannot be replaced as it is (other hard links; an owner the
// writer cannot give; a folder the writer may not write) is written in place,
// and only once the whole output is ready: until then it holds what it held.
TEST_F(OutputPlaceTest, FilesThatCannotBeReplacedAreWrittenWhenTheOutputIsReady) {
    // Other hard links: every name shows the new content.
    Write(dir_ / "first", kOld);
    fs::create_hard_link(dir_ / "first", dir_ / "second");
    const struct stat linked = Stat(dir_ / "first");
    OutputPlace out;
    ASSERT_FALSE(OpenOutput(dir_ / "first", OutputName::UserNamed, out));
    EXPECT_EQ(out.way, OutputWay::CopyWhenDone);
    ASSERT_EQ(write(out.fd, kNew.data(), kNew.size()), ssize_t(kNew.size()));
    close(out.fd);
    EXPECT_EQ(Read(dir_ / "first"), kOld) << "written before the output was complete";
    EXPECT_FALSE(PlaceOutput(out));
    EXPECT_EQ(Read(dir_ / "first"), kNew);
    EXPECT_EQ(Read(dir_ / "second"), kNew);
    EXPECT_EQ(Stat(dir_ / "second").st_ino, linked.st_ino);
    EXPECT_EQ(Stat(dir_ / "first").st_nlink, 2u);
    // A longer old file is cut to the new length.
    Write(dir_ / "first", kOld + kOld + kOld + kOld);
    EXPECT_FALSE(WriteOutput(dir_ / "second", OutputName::UserNamed));
    EXPECT_EQ(Read(dir_ / "first"), kNew);
    // A failed output leaves the file as it was.
    ASSERT_FALSE(OpenOutput(dir_ / "first", OutputName::UserNamed, out));
    close(out.fd);
    DiscardOutput(out);
    EXPECT_EQ(Read(dir_ / "first"), kNew);
    EXPECT_EQ(Entries(), 2u);

    // The user's own writable file in a folder the user may not write.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    const fs::path closed = dir_ / "ro";
    fs::create_directory(closed);
    Write(closed / "own", kOld);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(closed.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown((closed / "own").c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec, fs::perm_options::replace);
    const struct stat own = Stat(closed / "own");
    EXPECT_EQ(AsUser([&] { return WriteOutput(closed / "own", OutputName::UserNamed); }), 0);
    EXPECT_EQ(Read(closed / "own"), kNew);
    EXPECT_EQ(Stat(closed / "own").st_ino, own.st_ino);
    // ... but a file there the user may not write stays refused.
    fs::permissions(closed / "own", fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
    EXPECT_EQ(AsUser([&] { return WriteOutput(closed / "own", OutputName::UserNamed); }), EACCES);
    EXPECT_EQ(Read(closed / "own"), kNew);
    fs::permissions(closed, fs::perms::owner_all, fs::perm_options::add);

    if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root; the CI runs this as root";
    // Another user's file that the user may write, in a folder the user may
    // write: a new file could not be given that owner.
    const fs::path open_folder = dir_ / "open";
    fs::create_directory(open_folder);
    fs::permissions(open_folder, fs::perms::all, fs::perm_options::replace);
    Write(open_folder / "root's", kOld);
    fs::permissions(open_folder / "root's", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                               ~fs::perms::others_exec, fs::perm_options::replace);
    EXPECT_EQ(AsUser([&] { return WriteOutput(open_folder / "root's", OutputName::UserNamed); }), 0);
    EXPECT_EQ(Read(open_folder / "root's"), kNew);
    EXPECT_EQ(Stat(open_folder / "root's").st_uid, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(open_folder), {}), 1);
}

// A file written in place is locked while it is written: a second writer
// that comes meanwhile is refused and changes nothing; once the lock is gone
// it writes.  The lock is another process's, taken as any program takes it.
TEST_F(OutputPlaceTest, AFileWrittenInPlaceByAnotherWriterIsRefused) {
    Write(dir_ / "first", kOld);
    fs::create_hard_link(dir_ / "first", dir_ / "second");
    int locked[2], done[2];
    ASSERT_EQ(pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(done[1]);
        const int fd = open((dir_ / "second").c_str(), O_WRONLY | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
        char c = 'L';
        if (write(locked[1], &c, 1) != 1) _exit(2);
        (void)!read(done[0], &c, 1);  // until the test is done
        _exit(0);
    }
    close(locked[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1) << "the lock was not taken";
    const std::error_code refused = OutputError::BeingWritten;
    EXPECT_EQ(WriteOutput(dir_ / "first", OutputName::UserNamed), refused);
    EXPECT_EQ(Read(dir_ / "first"), kOld);
    EXPECT_NE(refused.message().find("another program is writing it"), std::string::npos) << refused.message();
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(locked[0]);
    EXPECT_FALSE(WriteOutput(dir_ / "first", OutputName::UserNamed));
    EXPECT_EQ(Read(dir_ / "second"), kNew);
    EXPECT_EQ(Entries(), 2u);
}

// How a full-disk case writes a file in place: over a file with another
// hard link, or to the standard output where it stands: a file opened for
// reading and writing at its start (`1<>`), or appended to (`>>`).
enum class Over { HardLinked, StandardOutput, StandardOutputAppending };

// Writes output over file in place (see Over); the first error.  Over the
// standard output the writer is a child process, whose standard output it is;
// size_limit is its limit on the size of the files it writes (`ulimit -f`),
// past which a write fails (the signal for it ignored, as `trap '' XFSZ`
// makes it).
std::error_code WriteInPlace(const fs::path& file, const std::string& output, Over over,
                             rlim_t size_limit = RLIM_INFINITY) {
    const auto write_all = [&](OutputPlace& out, OutputWay way) -> std::error_code {
        if (out.way != way) {
            close(out.fd);
            DiscardOutput(out);
            return std::make_error_code(std::errc::invalid_argument);
        }
        for (size_t done = 0; done < output.size();) {
            const ssize_t n = write(out.fd, output.data() + done, output.size() - done);
            if (n <= 0) {
                const std::error_code ec(n < 0 ? errno : EIO, std::generic_category());
                close(out.fd);
                DiscardOutput(out);
                return ec;
            }
            done += size_t(n);
        }
        close(out.fd);
        return PlaceOutput(out);
    };
    if (over == Over::HardLinked) {
        OutputPlace out;
        if (std::error_code ec = OpenOutput(file, OutputName::UserNamed, out)) return ec;
        return write_all(out, OutputWay::CopyWhenDone);
    }
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit limit = {size_limit, size_limit};
        if (size_limit != RLIM_INFINITY && (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit)))
            _exit(201);
        const int fd = open(file.c_str(), over == Over::StandardOutput ? O_RDWR : O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(200);
        close(fd);
        KeepMessagesOffOutput("/dev/stdout");
        OutputPlace out;
        if (std::error_code ec = OpenOutput("/dev/stdout", OutputName::UserNamed, out)) _exit(ec.value());
        _exit(write_all(out, OutputWay::AtPositionWhenDone).value());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return std::make_error_code(std::errc::io_error);
    return {WEXITSTATUS(status), std::generic_category()};
}

// An append whose write fails part way, on any file system (here the test's
// own folder), is taken back: the file is cut to the length it had.  The
// writer's limit on file sizes lets the output be gathered but not added
// whole to the file.  Files whose length is and is not a whole number of
// blocks.
TEST_F(OutputPlaceTest, AnAppendThatFailsPartWayIsTakenBack) {
    const std::string output(256 * 1024, 'n');
    for (const size_t length : {size_t(100), size_t(8000), size_t(8192)}) {
        SCOPED_TRACE("a file of " + std::to_string(length) + " bytes");
        const fs::path file = dir_ / "log";
        const std::string old(length, 'o');
        Write(file, old);
        const std::error_code ec =
            WriteInPlace(file, output, Over::StandardOutputAppending, rlim_t(output.size() + length / 2));
        EXPECT_EQ(ec.value(), EFBIG) << ec.message();
        const std::optional<std::string> now = Read(file);
        ASSERT_TRUE(now);
        EXPECT_TRUE(*now == old) << "not as it was: " << now->size() << " bytes, "
                                 << std::count(now->begin(), now->end(), 'n') << " of them new";
        EXPECT_EQ(Entries(), 1u) << "something was left behind";
    }
}

// A full file system: the file written in place keeps what it held, whole,
// and the writer is told why; with room, it gets the whole output.  The rows
// differ in the room left before the output is gathered (on the same file
// system, beside the file), and in how the file system writes a changed
// block: where it is, or anew (a copy-on-write file system, which the seam
// of tethra/platform/overwrite_room.h makes of a tmpfs): then the room to
// write the output anew and the file system's records must be free before
// the first byte changes.  Each row has a small file system of its own (the
// test runs in a mount namespace of its own, which goes with it).
TEST_F(OutputPlaceTest, AFullFileSystemLeavesAFileWrittenInPlaceAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root; the CI runs this as root";
    ASSERT_EQ(tethra::testing::EnterOwnMountNamespace(), "");
    const std::string old = "the old file, which stays whole";
    const size_t block = 4096;
    const std::string output(8 * block, 'n');
    const size_t records = size_t(RoomForRecords(off_t(output.size())));
    const size_t twice = 2 * output.size() + block;
    struct Case {
        const char* name;
        bool anew;     // the file system is taken for one that writes changed blocks anew
        Over over;
        size_t room;   // free before the output is gathered
        bool written;  // else refused as a full disk
    };
    const Case cases[] = {
        {"in place: room to gather it and half a copy", false, Over::HardLinked, output.size() * 3 / 2, false},
        {"in place: room for it twice", false, Over::HardLinked, twice, true},
        {"anew: room for it twice, not for the records", true, Over::HardLinked, twice, false},
        {"anew: room for the records, not to write it anew", true, Over::HardLinked,
         output.size() + records + output.size() / 2, false},
        {"anew: room to write it anew and the records", true, Over::HardLinked, twice + records, true},
        {"in place, where the standard output stands: room for it twice", false, Over::StandardOutput, twice, true},
        {"anew, where the standard output stands: room for it twice, not for the records", true,
         Over::StandardOutput, twice, false},
        {"anew, where the standard output stands: room to write it anew and the records", true,
         Over::StandardOutput, twice + records, true},
        // Appending to a file whose last block is partial: a file system
        // that writes changed blocks anew writes that block anew.
        {"in place, appending: room for it twice", false, Over::StandardOutputAppending, twice, true},
        {"anew, appending: room for it twice, not for the records", true, Over::StandardOutputAppending, twice,
         false},
        {"anew, appending: room to write it anew and the records", true, Over::StandardOutputAppending,
         twice + records, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path small = dir_ / ("small" + std::to_string(row++));
        fs::create_directory(small);
        ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12m"), 0) << std::strerror(errno);
        Write(small / "first", old);
        fs::create_hard_link(small / "first", small / "second");
        tethra::testing::LeaveRoom(small, c.room);
        std::optional<TakeFileSystemsAsCopyOnWrite> anew;
        if (c.anew) anew.emplace();
        const std::error_code ec = WriteInPlace(small / "first", output, c.over);
        anew.reset();
        const std::optional<std::string> now = Read(small / "second");
        if (c.written) {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_TRUE(now == (c.over == Over::StandardOutputAppending ? old + output : output))
                << "not the whole output";
        } else {
            EXPECT_EQ(ec.value(), ENOSPC) << ec.message();
            EXPECT_TRUE(now == old) << "the old file is not whole";
        }
        EXPECT_EQ(Stat(small / "first").st_nlink, 2u);
        tethra::testing::RemoveFillers(small);
        EXPECT_EQ(Entries(small), 2u) << "something was left behind";
        EXPECT_EQ(umount(small.c_str()), 0) << std::strerror(errno);
    }
}

// The same on a real btrfs, which writes every changed block anew, and can
// clone a file's blocks into another: a file written over with a hard link
// gets the blocks the output took while it was gathered beside it, so only
// the room for the file system's records must be free besides; a file whose
// blocks cannot be shared (one kept out of copy-on-write, `chattr +C`), or
// the standard output written where it stands, needs the room to write the
// output anew.  Old files longer and shorter than the output, neither a
// whole number of blocks long, and one of whole blocks appended to.
TEST_F(OutputPlaceTest, OnAFileSystemThatWritesChangedBlocksAnewTheRoomIsThereFirst) {
    const fs::path disk = dir_ / "btrfs";
    const tethra::testing::OwnBtrfs btrfs = tethra::testing::MountOwnSmallBtrfs(dir_ / "btrfs.img", disk);
    if (!btrfs.fault.empty()) FAIL() << btrfs.fault;
    if (!btrfs.lack.empty()) GTEST_SKIP() << btrfs.lack;
    const size_t mib = size_t(1) << 20;
    const std::string output(4 * mib + 1, 'n');
    const std::string longer(5 * mib + 3, 'o'), shorter(3 * mib + 5, 'o'), whole_blocks(3 * mib, 'o');
    const size_t records = size_t(RoomForRecords(off_t(output.size())));
    struct Case {
        const char* name;
        const std::string& old;
        Over over;
        bool own_blocks;  // kept out of copy-on-write, so its blocks are never shared
        size_t room;      // free before the output is gathered
        bool written;     // else refused as a full disk
        bool stacked = false;  // in an overlay whose upper layer is the btrfs
    };
    const Case cases[] = {
        {"hard linked, longer: room for the records only", longer, Over::HardLinked, false,
         output.size() + records + mib, true},
        {"hard linked, shorter: room for the records only", shorter, Over::HardLinked, false,
         output.size() + records + mib, true},
        {"hard linked, longer: room for half a copy", longer, Over::HardLinked, false, output.size() * 3 / 2, false},
        {"hard linked, shorter: room for half a copy", shorter, Over::HardLinked, false, output.size() * 3 / 2,
         false},
        {"own blocks: room for the records, not to write it anew", longer, Over::HardLinked, true,
         output.size() + records + mib, false},
        {"own blocks: room to write it anew and the records", longer, Over::HardLinked, true,
         2 * output.size() + records + mib, true},
        {"standard output: room for the records, not to write it anew", shorter, Over::StandardOutput, false,
         output.size() + records + mib, false},
        {"standard output: room to write it anew and the records", shorter, Over::StandardOutput, false,
         2 * output.size() + records + mib, true},
        // Appending changes no block the file has but its last: to a file
        // of whole blocks, the room reserved past its end is enough; a
        // partial last block is written anew, and so needs the room first.
        {"standard output, appending to whole blocks: room for it twice only", whole_blocks,
         Over::StandardOutputAppending, false, 2 * output.size() + mib, true},
        {"standard output, appending to a partial block: room for it twice only", shorter,
         Over::StandardOutputAppending, false, 2 * output.size() + mib, false},
        {"standard output, appending to a partial block: room to write it anew and the records", shorter,
         Over::StandardOutputAppending, false, 2 * output.size() + records + mib, true},
        {"standard output, appending: room for half a copy", shorter, Over::StandardOutputAppending, false,
         output.size() * 3 / 2, false},
        // The file system an overlay names does not tell how its upper layer
        // writes: the room is made sure of as on a btrfs.
        {"an overlay over it, hard linked, longer: room for half a copy", longer, Over::HardLinked, false,
         output.size() * 3 / 2, false, true},
        {"an overlay over it, hard linked, shorter: room for half a copy", shorter, Over::HardLinked, false,
         output.size() * 3 / 2, false, true},
        {"an overlay over it, hard linked, longer: room to write it anew and the records", longer,
         Over::HardLinked, false, 2 * output.size() + records + mib, true, true},
        {"an overlay over it, standard output: room for the records, not to write it anew", shorter,
         Over::StandardOutput, false, output.size() + records + mib, false, true},
    };
    // An overlay whose upper layer is the btrfs, as a container's storage on
    // a btrfs host is.
    const fs::path layers = disk / "layers", stacked = dir_ / "stacked";
    for (const char* layer : {"lower", "upper", "work"}) fs::create_directories(layers / layer);
    fs::create_directory(stacked);
    const std::string layered = "lowerdir=" + (layers / "lower").string() + ",upperdir=" +
                                (layers / "upper").string() + ",workdir=" + (layers / "work").string();
    ASSERT_EQ(mount("overlay", stacked.c_str(), "overlay", 0, layered.c_str()), 0) << std::strerror(errno);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path place = c.stacked ? stacked : disk;
        const fs::path first = place / "first", second = place / "second";
        for (const fs::path& folder : {disk, stacked}) {
            fs::remove(folder / "first");
            fs::remove(folder / "second");
        }
        const int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (c.own_blocks) {
            int flags = 0;
            ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
            flags |= FS_NOCOW_FL;
            ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
        }
        ASSERT_EQ(write(fd, c.old.data(), c.old.size()), ssize_t(c.old.size()));
        close(fd);
        fs::create_hard_link(first, second);
        const ino_t inode = Stat(first).st_ino;
        tethra::testing::LeaveRoom(disk, c.room);
        const std::error_code ec = WriteInPlace(first, output, c.over);
        const std::optional<std::string> now = Read(second);
        ASSERT_TRUE(now);
        if (c.written) {
            EXPECT_FALSE(ec) << ec.message();
            const std::string expected = c.over == Over::StandardOutputAppending ? c.old + output : output;
            EXPECT_TRUE(*now == expected) << now->size() << " bytes, not the whole output";
        } else {
            EXPECT_EQ(ec.value(), ENOSPC) << ec.message();
            EXPECT_TRUE(*now == c.old) << "the old file is not whole: " << now->size() << " bytes, "
                                       << std::count(now->begin(), now->end(), 'n') << " of them new";
        }
        EXPECT_EQ(Stat(first).st_ino, inode);
        EXPECT_EQ(Stat(first).st_nlink, 2u);
        for (const auto& entry : fs::directory_iterator(place)) {
            const std::string name = entry.path().filename();
            EXPECT_TRUE(name == "first" || name == "second" || name == "layers" || name.rfind("filler.", 0) == 0)
                << name << " was left";
        }
    }
    EXPECT_EQ(umount(stacked.c_str()), 0) << std::strerror(errno);
    tethra::testing::RemoveFillers(disk);
    EXPECT_EQ(umount(disk.c_str()), 0) << std::strerror(errno);
}

// Appending (`>> log`) on a nearly full btrfs: a log whose length is not a
// whole number of blocks has its last block written anew, so the room is
// made sure of as for bytes written over; a log of whole blocks gets the
// room reserved past its end.  Whatever the room left once the output is
// gathered (beside the log, on the btrfs), from just the output's length to
// 96 KiB more, the log stays as it was, or gets the whole output appended.
// A refused append never changed the log, not even for a moment: a reader
// watching it (as `tail -f` does) is told of no change.
TEST_F(OutputPlaceTest, AppendingOnANearlyFullBtrfsLeavesTheLogAsItWasOrWholeAfter) {
    const fs::path disk = dir_ / "btrfs";
    const tethra::testing::OwnBtrfs btrfs = tethra::testing::MountOwnSmallBtrfs(dir_ / "btrfs.img", disk);
    if (!btrfs.fault.empty()) FAIL() << btrfs.fault;
    if (!btrfs.lack.empty()) GTEST_SKIP() << btrfs.lack;
    const size_t kib = 1024, block = 4096;
    const std::string output(4 * kib * kib + 1, 'n');
    const size_t gathered = (output.size() + block - 1) / block * block;
    for (const size_t length : {size_t(0), size_t(100), size_t(8000), size_t(8192)}) {
        for (const size_t beyond : {0 * kib, 16 * kib, 32 * kib, 64 * kib, 96 * kib}) {
            SCOPED_TRACE("a log of " + std::to_string(length) + " bytes, room for the output and " +
                         std::to_string(beyond / kib) + " KiB once it is gathered");
            const fs::path log = disk / "log";
            const std::string old(length, 'o');
            Write(log, old);
            const ino_t inode = Stat(log).st_ino;
            tethra::testing::LeaveRoom(disk, gathered + output.size() + beyond);
            const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0) << std::strerror(errno);
            ASSERT_GE(inotify_add_watch(watch, log.c_str(), IN_MODIFY), 0) << std::strerror(errno);
            const std::error_code ec = WriteInPlace(log, output, Over::StandardOutputAppending);
            // The writer has ended: every change it made has been told.
            char events[4096];
            const bool changed = read(watch, events, sizeof events) > 0;
            close(watch);
            const std::optional<std::string> now = Read(log);
            ASSERT_TRUE(now);
            if (ec) {
                EXPECT_EQ(ec.value(), ENOSPC) << ec.message();
                EXPECT_TRUE(*now == old) << "the log is not as it was: " << now->size() << " bytes, "
                                         << std::count(now->begin(), now->end(), 'n') << " of them new";
                EXPECT_FALSE(changed) << "the log was changed on the way";
            } else {
                EXPECT_TRUE(*now == old + output) << now->size() << " bytes, not the log and the whole output";
            }
            RecordProperty("log of " + std::to_string(length) + ", " + std::to_string(beyond / kib) + " KiB",
                           ec ? "refused" : "appended");
            EXPECT_EQ(Stat(log).st_ino, inode);
            fs::remove(log);
        }
    }
    for (const auto& entry : fs::directory_iterator(disk)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name.rfind("filler.", 0) == 0) << name << " was left";
    }
    tethra::testing::RemoveFillers(disk);
    EXPECT_EQ(umount(disk.c_str()), 0) << std::strerror(errno);
}

// The program's own standard output named through its descriptor, when it
// is a regular file: the output goes to that descriptor as it stands, so an
// appending one adds to the file and one at a position writes from there;
// the file is not replaced.  Also when the messages' stream is that file.
TEST_F(OutputPlaceTest, AStandardOutputThatIsAFileIsWrittenWhereItStands) {
    struct Case {
        const char* name;
        int flags;
        off_t position;        // where the descriptor stands first
        bool messages_there;   // the standard error is the same descriptor
        std::string expected;
    };
    const Case cases[] = {
        {"appending", O_WRONLY | O_APPEND, 0, false, kOld + kNew},
        {"at a position", O_WRONLY, 1, false, kOld.substr(0, 1) + kNew},
        {"appending, messages there too", O_WRONLY | O_APPEND, 0, true, kOld + kNew},
        {"emptied", O_WRONLY | O_TRUNC, 0, false, kNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir_ / "log";
        Write(log, kOld);
        const ino_t inode = Stat(log).st_ino;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(log.c_str(), c.flags);
            if (fd < 0 || lseek(fd, c.position, SEEK_SET) < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
            if (c.messages_there && dup2(fd, STDERR_FILENO) < 0) _exit(101);
            close(fd);
            KeepMessagesOffOutput("/dev/stdout");
            OutputPlace out;
            if (OpenOutput("/dev/stdout", OutputName::UserNamed, out)) _exit(102);
            if (out.way != OutputWay::AtPositionWhenDone) _exit(103);
            if (write(out.fd, kNew.data(), kNew.size()) != ssize_t(kNew.size()) || close(out.fd) != 0) _exit(104);
            _exit(PlaceOutput(out).value());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Read(log), c.expected);
        EXPECT_EQ(Stat(log).st_ino, inode) << "the file was replaced";
        EXPECT_EQ(Entries(), 1u);
    }
    // A standard output that is the null device gets the output, the
    // messages' stream (a file) nothing of it.
    const fs::path messages = dir_ / "messages";
    Write(messages, kOld);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null_device = open("/dev/null", O_WRONLY);
        const int fd = open(messages.c_str(), O_WRONLY | O_APPEND);
        if (null_device < 0 || fd < 0 || dup2(null_device, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(100);
        KeepMessagesOffOutput("/dev/stdout");
        _exit(WriteOutput("/dev/stdout", OutputName::UserNamed).value());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Read(messages), kOld);
}

// A valid name of the longest length gets a temporary name within the limit.
TEST_F(OutputPlaceTest, LongestNamesAreWritten) {
    const long most = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 20);
    for (size_t length : {size_t(most) - 11, size_t(most) - 1, size_t(most)}) {
        SCOPED_TRACE(length);
        const fs::path name = dir_ / (std::string(length - 4, 'n') + ".raw");
        EXPECT_FALSE(WriteOutput(name, OutputName::UserNamed));
        EXPECT_EQ(Read(name), kNew);
        EXPECT_FALSE(WriteOutput(name, OutputName::UserNamed));
        EXPECT_FALSE(WriteOutput(name, OutputName::WorkingFile));
        EXPECT_EQ(Read(name), kNew);
    }
    EXPECT_EQ(Entries(), 3u);
}

// No output replaces or writes a file the program reads, whatever names it.
TEST_F(OutputPlaceTest, InputsAreNeverReplacedOrWritten) {
    Write(dir_ / "input", kOld);
    fs::create_symlink("input", dir_ / "link");
    fs::create_hard_link(dir_ / "input", dir_ / "hard");
    const int in = open((dir_ / "input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const std::error_code refused = OutputError::IsAnInput;
    for (const char* name : {"input", "link", "hard"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteOutput(dir_ / name, OutputName::UserNamed, {in}), refused);
    }
    EXPECT_EQ(WriteOutput("/dev/fd/" + std::to_string(in), OutputName::UserNamed, {in}), refused);
    EXPECT_EQ(WriteOutput(dir_ / "input", OutputName::WorkingFile, {in}), refused);
    EXPECT_EQ(WriteOutput(dir_ / "hard", OutputName::WorkingFile, {in}), refused);
    // A working name that only links to the input is replaced, the input kept.
    EXPECT_FALSE(WriteOutput(dir_ / "link", OutputName::WorkingFile, {in}));
    EXPECT_EQ(Kind(dir_ / "link"), mode_t(S_IFREG));
    close(in);
    EXPECT_EQ(Read(dir_ / "input"), kOld);
    EXPECT_EQ(Read(dir_ / "hard"), kOld);
    EXPECT_EQ(Entries(), 3u);
    EXPECT_NE(refused.message().find("reads"), std::string::npos) << refused.message();
}

// A link that another user planted in a shared sticky folder leads where the
// kernel's own rules let it lead (fs.protected_symlinks): the output goes
// exactly where an open by the kernel goes, or is refused as that open is.
TEST_F(OutputPlaceTest, LinksInSharedFoldersFollowTheKernelsRules) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root; the CI runs this as root";
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    Write(dir_ / "victim", kOld);
    fs::create_symlink(dir_ / "victim", shared / "planted");
    ASSERT_EQ(lchown((shared / "planted").c_str(), kNobody, kNobody), 0);
    const int by_kernel = open((shared / "planted").c_str(), O_WRONLY | O_CLOEXEC);
    const int kernel_error = by_kernel < 0 ? errno : 0;
    if (by_kernel >= 0) close(by_kernel);
    EXPECT_EQ(WriteOutput(shared / "planted", OutputName::UserNamed).value(), kernel_error);
    EXPECT_EQ(Read(dir_ / "victim"), kernel_error == 0 ? kNew : kOld);
    EXPECT_EQ(Kind(shared / "planted"), mode_t(S_IFLNK));
    RecordProperty("protected_symlinks", kernel_error == 0 ? "off: the link was followed"
                                                           : "on: the link was refused");
}

}  // namespace
