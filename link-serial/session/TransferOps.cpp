/*
 * Routes the link's events in the transfer states to four parts: UploadJob, DownloadJob,
 * PartialRecord and RecordProbe. Framing and receiving check first whether the probe or the
 * partial-record clean-up is active, and only then go by the link state, so those two take their
 * answers in whatever transfer state they run. Progress, the reconnect timer and the chain flag
 * are shared with the parts through this object, and each part is built over the same LinkContext.
 * Reset and LineLost stop every part together.
 */
#include "TransferOps.h"

#include "DownloadJob.h"
#include "LinkContext.h"
#include "PartialRecord.h"
#include "RecordProbe.h"
#include "RecorderLists.h"
#include "TransferTexts.h"
#include "UploadJob.h"

#include <algorithm>

namespace tethra::serial {

namespace tt = transfer_texts;

std::unique_ptr<TransferOps> MakeTransferOps(LinkContext& link) { return std::make_unique<TransferOps>(link); }

// The reconnect timer stops itself on its first tick, so each ScheduleReconnect yields at most one
// Connect, and only if the link is Idle by then.
TransferOps::TransferOps(LinkContext& link) : LinkOperation(link) {
    reconnect_ = link_.timers().createTimer([this] {
        reconnect_->stop();
        if (link_.state() == LinkState::Idle)
            link_.Reconnect();
    });
    // Each part gets the link and this group, so it can reach the shared progress, prompt and
    // reconnect.
    upload_ = std::make_unique<UploadJob>(link, *this);
    download_ = std::make_unique<DownloadJob>(link, *this);
    partial_ = std::make_unique<PartialRecord>(link, *this);
    probe_ = std::make_unique<RecordProbe>(link, *this);
}

TransferOps::~TransferOps() = default;

void TransferOps::setPrompt(platform::Prompt* prompt, const QString& title) {
    prompt_ = prompt;
    promptTitle_ = title;
}

bool TransferOps::MnuDownLoadWavClick(int page, const QList<int>& recordNumbers) {
    return upload_->MnuDownLoadWavClick(page, recordNumbers);
}

void TransferOps::NextUpload() { upload_->NextUpload(); }

QString TransferOps::CleanFileName(const QString& name, int recordNumber) {
    return UploadJob::CleanFileName(name, recordNumber);
}

bool TransferOps::MnuUpLoadWavClick(int page, const QStringList& selectedPaths, const QString& folder,
                                    bool fromUpFileList) {
    return download_->MnuUpLoadWavClick(page, selectedPaths, folder, fromUpFileList);
}

void TransferOps::NextDownload() { download_->NextDownload(); }

uint64_t TransferOps::SpaceNeeded(uint64_t size, int unitKB) { return DownloadJob::SpaceNeeded(size, unitKB); }

bool TransferOps::uploadJobRunning() const { return upload_->running(); }

bool TransferOps::downloadJobRunning() const { return download_->running(); }

bool TransferOps::listsReadDue() const { return probe_->readDue(); }

void TransferOps::ReadListsWhenFree() { probe_->ReadWhenFree(); }

// A negative max is clamped to 0 (max -3 gives a bar of 0 steps), and the position always restarts
// at 0.
void TransferOps::SetProgressMax(int max) {
    auto& q = link_.queue();
    q.progressMax = std::max(0, max);
    q.progressPos = 0;
}

// The position never passes the max, so extra steps leave a full bar.
void TransferOps::StepProgress() {
    auto& q = link_.queue();
    if (q.progressPos < q.progressMax)
        ++q.progressPos;
}

// PageMsg and any other page fall to the default code 4.
int TransferOps::RefreshCodeOfPage(int page) {
    switch (page) {
    case PageStudy: return 7;
    case PageFile: return 11;
    default: return 4;
    }
}

// A 1 ms period lets the current event finish before Connect runs.
void TransferOps::ScheduleReconnect() { reconnect_->start(1); }

bool TransferOps::reconnectDue() const { return reconnect_->isActive(); }

void TransferOps::SetChainFlag() { link_.SetChain(); }

void TransferOps::Reset() {
    // Connect starts afresh: no job, no transfer, no flags.  A Connect that
    // meets a running transfer is refused as busy and changes nothing.
    const LinkState s = link_.state();
    // Any other state means a transfer or device exchange is under way, so nothing is touched.
    if (s != LinkState::Idle && s != LinkState::ReadingSpace && s != LinkState::ReadingRecordNo)
        return;
    StopParts();
    link_.ClearCancel();
    link_.ClearResend();
}

void TransferOps::StopParts() {
    upload_->Reset();
    download_->Reset();
    partial_->Reset();
    probe_->Reset();
}

QString TransferOps::LineLost() {
    // An upload leaves the earlier file as it was (its temporary file goes).
    // A download whose command has gone out may have left part of its file
    // on the recorder; which record that is cannot be proven without the
    // line, so nothing is deleted and the user is told.
    const bool partialMayBeLeft = download_->fileUnderway() || partial_->active();
    // Stopped so that a queued reconnect does not fire on a lost line.
    reconnect_->stop();
    StopParts();
    return partialMayBeLeft ? tt::LineLostPartialMayBeLeft() : QString();
}

void TransferOps::CancelTransfer(int kind) {
    // During the probe only the flag is set, and only when the matching job runs; kind 1 with no
    // download running does nothing.
    if (probe_->active()) {
        // Nothing is on the recorder yet: the probe's end stops the job.
        if ((kind == 1 && download_->running()) || (kind == 2 && upload_->running()))
            link_.RequestCancel();
        return;
    }
    if (kind == 1)
        download_->Cancel();
    else if (kind == 2)
        upload_->Cancel();
}

// ------------------------------------------------------ The link's events

bool TransferOps::Owns(LinkState state) const {
    return state == LinkState::DownloadCommand || state == LinkState::DownloadBlocks ||
           state == LinkState::Uploading;
}

int TransferOps::FrameLength(LinkState state, std::span<const uint8_t> bytes) const {
    if (bytes.empty())
        return 0;
    // The probe and the partial read of a record have their own answer lengths, whatever the
    // state.
    if (probe_->active() || partial_->readingRecord())
        return RecordProbe::RecordAnswerLength(bytes);
    // In the download states every frame is three bytes led by 0x00; any other first byte returns
    // -1, so that byte cannot start a frame.
    if (state != LinkState::Uploading)
        return bytes[0] == 0x00 ? 3 : -1;  // acknowledgements and block replies
    return upload_->FrameLength(bytes);
}

void TransferOps::Receive(LinkState state, std::span<const uint8_t> frame) {
    switch (state) {
    case LinkState::Uploading: upload_->Receive(frame); break;
    case LinkState::DownloadCommand:
        if (probe_->active())
            probe_->Receive(frame);
        else
            download_->ReceiveCommand(frame);
        break;
    case LinkState::DownloadBlocks:
        if (partial_->active())
            partial_->Receive(frame);
        else
            download_->ReceiveBlocks(frame);
        break;
    default: break;
    }
}

// Only uploads react to bytes taken in without a whole frame.
void TransferOps::BytesTaken(LinkState state) {
    if (state == LinkState::Uploading)
        upload_->BytesTaken();
}

bool TransferOps::KeepPartialFrame(LinkState state, std::span<const uint8_t> partial) {
    return state == LinkState::Uploading && upload_->KeepPartialFrame(partial);
}

void TransferOps::TimerSend(LinkState state) {
    switch (state) {
    case LinkState::DownloadCommand:
    case LinkState::DownloadBlocks: download_->TimerSend(state); break;
    case LinkState::Uploading: upload_->TimerSend(); break;
    default: break;
    }
}

void TransferOps::TimerFail(LinkState state) {
    switch (state) {
    case LinkState::DownloadCommand:
        // The probe handles its own silence; without it, a silent download command only stops the
        // block timer.
        if (probe_->active())
            probe_->TimerFail();
        else
            link_.StopBlockTimer();
        return;
    case LinkState::DownloadBlocks:
        if (partial_->active())
            partial_->TimerFail();
        else
            download_->TimerFail();
        return;
    case LinkState::Uploading: upload_->TimerFail(); return;
    // In a state this group does not own, only the block timer is stopped.
    default: link_.StopBlockTimer(); return;
    }
}

void TransferOps::AfterSpaceReply() { download_->AfterSpaceReply(); }

}  // namespace tethra::serial
