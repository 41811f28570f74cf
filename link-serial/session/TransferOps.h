// Uploads from the recorder and downloads to it.  TransferOps is the link's
// group for the transfer states: it frames and routes what comes in those
// states, and the queue window's steps, to the part whose exchange runs:
//  - UploadJob: the upload queue and the block exchange of a record;
//  - DownloadJob: the download queue and the block exchange of a file;
//  - PartialRecord: the abort of a download and the proof and clean-up of
//    the partial record it may leave;
//  - RecordProbe: the records the lists lack, read before a transfer and
//    after a job during which the recorder told of a new record.
// Each part owns its own state; the cancel and chain flags live only as long
// as their transfer or job.
#pragma once

#include "LinkOperation.h"
#include "ProcessQueue.h"
#include "SerialFrames.h"

#include <tethra/platform/prompt.h>
#include <tethra/platform/timers.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace tethra::serial {

class UploadJob;
class DownloadJob;
class PartialRecord;
class RecordProbe;

class TransferOps : public LinkOperation, public TransferJobs {
public:
    explicit TransferOps(LinkContext& link);
    ~TransferOps() override;

    // The question about an existing target goes through this prompt; the
    // title is the main window's caption.  Without a prompt an existing
    // target is never replaced: the upload stops.
    void setPrompt(platform::Prompt* prompt, const QString& title = QString());
    platform::Prompt* prompt() const { return prompt_; }
    const QString& promptTitle() const { return promptTitle_; }
    // The Save As dialog (title, start folder, filter): an empty text means
    // cancelled.  Without it the prompt's file chooser is used.
    std::function<QString(const QString&, const QString&, const QString&)> saveAsDialog;
    // RefreshLocalList of the main window (4 MSG compressed files, 7 STUDY
    // compressed files, 11 UpFile).
    std::function<void(int code)> refreshLocalList;
    // Folder the open dialog starts in when the given folder is missing.
    QString appPath;

    // ---- Uploads (recorder to PC)
    // "UpLoad File": queues the given record numbers of the page's recorder
    // list and starts the job.  False when nothing started.
    bool MnuDownLoadWavClick(int page, const QList<int>& recordNumbers);
    // 0x40F: fetches the head of the queue.
    void NextUpload() override;
    // A name from the recorder made safe as a file name in one folder: no
    // path separators, no control characters, never "." or ".."; an empty
    // result becomes "file" + the record number.
    static QString CleanFileName(const QString& name, int recordNumber);

    // ---- Downloads (PC to recorder)
    // "Download File": queues the selected local files (full paths) or, with
    // none selected, the files picked in the open dialog that starts in
    // folder.  fromUpFileList: the selection is of the uploaded-files list
    // (its room message says "files").  False when nothing started.
    bool MnuUpLoadWavClick(int page, const QStringList& selectedPaths, const QString& folder,
                           bool fromUpFileList = false);
    // 0x411: checks the head of the queue and starts it.
    void NextDownload() override;
    // Bytes the recorder must have free for a file (unit in KB, 0 = 4 KB).
    static uint64_t SpaceNeeded(uint64_t size, int unitKB);

    // ---- Queue window
    // 0x40D: 1 cancels the download, 2 the upload; other values do nothing.
    void CancelTransfer(int kind) override;
    // The queue window's download step sets the chain flag.
    void SetChainFlag() override;

    bool uploadJobRunning() const;
    bool downloadJobRunning() const;
    // A job has ended while the recorder told of a new record: the lists
    // are read for what they lack as soon as the link is free.
    bool listsReadDue() const;
    // The recorder told of a new record while the link was busy: the lists
    // are read for what they lack once it is free and no job runs.
    void ReadListsWhenFree();

    // LinkOperation
    bool Owns(LinkState state) const override;
    int FrameLength(LinkState state, std::span<const uint8_t> bytes) const override;
    void Receive(LinkState state, std::span<const uint8_t> frame) override;
    void BytesTaken(LinkState state) override;
    bool KeepPartialFrame(LinkState state, std::span<const uint8_t> partial) override;
    void TimerSend(LinkState state) override;
    void TimerFail(LinkState state) override;
    void AfterSpaceReply() override;
    void Reset() override;
    QString LineLost() override;

    // ---- What the parts share.
    UploadJob& upload() { return *upload_; }
    DownloadJob& download() { return *download_; }
    PartialRecord& partial() { return *partial_; }
    RecordProbe& probe() { return *probe_; }
    // The queue window's progress bar.
    void SetProgressMax(int max);
    void StepProgress();
    // RefreshLocalList code of a page's compressed (or uploaded) files.
    static int RefreshCodeOfPage(int page);
    // Connect again once the current event is done: the lists are read anew.
    void ScheduleReconnect();
    bool reconnectDue() const;

private:
    // Every part stops where it stands: no job, no transfer.
    void StopParts();

    platform::Prompt* prompt_ = nullptr;
    QString promptTitle_;
    std::unique_ptr<platform::Timer> reconnect_;
    std::unique_ptr<UploadJob> upload_;
    std::unique_ptr<DownloadJob> download_;
    std::unique_ptr<PartialRecord> partial_;
    std::unique_ptr<RecordProbe> probe_;
};

}  // namespace tethra::serial
