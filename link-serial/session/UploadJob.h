// Uploads from the recorder: the queue of records to fetch, and for each
// record UploadFile, the recorder's blocks and a reply to each.
//
// The record is written to a temporary file beside the target and renamed
// into place only when the whole record has arrived; a failed or cancelled
// upload leaves the earlier file as it was.  Blocks carry no number, so the
// upload judges every byte that comes by when it could have come: bytes that
// no reply can have asked for yet show a block sent twice, and the record is
// then not taken as whole.
#pragma once

#include "AnswerTiming.h"
#include "SerialFrames.h"

#include <tethra/platform/timers.h>

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

namespace tethra::serial {

class LinkContext;
class TransferOps;
enum class LinkState : uint8_t;

class UploadJob {
public:
    UploadJob(LinkContext& link, TransferOps& ops);
    ~UploadJob();

    // "UpLoad File": queues the given record numbers of the page's recorder
    // list and starts the job.  False when nothing started.
    bool MnuDownLoadWavClick(int page, const QList<int>& recordNumbers);
    // Fills the queue window's lists (record numbers and target paths).
    bool QueueUploads(int page, const QList<int>& recordNumbers);
    // 0x40F: fetches the head of the queue.
    void NextUpload();
    // Sends UploadFile for the head of the queue.
    bool StartUpload();
    // Appends the first length bytes of the block's payload to the file
    // being received.  False when the write failed.
    bool WriteUploadBlock(const uint8_t* block, size_t length);
    // Target path of a record of the page's list: the cleaned name of a
    // file, the number and the rate's extension of an audio record.  Empty
    // when the page's list has no such record.
    QString UploadTargetName(int page, int recordNumber) const;
    static QString CleanFileName(const QString& name, int recordNumber);

    bool running() const { return job_; }
    // Cancel in the queue window: taken at the next block, or between two
    // records the job ends.
    void Cancel();
    // Ends the job (the queue is left as it is).
    void EndUploadJob();
    // The probe of the page before the record has ended, or the recorder
    // answered none of it.
    void ProbeDone();
    void ProbeUnanswered();
    // Connect starts afresh.
    void Reset();

    // The link's events in the state Uploading.
    int FrameLength(std::span<const uint8_t> bytes) const;
    void Receive(std::span<const uint8_t> frame);
    void BytesTaken();
    void PartialFrameDropped(std::span<const uint8_t> dropped);
    void TimerSend();
    void TimerFail();

private:
    // The batch's answer to "File Exists!" once the user said it for all.
    enum class OverwriteAll { Ask, Yes, No };

    void UploadBlock(std::span<const uint8_t> block);
    // A block came damaged (or no block at all): it is asked for again once
    // the line has been quiet for the gap, so that the rest of it, still on
    // its way, cannot run into the block sent again.
    void BlockDamaged(std::span<const uint8_t> frame);
    // Asks for the block again (0xE8), a bounded number of times a block.
    void AskAgain();
    // The line damaged one block more often than the retries allow.
    void FailOnLine();
    // Says a reply to a block; marks the upload unverified when bytes were
    // there before it, or come sooner than any answer can.
    void SendReplyAndWatch(const Bytes& reply);
    // The last block is in: the upload ends once the line has stayed quiet
    // for the time a block takes (ClosingWatch).
    void CloseUpload();
    void ClosingWatch();
    // Bytes of a block are coming in: no reply is said again.
    bool BlockArriving() const;
    void FinishUpload();
    void FailUpload(const QString& text);
    // The record came, but a block may be missing or doubled.
    void FailUnverifiedUpload();
    void DiscardTemp();
    bool OpenTemp();
    ModeCode mode() const;

    LinkContext& link_;
    TransferOps& ops_;
    std::unique_ptr<platform::Timer> closingWatch_;

    bool job_ = false;
    int page_ = 0;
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
    // When the questions went out and the blocks came.
    AnswerTiming timing_{link_};
    // The last block is in and the line is watched before the end.
    bool closing_ = false;
    // The flag byte an ask for a damaged block repeats, and the asks for
    // this block.
    uint8_t damagedFlag_ = kFlagMore;
    int asks_ = 0;
    // The recorder's prompts seen when UploadFile went out.
    uint64_t promptsAtStart_ = 0;
};

}  // namespace tethra::serial
