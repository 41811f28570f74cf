#include "tethra/platform/output_place.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tethra/platform/overwrite_room.h"
#include "tethra/platform/unfinished_files.h"

namespace tethra::platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kModeBits = 07777;
// "." before the name, ".part" and six random characters after it.
constexpr size_t kTemporaryExtra = 12;
constexpr int kNameAttempts = 100;
constexpr size_t kCopyBlock = 65536;

std::error_code LastError() { return {errno, std::generic_category()}; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when st is one of the files open on reads.
bool IsRead(const struct stat& st, const std::vector<int>& reads) {
    for (int fd : reads) {
        struct stat r {};
        if (fd >= 0 && ::fstat(fd, &r) == 0 && SameFile(r, st)) return true;
    }
    return false;
}

// Closes fd, keeping errno.
void CloseQuietly(int& fd) {
    if (fd < 0) return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = -1;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path of the file open on fd as the kernel tells it; empty when /proc
// is not there or the file has no path (a pipe, a socket).
std::string PathOfOpenFile(int fd) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(ProcPath(fd).c_str(), buf.data(), buf.size() - 1);
    if (n <= 0 || buf[0] != '/') return {};
    return std::string(buf.data(), size_t(n));
}

std::string RandomLetters(size_t n) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        struct timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        unsigned long v = static_cast<unsigned long>(t.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 3);
    }
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(kLetters[bytes[i % sizeof bytes] % (sizeof kLetters - 1)]);
    return s;
}

// Creates an empty file (mode as open gives it) with a fresh hidden name for
// final_name in folder, kept within the folder's limit on name length: a long
// final name is shortened in the temporary one.  Its descriptor, or -1 with
// errno set.
int CreateTemporaryIn(int folder, const std::string& final_name, mode_t mode, std::string& made) {
    long most = ::fpathconf(folder, _PC_NAME_MAX);
    if (most <= 0) most = NAME_MAX;
    std::string stem = final_name;
    if (stem.size() + kTemporaryExtra > size_t(most))
        stem.resize(size_t(most) > kTemporaryExtra ? size_t(most) - kTemporaryExtra : 1);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = "." + stem + ".part" + RandomLetters(6);
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            made = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Opens folder (for the *at calls) and splits off the last part of path.
std::error_code OpenFolderOf(const fs::path& path, int& folder_fd, std::string& name) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::is_a_directory);
    folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_fd < 0 ? LastError() : std::error_code();
}

// A new temporary file for final_name in folder_fd, noted as unfinished; the
// Replace way.
std::error_code StartReplace(OutputPlace& out, int folder_fd, const std::string& final_name, const fs::path& folder,
                             mode_t mode) {
    std::string temporary;
    const int fd = CreateTemporaryIn(folder_fd, final_name, mode, temporary);
    if (fd < 0) return LastError();
    out.fd = fd;
    out.way = OutputWay::Replace;
    out.folder_fd = folder_fd;
    out.final_name = final_name;
    out.temporary_name = temporary;
    out.temporary = folder / temporary;
    out.unfinished = NoteUnfinishedFile(out.temporary, fd);
    return {};
}

// A file that is not there yet, or a fixed working name: a temporary file in
// the folder with the permissions a new file gets there (the user's umask).
std::error_code StartNew(const fs::path& name, OutputPlace& out) {
    int folder_fd = -1;
    std::string final_name;
    if (std::error_code ec = OpenFolderOf(name, folder_fd, final_name)) return ec;
    if (std::error_code ec = StartReplace(out, folder_fd, final_name, name.parent_path(), kNewFileMode)) {
        CloseQuietly(folder_fd);
        return ec;
    }
    return {};
}

