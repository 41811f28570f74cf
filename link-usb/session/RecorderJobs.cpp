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
// zero byte.  The file is read in chunks of many pieces.  `offered` counts
// the file's bytes handed to the pipe, the piece under way included.
JobResult SendFile(const UsbAccess& access, devio::Handle& pipe, int in, const JobHooks& hooks, uint64_t& offered) {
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
            offered += length;
            if (UsbFault f = transfer.Write(piece, std::max<size_t>(length, 1)); f != UsbFault::None)
                return ResultOf(f, JobResult::TransferFailed);
            if (hooks.step) hooks.step();
            if (length < kDownloadBlock) return JobResult::Done;
        }
    }
}

// The seconds of an "hh:mm:ss" length as the directory lists it.
std::optional<uint64_t> LengthSeconds(const std::string& text) {
    uint64_t seconds = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int field = 0; field < 3; ++field) {
        uint64_t value = 0;
        auto [next, ec] = std::from_chars(at, end, value);
        if (ec != std::errc() || next == at) return std::nullopt;
        seconds = seconds * 60 + value;
        at = next;
        if (field < 2) {
            if (at == end || *at != ':') return std::nullopt;
            ++at;
        }
    }
    if (at != end) return std::nullopt;
    return seconds;
}

// The length a listed audio record gives: whole seconds, with the bytes one
// second of its rate takes.
struct ListedLength {
    uint64_t seconds = 0;
    uint64_t perSecond = 0;
    // The bytes of stream the length stands for (a part of a second left out).
    uint64_t Bytes() const { return seconds * perSecond; }
};
std::optional<ListedLength> LengthOf(const AudioRow& audio) {
    const auto rate = RateCodeOf(audio.rateText);
    const auto seconds = LengthSeconds(audio.lengthText);
    if (!rate || !seconds) return std::nullopt;
    return ListedLength{*seconds, RateBytesPerSecond(*rate)};
}

// Whether an audio record listed so may be `done`, a file stored whole: its
// length within a second of the file's length at the file's own rate (a
// recorder may round a length either way).  A file whose length cannot be
// told may be any record.
bool MayBeFile(const ListedLength& listed, const TransferEntry& done) {
    const auto bytes = DecimalSize(done.sizeText);
    if (!bytes) return true;
    const uint64_t perSecond = RateBytesPerSecond(static_cast<uint8_t>(done.value >> 8));
    if (!perSecond) return true;
    const uint64_t asListed = listed.seconds * perSecond;
    return asListed < *bytes + perSecond && *bytes < asListed + perSecond;
}

// The first `count` rows of both lists are the same records (the first-row
// mark aside).
bool SameRecords(const std::vector<RecordRow>& a, const std::vector<RecordRow>& b, size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        RecordRow x = a[i], y = b[i];
        std::visit([](auto& r) { r.firstRow = false; }, x);
        std::visit([](auto& r) { r.firstRow = false; }, y);
        if (!(x == y)) return false;
    }
    return true;
}

}  // namespace

bool IsPartialRecordOf(const RecordRow& row, const TransferEntry& entry, const FileBeingWritten& file,
                       const std::vector<TransferEntry>& complete) {
    const auto whole = DecimalSize(entry.sizeText);
    // The whole file went out: the recorder may hold it complete.
    if (!whole || file.offered >= *whole) return false;
    if (const auto* listed = std::get_if<FileRow>(&row)) {
        // The FileHead and the directory record share their layout.
        if (!file.head) return false;
        const FileRow sent = ParseUsbFileRecord(*file.head);
        return listed->name == sent.name && listed->sizeText == sent.sizeText && listed->dateText == sent.dateText;
    }
    const auto& audio = std::get<AudioRow>(row);
    if (audio.rateText != RateText(static_cast<uint8_t>(entry.value >> 8))) return false;
    const auto listed = LengthOf(audio);
    // Longer than what went out: another record.
    if (!listed || listed->Bytes() > file.offered) return false;
    // As long as a file that arrived whole: it may be that one.
    for (const TransferEntry& done : complete)
        if (MayBeFile(*listed, done)) return false;
    return true;
}

