#include "tethra/platform/overwrite_room.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tethra::platform {

namespace {

// The file systems that write every changed block anew, by the kind
// statfs(2) reports (the kernel's own numbers: btrfs, bcachefs, NILFS, and
// OpenZFS, which is not part of the kernel).
constexpr unsigned long kCopyOnWrite[] = {0x9123683EUL, 0xCA451A4EUL, 0x3434UL, 0x2FC12FC1UL};

constexpr off_t kRecordsRoom = off_t(8) << 20;
constexpr off_t kRecordsShare = 64;

std::atomic<int> g_taken_as_copy_on_write{0};

}  // namespace

bool WritesChangedBlocksAnew(int fd) {
    if (g_taken_as_copy_on_write.load() > 0) return true;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const auto kind = static_cast<unsigned long>(static_cast<uint32_t>(fs.f_type));
    for (unsigned long known : kCopyOnWrite)
        if (kind == known) return true;
    return false;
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
