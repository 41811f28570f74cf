// Downloads to the recorder: the queue of files to send, and for each file
// the record limit, DownloadFile (and the FileHead in the FILE mode), the
// 128-byte blocks each answered by the recorder, and the read-back of the new
// record with the memory status, which asks the queue for the next file while
// the chain flag is set.  A file ended before its last block is handed to the
// PartialRecord, which ends the job.
#pragma once

#include "SerialFrames.h"

#include <tethra/platform/timers.h>

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>

namespace tethra::serial {

class LinkContext;
class TransferOps;
enum class LinkState : uint8_t;

class DownloadJob {
public:
    DownloadJob(LinkContext& link, TransferOps& ops);
    ~DownloadJob();

    // "Download File": see TransferOps::MnuUpLoadWavClick.
    bool MnuUpLoadWavClick(int page, const QStringList& selectedPaths, const QString& folder,
                           bool fromUpFileList = false);
    // The files to send; empty when refused or nothing chosen.
    QStringList QueueDownloads(int page, const QStringList& selectedPaths, const QString& folder);
    // 0x411: checks the head of the queue and starts it.
    void NextDownload();
    // Record limit and DownloadFile for the head of the queue.
    bool StartDownload();
    // 0x403: the first data block.
    void StartDownloadBlocks();
    // Builds the block of that index into the send block (0x406 sends it).
    // False when the file cannot be read there.
    bool SendFileBlock(int index);
    // Bytes the recorder must have free for a file (unit in KB, 0 = 4 KB).
    static uint64_t SpaceNeeded(uint64_t size, int unitKB);

    bool running() const { return job_; }
    // DownloadFile has gone out for the file in work and its last block has
    // not been answered: the recorder may hold part of the file.
    bool fileUnderway() const {
        return phase_ == Phase::WaitAck || phase_ == Phase::WaitHeadReply || phase_ == Phase::Blocks;
    }
    // Cancel in the queue window: taken at the recorder's next reply, or
    // between two files the job ends.
    void Cancel();
    // The probe of the page before the file has ended (proven: the
    // recorder's record count of the page is known), or the recorder
    // answered none of it.
    void ProbeDone(bool proven);
    void ProbeUnanswered();
    // Ends the file and the job with the text: the lists are read anew, or
    // the memory status is read (the partial record's end, or a cancel
    // before anything was sent).
    void FinishCancel(const QString& text, bool rereadLists, bool readSpace);
    void AfterSpaceReply();
    // Connect starts afresh.
    void Reset();

    // The link's events in the states DownloadCommand and DownloadBlocks.
    void ReceiveCommand(std::span<const uint8_t> frame);
    void ReceiveBlocks(std::span<const uint8_t> frame);
    void TimerSend(LinkState state);
    void TimerFail();

private:
    enum class Phase { None, WaitAck, WaitHeadReply, Blocks, Finishing };

    // Puts the send block on the line and restarts its reply timer.
    void SendCurrentBlock(bool purge);
    void SendNextBlock();
    // Reads the payload of the block of that index (zero-filled after
    // length bytes).  False when the file no longer holds it.
    bool ReadPayload(int index, std::array<uint8_t, kPayloadSize>& payload, size_t& length);
    void ReadAhead(int index);
    void SendDownloadCommandFrame();
    void SendDownloadCommand();
    void FailDownload(const QString& text, bool rereadLists = false);
    // Ends the file with the abort block; panelText (if any) is shown.
    void StartAbort(const QString& panelText);
    // A block (or the FileHead) got no answer in time.
    void GiveUpOnBlockReply();
    void EndDownloadJob();
    ModeCode mode() const;

    LinkContext& link_;
    TransferOps& ops_;
    std::unique_ptr<platform::Timer> resendWait_;
    std::unique_ptr<platform::Timer> finishWatch_;

    bool job_ = false;
    Phase phase_ = Phase::None;
    int page_ = 0;
    QString source_;
    std::ifstream sourceFile_;
    uint64_t size_ = 0;
    int rate_ = 0;
    int lastIndex_ = 0;
    int blockIndex_ = 0;
    int partialRecord_ = 0;  // number the file being written takes
    // The FileHead sent, as the recorder's FileRecord will show it.
    std::array<uint8_t, kPayloadSize - 1> partialHead_{};
    // The recorder's record count of the page was known when the file
    // started (the list holds all its records, and it has none after
    // them), and the prompts seen until then: a record the recorder made
    // since takes that proof away.
    bool countProven_ = false;
    uint64_t promptsAtProbe_ = 0;
    // The abort ends a failed download (not the user's Cancel).
    bool abortAfterFailure_ = false;
    Block sendBlock_{};
    // The bytes come from the line when the command, the FileHead or the
    // block last went out: a reply among them answers none of those.
    uint64_t saidMark_ = 0;
    // The payload of the next block, read while the recorder takes the
    // current one (aheadIndex_ -1: none).
    int aheadIndex_ = -1;
    std::array<uint8_t, kPayloadSize> aheadPayload_{};
    size_t aheadLength_ = 0;
    Block headBlock_{};
    bool sourceFailed_ = false;
};

}  // namespace tethra::serial
