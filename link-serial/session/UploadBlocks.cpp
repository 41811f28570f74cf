// The upload's block exchange: the recorder's blocks taken, judged by where
// and when they could have come, answered, and asked for again within the
// bound; the block timer's ticks.
#include "UploadJob.h"

#include "LinkContext.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"

#include <algorithm>

namespace tethra::serial {

namespace tt = transfer_texts;

namespace {

// Parses the size digits of a FileHead (bytes 101..110: one binary digit per
// byte, ended by 0x68 when shorter than ten).  -1 when they cannot be read.
long long HeadSize(const uint8_t* head) {
    long long v = 0;
    int digits = 0;
    for (int i = 101; i <= 110; ++i) {
        const uint8_t d = head[i];
        if (d == 0x68)
            break;
        if (d > 9)
            return -1;
        v = v * 10 + d;
        ++digits;
    }
    // Ten digits fill the field without a terminator; they never start
    // with 0 (a zeroed field is no size).
    if (digits == 0 || (digits == 10 && head[101] == 0))
        return -1;
    return v;
}

}  // namespace

int UploadJob::FrameLength(std::span<const uint8_t> bytes) const {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (phase_ != Phase::Blocks) {
        // Nothing is due after the last block, or after the end, but the
        // recorder's prompt (taken by the link); anything else is looked at
        // byte by byte.
        const bool prompt = b[0] == 0x00 && (n < 2 || b[1] == 0x50) && (n < 3 || b[2] == 0xA0);
        return prompt ? (n < 3 ? 0 : 3) : 1;
    }
    // The acknowledgement (or a refusal) of UploadFile, then 130-byte
    // blocks.  Bytes that begin like the acknowledgement are a block when
    // the 130 bytes at the head are a valid block, and the acknowledgement
    // when the bytes after its 3 cannot be: so a block whose payload happens
    // to begin 00 A0 1x is never cut.  A lone acknowledgement waits for the
    // block behind it (or is dropped by the link's gap timer: it only tells
    // what the first block tells too).
    const uint8_t code = CommandCode(RecorderCommand::UploadFile, mode());
    const bool ackLike = b[0] == 0x00 && (n < 2 || b[1] == 0xA0 || b[1] == 0xE0) && (n < 3 || b[2] == code);
    if (!ackLike)
        return static_cast<int>(kBlockSize);
    if (n < 3)
        return 0;
    if (b[1] == 0xE0 && !firstBlockSeen_)
        return 3;  // a refusal: nothing follows it
    auto validBlockAt = [&](size_t at) {
        const uint8_t* p = b + at;
        return CheckBlockSum(p) && (p[128] == kFlagMore || p[128] == kFlagLast);
    };
    if (n >= kBlockSize && validBlockAt(0))
        return static_cast<int>(kBlockSize);
    if (n >= kBlockSize + 3)
        return 3;
    return 0;
}

void UploadJob::Receive(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    const uint8_t code = CommandCode(RecorderCommand::UploadFile, mode());
    if (phase_ == Phase::Settling)
        return;  // the upload has ended: what still comes of it is dropped
    if (phase_ == Phase::Closing) {
        // After the last block only the copies of it that the program asked
        // for may come.  Bytes beyond them no question asked for: a block
        // came twice, so the record may be one block short or long.
        if (timing_.BeyondAsked())
            FailUnverifiedUpload();
        return;
    }
    if (n == 3) {
        if (IsUploadAck(b, n, mode())) {
            // The recorder has the record; its blocks follow.  The block
            // timer keeps watching, so a recorder that falls silent here
            // does not hold the link.
            ackSeen_ = true;
            link_.SetAnswered(true);
            link_.StopCommandTimer();
            if (!firstBlockSeen_)
                link_.RestartBlockTimer();
        } else if (IsRefusal(b, n, code) && !firstBlockSeen_) {
            // No such record: the recorder holds no exchange, and owes
            // nothing.
            stopSaid_ = true;
            timing_.ForgetOwed();
            FailUpload(tt::UploadError());
        }
        return;
    }
    if (n != kBlockSize)
        return;
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    link_.SetAnswered(true);
    if (!CheckBlockSum(b) || (b[128] != kFlagMore && b[128] != kFlagLast)) {
        BlockDamaged(frame);
        return;
    }
    const int64_t now = link_.timers().nowMs();
    // Where the block ends among the bytes come from the line.
    const uint64_t end = link_.FrameStart(frame) + kBlockSize;
    if (askedAfterReply_) {
        // Asked for again after silence that followed a reply: the recorder
        // sends the block it waits on.  The block answered (the reply was
        // lost) comes again with the bytes taken last; the next block (it
        // was lost) normally does not, but may hold the same bytes: then
        // nothing tells which it is.
        askedAfterReply_ = false;
        timing_.Realign(end);
        if (timing_.SameAsLast(b)) {
            unverified_ = true;
            timing_.Ask(lastReply_, kBlockSize);
            link_.RestartBlockTimer();
            return;
        }
    } else if (!firstBlockSeen_ || realigning_) {
        // The first block, or the first sound block since the line broke a
        // block up: the bytes line up with the questions from its end (an
        // acknowledgement lost or said twice before it tells nothing).
        // After a broken block, whether this is the block awaited or the
        // next with the same bytes cannot be told.
        timing_.Realign(end);
        if (realigning_ && timing_.SameAsLast(b))
            unverified_ = true;
    } else if (timing_.AskedBeforeTheLastQuestion(end) && timing_.SameAsLast(b)) {
        // The copy of the block just taken that an earlier ask for it
        // brought, before the answer to the last question.
        link_.RestartBlockTimer();
        return;
    }
    realigning_ = false;
    firstBlockSeen_ = true;
    // The recorder sends a block only after the question before: bytes
    // beyond everything asked for (behind this block, or come before the
    // reply to the block before went out) were not asked for (a block sent
    // twice, or the rest of a broken one).
    bool unasked = timing_.BeyondAsked() || timing_.IsLateCopy(b, now);
    // A block that is whole, with what has come after it, sooner than our
    // request and the block take on the line cannot answer that request:
    // it was on its way before, a copy.
    if (timing_.MoreThanAnAnswer())
        unasked = true;
    if (unasked)
        unverified_ = true;
    timing_.Took(frame, !unasked, now);
    UploadBlock(frame);
}

void UploadJob::SendReplyAndWatch(const Bytes& reply) {
    // The recorder sends a block only when our reply to the one before has
    // reached it.  Bytes beyond what was asked for that were there before
    // the reply went out answer nothing: the recorder sent a block twice (or
    // something that is no block), and the record cannot be told whole.
    // The input is not purged before this reply, so that such bytes are
    // seen rather than dropped unseen; bytes still in the driver are counted
    // when the reply goes out (AnswerTiming::Ask).  Bytes that come after it
    // are judged at every look until the next block is whole (BytesTaken,
    // Receive).
    link_.TakeWaitingInput();
    if (timing_.BeyondAsked())
        unverified_ = true;
    const bool stop = reply.size() > 1 && reply[1] == kReplyEnd;
    if (stop)
        stopSaid_ = true;
    timing_.Ask(reply, stop ? 0 : kBlockSize);
}

void UploadJob::BytesTaken() {
    if (phase_ != Phase::Blocks)
        return;
    timing_.NoteBytes(link_.timers().nowMs());
    if (!link_.waitingForQuiet())
        link_.RestartBlockTimer();  // the silence is counted from the last byte
    // Before the first block (an acknowledgement may come twice) and after
    // a broken one, the places of the bytes are not judged.
    if (!unverified_ && firstBlockSeen_ && !realigning_ && (timing_.BeyondAsked() || timing_.MoreThanAnAnswer()))
        unverified_ = true;
}

void UploadJob::BlockDamaged(std::span<const uint8_t> frame) {
    link_.DiscardFrame(frame);
    // The flag byte the replies repeat, where it can be read.
    const uint8_t flag = frame[kBlockSize - 2];
    damagedFlag_ = flag == kFlagLast ? kFlagLast : kFlagMore;
    // The line must fall quiet before the block timer has run out.
    link_.RestartBlockTimer();
    link_.WhenLineQuiet([this] { AskAgainAfterDamage(); });
}

void UploadJob::AskAgainAfterDamage() {
    if (phase_ != Phase::Blocks)
        return;
    if (timing_.Owed() >= kBlockSize) {
        // A whole block the recorder was asked for is still to come (an
        // earlier ask brought one more): it is awaited, not asked for.
        link_.RestartBlockTimer();
        return;
    }
    // What was owed came broken up or not at all: from here the bytes are
    // not judged by their places until the next sound block.
    timing_.ForgetOwed();
    realigning_ = true;
    AskAgain(damagedFlag_);
}

bool UploadJob::KeepPartialFrame(std::span<const uint8_t> partial) {
    if (phase_ != Phase::Blocks || link_.waitingForQuiet())
        return false;
    // An acknowledgement alone: its first block is still to come (or the
    // block timer finds it lost).
    if (!firstBlockSeen_ && partial.size() == 3 && IsUploadAck(partial.data(), partial.size(), mode()))
        return false;
    if (link_.cancelPending()) {
        EndCancelled();
        return false;
    }
    const uint64_t start = link_.bytesReceived() - partial.size();
    if (timing_.AskedBeforeTheLastQuestion(start + 1))
        // Part of what a question before the last one asked for (the last
        // one may be an ask for it again): kept until its rest comes,
        // nothing more is asked.
        return true;
    // Part of the block awaited, and the line has fallen quiet inside it:
    // the recorder pauses, or the rest was lost.  The block is asked for
    // again now; the part is kept, so that a rest that still comes makes it
    // whole (the copy the ask brings is then let pass).
    AskAgain(kFlagMore);
    return phase_ == Phase::Blocks;
}

void UploadJob::AskAgain(uint8_t flag) {
    if (link_.cancelPending()) {
        EndCancelled();
        return;
    }
    if (++asks_ > link_.RetryTimes()) {
        FailOnLine();
        return;
    }
    // The recorder sends the block again, whole.  No purge: what came has
    // been dropped or is kept, and its place is counted.
    timing_.Ask(BlockReply(kReplyResend, flag), kBlockSize);
    link_.RestartBlockTimer();
}

bool UploadJob::SendingUnderWay() const {
    return link_.pendingBytes() > 0 || timing_.AnswerUnderWay();
}

void UploadJob::UploadBlock(std::span<const uint8_t> block) {
    const uint8_t* b = block.data();
    auto reply = [&](uint8_t code) {
        lastReply_ = BlockReply(code, b[128]);
        SendReplyAndWatch(lastReply_);
    };
    asks_ = 0;  // a sound block: the next one has retries of its own
    damagedFlag_ = kFlagMore;
    if (link_.cancelPending()) {
        lastReply_ = BlockReply(kReplyEnd, b[128]);
        SendReplyAndWatch(lastReply_);
        EndCancelled();
        return;
    }
    const bool isFile = page_ == PageFile;
    const bool last = IsLastBlock(b);
    if (isFile && uploadBlockCounter_ == 1) {
        // The FileHead: not written.  Its size field is what the recorder
        // cuts the file by, so it decides how many bytes belong to the file
        // (the list's size text cannot tell an unreadable field from 0).
        expectedSize_ = HeadSize(b);
        if (expectedSize_ < 0) {
            reply(kReplyEnd);
            if (unverified_)
                FailUnverifiedUpload();  // maybe a data block taken for the head
            else
                FailUpload(tt::UploadSizeUnknown());
            return;
        }
        if (expectedSize_ > 0)
            ops_.SetProgressMax(static_cast<int>(std::min<long long>(expectedSize_ / 128, 1 << 30)));
        if (last) {
            reply(kReplyEnd);
            if (unverified_)
                FailUnverifiedUpload();
            else if (expectedSize_ == 0)
                CloseUpload();
            else
                FailUpload(tt::UploadIncomplete());
            return;
        }
        reply(kReplyNext);
        ++uploadBlockCounter_;
        link_.RestartBlockTimer();
        return;
    }
    reply(last ? kReplyEnd : kReplyNext);
    if (!complete_) {
        size_t length = kPayloadSize;
        if (isFile) {
            const uint64_t want = static_cast<uint64_t>(expectedSize_);
            length = static_cast<size_t>(std::min<uint64_t>(kPayloadSize, want - std::min(want, bytesReceived_)));
        }
        if (length > 0 && !WriteUploadBlock(b, length)) {
            if (!last)
                SayStop(b[128]);  // stop the recorder
            FailUpload(tt::CannotWriteFile());
            return;
        }
        if (isFile && bytesReceived_ >= static_cast<uint64_t>(expectedSize_))
            complete_ = true;  // later blocks are answered but not written
    }
    ++uploadBlockCounter_;
    if (!last) {
        link_.RestartBlockTimer();
        return;
    }
    // The whole record has come.  Blocks carry no number: after a repeated
    // reply or unasked bytes a block may be missing or doubled, and neither
    // the size nor the checksums can tell.
    if (unverified_) {
        FailUnverifiedUpload();
        return;
    }
    // Check it is all there.
    bool whole = true;
    if (isFile) {
        whole = bytesReceived_ >= static_cast<uint64_t>(expectedSize_);
    } else {
        // The listed length is in whole seconds, cut or rounded: the
        // recording holds less than one second more than it says, and its
        // last block is filled up with zero bytes.
        const RecorderLists& lists = link_.recorderLists();
        const int rateCode = recordNumber_ >= 1 && recordNumber_ <= lists.count(page_)
                                 ? lists.audio(page_)[static_cast<size_t>(recordNumber_ - 1)].rateCode
                                 : -1;
        const long long perSecond = EstimateRecordSize(1, rateCode);
        const auto received = static_cast<long long>(bytesReceived_);
        const auto block = static_cast<long long>(kPayloadSize);
        if (expectedSize_ > 0)
            whole = received + perSecond + block >= expectedSize_;
        // A coder may end on a frame a little past the length (some bytes);
        // the blocks round that up at most to the bound itself.
        if (perSecond > 0 && expectedSize_ >= 0 && received > expectedSize_ + perSecond + block) {
            // More than the recording can hold: a block came twice.
            FailUnverifiedUpload();
            return;
        }
    }
    if (!whole) {
        FailUpload(tt::UploadIncomplete());
        return;
    }
    CloseUpload();
}

// The timers.

void UploadJob::TimerSend() {
    if (phase_ != Phase::Blocks)
        return;
    if (link_.cancelPending()) {
        EndCancelled();
        return;
    }
    if (SendingUnderWay() || link_.waitingForQuiet())
        return;
    // No acknowledgement yet.  Nothing is said here: the block timer asks
    // for the block, once the answer to the question before has had time
    // to come; two timers asking would have the recorder send it twice.
    if (uploadBlockCounter_ <= 2) {
        link_.SetPanel(tt::SendCommandTry(uploadBlockCounter_));
        ++uploadBlockCounter_;
    } else {
        FailUpload(tt::SendCommandError());
    }
}

void UploadJob::TimerFail() {
    if (phase_ != Phase::Blocks) {
        link_.StopBlockTimer();
        return;
    }
    if (link_.cancelPending()) {
        EndCancelled();
        return;
    }
    const int counter = link_.blockTry();
    const bool withinBound = counter <= link_.RetryTimes();
    if (link_.waitingForQuiet() || SendingUnderWay()) {
        // Nothing is said until the line has fallen quiet, or while the
        // recorder is still sending what it was asked for (it may stop
        // inside a block for a while); a line that never falls quiet, or a
        // recorder that stays silent past the bound, has failed.
        if (withinBound)
            link_.CountBlockTry();
        else
            FailOnLine();
        return;
    }
    // Nothing of the answer to the last question has come: the question or
    // the whole answer was lost, or the recorder is slow.  The block is asked
    // for again once the answer has had time to come (twice the slowest
    // answer of this record, at least the timer's period).
    const int64_t sinceAsked = link_.timers().nowMs() - timing_.askedMs();
    if (sinceAsked >= timing_.AnswerWaitMs(LinkContext::kBlockTimerMs)) {
        link_.SetPanel(tt::SendUploadTry(asks_ + 1));
        // After a reply the recorder sends the block it waits on: the one
        // answered (the reply was lost) or the next (it was lost).
        if (asks_ == 0)
            askedAfterReply_ = !lastReply_.empty() && lastReply_[1] == kReplyNext;
        // What the question asked for is taken as lost: the block that comes
        // next is the answer to this ask.
        timing_.ForgetOwed();
        AskAgain(firstBlockSeen_ ? kFlagMore : 0x00);
        return;
    }
    if (withinBound)
        link_.CountBlockTry();
    else
        FailOnLine();
}

}  // namespace tethra::serial
