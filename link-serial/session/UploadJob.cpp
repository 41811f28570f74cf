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
// block takes on it (a copy of the last block would be in by then).
constexpr int kClosingWatchMs = static_cast<int>((133 * kByteTimeNs + 999'999) / 1'000'000);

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
    closingWatch_ = link_.timers().createTimer([this] { ClosingWatch(); });
}

UploadJob::~UploadJob() { DiscardTemp(); }

ModeCode UploadJob::mode() const { return ModeOfPage(page_); }

void UploadJob::Reset() {
    DiscardTemp();
    job_ = false;
}

void UploadJob::Cancel() {
    if (link_.state() == LinkState::Uploading)
        link_.RequestCancel();  // taken at the next block
    else if (job_)
        EndUploadJob();
}

int UploadJob::FrameLength(std::span<const uint8_t> bytes) const {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (closing_) {
        // Nothing is due after the last block but the recorder's prompt
        // (taken by the link); anything else is looked at byte by byte.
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
    ops_.probe().EndOfJob();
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
    closing_ = false;
    asks_ = 0;
    const Bytes command = ModeCommandFrame(RecorderCommand::UploadFile, mode(), static_cast<uint8_t>(recordNumber_));
    // What came before the command is dropped first: the bytes counted
    // against the line's time are those that come after it.
    link_.PurgePort();
    promptsAtStart_ = link_.promptsSeen();
    timing_.Ask(command);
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
    if (closing_) {
        // Bytes after the last block that no reply asked for: a block came
        // twice, so the record may be one block short or long.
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
            FailUpload(tt::UploadError());  // no such record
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
    firstBlockSeen_ = true;
    // The recorder sends a block only after the reply to the one before:
    // bytes already waiting behind this block were not asked for (a block
    // sent twice, or the rest of a broken one).
    const int64_t now = link_.timers().nowMs();
    bool unasked = link_.pendingBytes() > 0 || timing_.IsLateCopy(b, now);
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
    // reached it.  Bytes that were there before the reply went out answer
    // nothing: the recorder sent a block twice (or something that is no
    // block), and the record cannot be told whole.  The input is not purged
    // before this reply, so that such bytes are seen rather than dropped
    // unseen.  Bytes that come after it are judged at every look until the
    // next block is whole (BytesTaken, Receive).
    link_.TakeWaitingInput();
    if (link_.pendingBytes() > 0)
        unverified_ = true;
    timing_.Ask(reply);
}

void UploadJob::BytesTaken() {
    if (!closing_ && !unverified_ && timing_.MoreThanAnAnswer())
        unverified_ = true;
}

void UploadJob::BlockDamaged(std::span<const uint8_t> frame) {
    link_.DiscardFrame(frame);
    // The flag byte the replies repeat, where it can be read.
    const uint8_t flag = frame[kBlockSize - 2];
    damagedFlag_ = flag == kFlagLast ? kFlagLast : kFlagMore;
    // The line must fall quiet before the block timer has run out.
    link_.RestartBlockTimer();
    link_.WhenLineQuiet([this] { AskAgain(); });
}

void UploadJob::PartialFrameDropped(std::span<const uint8_t> dropped) {
    if (closing_ || link_.waitingForQuiet())
        return;
    // An acknowledgement alone: its first block is still to come (or the
    // block timer finds it lost).
    if (!firstBlockSeen_ && dropped.size() == 3 && IsUploadAck(dropped.data(), dropped.size(), mode()))
        return;
    // Part of a block, and the line has been quiet since: the rest was lost,
    // or the recorder stopped inside the block.  Either way it is the block
    // to ask for again, and the line is quiet now.
    damagedFlag_ = kFlagMore;
    AskAgain();
}

void UploadJob::AskAgain() {
    if (++asks_ > link_.RetryTimes()) {
        FailOnLine();
        return;
    }
    // The recorder sends the block again, whole.  No purge: what came has
    // been dropped, and the line has been quiet since.
    lastReply_ = BlockReply(kReplyResend, damagedFlag_);
    timing_.Ask(lastReply_);
    link_.RestartBlockTimer();
}

void UploadJob::FailOnLine() {
    // The recorder is told to stop sending the record.
    link_.Send(BlockReply(kReplyEnd, damagedFlag_), false);
    FailUpload(tt::UploadError());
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
    closing_ = true;
    closingWatch_->start(kClosingWatchMs);
}

void UploadJob::ClosingWatch() {
    closingWatch_->stop();
    if (!closing_ || link_.state() != LinkState::Uploading)
        return;
    // Bytes that came while the program was busy have come all the same.
    link_.TakeWaitingInput();
    if (!closing_)
        return;  // they ended the upload
    if (link_.pendingBytes() > 0) {
        FailUnverifiedUpload();
        return;
    }
    closing_ = false;
    FinishUpload();
}

bool UploadJob::BlockArriving() const {
    // Part of a block has come and more is on its way (a partial frame left
    // alone is dropped after the link's gap): a slow line, not a lost reply.
    // Saying the reply again now would make the recorder send one block
    // more.
    return link_.pendingBytes() > 0;
}

void UploadJob::UploadBlock(std::span<const uint8_t> block) {
    const uint8_t* b = block.data();
    auto reply = [&](uint8_t code) {
        lastReply_ = BlockReply(code, b[128]);
        SendReplyAndWatch(lastReply_);
    };
    asks_ = 0;  // a sound block: the next one has retries of its own
    if (link_.cancelPending()) {
        lastReply_ = BlockReply(kReplyEnd, b[128]);
        link_.Send(lastReply_);
        link_.StopCommandTimer();
        link_.StopBlockTimer();
        link_.ToIdle();
        DiscardTemp();
        link_.SetPanel(tt::OperationCancel());
        link_.queue().Close();
        EndUploadJob();
        if (ops_.refreshLocalList)
            ops_.refreshLocalList(TransferOps::RefreshCodeOfPage(page_));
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
                link_.Send(BlockReply(kReplyEnd, b[128]));  // stop the recorder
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
    FailUpload(tt::UploadUnverified());
    link_.view().showMessage(tt::UploadUnverified(), PromptIcon::Warning);
}

void UploadJob::FailUpload(const QString& text) {
    closing_ = false;
    closingWatch_->stop();
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    link_.ToIdle();
    link_.DropPendingBytes();
    DiscardTemp();
    link_.SetPanel(text);
    link_.queue().Close();
    EndUploadJob();
}

// ------------------------------------------------------------------ Timers

void UploadJob::TimerSend() {
    if (BlockArriving() || link_.waitingForQuiet())
        return;
    if (uploadBlockCounter_ <= 2) {
        link_.SetPanel(tt::SendCommandTry(uploadBlockCounter_));
        // No purge: a block may be arriving.  A reply said again cannot
        // be told from a new one by the recorder.
        link_.Send(lastReply_.empty() ? BlockReply(kReplyNext, 0x00) : lastReply_, false);
        unverified_ = true;
        ++uploadBlockCounter_;
    } else {
        FailUpload(tt::SendCommandError());
    }
}

void UploadJob::TimerFail() {
    const int counter = link_.blockTry();
    if (link_.waitingForQuiet()) {
        // Nothing is said until the line has fallen quiet; a line that never
        // does has failed.
        if (counter <= link_.RetryTimes())
            link_.CountBlockTry();
        else
            FailOnLine();
        return;
    }
    if (BlockArriving()) {
        link_.RestartBlockTimer();  // the deadline counts from the bytes coming in
        return;
    }
    if (counter <= link_.RetryTimes()) {
        link_.SetPanel(tt::SendUploadTry(counter));
        // Say the last reply again (it may have been lost); before any
        // block that is "send the next", which makes the recorder repeat
        // a block it sent and the line lost.
        link_.Send(lastReply_.empty() ? BlockReply(kReplyNext, 0x00) : lastReply_, false);
        unverified_ = true;
        link_.CountBlockTry();
    } else {
        FailUpload(tt::UploadError());
    }
}

}  // namespace tethra::serial
