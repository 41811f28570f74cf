#include "UploadJob.h"

#include "LinkContext.h"
#include "LinkTexts.h"
#include "RecordProbe.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"
#include "UniSetSysOpt.h"

#include <tethra/platform/rename_into_place.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptAnswer;
using platform::PromptButtons;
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

bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

UploadJob::UploadJob(LinkContext& link, TransferOps& ops) : link_(link), ops_(ops) {
    endWatch_ = link_.timers().createTimer([this] { EndWatch(); });
}

UploadJob::~UploadJob() { DiscardTemp(); }

ModeCode UploadJob::mode() const { return ModeOfPage(page_); }

void UploadJob::Reset() {
    DiscardTemp();
    job_ = false;
    phase_ = Phase::Blocks;
    endWatch_->stop();
}

void UploadJob::Cancel() {
    if (link_.state() == LinkState::Uploading) {
        // Taken at the next block, or at the program's next word to the
        // recorder; an upload that has ended already is not cancelled.
        if (phase_ == Phase::Blocks)
            link_.RequestCancel();
    } else if (job_) {
        EndUploadJob();
    }
}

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

void UploadJob::ProbeUnanswered() {
    // The recorder answers no read of its records: the upload would meet
    // the same silence.
    FailUpload(tt::SendCommandError());
}

void UploadJob::ProbeDone() {
    link_.ToIdle();
    if (link_.cancelPending()) {
        link_.SetPanel(tt::OperationCancel());
        link_.queue().Close();
        EndUploadJob();
        return;
    }
    if (!job_) {
        link_.queue().Close();
        return;
    }
    StartUpload();
}

QString UploadJob::CleanFileName(const QString& name, int recordNumber) {
    QString out;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c == QChar(0x7F))
            continue;
        out += (c == '/' || c == '\\') ? QChar('_') : c;
    }
    out = out.trimmed();
    if (out.isEmpty() || out == "." || out == "..")
        out = "file" + QString::number(recordNumber);
    return out;
}

QString UploadJob::UploadTargetName(int page, int number) const {
    const RecorderLists& lists = link_.recorderLists();
    if (number < 1 || number > lists.count(page))
        return {};
    const auto at = static_cast<size_t>(number - 1);
    auto& s = link_.settings();
    if (page == PageFile) {
        const QString name = QString::fromStdString(lists.files()[at].name);
        return QDir(s.UpFile()).filePath(CleanFileName(name, number));
    }
    const QString folder = page == PageStudy ? s.STUDYZIP() : s.todoZipPath();
    const QString ext = QString::fromStdString(ExtensionForRateCode(lists.audio(page)[at].rateCode));
    return QDir(folder).filePath(QString::number(number) + ext);
}

bool UploadJob::QueueUploads(int page, const QList<int>& recordNumbers) {
    link_.queue().queueMode = 0;
    if (link_.state() != LinkState::Idle) {
        link_.view().showMessage(texts::Busy(), PromptIcon::Information);
        return false;
    }
    if (!link_.connected()) {
        link_.view().showMessage(texts::Disconnected(), PromptIcon::Error);
        return false;
    }
    page_ = page;
    link_.setCurrentPage(page);
    auto& q = link_.queue();
    q.uploadRecordNumbers.clear();
    q.waitFor.clear();
    q.result.clear();
    bytesReceived_ = 0;
    for (int number : recordNumbers) {
        const QString target = UploadTargetName(page, number);
        if (target.isEmpty())
            continue;  // not in the list
        q.uploadRecordNumbers.append(number);
        q.waitFor.append(target);
    }
    q.queueMode = q.waitFor.size() == 1 ? 1 : 0;
    return true;
}

bool UploadJob::MnuDownLoadWavClick(int page, const QList<int>& recordNumbers) {
    complete_ = false;
    if (!link_.connected()) {
        link_.view().showMessage(texts::Disconnected(), PromptIcon::Error);
        return false;
    }
    if (!QueueUploads(page, recordNumbers))
        return false;
    auto& q = link_.queue();
    if (q.waitFor.isEmpty()) {
        link_.view().showMessage(tt::SelectFileFirst(), PromptIcon::Error);
        return false;
    }
    // A new job: no cancel or chain from earlier work applies to it.
    link_.ClearCancel();
    link_.ClearChain();
    overwriteAll_ = OverwriteAll::Ask;
    job_ = true;
    q.StartJob(JobType::Upload, q.waitFor, tt::UploadCaption(), tt::UploadWaitLabel(), tt::UploadResultLabel(),
               tt::UploadVerb(), q.uploadRecordNumbers);
    link_.queue().Step(kUploadStep);
    return true;
}

