#include "PartialRecord.h"

#include "DownloadJob.h"
#include "LinkContext.h"
#include "RecordProbe.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"

#include <algorithm>

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptIcon;

namespace {

// Pause after the recorder took the abort block before its partial record
// is read back (and deleted).
constexpr int kDeleteWaitMs = 300;

}  // namespace

PartialRecord::PartialRecord(LinkContext& link, TransferOps& ops) : link_(link), ops_(ops) {
    deleteWait_ = link_.timers().createTimer([this] {
        deleteWait_->stop();
        if (link_.state() == LinkState::DownloadBlocks && phase_ == Phase::DeleteWait)
            SendReadBack();
    });
}

PartialRecord::~PartialRecord() = default;

ModeCode PartialRecord::mode() const { return ModeOfPage(facts_.page); }

void PartialRecord::Reset() {
    deleteWait_->stop();
    phase_ = Phase::None;
}

void PartialRecord::Start(const Facts& facts, const QString& panelText) {
    facts_ = facts;
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    link_.SetAnswered(true);
    link_.Enter(LinkState::DownloadBlocks);
    phase_ = Phase::AbortSent;
    SendAbortBlock();
    if (!panelText.isEmpty())
        link_.SetPanel(panelText);
}

void PartialRecord::SendAbortBlock() {
    // The all-zero last block ends the download on the recorder.  Sent in
    // place of the FileHead, it is what the recorder takes as the head.
    abortMark_ = link_.SendCounted(Bytes(abortBlock_.begin(), abortBlock_.end()), false);
    link_.RestartBlockTimer();
}

void PartialRecord::Receive(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (readingRecord()) {
        const bool readBack = phase_ == Phase::ReadBack;
        if (n == 3) {
            if (RecordProbe::IsRecordRefusal(b, n, facts_.page)) {
                link_.StopBlockTimer();
                if (readBack) {
                    // No record after those the recorder held when the file
                    // started: it kept nothing of the file.
                    EndAbort(End::NothingLeft);
                } else if (link_.promptsSeen() != facts_.promptsAtProbe) {
                    EndAbort(End::MayBeLeft);  // the recorder made a record meanwhile
                } else {
                    // The recorder holds one record more than when the file
                    // started, and it is the one this file gave it.
                    SendDelete();
                }
            }
            return;  // a stale reply, or a prompt (the link took it)
        }
        if (!RecordProbe::TakeRecordBlock(link_, frame))
            return;
        if (readBack && IsPartialRecord(b)) {
            // The record count must have grown by this one record only.
            phase_ = Phase::CheckCount;
            link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, mode(), static_cast<uint8_t>(facts_.record + 1)),
                       false);
            link_.RestartBlockTimer();
            return;
        }
        EndAbort(End::MayBeLeft);
        return;
    }
    if (n != 3)
        return;
    switch (phase_) {
    case Phase::AbortSent:
        if (link_.FrameStart(frame) < abortMark_)
            return;  // a reply to a block before it
        if (b[0] == 0x00 && b[1] == kReplyResend) {
            link_.StopBlockTimer();
            SendAbortBlock();
            return;
        }
        if (b[0] == 0x00 && (b[1] == kReplyEnd || b[1] == kReplyNext) && b[2] == abortBlock_[129]) {
            // The recorder took the abort block and holds a partial record:
            // after a short pause read it back, then delete it.
            link_.StopBlockTimer();
            phase_ = Phase::DeleteWait;
            deleteWait_->start(kDeleteWaitMs);
        }
        return;
    case Phase::DeleteSent: {
        const uint8_t code = CommandCode(RecorderCommand::DeleteRecord, mode());
        if (IsCommandAck(b, n, code)) {
            link_.StopBlockTimer();
            EndAbort(End::Deleted);
        } else if (IsRefusal(b, n, code)) {
            link_.StopBlockTimer();
            EndAbort(End::NotDeleted);
        }
        return;
    }
    default: return;
    }
}

