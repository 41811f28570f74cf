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

// Downloads local files (absolute paths) to the mode of the recorder, which
// holds `knownCount` records before the first.  After each file that
// reached the recorder `onStored` is called, and the next file follows
// only when it has returned (the new record is read there).  A file that
// fails half way is aborted; should the recorder have kept a record of it
// anyway, that record is deleted as DropRecordBeingWritten says.  A
// cancelled download sends nothing more: the canceller cleans up
// (CleanUpCancelledDownload).
JobResult DownloadFiles(const UsbAccess& access, int mode, const std::vector<TransferEntry>& files,
                        uint32_t knownCount, const JobHooks& hooks,
                        const std::function<void(size_t index)>& onStored = {});

// After a download of `entry` failed or was cancelled: reads the mode's
// list afresh and deletes its last record only when it is surely the one
// that was being written: the list holds exactly one record past the
// `knownCount` ones before the file, and that record matches the entry (FILE
// mode: name and size; audio modes: the rate of the entry's value).  None
// when nothing was to be deleted or it was deleted; the fault of the read or
// the delete otherwise.
UsbFault DropRecordBeingWritten(const UsbAccess& access, int mode, const TransferEntry& entry, uint32_t knownCount);

}  // namespace tethra::usb_link
