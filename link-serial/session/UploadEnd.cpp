// The end of an upload: the watch after the last block, the record put in
// place, and every way an upload fails; then what the recorder still sends
// of the record is dropped until the line is quiet.
#include "UploadJob.h"

#include "LinkContext.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptIcon;

namespace {

// Time of one byte on the line, in nanoseconds.
constexpr int64_t kByteTimeNs = kBitsPerByte * 1'000'000'000 / kLineBaud;
// After the last block nothing is due: the line is watched for the time a
// block takes on it (a copy of the last block would be in by then).  The
// watch after a failed upload looks as often.
constexpr int kClosingWatchMs = static_cast<int>((133 * kByteTimeNs + 999'999) / 1'000'000);
// After the end, the rest of a block the recorder was sending is waited for
// while the line stays silent up to this long (the recorder may stop inside
// a block); a whole block it was asked for but has not begun, for as long as
// it may stay silent before it (the block timer's bound).  A recorder that
// goes on sending after it was told to stop (it never falls quiet) is given
// up on after kSettleLimitMs.  Either way the link is freed then.
constexpr int64_t kSettleOwedSilenceMs = 5000;
constexpr int64_t kSettleLimitMs = 15000;

}  // namespace

void UploadJob::FailOnLine() { FailUpload(tt::UploadError()); }

void UploadJob::SayStop(uint8_t flag) {
    stopSaid_ = true;
    timing_.Ask(BlockReply(kReplyEnd, flag), 0);
}

void UploadJob::CloseUpload() {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    // A prompt among the blocks cannot be told from block data without
    // doubt (00 50 A0 may stand in a block, and a block asked for again may
    // have been taken with it): the record is not taken as whole.
    if (link_.promptsSeen() != promptsAtStart_)
        unverified_ = true;
    if (unverified_) {
        FailUnverifiedUpload();
        return;
    }
    phase_ = Phase::Closing;
    endWatchCome_ = link_.bytesArrived();
    endWatchChangeMs_ = endWatchStartMs_ = link_.timers().nowMs();
    endWatch_->start(kClosingWatchMs);
}

void UploadJob::StartSettling() {
    phase_ = Phase::Settling;
    link_.DropPendingBytes();
    endWatchCome_ = link_.bytesArrived();
    endWatchChangeMs_ = endWatchStartMs_ = link_.timers().nowMs();
    endWatch_->start(kClosingWatchMs);
}

void UploadJob::EndWatch() {
    if (phase_ == Phase::Blocks || link_.state() != LinkState::Uploading) {
        endWatch_->stop();
        return;
    }
    // Bytes that came while the program was busy have come all the same.
    link_.TakeWaitingInput();
    if (phase_ == Phase::Blocks)
        return;  // they ended the upload and freed the link
    const int64_t now = link_.timers().nowMs();
    const uint64_t come = link_.bytesArrived();
    if (come != endWatchCome_) {
        endWatchCome_ = come;
        endWatchChangeMs_ = now;
    }
    const int64_t quietMs = now - endWatchChangeMs_;
    // A recorder that stops inside a block for longer than this has failed.
    const int64_t silenceBoundMs = int64_t{link_.RetryTimes() + 1} * LinkContext::kBlockTimerMs;
    const bool nothingOwed = timing_.Owed() == 0;
    if (phase_ == Phase::Closing) {
        if (timing_.BeyondAsked()) {
            FailUnverifiedUpload();
            return;
        }
        // Quiet for the time a block takes, and the copies of the last
        // block that asks brought (if any) are in.
        if (quietMs >= kClosingWatchMs && (nothingOwed || quietMs >= silenceBoundMs)) {
            endWatch_->stop();
            phase_ = Phase::Blocks;
            FinishUpload();
        }
        return;
    }
    // Settling: what the recorder still sends of the record (the rest of a
    // block, a block an ask brought) is dropped until the line is quiet.
    const uint64_t owed = timing_.Owed();
    const bool quiet = quietMs >= LinkContext::kInterByteGapMs && owed == 0 && link_.pendingBytes() == 0;
    const bool insideABlock = owed % kBlockSize != 0;
    const int64_t waitMs = insideABlock ? kSettleOwedSilenceMs : silenceBoundMs;
    if (quiet || quietMs >= waitMs || now - endWatchStartMs_ >= kSettleLimitMs) {
        endWatch_->stop();
        phase_ = Phase::Blocks;
        link_.DropPendingBytes();
        link_.ToIdle();
    }
}

void UploadJob::FinishUpload() {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    // Without agreement to replace, a file that appeared meanwhile stays.
    if (!file_.Commit(target_, overwriteAgreed_)) {
        FailUpload(tt::CannotWriteFile());
        return;
    }
    link_.ToIdle();
    auto& q = link_.queue();
    q.progressPos = q.progressMax;
    link_.SetPanel(tt::UploadSucceeded());
    if (ops_.refreshLocalList)
        ops_.refreshLocalList(TransferOps::RefreshCodeOfPage(page_));
    link_.ClearCancel();
    link_.queue().Step(kUploadStep);
}

void UploadJob::FailUnverifiedUpload() {
    // The bytes no reply asked for may have held the recorder's prompt (the
    // user made a recording meanwhile): the lists are read for what they
    // lack once the upload has ended.
    link_.recorderLists().MarkOutOfDate();
    const bool cancelled = link_.cancelPending();
    FailUpload(tt::UploadUnverified());
    if (!cancelled)
        link_.view().showMessage(tt::UploadUnverified(), PromptIcon::Warning);
}

void UploadJob::EndCancelled() { FailUpload(tt::OperationCancel()); }

void UploadJob::FailUpload(const QString& text) {
    endWatch_->stop();
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    // An upload the user cancelled says so, however it ended.
    const bool exchange = link_.state() == LinkState::Uploading;
    const bool cancelled = exchange && link_.cancelPending();
    if (exchange && !stopSaid_)
        SayStop(damagedFlag_);
    file_.Discard();
    link_.SetPanel(cancelled ? tt::OperationCancel() : text);
    link_.queue().Close();
    EndUploadJob();
    if (cancelled && ops_.refreshLocalList)
        ops_.refreshLocalList(TransferOps::RefreshCodeOfPage(page_));
    if (exchange) {
        // The recorder may still be sending what it was asked for: the link
        // stays busy, dropping it, until the line is quiet.
        StartSettling();
    } else {
        phase_ = Phase::Blocks;
        link_.ToIdle();
        link_.DropPendingBytes();
    }
}

}  // namespace tethra::serial