void UploadJob::EndUploadJob() {
    job_ = false;
    link_.ClearCancel();
    link_.ClearChain();
    ops_.probe().ReadWhenFree();
}

void UploadJob::NextUpload() {
    auto& q = link_.queue();
    if (q.waitFor.isEmpty() || !job_) {
        link_.queue().Close();
        EndUploadJob();
        return;
    }
    q.itemStarted = true;
    const int number = q.uploadRecordNumbers.value(0);
    expectedSize_ = 0;
    const RecorderLists& lists = link_.recorderLists();
    if (number >= 1 && number <= lists.count(page_)) {
        const auto at = static_cast<size_t>(number - 1);
        if (page_ == PageFile) {
            expectedSize_ = static_cast<long long>(lists.files()[at].size);
        } else {
            // A length that cannot be read tells nothing of the size: no
            // bound is taken from it.
            const AudioListEntry& e = lists.audio(page_)[at];
            expectedSize_ = e.lengthSeconds < 0 ? -1 : EstimateRecordSize(e.lengthSeconds, e.rateCode);
        }
    }
    ops_.SetProgressMax(expectedSize_ > 0 ? static_cast<int>(std::min<long long>(expectedSize_ / 128, 1 << 30)) : 0);
    bytesReceived_ = 0;
    // A record the recorder told of while the link was busy is added to the
    // list first.
    if (link_.recorderLists().outOfDate(page_))
        ops_.probe().Start(RecordProbe::For::Upload, page_);
    else
        StartUpload();
}

bool UploadJob::OpenTemp() {
    DiscardTemp();
    const QFileInfo info(target_);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    std::string pattern = QDir(info.absolutePath()).filePath("." + info.fileName() + ".XXXXXX").toStdString();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0)
        return false;
    tempFd_ = fd;
    tempPath_ = QString::fromLocal8Bit(buf.data());
    return true;
}

void UploadJob::DiscardTemp() {
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        ::unlink(tempPath_.toLocal8Bit().constData());
        tempPath_.clear();
    }
}

