// Uploads from the recorder: the queue of records to fetch, and for each
// record UploadFile, the recorder's blocks and a reply to each.
//
// The record is written to a temporary file beside the target and renamed
// into place only when the whole record has arrived; a failed or cancelled
// upload leaves the earlier file as it was.  Blocks carry no number, so the
// upload judges every byte that comes by where and when it could have come
// (AnswerTiming): bytes that no question asked for show a block sent twice,
// and the record is then not taken as whole; a block that answers an earlier
// ask for the block just taken is a copy the program asked for, and is let
// pass.  A block is asked for again (0xE8) a bounded number of times, and
// only once the answer to the ask before has had time to come.  Once the
// upload has ended (done, failed or cancelled) nothing of it is said again:
// the recorder has been told to stop, and what it still sends of the record
// is dropped until the line is quiet; then the link is free.
#pragma once

#include "AnswerTiming.h"
#include "ReceivedFile.h"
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
    // Cancel in the queue window: taken at the next block, or at the
    // program's next word to the recorder (an ask, a tick of the block
    // timer), or between two records the job ends.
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
    // The line has been quiet for the link's gap with part of a frame on
    // hand: true keeps it (the rest of a block the recorder is still
    // sending); false lets the link drop it.
    bool KeepPartialFrame(std::span<const uint8_t> partial);
    void TimerSend();
    void TimerFail();

private:
    // The batch's answer to "File Exists!" once the user said it for all.
    enum class OverwriteAll { Ask, Yes, No };

    // Where the upload stands: the block exchange; the last block is in and
    // the line is watched before the record is taken (Closing); the upload
    // has ended and what the recorder still sends of it is dropped until the
    // line is quiet (Settling).
    enum class Phase { Blocks, Closing, Settling };

    void UploadBlock(std::span<const uint8_t> block);
    // A block came damaged: it is asked for again once the line has been
    // quiet for the gap, so that the rest of it, still on its way, cannot run
    // into the block sent again.
    void BlockDamaged(std::span<const uint8_t> frame);
    void AskAgainAfterDamage();
    // Asks for the block again (0xE8), a bounded number of times a block.
    void AskAgain(uint8_t flag);
    // The recorder is still sending what it was asked for (part of a frame
    // is on hand, or part of an answer has come): no ask goes out.
    bool SendingUnderWay() const;
    // The line damaged one block more often than the retries allow, or the
    // recorder stayed silent past the bound: the line failed (the recorder
    // is told to stop, as at every end).
    void FailOnLine();
    // Says a reply to a block; marks the upload unverified when bytes that
    // were not asked for had come before it.
    void SendReplyAndWatch(const Bytes& reply);
    // The last block is in: the upload ends once the line has stayed quiet
    // for the time a block takes (EndWatch).
    void CloseUpload();
    // Watches the line after the last block (Closing) or after the end
    // (Settling) until it has fallen quiet.
    void EndWatch();
    void FinishUpload();
    // Ends the upload with the text: the recorder is told to stop (unless it
    // was), and the link stays busy until what it still sends has come.
    void FailUpload(const QString& text);
    // The record came, but a block may be missing or doubled.
    void FailUnverifiedUpload();
    // The user's Cancel, taken at the program's next word to the recorder.
    void EndCancelled();
    // Says 0xA7: the recorder sends nothing more of the record.
    void SayStop(uint8_t flag);
    void StartSettling();
    ModeCode mode() const;

    LinkContext& link_;
    TransferOps& ops_;
    std::unique_ptr<platform::Timer> endWatch_;

    bool job_ = false;
    int page_ = 0;
    int recordNumber_ = 0;
    QString target_;
    bool overwriteAgreed_ = false;
    OverwriteAll overwriteAll_ = OverwriteAll::Ask;
    // A reply was said again after a time-out, or bytes came that were not
    // asked for: the record may miss a block or hold one twice.
    bool unverified_ = false;
    ReceivedFile file_;
    long long expectedSize_ = 0;  // -1: cannot be read
    uint64_t bytesReceived_ = 0;  // payload written so far
    bool complete_ = false;
    bool ackSeen_ = false;
    bool firstBlockSeen_ = false;
    int uploadBlockCounter_ = 0;
    Bytes lastReply_;  // the BlockReply last sent to a block
    // When the questions went out and the blocks came.
    AnswerTiming timing_{link_};
    Phase phase_ = Phase::Blocks;
    // The recorder has been told to stop (0xA7), or holds no exchange.
    bool stopSaid_ = false;
    // After a damaged frame the bytes no longer line up with the questions:
    // until the next sound block, bytes are not judged by their places.
    bool realigning_ = false;
    // An ask after silence followed a reply: the block it brings is either
    // the one answered (the reply was lost) or the next (the next was lost).
    bool askedAfterReply_ = false;
    // The watch after the end: when the line was last seen to change, and
    // when the watch began.
    uint64_t endWatchCome_ = 0;
    int64_t endWatchChangeMs_ = 0;
    int64_t endWatchStartMs_ = 0;
    // The flag byte an ask for a block repeats, and the asks for this block.
    uint8_t damagedFlag_ = kFlagMore;
    int asks_ = 0;
    // The recorder's prompts seen when UploadFile went out.
    uint64_t promptsAtStart_ = 0;
};

}  // namespace tethra::serial
