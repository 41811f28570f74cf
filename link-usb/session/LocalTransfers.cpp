/*
 * Decides what the local view's transfer commands will do before any job starts, returning either
 * a plan or a Refused that names the first row at fault. PlanCompress and PlanDecompress both
 * check the selection through PlanCoder, using a different name test each. PlanDownload either
 * returns the files to compress first or builds the finished transfer entries with DownloadEntry,
 * and that same function later builds entries for the outputs of a compression.
 * CleanUpCancelledDownload takes the recorder side of a cancel from a UsbAccess.
 */
#include "LocalTransfers.h"

#include "RecorderJobs.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tethra::usb_link {

namespace {

// Indexed by mode, in the same order as the mode constants; RecordLimit returns 0 for any other
// index.
constexpr std::array<int, kModeCount> kRecordLimits = {199, 50, 50, 10};

// An audio-mode download entry carries no date; the recorder stamps it.
constexpr char kAudioDatePlaceholder[] = "03-03-03";

// The char is cast to unsigned char before tolower, because a negative char value would be
// undefined behaviour there.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The text after the last "." of the name, nullopt without one.
std::optional<std::string> Extension(const std::string& name) {
    // rfind takes the last dot, so "take.1.128" gives "128"; a name ending in "." gives an empty
    // extension, which no test below accepts.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<int> RecorderFormat(const std::string& name) {
    const auto ext = Extension(name);
    // These extensions are matched exactly, so a recorder name must end in ".128", ".32" or ".48".
    if (ext == "128") return kDecompress128;
    if (ext == "32") return kDecompress32;
    if (ext == "48") return kDecompress48;
    return std::nullopt;
}

std::optional<int> AudioSourceType(const std::string& name) {
    const auto ext = Extension(name);
    if (!ext) return std::nullopt;
    const std::string lower = Lower(*ext);
    if (lower == "mp3") return kCompressMp3;
    if (lower == "wav") return kCompressHigh;
    return std::nullopt;
}

bool NameFits(const std::string& name) { return name.size() <= kTransferNameMax; }

// Walks the selection: refuses an empty one, folders and names `typeOf`
// does not take.
std::variant<Refused, std::vector<CoderSource>> PlanCoder(const std::vector<LocalFileRow>& rows,
                                                          std::optional<int> (*typeOf)(const std::string&)) {
    // Checking stops at the first row that fails, so a refusal names only one file even when
    // several would fail.
    if (rows.empty()) return Refused{TransferRefusal::NoSelection, {}};
    std::vector<CoderSource> sources;
    for (const LocalFileRow& row : rows) {
        if (row.isFolder) return Refused{TransferRefusal::Folder, row.name};
        const auto type = typeOf(row.name);
        if (!type) return Refused{TransferRefusal::BadName, row.name};
        // The size is read now, when the plan is made, and sizeText records that value.
        const auto size = LocalFileSize(std::filesystem::path(row.folder) / row.name);
        if (!size) return Refused{TransferRefusal::Unreadable, row.name};
        sources.push_back(CoderSource{row.name, row.folder, std::to_string(*size), *type});
    }
    return sources;
}

}  // namespace

int RecordLimit(int mode) { return mode >= 0 && mode < kModeCount ? kRecordLimits[static_cast<size_t>(mode)] : 0; }

// For example, STUDY allows 10 records: 8 listed plus 3 added gives 11, which is more than 10, so
// the result is true. An unknown mode has a limit of 0, so any addition passes it.
bool PassesRecordLimit(int mode, size_t listed, size_t adding) {
    return listed + adding > static_cast<size_t>(RecordLimit(mode));
}

// The multiplication is done in 64 bits, so a large freeKb cannot overflow; 2048 KB allows up to
// 2097152 bytes.
bool FitsFreeSpace(uint64_t totalBytes, uint32_t freeKb) { return totalBytes <= uint64_t{freeKb} * 1024u; }