PartialCheck AbortPartialFile(const UsbAccess& access, int mode, const TransferEntry& entry,
                              const FileBeingWritten& file, const std::vector<TransferEntry>& complete) {
    PartialCheck check;
    // Taken, the recorder has dropped the file: nothing else is to be done.
    if (access.SendUsbCommand(kAbortDownloadIndex, 0) == UsbFault::None || !file.started) return check;
    check.record = PartialRecord::MayBeLeft;
    std::vector<RecordRow> rows;
    if (ReadDirectoryRows(access, mode, rows) != UsbFault::None) return check;
    check.rows = rows;
    if (!file.rowsBefore) return check;
    const std::vector<RecordRow>& before = *file.rowsBefore;
    const size_t count = before.size();
    if (!SameRecords(before, rows, count)) return check;
    if (rows.size() == count) {
        check.record = PartialRecord::None;  // it kept nothing of the file
        return check;
    }
    if (rows.size() != count + 1 || !IsPartialRecordOf(rows.back(), entry, file, complete)) return check;
    if (access.SendUsbCommand(DeleteRecordIndex(mode), RecordNumberValue(static_cast<uint32_t>(count + 1))) !=
        UsbFault::None)
        return check;
    rows.pop_back();
    check.rows = rows;
    check.record = PartialRecord::Deleted;
    return check;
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
                        const std::vector<TransferEntry>& complete, const JobHooks& hooks,
                        const std::function<void(size_t, uint32_t)>& onStored, DownloadReport* report) {
    DownloadReport own;
    DownloadReport& r = report ? *report : own;
    r = DownloadReport{};
    if (mode < 0 || mode >= kModeCount) return JobResult::BadEntry;
    // Files that reached the recorder whole: the earlier ones and this
    // download's.
    std::vector<TransferEntry> whole = complete;
    for (size_t i = 0; i < files.size(); ++i) {
        const TransferEntry& entry = files[i];
        r.writing = FileBeingWritten{};
        if (!std::filesystem::path(entry.name).is_absolute()) return JobResult::BadEntry;
        FileHead head{};
        if (mode == kModeFile && !BuildFileHeadText(entry, head)) return JobResult::BadEntry;
        LocalFile in(::open(entry.name.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd() < 0) return JobResult::LocalFailed;
        // The recorder's own count, which the new record and any clean-up go
        // by; a list that cannot be read leaves it unknown.
        std::vector<RecordRow> rows;
        const UsbFault listed = ReadDirectoryRows(access, mode, rows);
        if (listed == UsbFault::Cancelled) return JobResult::Cancelled;
        if (listed == UsbFault::None) r.writing.rowsBefore = std::move(rows);
        if (UsbFault f = access.ResetUsbPipe("PIPE01"); f != UsbFault::None)
            return StepFailed(f, JobResult::ResetFailed);
        JobResult result = JobResult::Done;
        {
            devio::Handle pipe;
            if (UsbFault f = access.OpenUsbPipe("PIPE01", pipe); f != UsbFault::None)
                return StepFailed(f, JobResult::PipeFailed);
            // From here on the recorder may hold a part of the file.
            r.writing.started = true;
            if (UsbFault f = access.SendUsbCommand(DownloadFileIndex(mode), entry.value); f != UsbFault::None)
                return StepFailed(f, JobResult::RequestFailed);
            if (mode == kModeFile) {
                if (UsbFault f = access.Write(pipe, head.data(), head.size()); f != UsbFault::None)
                    result = StepFailed(f, JobResult::HeadFailed);
                else
                    r.writing.head = head;
            }
            if (result == JobResult::Done) result = SendFile(access, pipe, in.fd(), hooks, r.writing.offered);
        }  // the pipe is closed before any clean-up request
        if (result != JobResult::Done) {
            if (result != JobResult::Cancelled)
                r.partial = AbortPartialFile(CleanupAccess(access), mode, entry, r.writing, whole);
            return result;
        }
        whole.push_back(entry);
        r.stored = i + 1;
        const uint32_t number = r.writing.rowsBefore ? static_cast<uint32_t>(r.writing.rowsBefore->size() + 1) : 0;
        r.writing = FileBeingWritten{};
        const uint64_t nextSize = i + 1 < files.size() ? DecimalSize(files[i + 1].sizeText).value_or(0) : 0;
        if (hooks.fileDone) hooks.fileDone(i, nextSize);
        if (onStored) onStored(i, number);
    }
    return JobResult::Done;
}

}  // namespace tethra::usb_link
