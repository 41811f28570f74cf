// Small file systems of a test's own, for the cases a full disk decides: the
// test process enters a mount namespace of its own (its mounts go with it),
// mounts there a tmpfs or a btrfs kept in an image file (through a loop
// device), and fills it so that just the room wanted is left.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tethra::testing {

// The test process's mounts become its own.  Empty, or why they cannot.
inline std::string EnterOwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + std::strerror(errno);
    return {};
}

// The absolute path of a program in the system's folders, or empty.
inline std::string SystemProgram(const char* name) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::filesystem::path p = std::filesystem::path(folder) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

// Free room on the file system that holds path, in bytes.
inline unsigned long long FreeRoom(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

// A small btrfs (128 MiB, a sparse image; about the least its tools make
// with data and the file system's records kept apart), mounted at folder in
// the test's own mount namespace (EnterOwnMountNamespace first).  Its data
// fills exactly: when no room is left for data, room for records is still
// there.
// Empty, or why it cannot be had: a machine without mkfs.btrfs, or whose
// kernel, loop devices or rights do not let it mount one.
inline std::string MountSmallBtrfs(const std::filesystem::path& image, const std::filesystem::path& folder) {
    constexpr off_t kImageSize = off_t(128) << 20;
    const std::string mkfs = SystemProgram("mkfs.btrfs"), mount = SystemProgram("mount");
    if (mkfs.empty()) return "mkfs.btrfs is not installed (btrfs-progs)";
    if (mount.empty()) return "mount is not installed";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, kImageSize) != 0) return std::string("image: ") + std::strerror(errno);
    ::close(fd);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string made = mkfs + " -q -f '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return "mkfs.btrfs failed on " + image.string();
    const std::string mounted = mount + " -t btrfs -o loop '" + image.string() + "' '" + folder.string() + "' 2>&1";
    if (std::system(mounted.c_str()) != 0) return "this machine cannot mount a btrfs image through a loop device";
    return {};
}

// A small btrfs of the test's own at folder: the test process enters a
// mount namespace of its own and mounts one there (MountSmallBtrfs).  What
// stops the test, if anything: a fault where the machine should have one (a
// tool missing, which CI installs), a lack where it cannot (no root, no loop
// device); both empty when it is mounted.
struct OwnBtrfs {
    std::string fault, lack;
};
inline OwnBtrfs MountOwnSmallBtrfs(const std::filesystem::path& image, const std::filesystem::path& folder) {
    if (::geteuid() != 0) return {{}, "mounting a btrfs needs root; the CI runs this as root"};
    if (std::string why = EnterOwnMountNamespace(); !why.empty()) return {why, {}};
    const std::string why = MountSmallBtrfs(image, folder);
    if (why.find("is not installed") != std::string::npos) return {why, {}};
    if (!why.empty()) return {{}, why + "; the CI mounts one"};
    return {};
}

namespace small_file_system_detail {

inline void Settle(const std::filesystem::path& folder) {
    const int any = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(any);
    ::close(any);
}

inline std::filesystem::path Filler(const std::filesystem::path& folder, int n) {
    return folder / ("filler." + std::to_string(n));
}

// Writes bytes more into the file (made when missing), or until no more goes
// in; how many went in.
inline size_t Append(const std::filesystem::path& file, size_t bytes) {
    std::vector<char> block(size_t(1) << 16, 'f');
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    size_t done = 0;
    // Large writes first, then single blocks, then less.
    for (size_t piece : {block.size(), size_t(4096), size_t(512)}) {
        while (fd >= 0 && done < bytes) {
            const ssize_t n = ::write(fd, block.data(), std::min(piece, bytes - done));
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    if (fd >= 0) ::close(fd);
    return done;
}

}  // namespace small_file_system_detail

// Fills the file system that holds folder so that just room bytes are left
// for data: the fill is written until nothing more goes in, then the room,
// written aside first, is freed.  The file system settles its pending frees
// before and after.  The fill stays (folder/filler.N, files of 1 MiB or
// less, whole ones of which free their room, unlike a file cut short on a
// file system that writes changed blocks anew) until RemoveFillers; a later
// call takes away as much of it as its room needs, so each call writes
// little more than its room.
inline void LeaveRoom(const std::filesystem::path& folder, size_t room) {
    namespace detail = small_file_system_detail;
    constexpr size_t kPiece = size_t(1) << 20, kSlack = size_t(1) << 20;
    int count = 0;
    while (std::filesystem::exists(detail::Filler(folder, count))) ++count;
    detail::Settle(folder);
    while (count > 0 && FreeRoom(folder) < room + kSlack) {
        std::filesystem::remove(detail::Filler(folder, --count));
        detail::Settle(folder);
    }
    const std::filesystem::path spacer = folder / "spacer";
    detail::Append(spacer, room);
    while (detail::Append(detail::Filler(folder, count++), kPiece) == kPiece) {
    }
    ::unlink(spacer.c_str());
    detail::Settle(folder);
}

// Removes what LeaveRoom filled folder with.
inline void RemoveFillers(const std::filesystem::path& folder) {
    for (int n = 0; std::filesystem::remove(small_file_system_detail::Filler(folder, n)); ++n) {
    }
    small_file_system_detail::Settle(folder);
}

}  // namespace tethra::testing