std::optional<int> DownloadCoderType(const std::string& name) {
    // A recorder file is sent as it is, so it gets kCompressNone instead of a coder type.
    if (RecorderFormat(name)) return kCompressNone;
    return AudioSourceType(name);
}

std::optional<int> CompressCoderType(const std::string& name) { return AudioSourceType(name); }

std::optional<int> DecoderType(const std::string& name) { return RecorderFormat(name); }

std::variant<Refused, std::vector<CoderSource>> PlanCompress(const std::vector<LocalFileRow>& rows) {
    return PlanCoder(rows, CompressCoderType);
}

std::variant<Refused, std::vector<CoderSource>> PlanDecompress(const std::vector<LocalFileRow>& rows) {
    return PlanCoder(rows, DecoderType);
}

std::optional<TransferEntry> DownloadEntry(const std::filesystem::path& file, int mode) {
    const std::string name = file.filename().string();
    if (!NameFits(name)) return std::nullopt;
    // DownloadValue takes both the name and the mode, and the entry's path is the full path given
    // here.
    auto entry = LocalTransferEntry(file, DownloadValue(name, mode));
    // Only FILE mode sends the file's real date.
    if (entry && mode != kModeFile) entry->dateText = kAudioDatePlaceholder;
    return entry;
}

std::variant<Refused, DownloadPlan> PlanDownload(int mode, const std::vector<LocalFileRow>& rows) {
    if (rows.empty()) return Refused{TransferRefusal::NoSelection, {}};
    DownloadPlan plan;
    // FILE mode skips the coder checks entirely and sends every readable file as it is.
    if (mode != kModeFile) {
        auto sources = PlanCoder(rows, DownloadCoderType);
        if (auto* refused = std::get_if<Refused>(&sources)) return *refused;
        plan.compressFirst = std::move(std::get<std::vector<CoderSource>>(sources));
        // A single file needing conversion sends the whole selection through compression first,
        // with its recorder files passed along unconverted.
        const bool convert = std::any_of(plan.compressFirst.begin(), plan.compressFirst.end(),
                                         [](const CoderSource& s) { return s.type != kCompressNone; });
        if (convert) {
            // The compression names its own outputs; the sources' names
            // must still fit a transfer entry.
            for (const CoderSource& s : plan.compressFirst)
                if (!NameFits(s.name)) return Refused{TransferRefusal::NameTooLong, s.name};
            return plan;
        }
        // When nothing needs converting, the list is cleared so the caller does not start a
        // compression, and the entries are built below.
        plan.compressFirst.clear();
    }
    for (const LocalFileRow& row : rows) {
        if (row.isFolder) return Refused{TransferRefusal::Folder, row.name};
        if (!NameFits(row.name)) return Refused{TransferRefusal::NameTooLong, row.name};
        auto entry = DownloadEntry(std::filesystem::path(row.folder) / row.name, mode);
        if (!entry) return Refused{TransferRefusal::Unreadable, row.name};
        // sizeText always holds decimal digits from to_string, so stoull parses it back to the
        // size just examined.
        plan.totalBytes += std::stoull(entry->sizeText);
        plan.entries.push_back(std::move(*entry));
    }
    return plan;
}

CancelCleanup CleanUpCancelledDownload(const UsbAccess& access, int mode, const std::optional<TransferEntry>& entry,
                                       const FileBeingWritten& file, const std::vector<TransferEntry>& complete) {
    CancelCleanup outcome;
    // With a file in progress, AbortPartialFile handles the abort and any partial record;
    // otherwise only the plain abort command is sent.
    if (entry) outcome.partial = AbortPartialFile(access, mode, *entry, file, complete);
    else access.SendUsbCommand(kAbortDownloadIndex, 0);
    // The pipe is reset in both cases, and a failed reset is reported only through this flag.
    outcome.pipeNotReset = access.ResetUsbPipe("PIPE01") != UsbFault::None;
    return outcome;
}

}  // namespace tethra::usb_link
