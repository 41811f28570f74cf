// What the program knows of the recorder's directories: the rows of each
// mode, as the last read delivered them, kept in step with the mode's cache
// file.  The one owner of those facts; views show its rows.
#pragma once

#include "DirectoryCache.h"
#include "UsbAccess.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tethra::usb_link {

// Reads a mode's directory from the recorder: resets "PIPE00", calls
// `afterReset` (what the caller asks of the recorder first), sends the
// mode's directory request, then reads 16-byte blocks until an empty read.
// A block of any other length, a FILE record left unfinished at the end, a
// failed or blocked read fail the whole read.  Records numbered 0 are not
// records and are skipped.  `onRecord` is called after each record read
// (progress).
UsbFault ReadDirectoryRows(const UsbAccess& access, int mode, std::vector<RecordRow>& rows,
                           const std::function<void()>& onRecord = {}, const std::function<void()>& afterReset = {});

// Reads the record `number` of the mode (the newest after a download): it
// must arrive whole and carry that number.
UsbFault ReadRecordRow(const UsbAccess& access, int mode, uint32_t number, RecordRow& row);

class RecorderDirectory {
public:
    explicit RecorderDirectory(DirectoryCache* cache) : cache_(cache) {}

    const std::vector<RecordRow>& Rows(int mode) const { return rows_.at(static_cast<size_t>(mode)); }

    // A read of the mode replaces its rows and its cache file.  Any failure
    // clears both, so no stale cache is listed later.
    UsbFault Read(const UsbAccess& access, int mode, const std::function<void()>& onRecord = {});
    // Takes the outcome of a read made elsewhere (the directory job): the
    // rows on success, else the mode is forgotten as by a failed Read.
    void TakeRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows);
    // Rows from the mode's cache file; false (rows left alone) when there is
    // no usable cache, and the recorder must be read.
    bool ListFromCache(int mode);
    // Lines of the mode's cache file (1 without one): the expected length of
    // the next read, for its progress.
    int CountCacheLines(int mode) const { return cache_ ? cache_->CountCacheLines(mode) : 1; }
    // After a download stored a file as record `number` (by the recorder's
    // own count before the file; 0 when that was not known): reads that
    // record and appends it to the rows and the cache, when the rows end just
    // before it.  When they do not, or that read fails, the rows no longer
    // follow the recorder, and the mode is read again whole (as by Read), so
    // that every file that reached the recorder is listed.
    struct NewRecordRead {
        std::optional<UsbFault> record;     // the record's own read, when made
        std::optional<UsbFault> directory;  // the mode's read made instead or after it
    };
    NewRecordRead ReadNewRecord(const UsbAccess& access, int mode, uint32_t number);
    // Files of the mode that reached the recorder whole in this run: a
    // record as long as one of them is never taken for a partial one.
    void NoteStored(int mode, const TransferEntry& file);
    const std::vector<TransferEntry>& Stored(int mode) const { return stored_.at(static_cast<size_t>(mode)); }
    // Deletes record `number` (from 1) on the recorder, then its row and
    // cache line; the later rows close up.
    UsbFault DeleteRecord(const UsbAccess& access, int mode, uint32_t number);
    // Formats the recorder; every row and cache goes, and with the records
    // the files stored.
    UsbFault Format(const UsbAccess& access);
    // Forgets the mode (rows and cache).
    void Forget(int mode);

private:
    void Renumber(int mode);
    DirectoryCache* cache_;
    std::array<std::vector<RecordRow>, kModeCount> rows_;
    std::array<std::vector<TransferEntry>, kModeCount> stored_;
};

}  // namespace tethra::usb_link
