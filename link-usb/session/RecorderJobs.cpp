#include "RecorderJobs.h"

#include "RecorderDirectory.h"

#include <tethra/platform/rename_into_place.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

namespace tethra::usb_link {

namespace {

constexpr size_t kUploadBlock = 4096;
constexpr size_t kDownloadBlock = 128;
constexpr size_t kDownloadChunk = 512 * kDownloadBlock;  // read from the local file at once

JobResult ResultOf(UsbFault fault, JobResult otherwise) {
    switch (fault) {
    case UsbFault::None: return JobResult::Done;
    case UsbFault::Cancelled: return JobResult::Cancelled;
    case UsbFault::NoDevice: return JobResult::NoDevice;
    case UsbFault::OpenFailed: return JobResult::PipeFailed;
    case UsbFault::ResetFailed: return JobResult::ResetFailed;
    case UsbFault::RequestFailed:
    case UsbFault::BadArgument: return JobResult::RequestFailed;
    default: return otherwise;
    }
}

// A failed step of a download: a cancel or a missing recorder as such, any
// other fault as the step's own failure.
JobResult StepFailed(UsbFault fault, JobResult step) {
    if (fault == UsbFault::Cancelled) return JobResult::Cancelled;
    if (fault == UsbFault::NoDevice) return JobResult::NoDevice;
    return step;
}

// The same access without the job's cancel token, for the clean-up that
// follows a cancel.
UsbAccess CleanupAccess(const UsbAccess& access) {
    AccessOptions options = access.options();
    options.timeout = std::min(options.timeout, options.cleanupTimeout);
    return UsbAccess(options, nullptr);
}

std::optional<uint64_t> DecimalSize(const std::string& text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A local file descriptor closed on every path.
class LocalFile {
public:
    explicit LocalFile(int fd = -1) : fd_(fd) {}
    ~LocalFile() { Close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    int fd() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Fills up to `length` bytes; fewer only at the end of the file.  -1 on a
// read error, which is never taken for the end of the file.
ssize_t ReadFull(int fd, uint8_t* data, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, data + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A temporary file beside the final one, removed unless it was put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& folder) {
        std::string pattern = (folder / ".tethra-upload-XXXXXX").string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            path_ = pattern;
            file_ = std::make_unique<LocalFile>(fd);
        }
    }
    ~TemporaryFile() {
        if (file_) file_->Close();
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    bool valid() const { return file_ != nullptr; }
    int fd() const { return file_->fd(); }
    // Closes the file and renames it to `to`; afterwards nothing is left
    // to remove.
    bool PutInPlace(const std::filesystem::path& to, platform::ReplaceRule rule) {
        if (!file_->Close()) return false;
        if (platform::RenameIntoPlace(path_, to, rule)) return false;
        path_.clear();
        return true;
    }

private:
    std::filesystem::path path_;
    std::unique_ptr<LocalFile> file_;
};

// Reads one record's data from the open IN pipe into `out`: in the FILE
// mode the recorder's 128-byte header first (dropped) and no more than the
// listed size; the first read shorter than a block is the last.
JobResult ReceiveFile(const UsbAccess& access, devio::Handle& pipe, int mode, const UploadItem& item, int out,
                      const JobHooks& hooks) {
    std::vector<uint8_t> buffer(kUploadBlock);
    size_t got = 0;
    PipeTransfer transfer(access, pipe);
    if (mode == kModeFile) {
        if (UsbFault f = transfer.Read(buffer.data(), kFileHeadLength, got); f != UsbFault::None)
            return ResultOf(f, JobResult::TransferFailed);
        if (got != kFileHeadLength) return JobResult::TransferFailed;
    }
    uint64_t left = item.listedSize;
    for (;;) {
        if (UsbFault f = transfer.Read(buffer.data(), kUploadBlock, got); f != UsbFault::None)
            return ResultOf(f, JobResult::TransferFailed);
        size_t keep = got;
        if (mode == kModeFile) {
            keep = static_cast<size_t>(std::min<uint64_t>(keep, left));
            left -= keep;
        }
        if (!WriteAll(out, buffer.data(), keep)) return JobResult::LocalFailed;
        if (hooks.step) hooks.step();
        // A FILE-mode file that ends before its listed size is incomplete.
        if (got < kUploadBlock) return mode == kModeFile && left > 0 ? JobResult::TransferFailed : JobResult::Done;
    }
}

// Sends one local file (already open) to the recorder's OUT pipe in
// 128-byte pieces; a file whose length is a multiple of 128 ends with one
// zero byte.  The file is read in chunks of many pieces.
JobResult SendFile(const UsbAccess& access, devio::Handle& pipe, int in, const JobHooks& hooks) {
    std::vector<uint8_t> chunk(kDownloadChunk);
    PipeTransfer transfer(access, pipe);
    for (;;) {
        const ssize_t n = ReadFull(in, chunk.data(), chunk.size());
        if (n < 0) return JobResult::LocalFailed;
        const size_t have = static_cast<size_t>(n);
        for (size_t at = 0; at < have || have < chunk.size(); at += kDownloadBlock) {
            const size_t length = std::min(kDownloadBlock, have - at);
            static constexpr uint8_t kEnd = 0;
            const uint8_t* piece = length ? chunk.data() + at : &kEnd;
            if (UsbFault f = transfer.Write(piece, std::max<size_t>(length, 1)); f != UsbFault::None)
                return ResultOf(f, JobResult::TransferFailed);
            if (hooks.step) hooks.step();
            if (length < kDownloadBlock) return JobResult::Done;
        }
    }
}

// After a download that failed half way: asks the recorder to drop the
// file, then deletes a record it kept all the same, when the recorder's
// list confirms it is the one that was being written.
void AbortDownload(const UsbAccess& access, int mode, const TransferEntry& entry, uint32_t knownCount) {
    const UsbAccess cleanup = CleanupAccess(access);
    cleanup.SendUsbCommand(kAbortDownloadIndex, 0);
    DropRecordBeingWritten(cleanup, mode, entry, knownCount);
}

// Whether a listed record is the one made from the entry: in the FILE mode
// the same name and size; an audio record carries only its rate.
bool RecordOfEntry(const RecordRow& row, const TransferEntry& entry) {
    if (const auto* file = std::get_if<FileRow>(&row)) {
        const std::string name = std::filesystem::path(entry.name).filename().string();
        return file->name == name && DecimalSize(file->sizeText) == DecimalSize(entry.sizeText);
    }
    return std::get<AudioRow>(row).rateText == RateText(static_cast<uint8_t>(entry.value >> 8));
}

}  // namespace

UsbFault DropRecordBeingWritten(const UsbAccess& access, int mode, const TransferEntry& entry, uint32_t knownCount) {
    std::vector<RecordRow> rows;
    if (UsbFault f = ReadDirectoryRows(access, mode, rows); f != UsbFault::None) return f;
    if (rows.size() != size_t{knownCount} + 1 || !RecordOfEntry(rows.back(), entry)) return UsbFault::None;
    return access.SendUsbCommand(DeleteRecordIndex(mode), RecordNumberValue(knownCount + 1));
}

std::string SafeLocalName(const std::string& recorderName, uint32_t number) {
    // The base name: what follows the last folder separator of either kind.
    const size_t cut = recorderName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? recorderName : recorderName.substr(cut + 1);
    std::string clean;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        clean += c;
    }
    if (clean.empty() || clean == "." || clean == "..") return "Record" + std::to_string(number);
    return clean;
}

UsbFault ListenDirectory(const UsbAccess& access, int mode, std::vector<RecordRow>& rows, const JobHooks& hooks) {
    return ReadDirectoryRows(access, mode, rows, hooks.step, [&] {
        SpaceKb space;
        const UsbFault fault = access.ReadSpaceUsb(space);
        if (hooks.space) hooks.space(fault, space);
    });
}

JobResult UploadFiles(const UsbAccess& access, int mode, const std::filesystem::path& folder,
                      const std::vector<UploadItem>& items, const JobHooks& hooks,
                      std::vector<std::filesystem::path>* stored) {
    if (!folder.is_absolute() || mode < 0 || mode >= kModeCount) return JobResult::BadEntry;
    access.ResetUsbPipe("PIPE00");
    devio::Handle pipe;
    if (UsbFault f = access.OpenUsbPipe("PIPE00", pipe); f != UsbFault::None) return ResultOf(f, JobResult::PipeFailed);
    for (size_t i = 0; i < items.size(); ++i) {
        const UploadItem& item = items[i];
        const std::filesystem::path target = folder / SafeLocalName(item.name, item.number);
        const uint64_t nextSize = i + 1 < items.size() ? items[i + 1].listedSize : 0;
        std::error_code ec;
        const bool exists = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
        if (exists && !(hooks.askReplace && hooks.askReplace(target))) {
            if (hooks.fileDone) hooks.fileDone(i, nextSize);
            continue;
        }
        const int32_t value = RecordNumberValue(item.number);
        if (value <= 0) return JobResult::BadEntry;
        TemporaryFile temporary(folder);
        if (!temporary.valid()) return JobResult::LocalFailed;
        if (UsbFault f = access.SendUsbCommand(UploadFileIndex(mode), value); f != UsbFault::None)
            return ResultOf(f, JobResult::RequestFailed);
        if (JobResult r = ReceiveFile(access, pipe, mode, item, temporary.fd(), hooks); r != JobResult::Done) {
            CleanupAccess(access).SendUsbCommand(kAbortUploadIndex, 0);
            return r;
        }
        const auto rule = exists ? platform::ReplaceRule::ReplaceExisting : platform::ReplaceRule::NeverReplace;
        if (!temporary.PutInPlace(target, rule)) return JobResult::LocalFailed;
        if (stored) stored->push_back(target);
        if (hooks.fileDone) hooks.fileDone(i, nextSize);
    }
    return JobResult::Done;
}

JobResult DownloadFiles(const UsbAccess& access, int mode, const std::vector<TransferEntry>& files,
                        uint32_t knownCount, const JobHooks& hooks, const std::function<void(size_t)>& onStored) {
    if (mode < 0 || mode >= kModeCount) return JobResult::BadEntry;
    for (size_t i = 0; i < files.size(); ++i) {
        const TransferEntry& entry = files[i];
        if (!std::filesystem::path(entry.name).is_absolute()) return JobResult::BadEntry;
        FileHead head{};
        if (mode == kModeFile && !BuildFileHeadText(entry, head)) return JobResult::BadEntry;
        LocalFile in(::open(entry.name.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd() < 0) return JobResult::LocalFailed;
        if (UsbFault f = access.ResetUsbPipe("PIPE01"); f != UsbFault::None)
            return StepFailed(f, JobResult::ResetFailed);
        JobResult result = JobResult::Done;
        {
            devio::Handle pipe;
            if (UsbFault f = access.OpenUsbPipe("PIPE01", pipe); f != UsbFault::None)
                return StepFailed(f, JobResult::PipeFailed);
            if (UsbFault f = access.SendUsbCommand(DownloadFileIndex(mode), entry.value); f != UsbFault::None)
                return StepFailed(f, JobResult::RequestFailed);
            if (mode == kModeFile) {
                if (UsbFault f = access.Write(pipe, head.data(), head.size()); f != UsbFault::None)
                    result = StepFailed(f, JobResult::HeadFailed);
            }
            if (result == JobResult::Done) result = SendFile(access, pipe, in.fd(), hooks);
        }  // the pipe is closed before any clean-up request
        if (result != JobResult::Done) {
            if (result != JobResult::Cancelled) AbortDownload(access, mode, entry, knownCount);
            return result;
        }
        ++knownCount;
        const uint64_t nextSize = i + 1 < files.size() ? DecimalSize(files[i + 1].sizeText).value_or(0) : 0;
        if (hooks.fileDone) hooks.fileDone(i, nextSize);
        if (onStored) onStored(i);
    }
    return JobResult::Done;
}

}  // namespace tethra::usb_link