// Opens for writing the file open (O_PATH) on held, which name named: through
// /proc, or, where that is not mounted, by the name again when it still leads
// to the same file.
int Reopen(int held, const fs::path& name, const struct stat& what, int flags) {
    int fd = ::open(ProcPath(held).c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !SameFile(st, what)) {
        CloseQuietly(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The folder and the name in it under which the file open on held is found:
// its path as the kernel tells it, checked against the folder's entry.
// False when that cannot be told (no /proc, the file has lost that name).
bool FindEntry(int held, const struct stat& what, int& folder_fd, std::string& name, fs::path& folder) {
    const fs::path real = PathOfOpenFile(held);
    if (real.empty() || OpenFolderOf(real, folder_fd, name)) return false;
    struct stat entry {};
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
        !SameFile(entry, what)) {
        CloseQuietly(folder_fd);
        return false;
    }
    folder = real.parent_path();
    return true;
}

// Gives the temporary file what the file it replaces has: its owner and
// group where they differ from the writer's, then its mode.  False when that
// cannot be done in full.
bool TakeOwnerAndMode(int fd, const struct stat& from) {
    if ((from.st_uid != ::geteuid() || from.st_gid != ::getegid()) && ::fchown(fd, from.st_uid, from.st_gid) != 0)
        return false;
    if (::fchmod(fd, from.st_mode & kModeBits) != 0) return false;
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_uid == from.st_uid && now.st_gid == from.st_gid &&
           (now.st_mode & kModeBits) == (from.st_mode & kModeBits);
}

// A file without a name to gather an output in: in folder_fd when given
// (the same file system), else in the temporary folder.
int StagingFile(int folder_fd) {
    if (folder_fd >= 0) {
        const int fd = ::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    const std::string folder = ec ? std::string("/tmp") : tmp.string();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = folder + "/tethra-output-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

// An output gathered in a file without a name (in folder_fd when given), to
// be written to file_fd once complete: the given way.  Takes file_fd.
std::error_code StartGathering(OutputPlace& out, int file_fd, int folder_fd, OutputWay way) {
    out.file_fd = file_fd;
    out.fd = StagingFile(folder_fd);
    if (out.fd < 0) {
        const std::error_code ec = LastError();
        CloseQuietly(out.file_fd);
        return ec;
    }
    out.staged_fd = ::fcntl(out.fd, F_DUPFD_CLOEXEC, 0);
    if (out.staged_fd < 0) {
        const std::error_code ec = LastError();
        CloseQuietly(out.fd);
        CloseQuietly(out.file_fd);
        return ec;
    }
    out.way = way;
    return {};
}

// An existing regular file written in place once the output is complete:
// the file is opened for writing now (so a refusal comes before any work),
// the output is gathered in a file without a name.
std::error_code StartCopyWhenDone(OutputPlace& out, int held, const fs::path& name, const struct stat& st,
                                  int folder_fd) {
    const int file_fd = Reopen(held, name, st, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (file_fd < 0) return LastError();
    return StartGathering(out, file_fd, folder_fd, OutputWay::CopyWhenDone);
}

// An existing regular file (open O_PATH on held): replaced when it can be
// kept as it was, otherwise written in place once the output is complete.
std::error_code StartRegular(OutputPlace& out, int held, const fs::path& name, const struct stat& st) {
    int folder_fd = -1;
    std::string final_name;
    fs::path folder;
    const bool found = FindEntry(held, st, folder_fd, final_name, folder);
    if (found && st.st_nlink == 1) {
        const std::error_code ec = StartReplace(out, folder_fd, final_name, folder, 0600);
        if (!ec) {
            if (TakeOwnerAndMode(out.fd, st)) return {};
            // What the user had cannot be kept: the file is written in place.
            ::unlinkat(folder_fd, out.temporary_name.c_str(), 0);
            ForgetUnfinishedFile(out.unfinished);
            CloseQuietly(out.fd);
            out.way = OutputWay::InPlace;
            out.folder_fd = out.unfinished = -1;
            out.final_name.clear();
            out.temporary_name.clear();
            out.temporary.clear();
        } else if (ec.value() != EACCES && ec.value() != EPERM && ec.value() != EROFS) {
            CloseQuietly(folder_fd);
            return ec;
        }
        // A folder the user may not write: the file is written in place.
    }
    const std::error_code ec = StartCopyWhenDone(out, held, name, st, folder_fd);
    CloseQuietly(folder_fd);
    return ec;
}

std::error_code OpenWorkingFile(const fs::path& name, OutputPlace& out, const std::vector<int>& reads) {
    // Only a folder in the way is looked at (it could not be replaced), and
    // an input there (it must not be); anything else is replaced, never opened.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
        if (S_ISREG(st.st_mode) && IsRead(st, reads)) return make_error_code(OutputError::IsAnInput);
    }
    return StartNew(name, out);
}

// Makes the file a link to nothing names, through the kernel.  held gets it;
// it is noted under its own path, so that it goes again when the output
// fails.
std::error_code MakeThroughLink(const fs::path& name, OutputPlace& out, int& held) {
    held = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    if (held < 0) return LastError();
    const std::string made = PathOfOpenFile(held);
    if (!made.empty()) out.made = NoteUnfinishedFile(made, held);
    return {};
}

// The standard output the program was given, when the output's name leads
// to it through descriptor 1 (see KeepMessagesOffOutput): that name as the
// user gave it, and the descriptor that keeps the output now that descriptor
// 1 holds the messages.
std::string g_standard_name;
int g_standard_fd = -1;

// The given standard output, when it is the regular file st: the output is
// gathered aside and then written to that descriptor as it stands (its
// position, or its end when it appends), so `>>` adds to the file and `>`
// fills the file the shell made.
bool StartGiven(const struct stat& st, OutputPlace& out, std::error_code& ec) {
    struct stat given {};
    if (::fstat(g_standard_fd, &given) != 0 || !SameFile(given, st)) return false;
    const int flags = ::fcntl(g_standard_fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        ec = flags < 0 ? LastError() : std::make_error_code(std::errc::bad_file_descriptor);
        return true;
    }
    const int file_fd = ::fcntl(g_standard_fd, F_DUPFD_CLOEXEC, 0);
    if (file_fd < 0) {
        ec = LastError();
        return true;
    }
    int folder_fd = -1;
    std::string entry;
    fs::path folder;
    const bool found = FindEntry(file_fd, st, folder_fd, entry, folder);
    ec = StartGathering(out, file_fd, found ? folder_fd : -1, OutputWay::AtPositionWhenDone);
    CloseQuietly(folder_fd);
    return true;
}

std::error_code OpenUserNamed(const fs::path& given, OutputPlace& out, const std::vector<int>& reads) {
    // The name of the given standard output leads to the descriptor that
    // keeps it; every other name, to what the kernel finds.
    const bool standard = g_standard_fd >= 0 && given == g_standard_name;
    const fs::path name = standard ? fs::path(ProcPath(g_standard_fd)) : given;
    // The kernel follows the name: its rules on links apply, and names of
    // open files (/dev/stdout, /dev/fd/N) lead to those files.
    int held = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (held < 0) {
        if (errno != ENOENT) return LastError();
        struct stat link {};
        if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return StartNew(name, out);
        if (std::error_code ec = MakeThroughLink(name, out, held)) return ec;
    }
    struct stat st {};
    std::error_code ec;
    if (::fstat(held, &st) != 0) {
        ec = LastError();
    } else if (S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
    } else if (IsRead(st, reads)) {
        ec = make_error_code(OutputError::IsAnInput);
    } else if (standard && S_ISREG(st.st_mode) && StartGiven(st, out, ec)) {
        // The program's own standard output, written where it stands.
    } else if (S_ISREG(st.st_mode)) {
        const int made = out.made;
        ec = StartRegular(out, held, name, st);
        out.made = made;
    } else {
        out.fd = Reopen(held, name, st, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0) ec = LastError();
        out.way = OutputWay::InPlace;
    }
    CloseQuietly(held);
    if (ec) {
        RemoveUnfinishedFile(out.made);
        out.made = -1;
    }
    return ec;
}

// Takes the lock that keeps two writers of file apart: a record lock over
// the whole file, which other programs' locks respect as well.  A file system
// without locks is written unlocked.
std::error_code LockForWriting(int file) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(file, F_SETLK, &whole) != 0) {
        if (errno == EINTR) continue;
        if (errno == EACCES || errno == EAGAIN) return make_error_code(OutputError::BeingWritten);
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return {};
        return LastError();
    }
    return {};
}

void Unlock(int file) {
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(file, F_SETLK, &whole);
}

// Reserves length bytes of file from at, without changing its size or
// content, so that the writes that follow find the room they need.  A file
// system that cannot reserve is written without.
std::error_code Reserve(int file, off_t at, off_t length) {
    if (length <= 0) return {};
    while (::fallocate(file, FALLOC_FL_KEEP_SIZE, at, length) != 0) {
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
        return LastError();
    }
    return {};
}

// Makes file hold what staged holds by giving it staged's blocks (a clone),
// where the two are on one file system that shares blocks between files: the
// output's blocks were taken while it was gathered, so writing it over the
// file takes no new ones, only room for the file system's records, which is
// looked at first.  A file longer than the output is cut to its length
// afterwards.  False when the blocks cannot be shared here, with file and
// staged's first length bytes as they were; otherwise ec tells how it ended.
bool ShareGathered(int staged, int file, off_t length, off_t old_length, std::error_code& ec) {
    struct stat from {}, to {};
    if (::fstat(staged, &from) != 0 || ::fstat(file, &to) != 0 || from.st_dev != to.st_dev) return false;
    if ((ec = CheckFreeRoom(file, RoomForRecords(length)))) return true;
    // A clone may not put the short last block of a file in the middle of
    // another: the output, when shorter, is made as long as the file with a
    // hole (which takes no room), so the clone covers all of it.
    if (old_length > length && ::ftruncate(staged, old_length) != 0) {
        ec = LastError();
        return true;
    }
    if (::ioctl(file, FICLONE, staged) != 0) {
        const int reason = errno;
        if (reason == EOPNOTSUPP || reason == ENOTTY || reason == ENOSYS || reason == EXDEV || reason == EINVAL)
            return false;
        ec = {reason, std::generic_category()};
        return true;
    }
    if (old_length > length && ::ftruncate(file, length) != 0) ec = LastError();
    return true;
}

// Writes the first length bytes of staged to file: over it from its start
// (and cuts it to that length), or, at_position, where file's descriptor
// stands.  Locked against another writer from before the first byte changes
// until after the cut.  The room is made sure of first, so a full disk leaves
// the file as it was: the whole length is reserved, and on a file system that
// writes changed blocks anew, where the output's blocks cannot be given to
// the file, the room to write it anew must be free (tethra/platform/overwrite_room.h).
// A write that fails all the same past the file's end (past the writer's
// limit on file sizes, say) is taken back: the file is cut to its old length.
std::error_code WriteGathered(int staged, int file, bool at_position) {
    struct stat gathered {}, now {};
    if (::fstat(staged, &gathered) != 0) return LastError();
    const off_t length = gathered.st_size;
    if (std::error_code ec = LockForWriting(file)) return ec;
    if (::fstat(file, &now) != 0) {
        const std::error_code ec = LastError();
        Unlock(file);
        return ec;
    }
    off_t start = 0;
    if (at_position) {
        const int flags = ::fcntl(file, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND)) start = now.st_size;
        else start = ::lseek(file, 0, SEEK_CUR);
        if (start < 0) start = 0;
    }
    std::error_code ec;
    // The bytes of the file the output is written over.  A file system that
    // writes changed blocks anew writes the file's last block anew also where
    // the output only adds to what that block holds (an append to a file whose
    // length is not a whole number of blocks): its bytes count as written over.
    const bool anew = WritesChangedBlocksAnew(file);
    const off_t block = std::max<off_t>(now.st_blksize, 1);
    const off_t held = anew ? (now.st_size + block - 1) / block * block : now.st_size;
    const off_t over = std::min(held, start + length) - start;
    if (over > 0 && anew) {
        // The free room counts the gathered output (which may lie on the same
        // file system) once the file system has settled what it wrote.
        if (::syncfs(file) != 0) {
            ec = LastError();
        } else if (!at_position && ShareGathered(staged, file, length, now.st_size, ec)) {
            Unlock(file);
            return ec;
        } else {
            ec = CheckFreeRoom(file, length + RoomForRecords(length));
        }
    }
    if (!ec) ec = Reserve(file, start, length);
    char buf[kCopyBlock];
    off_t written = 0;
    for (off_t at = 0; !ec;) {
        const ssize_t n = ::pread(staged, buf, size_t(std::min(off_t(sizeof buf), length - at)), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = LastError();
            break;
        }
        if (n == 0) {
            if (!at_position && ::ftruncate(file, at) != 0) ec = LastError();
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = at_position ? ::write(file, buf + done, size_t(n - done))
                                          : ::pwrite(file, buf + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ec = w < 0 ? LastError() : std::make_error_code(std::errc::io_error);
                break;
            }
            done += w;
            written += w;
        }
        at += n;
    }
    // An output that failed to be written whole past the file's end is taken
    // back: the file is cut to the length it had, unless it is longer than
    // these writes made it (a writer that does not take the lock appended
    // meanwhile).
    struct stat after {};
    const off_t end = start + written;
    if (ec && written < length && end > now.st_size && ::fstat(file, &after) == 0 && after.st_size == end)
        (void)!::ftruncate(file, now.st_size);
    Unlock(file);
    return ec;
}

void Finish(OutputPlace& out) {
    CloseQuietly(out.folder_fd);
    CloseQuietly(out.staged_fd);
    CloseQuietly(out.file_fd);
    out.temporary.clear();
    out.temporary_name.clear();
}

}  // namespace

