// What the local view's transfer and coder commands decide before any job
// starts: which coder a file needs, the name a conversion writes, whether a
// download stays within the recorder's record limit and free memory, and
// the transfer entries of the files; and the recorder's clean-up after a
// cancelled download.  No windows here; the view shows the refusals in its
// own words.
#pragma once

#include "CodecJobs.h"
#include "LocalFiles.h"
#include "MyAppWinThread.h"
#include "RecorderJobs.h"
#include "UsbAccess.h"
#include "UsbCommands.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tethra::usb_link {

// A name the recorder keeps (the FILE header's name field, and the bound
// every transfer entry's name keeps to), in bytes without its folder.
inline constexpr size_t kTransferNameMax = 99;

// The most records each mode holds, by mode index: MSG 199, TODO 50,
// FILE 50, STUDY 10.
int RecordLimit(int mode);
// True when `adding` records next to the `listed` ones pass the limit.
bool PassesRecordLimit(int mode, size_t listed, size_t adding);
// True when `totalBytes` fit into `freeKb` kilobytes of the recorder.
bool FitsFreeSpace(uint64_t totalBytes, uint32_t freeKb);

// Name tests, giving the coder types of CodecJobs.h.  The recorder formats
// go by the extension after the last "." (".128", ".32", ".48"); WAV and MP3
// files by their last three characters, in any case, and they need a "."
// before them so that a target name can be made.
// Download in an audio mode: MP3, High for WAV, None for a recorder file.
std::optional<int> DownloadCoderType(const std::string& name);
// Compress: MP3 or High.
std::optional<int> CompressCoderType(const std::string& name);
// Decompress: the decoder of a recorder file.
std::optional<int> DecoderType(const std::string& name);

// Why a command does nothing.
enum class TransferRefusal {
    NoSelection,  // no row selected
    Folder,       // a folder among the rows
    BadName,      // a file the command does not take
    NameTooLong,  // a name of more than kTransferNameMax bytes
    Unreadable,   // a file that cannot be examined any more
};
struct Refused {
    TransferRefusal reason;
    std::string name;  // the row concerned; empty for NoSelection
    bool operator==(const Refused&) const = default;
};

// One source of a conversion.
struct CoderSource {
    std::string name;      // as listed (without folder)
    std::string folder;    // the folder it is listed in
    std::string sizeText;  // bytes in decimal, as examined now
    int type = kCompressNone;
};

// The selection of a compress (coder types) or decompress (decoder types)
// command, in list order.
std::variant<Refused, std::vector<CoderSource>> PlanCompress(const std::vector<LocalFileRow>& rows);
std::variant<Refused, std::vector<CoderSource>> PlanDecompress(const std::vector<LocalFileRow>& rows);

// A download of the selection into the mode.  Either sources to compress
// first (some file needs converting; files of type None are passed on
// unconverted), or the entries to send now with their total size.  Each
// file is examined afresh: its size and time are what the job will send.
struct DownloadPlan {
    std::vector<CoderSource> compressFirst;
    std::vector<TransferEntry> entries;  // absolute paths
    uint64_t totalBytes = 0;
};
std::variant<Refused, DownloadPlan> PlanDownload(int mode, const std::vector<LocalFileRow>& rows);

// The transfer entry of a finished file for the download that follows a
// compression: its fresh size, the value of its extension; nullopt when it
// cannot be examined or its name does not fit.
std::optional<TransferEntry> DownloadEntry(const std::filesystem::path& file, int mode);

// The recorder's side of a download the user cancelled, once its job has
// ended: the abort and, where the recorder refuses it, the check for a
// partial record of the file being written (`entry`, as `file` tells of
// it; AbortPartialFile); then "PIPE01" is reset.  `complete` are the files
// of the mode that reached the recorder whole.  Without a file being
// written only the abort and the reset go.
struct CancelCleanup {
    PartialCheck partial;
    bool pipeNotReset = false;
};
CancelCleanup CleanUpCancelledDownload(const UsbAccess& access, int mode, const std::optional<TransferEntry>& entry,
                                       const FileBeingWritten& file, const std::vector<TransferEntry>& complete);

}  // namespace tethra::usb_link
