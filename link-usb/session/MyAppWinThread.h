// The carrier of the worker jobs: one object per started job, which runs
// the job on a thread of its own and reports through its signals.  The
// signals are emitted on the worker thread; receivers connect through
// Deliver, which queues every report to the receiver's own thread and drops
// it when the receiver is gone by then (a report to a closed window is not
// delivered).  Cancel fires the job's cancel token, which also cancels the
// job's pending I/O in the driver; the job then closes its handles, removes
// its partial files and ends on its own.  The object waits for its thread
// when it is destroyed, so a job never outlives its carrier.
#pragma once

#include "CodecJobs.h"
#include "RecorderJobs.h"

#include "tethra/codeclib/codec_call.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tethra::usb_link {

// One entry of a local folder, as the local file view lists it.
struct LocalFileRow {
    std::string name;      // without folder
    std::string dateText;  // "yy-MM-dd hh:mm:ss", local time
    std::string sizeText;  // bytes in decimal; empty for a folder
    std::string typeText;  // "Folder" or "File"
    std::string folder;    // the listed folder
    bool isFolder = false;
    bool operator==(const LocalFileRow&) const = default;
};

// The local listing filter.
enum class LocalFilter { All = 0, Mp3 = 1, Wav = 2, Recorder = 3 };

// Lists an absolute folder: its folders (with "." and ".." below the root)
// by name in descending order, then the files that pass the filter in
// ascending order, both without regard to case; hidden entries (names
// beginning with ".") are left out.  nullopt when the folder cannot be read.
std::optional<std::vector<LocalFileRow>> FindLocalFiles(const std::filesystem::path& folder, LocalFilter filter);

class CMyAppWinThread : public QObject {
    Q_OBJECT
public:
    explicit CMyAppWinThread(AccessOptions options = {});
    ~CMyAppWinThread() override;
    CMyAppWinThread(const CMyAppWinThread&) = delete;
    CMyAppWinThread& operator=(const CMyAppWinThread&) = delete;

    // Each starts the job on a new thread; false when this object already
    // ran a job (one object per job).
    bool StartFindLocalFiles(const std::filesystem::path& folder, LocalFilter filter);
    bool StartListenDirectory(int mode);
    // `askReplace` runs on the worker thread: it must answer from what the
    // starter asked beforehand, never show anything itself.
    bool StartUploadFiles(int mode, const std::filesystem::path& folder, std::vector<UploadItem> items,
                          std::function<bool(const std::filesystem::path&)> askReplace = {});
    // `complete`: files of the mode that reached the recorder whole before.
    bool StartDownloadFiles(int mode, std::vector<TransferEntry> files, std::vector<TransferEntry> complete = {});
    // The coder library jobs; they report through the codec signals.
    bool StartCompressFiles(CodecJob job);
    bool StartDecompressFiles(CodecJob job);

    // Ends the job as soon as it can; it cleans up after itself.
    void Cancel();
    // The receiver of readNewRecord has read the new record: the download
    // goes on with its next file.  Any thread.
    void RecordRead();
    // Waits for the job's thread to end.
    void Wait();
    bool Finished() const { return finished_.load(); }
    // How the download went; read only once the job has ended (after Wait).
    const DownloadReport& downloadReport() const { return downloadReport_; }

    // Connects a report to a receiver: queued to the receiver's thread,
    // dropped when the receiver no longer exists at delivery.
    template <class Signal, class Receiver, class Slot>
    QMetaObject::Connection Deliver(Signal signal, Receiver* receiver, Slot slot) {
        return QObject::connect(this, signal, receiver, slot, Qt::QueuedConnection);
    }

signals:
    // FindLocalFiles: the folder listed, its rows, the end (failed = the
    // folder could not be read).
    void localFolder(QString folder);
    void localRows(std::vector<tethra::usb_link::LocalFileRow> rows);
    void localListed(bool failed);
    // ListenDirectory: the outcome of the read, a failure apart from an
    // empty directory; the rows only on success.
    void directoryRead(int mode, tethra::usb_link::UsbFault fault, std::vector<tethra::usb_link::RecordRow> rows);
    // ListenDirectory: the memory status read before the directory.
    void spaceRead(tethra::usb_link::UsbFault fault, tethra::usb_link::SpaceKb space);
    // One record read, or one block moved.
    void progressStep();
    // A transfer finished file `index`; `nextSize` is the next one's size
    // (0 after the last).
    void fileDone(qulonglong index, qulonglong nextSize);
    // A downloaded file has reached the recorder as record `number` (by the
    // recorder's count before it; 0 when that was not known): read its new
    // record, then call RecordRead.  While it is connected, the download
    // waits for that (or a cancel) before it sends the next file.
    void readNewRecord(int mode, uint number);
    // An upload stored files: refresh the local list.
    void localListChanged();
    // The transfer ended, all done or not.
    void transferEnded(tethra::usb_link::JobResult result);
    // Coder jobs: the library's progress in percent; file `index` finished
    // (`ok` only when a fresh, non-empty output is at `output`, an absolute
    // path; else `message` says why); the job is over (Done, Cancelled, or
    // the failure that ended it, with its text).
    void codecProgress(int percent);
    void codecItemDone(qulonglong index, bool ok, QString output, QString message);
    void codecEnded(tethra::usb_link::JobResult result, QString message);

private:
    bool Start(std::function<void()> job);
    void RunCodecJob(const CodecJob& job, bool compress);
    JobHooks Hooks();
    // Waits until `count` records were read back, or the job is cancelled.
    void WaitForRecordsRead(size_t count);

    AccessOptions options_;
    CancelToken token_;
    CodecCallControl codecControl_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::mutex readBackMutex_;
    std::condition_variable readBack_;
    size_t recordsRead_ = 0;
    DownloadReport downloadReport_;
};

}  // namespace tethra::usb_link
