// Uploads from the recorder and downloads to it: the queues, the block
// exchanges and their retries.
//
// Uploads write to a temporary file beside the target and rename it into
// place only when the whole record has arrived; a failed or cancelled upload
// leaves the earlier file as it was.  Downloads end with the read-back of the
// new record and the memory status, which asks the queue for the next file
// while the chain flag is set.  The cancel and chain flags live only as long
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
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>

namespace tethra::serial {

class TransferOps : public LinkOperation, public TransferJobs {
public:
    explicit TransferOps(LinkContext& link);
    ~TransferOps() override;

    // The question about an existing target goes through this prompt; the
    // title is the main window's caption.  Without a prompt an existing
    // target is never replaced: the upload stops.
    void setPrompt(platform::Prompt* prompt, const QString& title = QString());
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
    // Fills the queue window's lists (record numbers and target paths).
    bool QueueUploads(int page, const QList<int>& recordNumbers);
    // 0x40F: fetches the head of the queue.
    void NextUpload() override;
    // Sends UploadFile for the head of the queue.
    bool StartUpload();
    // Appends the first length bytes of the block's payload to the file
    // being received.  False when the write failed.
    bool WriteUploadBlock(const uint8_t* block, size_t length);
    // Target path of a record of the page's list: the cleaned name of a
    // file, the number and the rate's extension of an audio record.  Empty
    // when the page's list has no such record.
    QString UploadTargetName(int page, int recordNumber) const;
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
    // The files to send; empty when refused or nothing chosen.
    QStringList QueueDownloads(int page, const QStringList& selectedPaths, const QString& folder);
    // 0x411: checks the head of the queue and starts it.
    void NextDownload() override;
    // Record limit and DownloadFile for the head of the queue.
    bool StartDownload();
    // 0x403: the first data block.
    void StartDownloadBlocks();
    // Builds the block of that index into the send block (0x406 sends it).
    // False when the file cannot be read there.
    bool SendFileBlock(int index);
    // Bytes the recorder must have free for a file (unit in KB, 0 = 4 KB).
    static uint64_t SpaceNeeded(uint64_t size, int unitKB);

    // ---- Queue window
    // 0x40D: 1 cancels the download, 2 the upload; other values do nothing.
    void CancelTransfer(int kind) override;
    // The queue window's download step sets the chain flag.
    void SetChainFlag() override;

    bool uploadJobRunning() const { return uploadJob_; }
    // A job has ended while the recorder told of a new record: the lists
    // are read for what they lack as soon as the link is free.
    bool listsReadDue() const { return listsDue_; }
    bool downloadJobRunning() const { return downloadJob_; }

    // LinkOperation
    bool Owns(LinkState state) const override;
    int FrameLength(LinkState state, std::span<const uint8_t> bytes) const override;
    void Receive(LinkState state, std::span<const uint8_t> frame) override;
    void BytesTaken(LinkState state) override;
    void TimerSend(LinkState state) override;
    void TimerFail(LinkState state) override;
    void AfterSpaceReply() override;
    void Reset() override;

private:
    enum class DownPhase {
        None,
        Probe,  // the records after the list are asked for before a transfer
        WaitAck,
        WaitHeadReply,
        Blocks,
        AbortSent,
        DeleteWait,
        ReadBack,    // the record the abort left is read back before it is deleted
        CheckCount,  // and the number after it, which must hold none
        DeleteSent,
        Finishing
    };
    // What a probe of the recorder's records is for: a transfer about to
    // start, or the lists after a job, which lack what the recorder told of
    // while the link was busy.
    enum class ProbeFor { Download, Upload, Lists };
    // How an abort ended on the recorder.
    enum class AbortEnd {
        Deleted,      // the partial record was proven to be it and deleted
        NothingLeft,  // the recorder kept nothing of the file
        MayBeLeft,    // nothing could be proven: a partial record may be left
        NotDeleted    // the recorder refused the delete of the partial record
    };
    // The batch's answer to "File Exists!" once the user said it for all.
    enum class OverwriteAll { Ask, Yes, No };