const std::error_category& OutputErrorCategory() {
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "output"; }
        std::string message(int e) const override {
            switch (OutputError(e)) {
                case OutputError::IsAnInput: return "it is a file this program reads";
                case OutputError::BeingWritten: return "another program is writing it";
            }
            return "unknown output error";
        }
    };
    static const Category category;
    return category;
}

std::error_code make_error_code(OutputError e) { return {int(e), OutputErrorCategory()}; }

std::error_code OpenOutput(const fs::path& name, OutputName kind, OutputPlace& out, const std::vector<int>& reads) {
    out = OutputPlace{};
    out.target = name;
    if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    const std::error_code ec =
        kind == OutputName::WorkingFile ? OpenWorkingFile(name, out, reads) : OpenUserNamed(name, out, reads);
    if (ec) {
        CloseQuietly(out.fd);
        DiscardOutput(out);
        out = OutputPlace{};
        out.target = name;
    }
    return ec;
}

std::error_code PlaceOutput(OutputPlace& out) {
    // A file written in place is never left part old, part new: a
    // termination signal waits until the output is in place and its notes
    // are settled.
    const TerminationSignalsHeld held;
    std::error_code ec;
    switch (out.way) {
        case OutputWay::InPlace: break;
        case OutputWay::Replace:
            if (::renameat(out.folder_fd, out.temporary_name.c_str(), out.folder_fd, out.final_name.c_str()) != 0) {
                ec = LastError();
                ::unlinkat(out.folder_fd, out.temporary_name.c_str(), 0);
            }
            break;
        case OutputWay::CopyWhenDone:
        case OutputWay::AtPositionWhenDone:
            ec = WriteGathered(out.staged_fd, out.file_fd, out.way == OutputWay::AtPositionWhenDone);
            if (::close(out.file_fd) != 0 && !ec) ec = LastError();
            out.file_fd = -1;
            break;
    }
    ForgetUnfinishedFile(out.unfinished);
    out.unfinished = -1;
    // A file made through a link is the output now, or, when that failed,
    // goes again.
    if (ec) RemoveUnfinishedFile(out.made);
    else ForgetUnfinishedFile(out.made);
    out.made = -1;
    Finish(out);
    return ec;
}

