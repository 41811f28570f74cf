/*
 * Lists local folders for the file view and runs each worker job on a thread owned by one
 * CMyAppWinThread object. Each Start method wraps a job in a lambda that Start runs on thread_,
 * and the job reports only by emitting signals from that thread. The cancel token and the codec
 * control are shared with the job. During a download, readBackMutex_, readBack_ and recordsRead_
 * make the worker wait after each file until RecordRead reports the read-back. The destructor
 * cancels and then joins, so the job's use of `this` ends before the object goes away.
 */
#include "MyAppWinThread.h"

#include "LocalFiles.h"

#include <QMetaMethod>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace tethra::usb_link {

namespace {

// Compares character by character after tolower, so "alpha" sorts before "Beta" even though 'B'
// comes before 'a' in ASCII.
bool LessWithoutCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Compares only the last tail.size() characters, so "SONG.MP3" ends with "mp3", and so does a name
// such as "xmp3" with no dot at all.
bool EndsWithoutCase(const std::string& name, const std::string& tail) {
    if (name.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char x, char y) {
                          return std::tolower(static_cast<unsigned char>(x)) ==
                                 std::tolower(static_cast<unsigned char>(y));
                      });
}

// The filter goes by the last three characters of the name.
bool Passes(const std::string& name, LocalFilter filter) {
    switch (filter) {
    case LocalFilter::All: return true;
    case LocalFilter::Mp3: return EndsWithoutCase(name, "mp3");
    case LocalFilter::Wav: return EndsWithoutCase(name, "wav");
    case LocalFilter::Recorder:
        // Only the two-digit extensions are checked with their dot.
        return EndsWithoutCase(name, "128") || EndsWithoutCase(name, ".32") || EndsWithoutCase(name, ".48");
    }
    return false;
}

LocalFileRow FolderRow(const std::string& name, const std::string& folder, const std::string& date) {
    return LocalFileRow{name, date, "", "Folder", folder, true};
}

}  // namespace

