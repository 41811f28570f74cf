// The room a file needs to be written over in place, so that a full disk
// leaves it as it was.
//
// Most file systems write a block that is written over where it is: once the
// file's new length is reserved (fallocate), writing it over cannot run out
// of room.  Some write every changed block anew (they copy on write: btrfs,
// bcachefs, ZFS, NILFS): the file keeps its own blocks until the new ones are
// written, a reservation counts those blocks as already there, and writing a
// file over takes free room of its whole new length, besides room for the
// file system's own records.  Appending to a file whose last block is partial
// writes that block anew too.  A file system whose kind does not tell how it
// writes (an overlay, whose upper layer may be a btrfs; FUSE; a network file
// system) is taken for one of those.  On those, the room is looked at before
// the first byte changes, and its lack is a full disk.  Free room is a count,
// not a reservation: a program that fills the same file system at that moment
// can still take it.
//
// Standard library and POSIX (Linux) only: the coder programs use it too.
#ifndef TETHRA_PLATFORM_OVERWRITE_ROOM_H
#define TETHRA_PLATFORM_OVERWRITE_ROOM_H

#include <sys/types.h>

#include <system_error>

namespace tethra::platform {

// True when the file system that holds the file open on fd may write a
// changed block anew: unless its kind is one known to write it where it is.
bool WritesChangedBlocksAnew(int fd);

// The free room, beyond the data itself, that a file system that writes
// changed blocks anew is asked to have for its own records while length
// bytes of a file are written over: 8 MiB and 1/64 of the length.
off_t RoomForRecords(off_t length);

// Whether bytes of room are free to the writer on the file system that holds
// the file open on fd: no error when they are, "No space left on device"
// when not, or the reason the room could not be told.
std::error_code CheckFreeRoom(int fd, off_t bytes);

// For tests of the rules above on a machine that cannot mount such a file
// system: while one exists, every file system is taken for one that writes
// changed blocks anew.
class TakeFileSystemsAsCopyOnWrite {
public:
    TakeFileSystemsAsCopyOnWrite();
    ~TakeFileSystemsAsCopyOnWrite();
    TakeFileSystemsAsCopyOnWrite(const TakeFileSystemsAsCopyOnWrite&) = delete;
    TakeFileSystemsAsCopyOnWrite& operator=(const TakeFileSystemsAsCopyOnWrite&) = delete;
};

}  // namespace tethra::platform

#endif
