#include "tethra/platform/overwrite_room.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tethra::platform {

namespace {

// The file systems known to write a changed block where it is, by the kind
// statfs(2) reports (the kernel's numbers, linux/magic.h): ext2, ext3 and
// ext4, XFS, tmpfs, ramfs, FAT and exFAT.  Every other kind may write changed
// blocks anew: those that copy on write (btrfs, bcachefs, NILFS, OpenZFS, the
// log-structured F2FS), and those whose kind does not tell how their blocks
// are written: a stacked file system (an overlay, whose upper layer may be a
// btrfs; eCryptfs), FUSE, a network file system.
constexpr unsigned long kWritesInPlace[] = {0xEF53UL,     0x58465342UL, 0x01021994UL,
                                            0x858458F6UL, 0x4D44UL,     0x2011BAB0UL};

constexpr off_t kRecordsRoom = off_t(8) << 20;
constexpr off_t kRecordsShare = 64;

std::atomic<int> g_taken_as_copy_on_write{0};

}  // namespace

bool WritesChangedBlocksAnew(int fd) {
    if (g_taken_as_copy_on_write.load() > 0) return true;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return true;
    const auto kind = static_cast<unsigned long>(static_cast<uint32_t>(fs.f_type));
    for (unsigned long known : kWritesInPlace)
        if (kind == known) return false;
    return true;
}

off_t RoomForRecords(off_t length) { return kRecordsRoom + (length > 0 ? length / kRecordsShare : 0); }

std::error_code CheckFreeRoom(int fd, off_t bytes) {
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0) return {errno, std::generic_category()};
    const auto free_room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (bytes > 0 && free_room < static_cast<unsigned long long>(bytes))
        return std::make_error_code(std::errc::no_space_on_device);
    return {};
}

TakeFileSystemsAsCopyOnWrite::TakeFileSystemsAsCopyOnWrite() { ++g_taken_as_copy_on_write; }
TakeFileSystemsAsCopyOnWrite::~TakeFileSystemsAsCopyOnWrite() { --g_taken_as_copy_on_write; }

}  // namespace tethra::platform