std::optional<std::vector<LocalFileRow>> FindLocalFiles(const std::filesystem::path& folder, LocalFilter filter) {
    namespace fs = std::filesystem;
    // A relative path would depend on the worker thread's current folder, so it is refused
    // outright.
    if (!folder.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const std::string shown = folder.string();
    std::vector<LocalFileRow> folders;
    std::vector<LocalFileRow> files;
    // has_relative_path is false only for the root "/", so only the root gets no "." and ".."
    // rows; both take the date of the listed folder.
    if (folder.has_relative_path()) {
        const std::string date = LocalDateText(folder).value_or("");
        folders.push_back(FolderRow(".", shown, date));
        folders.push_back(FolderRow("..", shown, date));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        // Skipping every name that starts with a dot also skips any "." or ".." the iterator might
        // give, so those rows appear only once.
        if (name.empty() || name[0] == '.') continue;
        if (it->is_directory(ec)) {
            folders.push_back(FolderRow(name, shown, LocalDateText(it->path()).value_or("")));
        } else if (Passes(name, filter)) {
            // A file that vanished or cannot be examined meanwhile is left out.
            const auto entry = LocalTransferEntry(it->path(), 0);
            if (entry) files.push_back(LocalFileRow{name, entry->dateText, entry->sizeText, "File", shown, false});
        }
    }
    // The arguments are swapped to sort folders in descending order. Because '.' sorts below
    // letters and digits, "." and ".." usually end up after those names. stable_sort keeps names
    // that differ only in case in the order they were found.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const LocalFileRow& a, const LocalFileRow& b) { return LessWithoutCase(b.name, a.name); });
    std::stable_sort(files.begin(), files.end(),
                     [](const LocalFileRow& a, const LocalFileRow& b) { return LessWithoutCase(a.name, b.name); });
    // Folders come before files, and the folder rows hold the "." and ".." entries.
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

// Registering these types lets their values be copied into queued signal calls, which Deliver uses
// to reach another thread.
CMyAppWinThread::CMyAppWinThread(AccessOptions options) : options_(options) {
    // The types the reports carry across threads.
    qRegisterMetaType<std::vector<LocalFileRow>>();
    qRegisterMetaType<std::vector<RecordRow>>();
    qRegisterMetaType<UsbFault>();
    qRegisterMetaType<SpaceKb>();
    qRegisterMetaType<JobResult>();
}

CMyAppWinThread::~CMyAppWinThread() {
    // Cancelling first keeps the join from waiting for a job that is blocked in I/O or in
    // WaitForRecordsRead.
    Cancel();
    Wait();
}

void CMyAppWinThread::Cancel() {
    token_.Cancel();
    codecControl_.Cancel();
    // Notifying while holding the mutex means a waiter cannot check the token and then miss this
    // wakeup before it sleeps.
    std::lock_guard<std::mutex> lock(readBackMutex_);
    readBack_.notify_all();
}

void CMyAppWinThread::RecordRead() {
    std::lock_guard<std::mutex> lock(readBackMutex_);
    ++recordsRead_;
    readBack_.notify_all();
}

void CMyAppWinThread::WaitForRecordsRead(size_t count) {
    std::unique_lock<std::mutex> lock(readBackMutex_);
    // The wait ends once enough records are read or the job is cancelled; after a cancel the
    // download goes on only to clean up.
    readBack_.wait(lock, [&] { return recordsRead_ >= count || token_.Cancelled(); });
}

void CMyAppWinThread::Wait() {
    if (thread_.joinable()) thread_.join();
}

bool CMyAppWinThread::Start(std::function<void()> job) {
    // An object that has already started or finished a job refuses a second one, since thread_ is
    // joinable or finished_ is set.
    if (thread_.joinable() || finished_) return false;
    thread_ = std::thread([this, job = std::move(job)] {
        job();
        // finished_ is set after the job returns, so Finished() becoming true means every signal
        // of the job has been emitted.
        finished_ = true;
    });
    return true;
}

JobHooks CMyAppWinThread::Hooks() {
    JobHooks hooks;
    // Both hooks only emit signals; they capture `this`, which stays valid because the destructor
    // joins the thread.
    hooks.step = [this] { emit progressStep(); };
    hooks.fileDone = [this](size_t index, uint64_t nextSize) { emit fileDone(index, nextSize); };
    return hooks;
}

bool CMyAppWinThread::StartFindLocalFiles(const std::filesystem::path& folder, LocalFilter filter) {
    return Start([this, folder, filter] {
        emit localFolder(QString::fromStdString(folder.string()));
        auto rows = FindLocalFiles(folder, filter);
        if (rows) emit localRows(std::move(*rows));
        // `failed` is the reverse of success, and it is emitted after the rows, so a receiver can
        // treat localListed as the end of the listing.
        emit localListed(!rows);
    });
}

bool CMyAppWinThread::StartListenDirectory(int mode) {
    return Start([this, mode] {
        const UsbAccess access(options_, &token_);
        std::vector<RecordRow> rows;
        JobHooks hooks = Hooks();
        hooks.space = [this](UsbFault f, const SpaceKb& space) { emit spaceRead(f, space); };
        const UsbFault fault = ListenDirectory(access, mode, rows, hooks);
        emit directoryRead(mode, fault, std::move(rows));
    });
}

bool CMyAppWinThread::StartUploadFiles(int mode, const std::filesystem::path& folder, std::vector<UploadItem> items,
                                       std::function<bool(const std::filesystem::path&)> askReplace) {
    return Start([this, mode, folder, items = std::move(items), askReplace = std::move(askReplace)] {
        const UsbAccess access(options_, &token_);
        JobHooks hooks = Hooks();
        hooks.askReplace = askReplace;
        std::vector<std::filesystem::path> stored;
        const JobResult result = UploadFiles(access, mode, folder, items, hooks, &stored);
        if (!stored.empty()) emit localListChanged();
        emit transferEnded(result);
    });
}

bool CMyAppWinThread::StartDownloadFiles(int mode, std::vector<TransferEntry> files,
                                         std::vector<TransferEntry> complete) {
    // Each file's record is read back before the next file goes, as the
    // recorder expects; without a receiver nobody reads it.
    const bool readBack = isSignalConnected(QMetaMethod::fromSignal(&CMyAppWinThread::readNewRecord));
    return Start([this, mode, files = std::move(files), complete = std::move(complete), readBack] {
        const UsbAccess access(options_, &token_);
        const JobResult result = DownloadFiles(
            access, mode, files, complete, Hooks(),
            [&](size_t index, uint32_t number) {
                emit readNewRecord(mode, number);
                // index counts from 0, so after file index the worker waits until index + 1 reads
                // have been reported.
                if (readBack) WaitForRecordsRead(index + 1);
            },
            &downloadReport_);
        emit transferEnded(result);
    });
}

bool CMyAppWinThread::StartCompressFiles(CodecJob job) {
    return Start([this, job = std::move(job)] { RunCodecJob(job, true); });
}

bool CMyAppWinThread::StartDecompressFiles(CodecJob job) {
    return Start([this, job = std::move(job)] { RunCodecJob(job, false); });
}

void CMyAppWinThread::RunCodecJob(const CodecJob& job, bool compress) {
    CodecHooks hooks;
    hooks.progress = [this](int percent) { emit codecProgress(percent); };
    bool wrote = false;
    // `wrote` is captured by reference, which is valid because the coder call runs these hooks
    // before RunCodecJob returns.
    hooks.itemDone = [this, &wrote](size_t index, const CodecItemOutcome& outcome) {
        wrote = wrote || (outcome.ok && !outcome.output.empty());
        emit codecItemDone(index, outcome.ok, QString::fromStdString(outcome.output.string()),
                           QString::fromStdString(outcome.message));
    };
    const CodecJobOutcome outcome =
        compress ? CompressFiles(job, hooks, &codecControl_) : DecompressFiles(job, hooks, &codecControl_);
    // The local list is refreshed only when at least one item produced a non-empty output; failed
    // items and items without output do not trigger it.
    if (wrote) emit localListChanged();
    emit codecEnded(outcome.result, QString::fromStdString(outcome.message));
}

}  // namespace tethra::usb_link