bool UploadJob::StartUpload() {
    link_.DropPendingDeletes();
    link_.PurgePort();
    uploadBlockCounter_ = 0;
    // A retry must not answer a block of an earlier transfer.
    lastReply_.clear();
    // A transfer starts with no cancel pending.
    link_.ClearCancel();
    auto& q = link_.queue();
    recordNumber_ = q.uploadRecordNumbers.value(0);
    target_ = q.waitFor.value(0);
    overwriteAgreed_ = false;

    if (QFileInfo::exists(target_)) {
        // The earlier file is replaced only when the user agrees, and only
        // once the new one is complete.  Record numbers move after deletes,
        // so every existing target is asked about; in a batch one answer
        // may stand for all.
        PromptAnswer a = PromptAnswer::No;
        if (overwriteAll_ == OverwriteAll::Yes) {
            a = PromptAnswer::Yes;
        } else if (overwriteAll_ == OverwriteAll::No) {
            a = PromptAnswer::NoToAll;
        } else if (ops_.prompt()) {
            a = ops_.prompt()->message(ops_.promptTitle(), tt::FileExists(), PromptIcon::Information,
                                 q.queueMode == 1 ? PromptButtons::YesNo : PromptButtons::YesNoAll);
            if (a == PromptAnswer::YesToAll)
                overwriteAll_ = OverwriteAll::Yes;
            else if (a == PromptAnswer::NoToAll)
                overwriteAll_ = OverwriteAll::No;
        }
        if (a == PromptAnswer::NoToAll) {
            // The earlier file stays and this record is not fetched.
            q.waitFor.removeFirst();
            if (!q.uploadRecordNumbers.isEmpty())
                q.uploadRecordNumbers.removeFirst();
            q.itemStarted = false;
            q.Notify();  // the queue window drops it from its list
            NextUpload();
            return false;
        }
        if (a == PromptAnswer::Yes || a == PromptAnswer::YesToAll) {
            overwriteAgreed_ = true;
        } else {
            auto& s = link_.settings();
            const QString start = page_ == PageStudy ? s.STUDYZIP() : page_ == PageFile ? s.DownFile() : s.todoZipPath();
            QString chosen;
            if (ops_.saveAsDialog)
                chosen = ops_.saveAsDialog(tt::SaveAsTitle(), start, tt::PacFilter());
            else if (ops_.prompt())
                chosen = ops_.prompt()->chooseFiles(tt::SaveAsTitle(), start, tt::PacFilter()).value(0);
            if (chosen.isEmpty()) {
                link_.queue().Close();
                EndUploadJob();
                return false;
            }
            // The chosen name keeps the target's extension; a dot in a
            // folder name does not count.
            const QFileInfo ci(chosen);
            const QString suffix = QFileInfo(target_).suffix();
            const QString base = ci.fileName().contains('.') ? ci.completeBaseName() : ci.fileName();
            target_ = QDir(ci.absolutePath()).filePath(suffix.isEmpty() ? base : base + "." + suffix);
            // Choosing an existing file in the save dialog is the user's consent.
            overwriteAgreed_ = true;
            q.waitFor[0] = target_;
        }
    }
    if (!job_)
        return false;  // the line went away while a question was open: the job has ended
    if (!OpenTemp()) {
        link_.SetPanel(tt::CannotWriteFile());
        link_.view().showMessage(tt::CannotWriteFile(), PromptIcon::Error);
        link_.queue().Close();
        EndUploadJob();
        return false;
    }
    // The status text is cleared only for a record that is fetched: one
    // skipped or not saved under another name keeps what the last one said.
    link_.ClearStatusText();
    link_.Enter(LinkState::Uploading);
    complete_ = false;
    unverified_ = false;
    ackSeen_ = false;
    firstBlockSeen_ = false;
    link_.DropPendingBytes();
    timing_.Start();
    phase_ = Phase::Blocks;
    stopSaid_ = false;
    realigning_ = false;
    askedAfterReply_ = false;
    damagedFlag_ = kFlagMore;
    asks_ = 0;
    const Bytes command = ModeCommandFrame(RecorderCommand::UploadFile, mode(), static_cast<uint8_t>(recordNumber_));
    // What came before the command is dropped first: the bytes counted
    // against the line's time are those that come after it.
    link_.PurgePort();
    promptsAtStart_ = link_.promptsSeen();
    // Its answer: the acknowledgement, then the first block.
    timing_.Ask(command, kBlockSize, 3);
    link_.SetAnswered(false);
    uploadBlockCounter_ = 1;
    link_.RestartBlockTimer();
    link_.StartCommandTimer();
    link_.SetPanel(tt::Uploading());
    return true;
}

bool UploadJob::WriteUploadBlock(const uint8_t* block, size_t length) {
    if (tempFd_ < 0)
        return false;
    length = std::min(length, kPayloadSize);
    if (!WriteAll(tempFd_, block, length))
        return false;
    bytesReceived_ += length;
    link_.queue().jobType = JobType::Upload;
    ops_.StepProgress();
    return true;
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

void UploadJob::FinishUpload() {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    bool ok = tempFd_ >= 0 && ::fsync(tempFd_) == 0;
    if (tempFd_ >= 0) {
        ok = (::close(tempFd_) == 0) && ok;
        tempFd_ = -1;
    }
    if (ok) {
        // Without agreement to replace, a file that appeared meanwhile stays.
        const auto rule = overwriteAgreed_ ? platform::ReplaceRule::ReplaceExisting
                                           : platform::ReplaceRule::NeverReplace;
        ok = !platform::RenameIntoPlace(tempPath_.toLocal8Bit().toStdString(),
                                        target_.toLocal8Bit().toStdString(), rule);
        if (ok)
            tempPath_.clear();
    }
    if (!ok) {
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
    DiscardTemp();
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

// ------------------------------------------------------------------ Timers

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
