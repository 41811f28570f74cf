// The lengthy recorder operations, as they run on a worker thread: reading a
// mode's directory, uploading records from the recorder into a local folder
// and downloading local files to the recorder.  They touch no window: what
// they have to tell goes through the hooks of JobHooks, called on the
// worker thread.  Each operation opens and closes its own pipes and files;
// a cancel (the access's cancel token) ends the pending I/O at once, and the
// operation cleans up after itself before it returns.
#pragma once

#include "DirectoryRecords.h"
#include "UsbAccess.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tethra::usb_link {

// How a job ended.
enum class JobResult {
    Done,
    Cancelled,
    NoDevice,          // no recorder
    PipeFailed,        // a pipe could not be opened
    ResetFailed,       // a pipe could not be reset
    RequestFailed,     // the recorder refused a request
    TransferFailed,    // a read or write on a pipe failed, or came short
    HeadFailed,        // the FILE-mode header of a download did not reach the recorder
    LocalFailed,       // a local file could not be read, created or put in place
    NotReplaced,       // an existing local file was kept, as the user asked
    BadEntry,          // a path that is not absolute, or an entry that cannot be sent
    LibraryFailed,     // a coder library could not be loaded
};

// What a job tells while it runs, on its own thread.  Every hook may be empty.
struct JobHooks {
    // One record of a directory read, or one block moved by a transfer.
    std::function<void()> step;
    // A transfer has finished file `index` (from 0); `nextSize` is the size
    // of the next one, 0 after the last.
    std::function<void(size_t index, uint64_t nextSize)> fileDone;
    // Asks whether an existing local file may be replaced by an upload.
    std::function<bool(const std::filesystem::path&)> askReplace;
    // The memory status a directory read asks for first, read or not.
    std::function<void(UsbFault fault, const SpaceKb& space)> space;
};

// A recorder name as a local file name: its base name only, without "/",
// "\" or control characters, never "." or ".."; a name left empty becomes
// "Record<number>".
std::string SafeLocalName(const std::string& recorderName, uint32_t number);

// Reads the mode's directory: resets "PIPE00", reads the memory status for
// hooks.space (so that a failed read still shows it), sends the mode's
// directory request and reads the records.  On failure `rows` is empty.
UsbFault ListenDirectory(const UsbAccess& access, int mode, std::vector<RecordRow>& rows, const JobHooks& hooks);

// One record to upload: its number on the recorder, the local name wanted
// (cleaned by SafeLocalName), and in the FILE mode the listed size.
struct UploadItem {
    uint32_t number = 0;
    std::string name;
    uint64_t listedSize = 0;
};

// Uploads the records of the mode into `folder` (absolute).  Each file is
// written under a temporary name in the folder and renamed into place when
// complete; an existing file is replaced only when hooks.askReplace says
// so.  A failed or cancelled file leaves no temporary file and the earlier
// file as it was.  `stored` gets the final paths of the files stored.
JobResult UploadFiles(const UsbAccess& access, int mode, const std::filesystem::path& folder,
                      const std::vector<UploadItem>& items, const JobHooks& hooks,
                      std::vector<std::filesystem::path>* stored = nullptr);

// What a download knows of the file it is writing, for the clean-up should
// the file fail or be cancelled half way.
struct FileBeingWritten {
    bool started = false;  // its download request has gone out
    // The recorder's own list of the mode, read just before the file
    // started; none when that read failed.
    std::optional<std::vector<RecordRow>> rowsBefore;
    // Bytes of the file handed to the OUT pipe, the piece under way included.
    uint64_t offered = 0;
    // FILE mode: the FileHead the recorder took ahead of the file's data.
    std::optional<FileHead> head;
};

// What became of the record of a file that failed or was cancelled half way.
enum class PartialRecord {
    None,       // none is left: the recorder dropped the file, or kept nothing of it
    Deleted,    // the recorder kept one, proven the file's partial record, and it is deleted
    MayBeLeft,  // nothing could be proven and nothing was deleted: one may be left
};
struct PartialCheck {
    PartialRecord record = PartialRecord::None;
    // The recorder's list of the mode as it stands afterwards, when the
    // check read it.
    std::optional<std::vector<RecordRow>> rows;
};

// How a download went, besides its result; read once the download has ended.
struct DownloadReport {
    size_t stored = 0;         // files that reached the recorder whole, from the first
    FileBeingWritten writing;  // the file under way when the download ended
    PartialCheck partial;      // what the download's own clean-up of a failed file found
};

// Downloads local files (absolute paths) to the mode of the recorder.
// Before each file the mode's list is read afresh: the recorder's own count
// is what the file's new record and any clean-up go by.  After each file
// that reached the recorder `onStored` is called with its record number (0
// when the count could not be read), and the next file follows only when it
// has returned (the new record is read there).  A file that fails half way
// is aborted and checked as AbortPartialFile does; `complete` are files of
// the mode that reached the recorder whole earlier.  A cancelled download
// sends nothing more: the canceller cleans up (CleanUpCancelledDownload)
// with what `report` says.
JobResult DownloadFiles(const UsbAccess& access, int mode, const std::vector<TransferEntry>& files,
                        const std::vector<TransferEntry>& complete, const JobHooks& hooks,
                        const std::function<void(size_t index, uint32_t number)>& onStored = {},
                        DownloadReport* report = nullptr);

// Whether the record listed right after the ones the recorder held before
// `file` started is that file's partial record.  The whole of `entry` never
// went out (`file.offered` bytes did), and:
// - FILE mode: the recorder makes no records of its own and lists a file by
//   its FileHead, so the record is the file's when it carries the FileHead
//   that was sent: the same name, size and time;
// - audio modes: the recorder also records on its own, so the record carries
//   the entry's rate, lists no more than was offered, and its length matches
//   no file of `complete`.
bool IsPartialRecordOf(const RecordRow& row, const TransferEntry& entry, const FileBeingWritten& file,
                       const std::vector<TransferEntry>& complete);

// The recorder's side of a file that failed or was cancelled half way:
// AbortDownload.  Only when the recorder refuses it, and the file had
// started, the mode's list is read afresh, and its last record is deleted
// when that is proven the file's partial record: the list before the file is
// known and has stayed as it was, one record follows it, and that record is
// the partial record of the entry (IsPartialRecordOf).  Where nothing can be
// proven, nothing is deleted.
PartialCheck AbortPartialFile(const UsbAccess& access, int mode, const TransferEntry& entry,
                              const FileBeingWritten& file, const std::vector<TransferEntry>& complete);

}  // namespace tethra::usb_link
