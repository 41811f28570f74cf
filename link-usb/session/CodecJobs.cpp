/*
 * Runs the compression and decompression jobs. Each job supplies a planner that chooses the
 * library kind and its arguments by item type. RunItems walks the items in order: it resolves the
 * input and target paths, refuses unusable targets, makes one RunCodecCall per item and reports
 * each item through the hooks. Library progress reaches the job's hook through CodecProgress,
 * which receives the hook's address as an integer context. A cancel or a library that cannot be
 * loaded stops the loop after that item has been reported, while any other failure fails only its
 * own item.
 */
#include "CodecJobs.h"

#include "LocalFiles.h"

#include "tethra/codeclib/codec_call.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace tethra::usb_link {

namespace {

namespace fs = std::filesystem;

// The message that ends a job whose library cannot be loaded names the
// library by the file name the users know it by.
std::string LoadFailureText(CodecLibraryKind kind) {
    return std::string("Failed to load ") + LibraryName(kind) + ".dll!";
}

// One call of an item: the library and its arguments, and where the output goes.
struct CodecPlan {
    // False for an item already in a recorder format: RunItems then only checks that the source is
    // a non-empty file.
    bool convert = true;  // false: the source is taken as it is
    CodecCallRequest request;
    bool reportsProgress = true;
    fs::path target;
};

// If fs::absolute fails the given path is kept. The path is normalized lexically either way, so
// "a/./b/../c" becomes "a/c" without touching the disk.
fs::path Absolute(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return (ec ? path : abs).lexically_normal();
}

// An absolute inputName replaces the folder, because path operator/ drops the left side when the
// right side is absolute.
fs::path InputPath(const CodecJob& job, const CodecItem& item) { return Absolute(job.folder / item.inputName); }

// The input's name up to and including its last ".", then the extension; a
// name without "." gets one.
fs::path WithExtension(const fs::path& input, const std::string& extension) {
    // Works on the file name only: "talk.wav" gives "talk.128", "take.1.wav" gives "take.1.128",
    // and "memo" gives "memo.32".
    std::string name = input.filename().string();
    const size_t dot = name.rfind('.');
    name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + extension;
    return input.parent_path() / name;
}

fs::path ChosenOrDerived(const CodecJob& job, const CodecItem& item, const std::string& extension) {
    // A chosen output is used as named, with no extension added.
    if (!item.outputName.empty()) return Absolute(job.folder / item.outputName);
    return WithExtension(InputPath(job, item), extension);
}

const char* CompressExtension(int32_t type) {
    // kCompressHigh and kCompressMp3 both fall through to "32".
    switch (type) {
    case kCompressStandard: return "128";
    case kCompressLong: return "48";
    default: return "32";
    }
}

// Why the output cannot go to `target`; empty when it can.  Permissions are
// never changed: a read-only target is refused like one the user keeps.
std::string TargetRefusal(const CodecJob& job, const fs::path& input, const fs::path& target) {
    std::error_code ec;
    // If equivalent fails, for instance because the target does not exist yet, it returns false
    // with ec set and the checks go on.
    if (target == input || fs::equivalent(target, input, ec)) return target.string() + " is the source file itself";
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the target is refused as not a plain
    // file. A failing lstat, such as for a missing target, is no reason to refuse.
    if (::lstat(target.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return target.string() + " exists and is not a plain file";
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
        return target.string() + " is read-only and was kept";
    // With no askReplace hook, an existing target is always kept.
    if (!(job.askReplace && job.askReplace(target))) return target.string() + " exists and was kept";
    return {};
}

// These statuses end the whole job with LibraryFailed instead of failing one item.
bool IsLoadFailure(int32_t status) {
    return status == status::kHostLoadFailed || status == status::kHostExportMissing ||
           status == status::kHostHelperFailed;
}

bool NonEmptyFile(const fs::path& file) {
    std::error_code ec;
    // On error file_size returns the value of (uintmax_t)-1, which is above zero, so the !ec test
    // is what rejects it.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

CodecJobOutcome RunItems(const CodecJob& job, const CodecHooks& hooks, CodecCallControl* control,
                         const std::function<std::optional<CodecPlan>(const CodecItem&)>& planOf) {
    CodecJobOutcome job_outcome;
    // The hook's address doubles as the callback context, and null stands for an empty hook.
    const std::function<void(int)>* progress = hooks.progress ? &hooks.progress : nullptr;
    for (size_t i = 0; i < job.items.size(); ++i) {
        // Cancel is checked before each item, so the items after a cancel are never reported.
        if (control && control->cancelled()) {
            job_outcome.result = JobResult::Cancelled;
            return job_outcome;
        }
        const CodecItem& item = job.items[i];
        const fs::path input = InputPath(job, item);
        std::optional<CodecPlan> plan = planOf(item);
        CodecItemOutcome outcome;
        std::optional<JobResult> ending;
        // An unknown type fails only this item; the job goes on.
        if (!plan) {
            outcome.message = "no coder for type " + std::to_string(item.type) + " of " + input.string();
        } else if (!plan->convert) {
            outcome.ok = NonEmptyFile(input);
            if (outcome.ok) outcome.output = input;
            else outcome.message = input.string() + " cannot be read";
        } else if (std::string refusal = TargetRefusal(job, input, plan->target); !refusal.empty()) {
            outcome.message = std::move(refusal);
        } else {
            CodecCallRequest& request = plan->request;
            // The paths and places are filled in here, so the planners set only the library kind
            // and the coding arguments.
            request.input = input.string();
            request.output = plan->target.string();
            request.require_output_data = true;
            request.host_folder = job.places.hostFolder;
            request.work_parent = job.places.workParent;
            // With no libraryFile hook, library_file keeps its default.
            if (job.places.libraryFile) request.library_file = job.places.libraryFile(request.kind);
            const bool reports = plan->reportsProgress && progress;
            // The context points at hooks.progress, which outlives this call.
            const CodecCallOutcome call = RunCodecCall(request, reports ? &CodecProgress : nullptr,
                                                       reports ? reinterpret_cast<intptr_t>(progress) : 0, control);
            // Success needs both the reported result and a non-empty target file.
            if (call.succeeded() && NonEmptyFile(plan->target)) {
                outcome.ok = true;
                outcome.output = plan->target;
            } else {
                outcome.message = call.message.empty() ? "no output at " + plan->target.string() : call.message;
                // A cancel is seen either through the helper's status or through the control flag.
                if (call.result.status == status::kHostCancelled || (control && control->cancelled())) {
                    ending = JobResult::Cancelled;
                } else if (IsLoadFailure(call.result.status)) {
                    ending = JobResult::LibraryFailed;
                    job_outcome.message = LoadFailureText(request.kind);
                }
            }
        }
        // itemDone runs before the job ends, so the item that ends it is still reported.
        if (hooks.itemDone) hooks.itemDone(i, outcome);
        if (outcome.ok) job_outcome.produced.push_back(outcome.output);
        if (ending) {
            job_outcome.result = *ending;
            return job_outcome;
        }
    }
    return job_outcome;
}

}  // namespace

int CodecProgress(intptr_t context, int32_t, int32_t, int32_t percent, int32_t) {
    const auto* hook = reinterpret_cast<const std::function<void(int)>*>(context);
    if (hook && *hook) (*hook)(percent);
    return 0;
}

std::filesystem::path CompressTarget(const CodecJob& job, const CodecItem& item) {
    return ChosenOrDerived(job, item, CompressExtension(item.type));
}

std::filesystem::path DecompressTarget(const CodecJob& job, const CodecItem& item) {
    return ChosenOrDerived(job, item, "wav");
}

CodecJobOutcome CompressFiles(const CodecJob& job, const CodecHooks& hooks, CodecCallControl* control) {
    // The planner captures job by reference, which is valid because RunItems finishes before
    // CompressFiles returns.
    return RunItems(job, hooks, control, [&job](const CodecItem& item) -> std::optional<CodecPlan> {
        CodecPlan plan;
        CodecCallRequest& r = plan.request;
        // scale is set for every compression call; decompression leaves it at its default.
        r.scale = job.scale;
        switch (item.type) {
        case kCompressStandard:
            r.kind = CodecLibraryKind::Vl128e;
            r.int_argument = 0;
            break;
        case kCompressLong:
            r.kind = CodecLibraryKind::Vl48e;
            r.silence_enable = 0;
            r.silence_start = 0;
            break;
        case kCompressHigh: r.kind = CodecLibraryKind::Vl32e; break;
        case kCompressMp3:
            // The MP3 library is called without progress reports.
            r.kind = CodecLibraryKind::Audec;
            plan.reportsProgress = false;
            break;
        // No target is computed here, because RunItems never reads it when convert is false.
        case kCompressNone: plan.convert = false; return plan;
        // Any other type makes RunItems fail the item with "no coder for type".
        default: return std::nullopt;
        }
        plan.target = CompressTarget(job, item);
        return plan;
    });
}

CodecJobOutcome DecompressFiles(const CodecJob& job, const CodecHooks& hooks, CodecCallControl* control) {
    return RunItems(job, hooks, control, [&job](const CodecItem& item) -> std::optional<CodecPlan> {
        CodecPlan plan;
        CodecCallRequest& r = plan.request;
        switch (item.type) {
        case kDecompress128: r.kind = CodecLibraryKind::Vl128d; break;
        case kDecompress32: r.kind = CodecLibraryKind::Vl32d; break;
        case kDecompress48: r.kind = CodecLibraryKind::Vl48d; break;
        default: return std::nullopt;
        }
        // Every decoder is asked for WAV output.
        r.int_argument = kDecoderWavOutput;
        plan.target = DecompressTarget(job, item);
        return plan;
    });
}

std::vector<TransferEntry> EntriesForDownload(const std::vector<std::filesystem::path>& produced) {
    std::vector<TransferEntry> entries;
    entries.reserve(produced.size());
    for (const fs::path& file : produced) {
        // Using kModeMsg makes the extension decide the value: ".32" gives 0x100, ".48" gives
        // 0x400, anything else 0.
        const uint32_t value = DownloadValue(file.string(), kModeMsg);
        std::optional<TransferEntry> entry = LocalTransferEntry(file, value);
        // When the file cannot be read, the entry still carries the full path and the value, with
        // size "0" and an empty date.
        entries.push_back(entry ? *entry : TransferEntry{file.string(), "0", "", value});
    }
    return entries;
}

}  // namespace tethra::usb_link
