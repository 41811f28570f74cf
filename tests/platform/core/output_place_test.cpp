// Opening an output by name on real files in a private folder: what each kind
// of thing at the name gets, for a name the user gave and for a fixed
// working-file name.
#include "tethra/platform/output_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using tethra::platform::DiscardOutput;
using tethra::platform::OpenOutput;
using tethra::platform::OutputName;
using tethra::platform::OutputPlace;
using tethra::platform::PlaceOutput;

namespace {

constexpr unsigned kMemMajor = 1, kNullMinor = 3, kFullMinor = 7;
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
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static mode_t Kind(const fs::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }
    // Opens name, writes kNew, closes and places it.  The first error, if any.
    static std::error_code WriteOutput(const fs::path& name, OutputName kind) {
        OutputPlace out;
        if (std::error_code ec = OpenOutput(name, kind, out)) return ec;
        const bool written = write(out.fd, kNew.data(), kNew.size()) == ssize_t(kNew.size());
        const int write_errno = errno;
        if (close(out.fd) != 0 || !written) {
            DiscardOutput(out);
            return {written ? EIO : write_errno, std::generic_category()};
        }
        return PlaceOutput(out);
    }
    size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), {})); }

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
        constexpr uid_t kNobody = 65534;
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

}  // namespace
