// The local view's commands that move or convert files: download to the
// recorder (compressing WAV and MP3 files first in the audio modes),
// compress, decompress, the download of what a compression produced, and the
// cancel of each job.  The decisions are LocalTransfers'; here they are
// asked, shown and started.
#include "LocFileView.h"

#include "LocalTransfers.h"
#include "ServFileView.h"
#include "TransferDialogs.h"
#include "UsbTexts.h"

#include <tethra/codeclib/child_process.h>

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

namespace tethra::usb_link::ui {

namespace fs = std::filesystem;
using platform::PromptIcon;

// A folder of the view's own for the outputs of one compress-then-download
// run: each converted file in a subfolder of its own, so that two sources
// with one base name never meet and no file of the user's is touched.
// Removed with everything in it when the run is over, however it ended.
class CompressWorkFolder {
public:
    static std::unique_ptr<CompressWorkFolder> Make(const fs::path& parent) {
        fs::path folder;
        std::error_code ec;
        const fs::path where = parent.empty() ? fs::temp_directory_path(ec) : parent;
        if (ec || !proc::MakeRunFolder(where, "tethra-compress-", folder, nullptr)) return nullptr;
        return std::unique_ptr<CompressWorkFolder>(new CompressWorkFolder(folder));
    }
    ~CompressWorkFolder() { proc::RemoveFolder(folder_); }
    CompressWorkFolder(const CompressWorkFolder&) = delete;
    CompressWorkFolder& operator=(const CompressWorkFolder&) = delete;
    // The folder of item `index`, made on first use; empty when it cannot be.
    fs::path ItemFolder(size_t index) const {
        const fs::path item = folder_ / std::to_string(index);
        std::error_code ec;
        fs::create_directory(item, ec);
        return ec ? fs::path() : item;
    }
    const fs::path& path() const { return folder_; }

private:
    explicit CompressWorkFolder(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

struct LocalTransferState {
    // The jobs end before the private folder they may write into goes; a
    // download still under way is stopped and cleaned up as by its Cancel.
    ~LocalTransferState() {
        codecJob.reset();
        if (downloadJob && !downloadJob->Finished()) StopDownload(false);
        downloadJob.reset();
    }
    // Stops the download job (the job sends nothing more), then cleans up
    // on the recorder's side once: the abort, the check for a partial record
    // of the file being written, the OUT pipe's reset.  With `settle` the
    // recorder view learns what the download stored and the list the check
    // read (not while the views close).
    struct Stopped {
        CancelCleanup cleanup;
        std::optional<TransferEntry> writing;  // the file under way, if any
    };
    Stopped StopDownload(bool settle = true);
    // The files a download stored whole, noted with the recorder view, and
    // the list its clean-up read shown there.
    void Settle(const DownloadReport& report, const std::optional<std::vector<RecordRow>>& rows);

    LocalTransferLinks links;
    QPointer<CTransferDlg> dialog;
    // The coder job; its reports carry the run they belong to, and reports of
    // a run that was cancelled or has ended are dropped.
    std::unique_ptr<CMyAppWinThread> codecJob;
    quint64 codecRun = 0;
    bool downloadFollows = false;
    std::vector<fs::path> produced;
    QStringList failures;
    std::unique_ptr<CompressWorkFolder> work;
    // The download job and what its cancel needs: the files, and those of
    // the mode that reached the recorder whole before it.
    std::unique_ptr<CMyAppWinThread> downloadJob;
    quint64 downloadRun = 0;
    int downloadMode = 0;
    std::vector<TransferEntry> downloading;
    std::vector<TransferEntry> complete;
    const char* downloadFailedText = kDownloadFailedFiles;
};

LocalTransferState::Stopped LocalTransferState::StopDownload(bool settle) {
    ++downloadRun;
    DownloadReport report;
    const bool held = downloadJob != nullptr;
    if (held) {
        downloadJob->Cancel();
        downloadJob->Wait();
        report = downloadJob->downloadReport();
        downloadJob.reset();
    }
    if (!links.access) return {};
    std::optional<TransferEntry> writing;
    if (held && report.stored < downloading.size()) writing = downloading[report.stored];
    std::vector<TransferEntry> whole = complete;
    if (held) whole.insert(whole.end(), downloading.begin(), downloading.begin() + static_cast<std::ptrdiff_t>(report.stored));
    CancelCleanup outcome = CleanUpCancelledDownload(*links.access, downloadMode, writing, report.writing, whole);
    if (settle && held) Settle(report, outcome.partial.rows);
    return {outcome, writing};
}

void LocalTransferState::Settle(const DownloadReport& report, const std::optional<std::vector<RecordRow>>& rows) {
    if (!links.recorder) return;
    const std::vector<TransferEntry> stored(downloading.begin(),
                                            downloading.begin() + static_cast<std::ptrdiff_t>(report.stored));
    links.recorder->TakeDownloadOutcome(downloadMode, stored, rows);
}

namespace {

void Say(platform::Prompt* prompt, const QString& text, PromptIcon icon) {
    if (prompt) prompt->message(kAppTitle, text, icon);
}

bool Ask(platform::Prompt* prompt, const QString& text) {
    return prompt && prompt->message(kAppTitle, text, PromptIcon::Question, platform::PromptButtons::YesNo) ==
                         platform::PromptAnswer::Yes;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

qulonglong SizeOf(const std::string& sizeText) {
    return static_cast<qulonglong>(std::strtoull(sizeText.c_str(), nullptr, 10));
}

// The texts of a refusal: the command's own for the listed reasons.
struct RefusalTexts {
    const char* noSelection;
    PromptIcon noSelectionIcon;
    const char* folder;
    const char* badName;
};

void ShowRefusal(platform::Prompt* prompt, const Refused& refused, const RefusalTexts& texts) {
    switch (refused.reason) {
    case TransferRefusal::NoSelection: Say(prompt, texts.noSelection, texts.noSelectionIcon); return;
    case TransferRefusal::Folder: Say(prompt, texts.folder, PromptIcon::Error); return;
    case TransferRefusal::BadName: Say(prompt, texts.badName, PromptIcon::Error); return;
    case TransferRefusal::NameTooLong: Say(prompt, QString(kNameTooLong).arg(Q(refused.name)), PromptIcon::Error); return;
    case TransferRefusal::Unreadable:
        Say(prompt, QString(kFileUnreadable).arg(Q(refused.name)), PromptIcon::Error);
        return;
    }
}

std::vector<CodecItem> ItemsOf(const std::vector<CoderSource>& sources) {
    std::vector<CodecItem> items;
    for (const CoderSource& s : sources) items.push_back(CodecItem{s.name, {}, s.sizeText, s.type});
    return items;
}

// What is at the place a conversion writes to.  Unusable: the place cannot
// even be examined (a name longer than the file system takes, a folder that
// cannot be searched); the refusal is shown then.
enum class TargetPlace { Free, Taken, Unusable };

TargetPlace ExamineTarget(platform::Prompt* prompt, const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status)) return TargetPlace::Taken;
    if (!ec || ec == std::errc::no_such_file_or_directory) return TargetPlace::Free;
    Say(prompt, QString(kTargetUnusable).arg(Q(target), Q(ec.message())), PromptIcon::Error);
    return TargetPlace::Unusable;
}

// The other name a user chose for a converted file, through the save
// dialog; empty when cancelled.
QString ChooseOtherName(platform::Prompt* prompt, const QString& folder, const QString& filter) {
    return prompt ? prompt->chooseSaveFile(kAppTitle, folder, filter) : QString();
}

}  // namespace

LocalTransferState& CLocFileView::Transfers() {
    if (!transfers_) transfers_ = std::make_shared<LocalTransferState>();
    return *transfers_;
}

void CLocFileView::SetTransferLinks(LocalTransferLinks links) { Transfers().links = std::move(links); }

CMyAppWinThread* CLocFileView::codecJob() const { return transfers_ ? transfers_->codecJob.get() : nullptr; }
CMyAppWinThread* CLocFileView::downloadJob() const { return transfers_ ? transfers_->downloadJob.get() : nullptr; }
CTransferDlg* CLocFileView::transferDialog() const { return transfers_ ? transfers_->dialog.data() : nullptr; }

// Opens the transfer window of a command, modeless over the view, and lists
// the files it will work through; its Cancel reaches OnCancelJob.
static CTransferDlg* OpenTransferDialog(CLocFileView* view, LocalTransferState& t, qulonglong rangeEnd, int kind,
                                        const QStringList& pending) {
    auto* dialog = new CTransferDlg(rangeEnd, kind);
    t.dialog = dialog;
    QObject::connect(dialog, &CTransferDlg::cancelRequested, view, &CLocFileView::OnCancelJob);
    dialog->CreateModeless(view);
    for (const QString& entry : pending) dialog->AddPending(entry);
    return dialog;
}

static void CloseTransferDialog(LocalTransferState& t) {
    if (t.dialog) t.dialog->OnCloseRequest();
    t.dialog = nullptr;
}

// The job of a compress or decompress command over the files of `plan`;
// nullopt after the refusal was shown.
static std::optional<CodecJob> CoderJobOf(const std::variant<Refused, std::vector<CoderSource>>& plan,
                                          const LocalTransferLinks& links, platform::Prompt* prompt,
                                          const RefusalTexts& texts) {
    if (auto* refused = std::get_if<Refused>(&plan)) {
        ShowRefusal(prompt, *refused, texts);
        return std::nullopt;
    }
    // The folder the rows were listed in.
    const auto& sources = std::get<std::vector<CoderSource>>(plan);
    CodecJob job;
    job.items = ItemsOf(sources);
    job.folder = sources.front().folder;
    job.places = links.codecPlaces;
    return job;
}

void CLocFileView::OnCompress() {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    auto planned = CoderJobOf(PlanCompress(SelectedRows()), t.links, services_.prompt,
                              {kSelectToCompress, PromptIcon::Error, kCompressNoFolder, kCompressBadName});
    if (!planned) return;
    CodecJob& job = *planned;
    job.compressOnly = true;
    std::set<fs::path> replace;
    QString target;
    if (job.items.size() == 1) {
        CodecItem& item = job.items.front();
        CCompressParamDlg params(Q(job.folder / item.inputName), this);
        const bool ok = t.links.runCompressDialog ? t.links.runCompressDialog(params) : params.exec() == QDialog::Accepted;
        if (!ok) return;
        // The dialog may have picked another source.
        const fs::path source = params.fileName().toStdString();
        const auto size = LocalFileSize(source);
        if (!size) {
            Say(prompt, QString(kFileUnreadable).arg(params.fileName()), PromptIcon::Error);
            return;
        }
        item.type = params.type();
        item.inputName = source.filename().string();
        item.sizeText = std::to_string(*size);
        job.folder = source.parent_path();
        job.scale = static_cast<float>(params.scale());
        const fs::path expected = CompressTarget(job, item);
        const TargetPlace place = ExamineTarget(prompt, expected);
        if (place == TargetPlace::Unusable) return;
        if (place == TargetPlace::Taken) {
            if (Ask(prompt, kFileExistsOverwrite)) {
                replace.insert(expected);
            } else {
                const QString ext = Q(expected.extension().string().substr(1));
                const QString chosen = ChooseOtherName(prompt, Q(job.folder), "File type(*." + ext + ")");
                if (chosen.isEmpty()) return;
                // The save dialog asked before it let an existing file be chosen.
                item.outputName = chosen.toStdString();
                replace.insert(CompressTarget(job, item));
                target = Q(fs::path(item.outputName).filename());
            }
        }
    } else {
        for (const CodecItem& item : job.items) {
            const fs::path expected = CompressTarget(job, item);
            const TargetPlace place = ExamineTarget(prompt, expected);
            if (place == TargetPlace::Unusable) return;
            if (place == TargetPlace::Taken && Ask(prompt, QString(kFileExistsOverwrite) + "\n" + Q(expected)))
                replace.insert(expected);
        }
    }
    job.askReplace = [replace](const fs::path& p) { return replace.count(p) > 0; };
    QStringList pending;
    for (const CodecItem& item : job.items) pending << Q(item.inputName);
    const double scale = std::trunc(job.scale);
    CTransferDlg* dialog = OpenTransferDialog(this, t, scale > 0 ? static_cast<qulonglong>(scale) : 1,
                                              kTransferCompress, pending);
    dialog->SetTarget(target);
    dialog->ShowCurrent(SizeOf(job.items.front().sizeText), job.items.front().type);
    if (!StartCodecJob(std::move(job), true, false)) {
        CloseTransferDialog(t);
        Say(prompt, kCompressFailed, PromptIcon::Error);
    }
}

void CLocFileView::OnDecompress() {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    auto planned = CoderJobOf(PlanDecompress(SelectedRows()), t.links, services_.prompt,
                              {kSelectToDecompress, PromptIcon::Error, kDecompressNoFolder, kDecompressBadName});
    if (!planned) return;
    CodecJob& job = *planned;
    std::set<fs::path> replace;
    QString target;
    for (CodecItem& item : job.items) {
        const fs::path expected = DecompressTarget(job, item);
        const TargetPlace place = ExamineTarget(prompt, expected);
        if (place == TargetPlace::Unusable) return;
        if (place == TargetPlace::Free) continue;
        if (job.items.size() > 1) {
            if (Ask(prompt, QString(kFileExistsOverwrite) + "\n" + Q(expected))) replace.insert(expected);
            continue;
        }
        if (Ask(prompt, kFileExistsOverwrite)) {
            replace.insert(expected);
            continue;
        }
        const QString chosen = ChooseOtherName(prompt, Q(job.folder), kWavSaveFilter);
        if (chosen.isEmpty()) return;
        item.outputName = chosen.toStdString();
        replace.insert(DecompressTarget(job, item));
        target = Q(fs::path(item.outputName).filename());
    }
    job.askReplace = [replace](const fs::path& p) { return replace.count(p) > 0; };
    QStringList pending;
    for (const CodecItem& item : job.items) pending << Q(item.inputName);
    CTransferDlg* dialog = OpenTransferDialog(this, t, 1, kTransferDecompress, pending);
    dialog->SetTarget(target);
    dialog->ShowCurrent(0, 0);
    if (!StartCodecJob(std::move(job), false, false)) {
        CloseTransferDialog(t);
        Say(prompt, kDecompressFailed, PromptIcon::Error);
    }
}

bool CLocFileView::StartCodecJob(CodecJob job, bool compress, bool downloadFollows) {
    LocalTransferState& t = Transfers();
    t.codecJob = std::make_unique<CMyAppWinThread>();
    const quint64 run = ++t.codecRun;
    t.downloadFollows = downloadFollows;
    t.produced.clear();
    t.failures.clear();
    CMyAppWinThread* carrier = t.codecJob.get();
    // What the window shows of the next file, by item.
    std::vector<std::pair<qulonglong, int>> next;
    for (size_t i = 1; i <= job.items.size(); ++i)
        next.emplace_back(i < job.items.size() ? (compress ? SizeOf(job.items[i].sizeText) : job.items[i].type) : 0,
                          i < job.items.size() && compress ? job.items[i].type : 0);
    if (t.dialog) t.dialog->Follow(carrier, &CMyAppWinThread::codecProgress, &CTransferDlg::SetProgress);
    carrier->Deliver(&CMyAppWinThread::codecItemDone, this,
                     [this, run, next](qulonglong index, bool ok, const QString& output, const QString& message) {
                         LocalTransferState& s = Transfers();
                         if (run != s.codecRun) return;
                         if (ok) s.produced.push_back(output.toStdString());
                         else s.failures << message;
                         if (!s.dialog) return;
                         if (!ok) s.dialog->MarkCurrentFailed();
                         if (index < next.size()) s.dialog->NextFile(next[index].first, next[index].second);
                     });
    carrier->Deliver(&CMyAppWinThread::codecEnded, this, [this, run](JobResult result, const QString& message) {
        if (run == Transfers().codecRun) OnCodecEnded(result, message);
    });
    if (t.links.jobMade) t.links.jobMade(*carrier);
    const bool started =
        compress ? carrier->StartCompressFiles(std::move(job)) : carrier->StartDecompressFiles(std::move(job));
    if (!started) {
        t.codecJob.reset();
        ++t.codecRun;
    }
    return started;
}

void CLocFileView::OnCodecEnded(JobResult result, const QString& message) {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    if (t.codecJob) t.codecJob.release()->deleteLater();
    ++t.codecRun;
    if (!message.isEmpty()) Say(prompt, message, PromptIcon::None);
    if (!t.failures.isEmpty()) Say(prompt, QString(kConversionFailed).arg(t.failures.join('\n')), PromptIcon::Error);
    if (t.downloadFollows && result == JobResult::Done && !t.produced.empty()) {
        if (t.dialog) t.dialog->CompressionDone();
        std::vector<TransferEntry> entries = EntriesForDownload(t.produced);
        uint64_t total = 0;
        for (const TransferEntry& e : entries) total += SizeOf(e.sizeText);
        OnDownloadCompressed(std::move(entries), total, static_cast<int>(t.produced.size()));
    } else {
        CloseTransferDialog(t);
        t.work.reset();
    }
    RefreshList();
}

void CLocFileView::OnDownload() { DownloadRows(SelectedRows()); }

void CLocFileView::DownloadPaths(const QStringList& paths) {
    std::vector<LocalFileRow> rows;
    for (const QString& path : paths) {
        const fs::path p = fs::path(path.toStdString()).lexically_normal();
        std::error_code ec;
        const bool isFolder = fs::is_directory(p, ec);
        rows.push_back(LocalFileRow{p.filename().string(), "", "", isFolder ? "Folder" : "File",
                                    p.parent_path().string(), isFolder});
    }
    DownloadRows(rows);
}

void CLocFileView::DownloadRows(const std::vector<LocalFileRow>& rows) {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    CServFileView* recorder = t.links.recorder;
    if (!recorder || !recorder->loaded()) {
        Say(prompt, kRefreshFirst, PromptIcon::Error);
        return;
    }
    if (rows.empty()) {
        Say(prompt, kSelectToDownload, PromptIcon::Warning);
        return;
    }
    const int mode = recorder->mode();
    if (PassesRecordLimit(mode, static_cast<size_t>(recorder->RecordCount()), rows.size())) {
        Say(prompt, QString::asprintf(kRecordLimitTexts[mode], RecordLimit(mode)), PromptIcon::Error);
        return;
    }
    const bool audio = mode != kModeFile;
    auto plan = PlanDownload(mode, rows);
    if (auto* refused = std::get_if<Refused>(&plan)) {
        ShowRefusal(prompt, *refused,
                    {kSelectToDownload, PromptIcon::Warning, audio ? kDownloadNoFolderAudio : kDownloadNoFolderFile,
                     kDownloadBadName});
        return;
    }
    DownloadPlan& p = std::get<DownloadPlan>(plan);
    if (!p.compressFirst.empty()) {
        StartCompressFirst(p.compressFirst);
        return;
    }
    SpaceKb space;
    if (!t.links.access || t.links.access->ReadSpaceUsb(space) != UsbFault::None) {
        Say(prompt, kReadSpaceFailed, PromptIcon::Error);
        return;
    }
    if (!FitsFreeSpace(p.totalBytes, space.free)) {
        Say(prompt, audio ? kTooBigAudio : kTooBigFiles, PromptIcon::Information);
        return;
    }
    QStringList pending;
    for (const TransferEntry& e : p.entries) pending << Q(e.name);
    CTransferDlg* dialog = OpenTransferDialog(this, t, SizeOf(p.entries.front().sizeText), kTransferDownload, pending);
    dialog->ShowCurrent(0, 0);
    StartDownload(mode, std::move(p.entries), audio ? kDownloadFailedAudio : kDownloadFailedFiles);
}

void CLocFileView::StartCompressFirst(const std::vector<CoderSource>& sources) {
    LocalTransferState& t = Transfers();
    t.work = CompressWorkFolder::Make(t.links.workParent);
    if (!t.work) {
        Say(services_.prompt, kCompressFileFailed, PromptIcon::Error);
        return;
    }
    CodecJob job;
    job.items = ItemsOf(sources);
    job.folder = sources.front().folder;
    job.compressOnly = false;
    job.places = t.links.codecPlaces;
    QStringList pending;
    for (size_t i = 0; i < job.items.size(); ++i) {
        CodecItem& item = job.items[i];
        // Each source from its own folder (files dropped from elsewhere).
        item.inputName = (fs::path(sources[i].folder) / item.inputName).string();
        pending << Q(item.inputName);
        if (item.type == kCompressNone) continue;
        const fs::path into = t.work->ItemFolder(i);
        if (into.empty()) {
            t.work.reset();
            Say(services_.prompt, kCompressFileFailed, PromptIcon::Error);
            return;
        }
        item.outputName = (into / CompressTarget(job, item).filename()).string();
    }
    CTransferDlg* dialog = OpenTransferDialog(this, t, 1, kTransferCompress, pending);
    dialog->ShowCurrent(SizeOf(job.items.front().sizeText), job.items.front().type);
    if (!StartCodecJob(std::move(job), true, true)) {
        CloseTransferDialog(t);
        t.work.reset();
        Say(services_.prompt, kCompressFileFailed, PromptIcon::Error);
    }
}

void CLocFileView::OnDownloadCompressed(std::vector<TransferEntry> entries, qulonglong totalBytes, int count) {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    CServFileView* recorder = t.links.recorder;
    auto fail = [&](const char* text, PromptIcon icon) {
        Say(prompt, text, icon);
        CloseTransferDialog(t);
        t.work.reset();
    };
    if (!recorder || !recorder->loaded()) return fail(kRefreshInformation, PromptIcon::Error);
    SpaceKb space;
    if (!t.links.access || t.links.access->ReadSpaceUsb(space) != UsbFault::None)
        return fail(kReadSpaceFailedShort, PromptIcon::Error);
    if (!FitsFreeSpace(totalBytes, space.free)) return fail(kCompressedTooBig, PromptIcon::Information);
    const int mode = recorder->mode();
    if (PassesRecordLimit(mode, static_cast<size_t>(recorder->RecordCount()), static_cast<size_t>(count))) {
        Say(prompt, QString::asprintf(kRecordLimitTexts[mode], RecordLimit(mode)), PromptIcon::Error);
        CloseTransferDialog(t);
        t.work.reset();
        return;
    }
    if (t.dialog) t.dialog->ShowCurrent(0, 0);
    StartDownload(mode, std::move(entries), kDownloadStartFailed);
}

void CLocFileView::StartDownload(int mode, std::vector<TransferEntry> entries, const char* failedText) {
    LocalTransferState& t = Transfers();
    platform::Prompt* prompt = services_.prompt;
    if (t.links.access->ResetUsbPipe("PIPE01") != UsbFault::None) {
        Say(prompt, kResetPortFailed, PromptIcon::Error);
        CloseTransferDialog(t);
        t.work.reset();
        return;
    }
    t.downloadJob = std::make_unique<CMyAppWinThread>(t.links.access->options());
    const quint64 run = ++t.downloadRun;
    t.downloadMode = mode;
    t.downloading = entries;
    t.complete = t.links.recorder->StoredFiles(mode);
    t.downloadFailedText = failedText;
    CMyAppWinThread* carrier = t.downloadJob.get();
    if (t.dialog) {
        t.dialog->Follow(carrier, &CMyAppWinThread::progressStep, &CTransferDlg::StepTransfer);
        t.dialog->Follow(carrier, &CMyAppWinThread::fileDone,
                         [dialog = t.dialog](qulonglong, qulonglong nextSize) {
                             if (dialog) dialog->NextFile(nextSize, 0);
                         });
    }
    // A file that reached the recorder is listed even when the download
    // was cancelled after it; the job sends the next file once it is.
    carrier->Deliver(&CMyAppWinThread::readNewRecord, this, [this, run](int mode, uint number) {
        LocalTransferState& s = Transfers();
        if (s.links.readNewRecord) s.links.readNewRecord(mode, number);
        // A cancel meanwhile has ended the job and its run.
        if (run == s.downloadRun && s.downloadJob) s.downloadJob->RecordRead();
    });
    carrier->Deliver(&CMyAppWinThread::transferEnded, this, [this, run](JobResult result) {
        if (run == Transfers().downloadRun) OnDownloadEnded(result);
    });
    if (t.links.jobMade) t.links.jobMade(*carrier);
    if (!carrier->StartDownloadFiles(mode, std::move(entries), t.complete)) {
        t.downloadJob.reset();
        ++t.downloadRun;
        CloseTransferDialog(t);
        t.work.reset();
        Say(prompt, failedText, PromptIcon::Error);
    }
}

// The words a partial record that may be left on the recorder adds to a
// message: none when none is left.
static QString PartialNote(const PartialCheck& check, const std::optional<TransferEntry>& file) {
    if (check.record != PartialRecord::MayBeLeft) return {};
    const std::string name = file ? fs::path(file->name).filename().string() : std::string();
    return QString(kPartialRecordLeft).arg(Q(name));
}

void CLocFileView::OnDownloadEnded(JobResult result) {
    LocalTransferState& t = Transfers();
    DownloadReport report;
    if (t.downloadJob) {
        t.downloadJob->Wait();
        report = t.downloadJob->downloadReport();
        t.downloadJob.release()->deleteLater();
    }
    ++t.downloadRun;
    CloseTransferDialog(t);
    t.work.reset();
    t.Settle(report, report.partial.rows);
    std::optional<TransferEntry> failedFile;
    if (report.stored < t.downloading.size()) failedFile = t.downloading[report.stored];
    const QString note = PartialNote(report.partial, failedFile);
    // The file that failed, counted from 1.
    const size_t failed = report.stored + 1;
    QString text;
    switch (result) {
    case JobResult::Done:
    case JobResult::Cancelled: return;
    case JobResult::NoDevice:
        if (t.links.recorder) t.links.recorder->TellNoRecorder();
        if (!note.isEmpty()) Say(services_.prompt, note, PromptIcon::Warning);
        return;
    case JobResult::ResetFailed: text = kDownloadResetFailed; break;
    case JobResult::PipeFailed: text = kDownloadPortFailed; break;
    case JobResult::RequestFailed: text = kDownloadRequestFailed; break;
    case JobResult::HeadFailed: text = kDownloadHeadFailed; break;
    case JobResult::TransferFailed: text = kDownloadWriteFailed; break;
    case JobResult::LocalFailed: text = QString::asprintf(kDownloadFileFailed, static_cast<int>(failed)); break;
    case JobResult::NotReplaced:
    case JobResult::BadEntry:
    case JobResult::LibraryFailed: text = t.downloadFailedText; break;
    }
    if (!note.isEmpty()) text += "\n" + note;
    Say(services_.prompt, text, PromptIcon::Error);
}

void CLocFileView::OnCancelJob(int kind) {
    if (!transfers_) return;
    LocalTransferState& t = *transfers_;
    if (kind == kTransferCompress || kind == kTransferDecompress) {
        if (t.codecJob) {
            // The job ends its helper and leaves no partial output; the
            // private folder of a compress-then-download goes with what the
            // job had finished.
            t.codecJob->Cancel();
            t.codecJob->Wait();
            t.codecJob.reset();
        }
        ++t.codecRun;
        t.work.reset();
        t.dialog = nullptr;
        RefreshList();
        return;
    }
    if (kind != kTransferDownload) return;
    const LocalTransferState::Stopped stopped = t.StopDownload();
    t.dialog = nullptr;
    t.work.reset();
    const QString note = PartialNote(stopped.cleanup.partial, stopped.writing);
    if (!note.isEmpty()) Say(services_.prompt, QString(kCancelFailed) + "\n" + note, PromptIcon::Error);
    const CancelCleanup& outcome = stopped.cleanup;
    if (outcome.pipeNotReset) Say(services_.prompt, kResetUsbPortFailed, PromptIcon::Error);
}

}  // namespace tethra::usb_link::ui