    void ReceiveUpload(std::span<const uint8_t> frame);
    void ReceiveDownloadCommand(std::span<const uint8_t> frame);
    void ReceiveDownloadBlocks(std::span<const uint8_t> frame);
    void UploadBlock(std::span<const uint8_t> block);
    // Says a reply to a block; marks the upload unverified when bytes were
    // there before it, or come sooner than any answer can.
    void SendReplyAndWatch(const Bytes& reply);
    // Notes what has been received when a question of that many bytes,
    // which asks the recorder for a block, goes out, and when.
    void NoteAsked(size_t questionBytes);
    // More bytes have come since the question than the line can have
    // brought of its answer by now: some of them were sent before the
    // recorder could have had the question (a block sent twice).
    bool MoreThanAnAnswer() const;
    // The last block is in: the upload ends once the line has stayed quiet
    // for the time a block takes (ClosingWatch).
    void CloseUpload();
    void ClosingWatch();
    // Bytes of a block are coming in: no reply is said again.
    bool BlockArriving() const;
    // The block is a copy of the one just answered, delivered twice.
    bool IsLateCopy(const uint8_t* block, int64_t nowMs) const;
    void FinishUpload();
    void FailUpload(const QString& text);
    // The record came, but a block may be missing or doubled.
    void FailUnverifiedUpload();
    void EndUploadJob();
    void DiscardTemp();
    bool OpenTemp();
    // Puts the send block on the line and restarts its reply timer.
    void SendCurrentBlock(bool purge);
    void SendNextBlock();
    // Reads the payload of the block of that index (zero-filled after
    // length bytes).  False when the file no longer holds it.
    bool ReadPayload(int index, std::array<uint8_t, kPayloadSize>& payload, size_t& length);
    void ReadAhead(int index);
    void SendDownloadCommandFrame();
    void FailDownload(const QString& text, bool rereadLists = false);
    // Ends the file with the abort block; panelText (if any) is shown.
    void StartAbort(const QString& panelText);
    // A block (or the FileHead) got no answer in time.
    void GiveUpOnBlockReply();
    // The probe: asks for the record after the probed page's list until the
    // recorder has none, adding those it has to the list.
    void StartProbe(ProbeFor purpose, int page);
    void SendProbe();
    void ReceiveProbe(std::span<const uint8_t> frame);
    // The probe has ended; proven tells whether the recorder's record count
    // of the page is known now.
    void ProbeDone(bool proven);
    void SendDownloadCommand();
    // Frames of the probe and the read-back: a record block or 3 bytes.
    int RecordAnswerLength(std::span<const uint8_t> bytes) const;
    // A record block of a read answered with 0xA7 (0xE8 when damaged: the
    // recorder sends it again); false when it was damaged.
    bool TakeRecordBlock(const uint8_t* block);
    bool IsRecordRefusal(const uint8_t* b, size_t n, int page) const;
    // A job has ended: the lists are read for what they lack once the link
    // is free (ReadWhatTheListsLack).
    void EndOfJob();
    void ReadWhatTheListsLack();
    // Probes the next page from this one on that is out of date; when none
    // is left the link is given back (with the memory status when records
    // were added).
    void ProbeNextPageFrom(int page);
    void SendReadBackOfPartial();
    // The record the recorder answered for the partial record's number is
    // the partial record: its own number and what this file gave it match.
    bool IsPartialRecord(const uint8_t* block) const;
    void SendDeleteOfPartial();
    void EndAbort(AbortEnd end);
    void EndAbortUnanswered();
    void FinishCancel(const QString& text, bool rereadLists, bool readSpace);
    void EndDownloadJob();
    void ScheduleReconnect();
    void SetProgressMax(int max);
    void StepProgress();
    int RefreshCodeOfPage(int page) const;
    ModeCode mode() const;

    platform::Prompt* prompt_ = nullptr;
    QString promptTitle_;
    std::unique_ptr<platform::Timer> resendWait_;
    std::unique_ptr<platform::Timer> deleteWait_;
    std::unique_ptr<platform::Timer> finishWatch_;
    std::unique_ptr<platform::Timer> reconnect_;
    std::unique_ptr<platform::Timer> closingWatch_;
    std::unique_ptr<platform::Timer> listsWatch_;

    int page_ = 0;

    // Upload.
    bool uploadJob_ = false;
    int recordNumber_ = 0;
    QString target_;
    bool overwriteAgreed_ = false;
    OverwriteAll overwriteAll_ = OverwriteAll::Ask;
    // A reply was said again after a time-out, or bytes came that were not
    // asked for: the record may miss a block or hold one twice.
    bool unverified_ = false;
    QString tempPath_;
    int tempFd_ = -1;
    long long expectedSize_ = 0;  // -1: cannot be read
    uint64_t bytesReceived_ = 0;  // payload written so far
    bool complete_ = false;
    bool ackSeen_ = false;
    bool firstBlockSeen_ = false;
    int uploadBlockCounter_ = 0;
    Bytes lastReply_;  // the BlockReply last sent, repeated by the timers
    // The block last taken, when the reply (or UploadFile) last went out,
    // and the shortest time the recorder took to answer one in this upload.
    static constexpr int64_t kNoAnswerYet = INT64_MAX;
    Block lastBlock_{};
    bool haveLastBlock_ = false;
    int64_t replySentMs_ = -1;
    int64_t fastestAnswerMs_ = kNoAnswerYet;
    // When UploadFile or the last reply began to go out (real time), its
    // length, and the bytes received until then; and whether the last block
    // is in and the line is watched before the end.
    int64_t askedAtNs_ = 0;
    size_t askedBytes_ = 0;
    uint64_t askedMark_ = 0;
    bool haveAskedAt_ = false;
    bool closing_ = false;

    // Download.
    bool downloadJob_ = false;
    DownPhase phase_ = DownPhase::None;
    QString source_;
    std::ifstream sourceFile_;
    uint64_t size_ = 0;
    int rate_ = 0;
    int lastIndex_ = 0;
    int blockIndex_ = 0;
    int partialRecord_ = 0;  // number the file being written takes
    int partialBlocks_ = 0;  // data blocks of it the recorder answered
    // The FileHead the recorder took for the partial record, as its
    // FileRecord shows it (all zero when the abort block took the
    // FileHead's place).
    std::array<uint8_t, kPayloadSize - 1> partialHead_{};
    // The probe: its purpose, the page and the number asked for, and what it
    // proved.
    ProbeFor probeFor_ = ProbeFor::Download;
    int probePage_ = 0;
    int probeNumber_ = 0;
    // The recorder told of a record during the job just ended; and whether
    // the reading of what the lists lack added any.
    bool listsDue_ = false;
    bool listsAdded_ = false;
    // The recorder's record count of the page was known when the file
    // started (the list holds all its records, and it has none after
    // them), and the prompts seen until then: a record the recorder made
    // since takes that proof away.
    bool countProven_ = false;
    uint64_t promptsAtProbe_ = 0;
    // The abort ends a failed download (not the user's Cancel).
    bool abortAfterFailure_ = false;
    Block sendBlock_{};
    // The payload of the next block, read while the recorder takes the
    // current one (aheadIndex_ -1: none).
    int aheadIndex_ = -1;
    std::array<uint8_t, kPayloadSize> aheadPayload_{};
    size_t aheadLength_ = 0;
    Block headBlock_{};
    bool sourceFailed_ = false;
};

}  // namespace tethra::serial