void PartialRecord::TimerFail() {
    if (phase_ == Phase::DeleteWait)
        return;
    if (link_.blockTry() <= link_.RetryTimes()) {
        link_.CountBlockTry();
        return;
    }
    if (phase_ == Phase::AbortSent)
        EndUnanswered();
    else
        EndAbort(End::MayBeLeft);
}

void PartialRecord::SendReadBack() {
    // Only a record count known when the file started, with no record made
    // since, tells which record the abort left.
    if (!facts_.countProven || link_.promptsSeen() != facts_.promptsAtProbe) {
        EndAbort(End::MayBeLeft);
        return;
    }
    phase_ = Phase::ReadBack;
    link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, mode(), static_cast<uint8_t>(facts_.record)));
    link_.RestartBlockTimer();
}

bool PartialRecord::IsPartialRecord(const uint8_t* b) const {
    // The list ends at a gap in the recorder's numbering; the number after
    // the last one listed then may belong to a record of the user's beyond
    // the gap.  Only a record the answer shows to be the one just written
    // is taken: its number, and for a file its name, for a recording its
    // rate, its place as the newest and a length that fits what was sent.
    if (b[0] != facts_.record)
        return false;
    if (facts_.page == PageFile) {
        // Its FileHead is the one sent: the name, the size in bytes and the
        // time of this file.
        return std::equal(facts_.head.begin(), facts_.head.end(), b + 1);
    }
    if (b[1] != static_cast<uint8_t>(facts_.rate))
        return false;
    // The answer lists the records from that number on: a record after it
    // proves it is not the newest.
    if (b[kAudioRecordSize] != 0)
        return false;
    const long long perSecond = EstimateRecordSize(1, facts_.rate);
    if (perSecond <= 0)
        return false;
    const long long seconds = b[2] * 3600LL + b[3] * 60LL + b[4];
    // The recorder holds the blocks it answered, perhaps the one whose
    // answer was lost, and the abort block; its length in whole seconds may
    // be cut or rounded either way.
    const long long minBytes = static_cast<long long>(facts_.blocks) * kPayloadSize;
    const long long maxBytes = minBytes + 2 * static_cast<long long>(kPayloadSize);
    return seconds + 1 >= minBytes / perSecond && seconds <= (maxBytes + perSecond - 1) / perSecond + 1;
}

void PartialRecord::SendDelete() {
    phase_ = Phase::DeleteSent;
    link_.Send(ModeCommandFrame(RecorderCommand::DeleteRecord, mode(), static_cast<uint8_t>(facts_.record)), false);
    link_.RestartBlockTimer();
}

void PartialRecord::EndAbort(End end) {
    const bool clean = end == End::Deleted || end == End::NothingLeft;
    if (facts_.afterFailure) {
        const QString text = clean ? tt::BlockUnanswered() : tt::BlockUnansweredPartialLeft();
        Finish(text, true, false);  // reports it where it stays
    } else if (clean) {
        Finish(facts_.sourceFailed ? tt::SourceUnreadable() : tt::Cancelled(), false, true);
    } else {
        // The lists are read again and show what the recorder holds.
        Finish(end == End::NotDeleted ? tt::PartialNotDeleted() : tt::PartialMayBeLeft(), true, false);
    }
}

void PartialRecord::EndUnanswered() {
    // Whether the recorder holds a partial record is not known, so nothing
    // is deleted.
    if (facts_.afterFailure) {
        // A recorder that answers nothing would not answer a re-read either.
        Finish(tt::BlockUnansweredPartialLeft(), false, false);
        link_.view().showMessage(tt::BlockUnansweredPartialLeft(), PromptIcon::Warning);
    } else {
        Finish(tt::CancelFailed(), false, false);
    }
}

void PartialRecord::Finish(const QString& text, bool rereadLists, bool readSpace) {
    Reset();
    ops_.download().FinishCancel(text, rereadLists, readSpace);
}

}  // namespace tethra::serial