void DiscardOutput(OutputPlace& out) {
    if (out.way == OutputWay::Replace && out.folder_fd >= 0) ::unlinkat(out.folder_fd, out.temporary_name.c_str(), 0);
    ForgetUnfinishedFile(out.unfinished);
    out.unfinished = -1;
    RemoveUnfinishedFile(out.made);
    out.made = -1;
    Finish(out);
}

void KeepMessagesOffOutput(const char* output) {
    if (output == nullptr || *output == '\0') return;
    struct stat named {}, standard {};
    if (::stat(output, &named) != 0 || ::fstat(STDOUT_FILENO, &standard) != 0 || !SameFile(named, standard)) return;
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (kept < 0) return;
    std::fflush(stdout);
    // Whether the name goes through descriptor 1: where it leads while that
    // descriptor is a file that cannot be the output (a new pipe; where none
    // can be made, the messages' stream, which tells nothing when it is the
    // output's file too).
    int probe[2] = {-1, -1};
    if (::pipe2(probe, O_CLOEXEC) != 0) probe[1] = -1;
    if (::dup2(probe[1] >= 0 ? probe[1] : STDERR_FILENO, STDOUT_FILENO) < 0) {
        CloseQuietly(probe[0]);
        CloseQuietly(probe[1]);
        ::close(kept);
        return;
    }
    struct stat now {};
    const bool through = !(::stat(output, &now) == 0 && SameFile(now, named));
    CloseQuietly(probe[0]);
    CloseQuietly(probe[1]);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::dup2(kept, STDOUT_FILENO);
        ::close(kept);
        return;
    }
    if (!through) {
        ::close(kept);
        return;
    }
    // The name would now lead to the messages: OpenOutput takes it for the
    // descriptor that kept the output.
    g_standard_fd = kept;
    g_standard_name = output;
}

}  // namespace tethra::platform
