#include "TransferOps.h"

#include "LinkTexts.h"
#include "LinkContext.h"
#include "RecorderLists.h"
#include "UniSetSysOpt.h"
#include "TransferTexts.h"

#include <tethra/platform/rename_into_place.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

std::unique_ptr<TransferOps> MakeTransferOps(LinkContext& link) { return std::make_unique<TransferOps>(link); }

namespace {

// A copy of a block comes at least this much sooner than any answer did.
constexpr int64_t kCopyMarginMs = 4;
// Time of one byte on the line, in nanoseconds.
constexpr int64_t kByteTimeNs = kBitsPerByte * 1'000'000'000 / kLineBaud;
// After the last block nothing is due: the line is watched for the time a
// block takes on it (a copy of the last block would be in by then).
constexpr int kClosingWatchMs = static_cast<int>((133 * kByteTimeNs + 999'999) / 1'000'000);
// Period of the watch over the read-back that ends a download.
constexpr int kFinishWatchMs = 50;
// Period of the watch for a free link after a job, when the recorder told of
// a record during the job.
constexpr int kListsWatchMs = 50;
// Pause before the DownloadFile command is sent again for a file that was
// just compressed, and before the partial record of a cancelled download is
// deleted.
constexpr int kResendWaitMs = 2000;
constexpr int kDeleteWaitMs = 300;

bool IsFrame(const uint8_t* b, uint8_t b1, uint8_t b2) { return b[0] == 0x00 && b[1] == b1 && b[2] == b2; }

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

TransferOps::TransferOps(LinkContext& link) : LinkOperation(link) {
    auto& timers = link_.timers();
    resendWait_ = timers.createTimer([this] {
        resendWait_->stop();
        if (link_.state() != LinkState::DownloadCommand || phase_ != DownPhase::WaitAck)
            return;
        link_.SetCommandTry(1);
        SendDownloadCommandFrame();
        link_.StartCommandTimer();
    });
    deleteWait_ = timers.createTimer([this] {
        deleteWait_->stop();
        if (link_.state() == LinkState::DownloadBlocks && phase_ == DownPhase::DeleteWait)
            SendReadBackOfPartial();
    });
    finishWatch_ = timers.createTimer([this] {
        // The read-back of a finished file runs in the link's own states and
        // ends with the memory status.  Finding the link idle here means it
        // broke off (no record, no memory status): the chain ends so that no
        // later memory status starts a queued file.
        if (phase_ != DownPhase::Finishing) {
            finishWatch_->stop();
            return;
        }
        if (link_.state() == LinkState::Idle) {
            finishWatch_->stop();
            phase_ = DownPhase::None;
            EndDownloadJob();
        }
    });
    reconnect_ = timers.createTimer([this] {
        reconnect_->stop();
        if (link_.state() == LinkState::Idle)
            link_.Reconnect();
    });
    closingWatch_ = timers.createTimer([this] { ClosingWatch(); });
    listsWatch_ = timers.createTimer([this] { ReadWhatTheListsLack(); });
}

TransferOps::~TransferOps() { DiscardTemp(); }

void TransferOps::setPrompt(platform::Prompt* prompt, const QString& title) {
    prompt_ = prompt;
    promptTitle_ = title;
}

ModeCode TransferOps::mode() const { return ModeOfPage(page_); }

int TransferOps::RefreshCodeOfPage(int page) const {
    switch (page) {
    case PageStudy: return 7;
    case PageFile: return 11;
    default: return 4;
    }
}

bool TransferOps::Owns(LinkState state) const {
    return state == LinkState::DownloadCommand || state == LinkState::DownloadBlocks ||
           state == LinkState::Uploading;
}

int TransferOps::FrameLength(LinkState state, std::span<const uint8_t> bytes) const {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (n == 0)
        return 0;
    if (phase_ == DownPhase::Probe || phase_ == DownPhase::ReadBack || phase_ == DownPhase::CheckCount)
        return RecordAnswerLength(bytes);
    if (state != LinkState::Uploading)
        return b[0] == 0x00 ? 3 : -1;  // acknowledgements and block replies
    if (closing_) {
        // Nothing is due after the last block but the recorder's prompt
        // (taken by the link); anything else is looked at byte by byte.
        const bool prompt = b[0] == 0x00 && (n < 2 || b[1] == 0x50) && (n < 3 || b[2] == 0xA0);
        return prompt ? (n < 3 ? 0 : 3) : 1;
    }
    // Uploading: the acknowledgement (or a refusal) of UploadFile, then
    // 130-byte blocks.  Bytes that begin like the acknowledgement are a
    // block when the 130 bytes at the head are a valid block, and the
    // acknowledgement when the bytes after its 3 cannot be: so a block whose
    // payload happens to begin 00 A0 1x is never cut.  A lone
    // acknowledgement waits for the block behind it (or is dropped by the
    // link's gap timer: it only tells what the first block tells too).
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

int TransferOps::RecordAnswerLength(std::span<const uint8_t> bytes) const {
    // The record block (its first byte is the record number), or a 3-byte
    // refusal, stale reply or prompt.
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (b[0] != 0x00)
        return static_cast<int>(kBlockSize);
    if (n < 2)
        return 0;
    const uint8_t c = b[1];
    const bool shortFrame =
        c == 0xE0 || c == 0xA0 || c == 0x50 || c == kReplyNext || c == kReplyEnd || c == kReplyResend;
    return shortFrame ? 3 : static_cast<int>(kBlockSize);
}

void TransferOps::Receive(LinkState state, std::span<const uint8_t> frame) {
    switch (state) {
    case LinkState::Uploading: ReceiveUpload(frame); break;
    case LinkState::DownloadCommand:
        if (phase_ == DownPhase::Probe)
            ReceiveProbe(frame);
        else
            ReceiveDownloadCommand(frame);
        break;
    case LinkState::DownloadBlocks: ReceiveDownloadBlocks(frame); break;
    default: break;
    }
}

void TransferOps::SetProgressMax(int max) {
    auto& q = link_.queue();
    q.progressMax = std::max(0, max);
    q.progressPos = 0;
}

void TransferOps::StepProgress() {
    auto& q = link_.queue();
    if (q.progressPos < q.progressMax)
        ++q.progressPos;
}

void TransferOps::ScheduleReconnect() { reconnect_->start(1); }

void TransferOps::SetChainFlag() { link_.SetChain(); }

void TransferOps::Reset() {
    // Connect starts afresh: no job, no transfer, no flags.  A Connect that
    // meets a running transfer is refused as busy and changes nothing.
    const LinkState s = link_.state();
    if (s != LinkState::Idle && s != LinkState::ReadingSpace && s != LinkState::ReadingRecordNo)
        return;
    DiscardTemp();
    if (sourceFile_.is_open())
        sourceFile_.close();
    uploadJob_ = false;
    downloadJob_ = false;
    phase_ = DownPhase::None;
    resendWait_->stop();
    deleteWait_->stop();
    finishWatch_->stop();
    listsWatch_->stop();
    listsDue_ = false;  // the lists are read anew
    link_.ClearCancel();
    link_.ClearResend();
}

void TransferOps::CancelTransfer(int kind) {
    const LinkState s = link_.state();
    if (phase_ == DownPhase::Probe) {
        // Nothing is on the recorder yet: the probe's end stops the job.
        if ((kind == 1 && downloadJob_) || (kind == 2 && uploadJob_))
            link_.RequestCancel();
        return;
    }
    if (kind == 1) {
        if ((s == LinkState::DownloadCommand || s == LinkState::DownloadBlocks) &&
            (phase_ == DownPhase::WaitAck || phase_ == DownPhase::WaitHeadReply || phase_ == DownPhase::Blocks)) {
            // Taken at the recorder's next reply: the abort block ends the file.
            link_.RequestCancel();
        } else if (downloadJob_) {
            // Between two files: the next one is not started.
            EndDownloadJob();
        }
    } else if (kind == 2) {
        if (s == LinkState::Uploading)
            link_.RequestCancel();  // taken at the next block
        else if (uploadJob_)
            EndUploadJob();
    }
}

// =================================================================== Uploads

QString TransferOps::CleanFileName(const QString& name, int recordNumber) {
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

QString TransferOps::UploadTargetName(int page, int number) const {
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

bool TransferOps::QueueUploads(int page, const QList<int>& recordNumbers) {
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

bool TransferOps::MnuDownLoadWavClick(int page, const QList<int>& recordNumbers) {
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
    uploadJob_ = true;
    q.StartJob(JobType::Upload, q.waitFor, tt::UploadCaption(), tt::UploadWaitLabel(), tt::UploadResultLabel(),
               tt::UploadVerb(), q.uploadRecordNumbers);
    link_.queue().Step(kUploadStep);
    return true;
}

void TransferOps::EndUploadJob() {
    uploadJob_ = false;
    link_.ClearCancel();
    link_.ClearChain();
    EndOfJob();
}

void TransferOps::NextUpload() {
    auto& q = link_.queue();
    if (q.waitFor.isEmpty() || !uploadJob_) {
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
    SetProgressMax(expectedSize_ > 0 ? static_cast<int>(std::min<long long>(expectedSize_ / 128, 1 << 30)) : 0);
    bytesReceived_ = 0;
    // A record the recorder told of while the link was busy is added to the
    // list first.
    if (link_.recorderLists().outOfDate(page_))
        StartProbe(ProbeFor::Upload, page_);
    else
        StartUpload();
}

bool TransferOps::OpenTemp() {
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

void TransferOps::DiscardTemp() {
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        ::unlink(tempPath_.toLocal8Bit().constData());
        tempPath_.clear();
    }
}

bool TransferOps::StartUpload() {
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
        } else if (prompt_) {
            a = prompt_->message(promptTitle_, tt::FileExists(), PromptIcon::Information,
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
            if (saveAsDialog)
                chosen = saveAsDialog(tt::SaveAsTitle(), start, tt::PacFilter());
            else if (prompt_)
                chosen = prompt_->chooseFiles(tt::SaveAsTitle(), start, tt::PacFilter()).value(0);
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
    haveLastBlock_ = false;
    fastestAnswerMs_ = kNoAnswerYet;
    closing_ = false;
    const Bytes command = ModeCommandFrame(RecorderCommand::UploadFile, mode(), static_cast<uint8_t>(recordNumber_));
    NoteAsked(command.size());
    link_.Send(command);
    replySentMs_ = link_.timers().nowMs();
    link_.SetAnswered(false);
    uploadBlockCounter_ = 1;
    link_.RestartBlockTimer();
    link_.StartCommandTimer();
    link_.SetPanel(tt::Uploading());
    return true;
}

bool TransferOps::WriteUploadBlock(const uint8_t* block, size_t length) {
    if (tempFd_ < 0)
        return false;
    length = std::min(length, kPayloadSize);
    if (!WriteAll(tempFd_, block, length))
        return false;
    bytesReceived_ += length;
    link_.queue().jobType = JobType::Upload;
    StepProgress();
    return true;
}

void TransferOps::ReceiveUpload(std::span<const uint8_t> frame) {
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
        } else if (IsFrame(b, 0xE0, code) && !firstBlockSeen_) {
            FailUpload(tt::UploadError());  // no such record
        }
        return;
    }
    if (n != kBlockSize)
        return;
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    link_.SetAnswered(true);
    firstBlockSeen_ = true;
    // The recorder sends a block only after the reply to the one before:
    // bytes already waiting behind this block were not asked for (a block
    // sent twice, or the rest of a broken one), and a block without a valid
    // flag is no block of the record.
    const int64_t now = link_.timers().nowMs();
    bool unasked = link_.pendingBytes() > 0 || (b[128] != kFlagMore && b[128] != kFlagLast) || IsLateCopy(b, now);
    // A block that is whole, with what has come after it, sooner than our
    // request and the block take on the line cannot answer that request:
    // it was on its way before, a copy.
    if (MoreThanAnAnswer())
        unasked = true;
    if (unasked)
        unverified_ = true;
    else if (replySentMs_ >= 0)
        fastestAnswerMs_ = std::min(fastestAnswerMs_, now - replySentMs_);
    std::copy(frame.begin(), frame.end(), lastBlock_.begin());
    haveLastBlock_ = true;
    UploadBlock(frame);
}

void TransferOps::SendReplyAndWatch(const Bytes& reply) {
    // The recorder sends a block only when our reply to the one before has
    // reached it.  Bytes that were there before the reply went out answer
    // nothing: the recorder sent a block twice (or something that is no
    // block), and the record cannot be told whole.  The input is not purged
    // before this reply, so that such bytes are seen rather than dropped
    // unseen.  Bytes that come after it are judged at every look until the
    // next block is whole (BytesTaken, ReceiveUpload).
    link_.TakeWaitingInput();
    if (link_.pendingBytes() > 0)
        unverified_ = true;
    NoteAsked(reply.size());
    link_.Send(reply, false);
    replySentMs_ = link_.timers().nowMs();
}

void TransferOps::NoteAsked(size_t questionBytes) {
    askedMark_ = link_.bytesReceived();
    askedBytes_ = questionBytes;
    askedAtNs_ = link_.timers().nowNs();
    haveAskedAt_ = true;
}

bool TransferOps::MoreThanAnAnswer() const {
    if (!haveAskedAt_ || !link_.lineInRealTime())
        return false;
    // Counted first, the clock read after: a look held up between the two
    // only gives the answer more time.  However late the look, the count
    // holds every byte come so far, so bytes still streaming in that were
    // sent before the question could arrive are caught.  A driver or an
    // adapter that hands bytes over late only makes the count smaller.
    const uint64_t come = link_.bytesArrived() - askedMark_;
    const int64_t elapsedNs = link_.timers().nowNs() - askedAtNs_;
    return come > static_cast<uint64_t>(MostAnswerBytes(elapsedNs, askedBytes_));
}

void TransferOps::BytesTaken(LinkState state) {
    if (state == LinkState::Uploading && !closing_ && !unverified_ && MoreThanAnAnswer())
        unverified_ = true;
}

void TransferOps::CloseUpload() {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    if (unverified_) {
        FailUnverifiedUpload();
        return;
    }
    closing_ = true;
    closingWatch_->start(kClosingWatchMs);
}

void TransferOps::ClosingWatch() {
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

bool TransferOps::BlockArriving() const {
    // Part of a block has come and more is on its way (a partial frame left
    // alone is dropped after the link's gap): a slow line, not a lost reply.
    // Saying the reply again now would make the recorder send one block
    // more.
    return link_.pendingBytes() > 0;
}

bool TransferOps::IsLateCopy(const uint8_t* b, int64_t now) const {
    // A copy of the block just answered that comes much sooner after the
    // reply than any block of this upload took to answer one: the line
    // delivered the block twice.  A recording or file may hold the same
    // bytes twice in a row, but the recorder then needs the time of a whole
    // exchange to send them.
    if (!haveLastBlock_ || replySentMs_ < 0 || fastestAnswerMs_ == kNoAnswerYet)
        return false;
    if (std::memcmp(lastBlock_.data(), b, kBlockSize) != 0)
        return false;
    // On a line that carries a block in no time (a pseudo-terminal) the
    // answers differ by the clock's step only: nothing is taken for a copy.
    const int64_t after = now - replySentMs_;
    return 2 * after < fastestAnswerMs_ && after + kCopyMarginMs <= fastestAnswerMs_;
}

void TransferOps::UploadBlock(std::span<const uint8_t> block) {
    const uint8_t* b = block.data();
    auto reply = [&](uint8_t code) {
        lastReply_ = BlockReply(code, b[128]);
        SendReplyAndWatch(lastReply_);
    };
    if (!CheckBlockSum(b)) {
        // The recorder sends the whole block again: whatever of the damaged
        // one is still waiting would only misalign it.
        link_.DropPendingBytes();
        lastReply_ = BlockReply(kReplyResend, b[128]);
        NoteAsked(lastReply_.size());
        link_.Send(lastReply_);
        replySentMs_ = link_.timers().nowMs();
        link_.RestartBlockTimer();
        return;
    }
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
        if (refreshLocalList)
            refreshLocalList(RefreshCodeOfPage(page_));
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
            SetProgressMax(static_cast<int>(std::min<long long>(expectedSize_ / 128, 1 << 30)));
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

void TransferOps::FinishUpload() {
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
    if (refreshLocalList)
        refreshLocalList(RefreshCodeOfPage(page_));
    link_.ClearCancel();
    link_.queue().Step(kUploadStep);
}

void TransferOps::FailUnverifiedUpload() {
    // The bytes no reply asked for may have held the recorder's prompt (the
    // user made a recording meanwhile): the lists are read for what they
    // lack once the upload has ended.
    link_.recorderLists().MarkOutOfDate();
    FailUpload(tt::UploadUnverified());
    link_.view().showMessage(tt::UploadUnverified(), PromptIcon::Warning);
}

void TransferOps::FailUpload(const QString& text) {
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

// ================================================================= Downloads

uint64_t TransferOps::SpaceNeeded(uint64_t size, int unitKB) {
    const long double u = static_cast<long double>((unitKB > 0 ? unitKB : 4) * 1024);
    const long double c = u * std::floor(static_cast<long double>(size) / u + 1);
    const long double share = 5.0L / 233.0L;
    return static_cast<uint64_t>(u * std::floor((c + c * share) / u + 1));
}

QStringList TransferOps::QueueDownloads(int page, const QStringList& selectedPaths, const QString& folder) {
    if (!link_.connected()) {
        link_.view().showMessage(texts::Disconnected(), PromptIcon::Error);
        return {};
    }
    if (link_.space().freeKB == 0) {
        link_.view().showMessage(tt::NoEnoughRam(), PromptIcon::Information);
        return {};
    }
    page_ = page;
    link_.setCurrentPage(page);
    source_.clear();
    auto& q = link_.queue();
    q.waitFor.clear();
    q.result.clear();
    if (!selectedPaths.isEmpty())
        return selectedPaths;
    if (!prompt_)
        return {};
    const QString start = QDir(folder).exists() ? folder : appPath;
    // The recordings' own filter first on the audio pages; any file may be
    // picked on every page.
    return prompt_->chooseFiles(tt::SelectFileFirst(), start,
                                page == PageFile ? tt::AllFilesFilter()
                                                 : tt::PacFilter() + "\n" + tt::AllFilesFilter());
}

bool TransferOps::MnuUpLoadWavClick(int page, const QStringList& selectedPaths, const QString& folder,
                                    bool fromUpFileList) {
    link_.DropPendingDeletes();
    if (!link_.connected()) {
        link_.view().showMessage(texts::Disconnected(), PromptIcon::Error);
        return false;
    }
    if (link_.state() != LinkState::Idle)
        return false;
    if (page == PageFile) {
        const int listed = link_.recorderLists().count(PageFile);
        if (selectedPaths.size() + listed > RecordLimit(ModeCode::File)) {
            link_.view().showMessage(tt::FileModeRoom(RecordLimit(ModeCode::File) - listed, fromUpFileList),
                                     PromptIcon::Warning);
            link_.queue().Close();
            return false;
        }
    }
    const QStringList files = QueueDownloads(page, selectedPaths, folder);
    if (files.isEmpty())
        return false;
    // A new job: no cancel or chain from earlier work applies to it.
    link_.ClearCancel();
    link_.ClearChain();
    downloadJob_ = true;
    auto& q = link_.queue();
    q.StartJob(JobType::Download, files, tt::DownloadCaption(), tt::DownloadWaitLabel(), tt::DownloadResultLabel(),
               tt::DownloadStartVerb());
    link_.queue().Step(kDownloadStep);
    return true;
}

void TransferOps::EndDownloadJob() {
    downloadJob_ = false;
    link_.ClearCancel();
    link_.ClearChain();
    link_.ClearResend();
    if (sourceFile_.is_open())
        sourceFile_.close();
    EndOfJob();
}

void TransferOps::EndOfJob() {
    // A record the recorder made while the job held the link (its prompt
    // was only noted then) is read as a prompt at rest would have it read,
    // in whichever mode it went to: the prompt does not say which.
    const RecorderLists& lists = link_.recorderLists();
    for (int page : {PageMsg, PageStudy, PageFile})
        listsDue_ = listsDue_ || lists.outOfDate(page);
    if (listsDue_)
        listsWatch_->start(1);  // once this event is done
}

void TransferOps::ReadWhatTheListsLack() {
    if (!listsDue_ || uploadJob_ || downloadJob_ || reconnect_->isActive() || !link_.connected()) {
        // A new job reads its own page first and looks again at its end; a
        // Connect about to run reads every list anew.
        listsWatch_->stop();
        if (!uploadJob_ && !downloadJob_)
            listsDue_ = false;
        return;
    }
    if (link_.state() != LinkState::Idle) {
        // The job's last exchange (the memory status) is still on.
        if (listsWatch_->period() != kListsWatchMs)
            listsWatch_->start(kListsWatchMs);
        return;
    }
    listsWatch_->stop();
    listsDue_ = false;
    listsAdded_ = false;
    ProbeNextPageFrom(PageMsg);
}

void TransferOps::ProbeNextPageFrom(int page) {
    const RecorderLists& lists = link_.recorderLists();
    for (; page <= PageFile; ++page) {
        if (lists.outOfDate(page) && lists.holdsAll(page)) {
            StartProbe(ProbeFor::Lists, page);
            return;
        }
    }
    phase_ = DownPhase::None;
    link_.ToIdle();
    if (listsAdded_)
        link_.SendReadSpace();  // the new records took memory
}

void TransferOps::NextDownload() {
    auto& q = link_.queue();
    q.itemStarted = true;
    if (q.waitFor.isEmpty() || !downloadJob_) {
        link_.queue().Close();
        EndDownloadJob();
        return;
    }
    if (link_.state() != LinkState::Idle)
        return;  // a step while a transfer runs starts nothing
    source_ = q.waitFor.first();
    if (!QFileInfo(source_).isFile()) {
        link_.queue().Step(kDownloadStep);  // gone: skipped
        return;
    }
    size_ = FileSizeByName(source_.toStdString());
    auto stop = [&](const QString& text, PromptIcon icon) {
        link_.view().showMessage(text, icon);
        link_.queue().Close();
        link_.ToIdle();
        EndDownloadJob();
    };
    if (size_ == 0) {
        stop(tt::FileSizeZero(), PromptIcon::Information);
        return;
    }
    const uint64_t freeBytes = static_cast<uint64_t>(std::max(0, link_.space().freeKB)) * 1024;
    if (SpaceNeeded(size_, link_.space().unitKB) > freeBytes) {
        stop(tt::NoEnoughRam(), PromptIcon::Warning);
        return;
    }
    if (page_ == PageFile) {
        rate_ = 0;
    } else {
        rate_ = RateCodeFromExtension(source_.toStdString());
        if (rate_ < 0) {
            link_.SetPanel(tt::FileInvalid());
            stop(tt::FileInvalid(), PromptIcon::Warning);
            return;
        }
    }
    StartDownload();
}

void TransferOps::SendDownloadCommandFrame() {
    link_.Send(ModeCommandFrame(RecorderCommand::DownloadFile, mode(), static_cast<uint8_t>(rate_)));
}

bool TransferOps::StartDownload() {
    auto& q = link_.queue();
    const int listed = link_.recorderLists().count(page_);
    if (listed >= RecordLimit(mode())) {
        const QString text = page_ == PageStudy ? tt::LimitStudy() : page_ == PageFile ? tt::LimitFile() : tt::LimitMsg();
        link_.view().showMessage(text, PromptIcon::Warning);
        link_.ToIdle();
        link_.queue().Close();
        EndDownloadJob();
        return false;
    }
    source_ = q.waitFor.value(0);
    if (sourceFile_.is_open())
        sourceFile_.close();
    sourceFile_.clear();
    sourceFile_.open(source_.toStdString(), std::ios::binary);
    size_ = FileSizeByName(source_.toStdString());
    if (!sourceFile_ || size_ == 0) {
        link_.view().showMessage(tt::SourceUnreadable(), PromptIcon::Warning);
        link_.queue().Close();
        EndDownloadJob();
        return false;
    }
    // A transfer starts with no cancel pending.
    link_.ClearCancel();
    sourceFailed_ = false;
    abortAfterFailure_ = false;
    partialHead_.fill(0);
    if (q.waitFor.size() == 1)
        link_.ClearChain();  // the last file of the job
    // The records the recorder holds beyond the list are asked for first:
    // the list is brought up to date, and the number the file will take is
    // known for sure when the recorder has none after it.
    StartProbe(ProbeFor::Download, page_);
    return true;
}

void TransferOps::SendDownloadCommand() {
    const int listed = link_.recorderLists().count(page_);
    if (listed >= RecordLimit(mode())) {
        // The probe found records the list lacked, up to the mode's limit.
        const QString text = page_ == PageStudy ? tt::LimitStudy() : page_ == PageFile ? tt::LimitFile() : tt::LimitMsg();
        phase_ = DownPhase::None;
        link_.ToIdle();
        link_.view().showMessage(text, PromptIcon::Warning);
        link_.queue().Close();
        EndDownloadJob();
        return;
    }
    partialRecord_ = listed + 1;
    link_.Enter(LinkState::DownloadCommand);
    phase_ = DownPhase::WaitAck;
    link_.DropPendingBytes();
    SendDownloadCommandFrame();
    link_.SetCommandTry(1);
    link_.SetAnswered(false);
    link_.StartCommandTimer();
    link_.StopBlockTimer();
}

// ------------------------------------------------------------------- Probe

void TransferOps::StartProbe(ProbeFor purpose, int page) {
    probeFor_ = purpose;
    probePage_ = page;
    if (purpose != ProbeFor::Lists)
        countProven_ = false;
    link_.Enter(LinkState::DownloadCommand);
    phase_ = DownPhase::Probe;
    link_.StopCommandTimer();
    link_.SetAnswered(true);  // the command timer has nothing to repeat
    if (!link_.recorderLists().holdsAll(page)) {
        // The recorder's numbering has a gap: the records beyond it cannot
        // be placed, and its record count is not known.
        ProbeDone(false);
        return;
    }
    SendProbe();
}

void TransferOps::SendProbe() {
    probeNumber_ = link_.recorderLists().count(probePage_) + 1;
    if (probeNumber_ > 0xFF) {
        ProbeDone(false);
        return;
    }
    link_.DropPendingBytes();
    link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, ModeOfPage(probePage_),
                                static_cast<uint8_t>(probeNumber_)));
    link_.RestartBlockTimer();
}

bool TransferOps::IsRecordRefusal(const uint8_t* b, size_t n, int page) const {
    return n == 3 && IsFrame(b, 0xE0, CommandCode(RecorderCommand::ReadRecord, ModeOfPage(page)));
}

bool TransferOps::TakeRecordBlock(const uint8_t* b) {
    if (!CheckBlockSum(b)) {
        link_.Send(BlockReply(kReplyResend, b[129]));  // the recorder sends it again
        link_.RestartBlockTimer();
        return false;
    }
    link_.Send(BlockReply(kReplyEnd, b[129]));
    link_.StopBlockTimer();
    return true;
}

void TransferOps::ReceiveProbe(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n == 3) {
        if (IsRecordRefusal(b, n, probePage_)) {
            // No record after the list: the list holds all the recorder has.
            link_.StopBlockTimer();
            link_.recorderLists().SetUpToDate(probePage_);
            ProbeDone(true);
        }
        return;  // a stale reply, or a prompt (the link took it)
    }
    if (!TakeRecordBlock(b))
        return;
    // Records the list lacks: each is added when it goes on with the list's
    // numbering.  A record that does not lies beyond a gap; nothing after
    // it can be placed.
    RecorderLists& lists = link_.recorderLists();
    const int before = lists.count(probePage_);
    bool gap = false;
    if (probePage_ == PageFile) {
        FileListEntry e = ParseFileRecordEntry(b);
        if (e.number == probeNumber_)
            lists.Append(std::move(e));
        else
            gap = true;
    } else {
        std::vector<AudioListEntry> found;
        ParseAudioRecords(b, probePage_ == PageMsg ? 1 : 4, found);
        gap = found.empty();
        for (auto& e : found) {
            if (e.number != lists.count(probePage_) + 1) {
                gap = true;
                break;
            }
            lists.Append(probePage_, std::move(e));
        }
    }
    if (lists.count(probePage_) != before) {
        listsAdded_ = true;
        link_.view().deviceListsChanged();
    }
    if (gap) {
        lists.SetHoldsAll(probePage_, false);
        ProbeDone(false);
        return;
    }
    SendProbe();
}

void TransferOps::ProbeDone(bool proven) {
    link_.StopBlockTimer();
    phase_ = DownPhase::None;
    if (probeFor_ == ProbeFor::Lists) {
        ProbeNextPageFrom(probePage_ + 1);
        return;
    }
    countProven_ = proven;
    promptsAtProbe_ = link_.promptsSeen();
    if (probeFor_ == ProbeFor::Upload) {
        link_.ToIdle();
        if (link_.cancelPending()) {
            link_.SetPanel(tt::OperationCancel());
            link_.queue().Close();
            EndUploadJob();
            return;
        }
        if (!uploadJob_) {
            link_.queue().Close();
            return;
        }
        StartUpload();
        return;
    }
    if (link_.cancelPending()) {
        FinishCancel(tt::Cancelled(), false, false);  // nothing was sent to the recorder
        return;
    }
    SendDownloadCommand();
}

void TransferOps::ReceiveDownloadCommand(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n != 3)
        return;
    const uint8_t code = CommandCode(RecorderCommand::DownloadFile, mode());
    if (IsFrame(b, 0xE0, code)) {
        // The recorder refuses the file (memory full, mode full).
        FailDownload(tt::SendCommandError());
        return;
    }
    if (phase_ == DownPhase::WaitAck) {
        // Only an acknowledgement before the command timer's first tick counts.
        if (!IsDownloadAck(b, n, mode()) || link_.commandTry() != 1)
            return;
        if (link_.cancelPending()) {
            StartAbort(tt::Cancelled());
            return;
        }
        if (page_ == PageFile) {
            const QFileInfo info(source_);
            const QDateTime t = info.lastModified();
            FileTime ft{t.date().year(), t.date().month(), t.date().day(),
                        t.time().hour(), t.time().minute(), t.time().second()};
            headBlock_ = BuildFileHeadBlock(info.fileName().toStdString(), size_, ft);
            std::copy(headBlock_.begin(), headBlock_.begin() + partialHead_.size(), partialHead_.begin());
            sendBlock_ = headBlock_;
            link_.Send(Bytes(headBlock_.begin(), headBlock_.end()));
            phase_ = DownPhase::WaitHeadReply;
            link_.CountCommandTry();
            return;
        }
        link_.SetPanel(tt::Downloading());
        StartDownloadBlocks();
        return;
    }
    if (phase_ == DownPhase::WaitHeadReply) {
        if (b[0] == 0x00 && b[1] == kReplyResend) {
            link_.Send(Bytes(headBlock_.begin(), headBlock_.end()), false);
            return;
        }
        if (b[0] == 0x00 && b[1] == kReplyEnd && b[2] == headBlock_[129]) {
            FailDownload(tt::DownloadStopped(), true);
            return;
        }
        if (!IsNextReply(b, n, headBlock_[129]))
            return;
        if (link_.cancelPending()) {
            StartAbort(tt::Cancelled());
            return;
        }
        link_.SetPanel(tt::Starting());
        StartDownloadBlocks();
    }
}

void TransferOps::StartDownloadBlocks() {
    lastIndex_ = static_cast<int>((size_ + kPayloadSize - 1) / kPayloadSize) - 1;
    blockIndex_ = 0;
    aheadIndex_ = -1;
    // The first block gets the command timer's two repeats of its own.
    link_.SetCommandTry(1);
    link_.SetPanel(tt::Downloading());
    link_.Enter(LinkState::DownloadBlocks);
    phase_ = DownPhase::Blocks;
    SetProgressMax(lastIndex_);
    SendNextBlock();
}

bool TransferOps::ReadPayload(int index, std::array<uint8_t, kPayloadSize>& payload, size_t& length) {
    const uint64_t offset = static_cast<uint64_t>(index) * kPayloadSize;
    length = static_cast<size_t>(std::min<uint64_t>(kPayloadSize, size_ - std::min(size_, offset)));
    payload.fill(0);
    // The seek drops what the stream holds: each block is read from the
    // file as it is now, so a file that shrank is noticed.
    sourceFile_.clear();
    sourceFile_.seekg(static_cast<std::streamoff>(offset));
    sourceFile_.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(length));
    if (!sourceFile_ || static_cast<size_t>(sourceFile_.gcount()) != length) {
        sourceFile_.clear();
        return false;  // the file shrank or cannot be read: never send a short file as whole
    }
    return true;
}

void TransferOps::ReadAhead(int index) {
    // The next block is read while the recorder takes this one, so that
    // nothing but the write is left to do when its reply comes.
    aheadIndex_ = -1;
    if (index <= lastIndex_ && ReadPayload(index, aheadPayload_, aheadLength_))
        aheadIndex_ = index;
}

bool TransferOps::SendFileBlock(int index) {
    std::array<uint8_t, kPayloadSize> payload{};
    size_t length = 0;
    if (index == aheadIndex_) {
        payload = aheadPayload_;
        length = aheadLength_;
    } else if (!ReadPayload(index, payload, length)) {
        return false;
    }
    aheadIndex_ = -1;
    link_.queue().jobType = JobType::Download;
    sendBlock_ = MakeDataBlock(payload.data(), length, index >= lastIndex_);
    StepProgress();
    return true;
}

void TransferOps::SendNextBlock() {
    if (link_.cancelPending()) {
        StartAbort(tt::Cancelled());
        return;
    }
    if (!SendFileBlock(blockIndex_)) {
        sourceFailed_ = true;
        StartAbort(tt::Cancelled());
        return;
    }
    SendCurrentBlock(true);
    ReadAhead(blockIndex_ + 1);
}

void TransferOps::SendCurrentBlock(bool purge) {
    link_.Send(Bytes(sendBlock_.begin(), sendBlock_.end()), purge);
    link_.RestartBlockTimer();
}

void TransferOps::ReceiveDownloadBlocks(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (phase_ == DownPhase::ReadBack || phase_ == DownPhase::CheckCount) {
        const bool readBack = phase_ == DownPhase::ReadBack;
        if (n == 3) {
            if (IsRecordRefusal(b, n, page_)) {
                link_.StopBlockTimer();
                if (readBack) {
                    // No record after those the recorder held when the file
                    // started: it kept nothing of the file.
                    EndAbort(AbortEnd::NothingLeft);
                } else if (link_.promptsSeen() != promptsAtProbe_) {
                    EndAbort(AbortEnd::MayBeLeft);  // the recorder made a record meanwhile
                } else {
                    // The recorder holds one record more than when the file
                    // started, and it is the one this file gave it.
                    SendDeleteOfPartial();
                }
            }
            return;  // a stale reply, or a prompt (the link took it)
        }
        if (!TakeRecordBlock(b))
            return;
        if (readBack && IsPartialRecord(b)) {
            // The record count must have grown by this one record only.
            phase_ = DownPhase::CheckCount;
            link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, mode(), static_cast<uint8_t>(partialRecord_ + 1)),
                       false);
            link_.RestartBlockTimer();
            return;
        }
        EndAbort(AbortEnd::MayBeLeft);
        return;
    }
    if (n != 3)
        return;
    const uint8_t cs = sendBlock_[129];
    switch (phase_) {
    case DownPhase::Blocks: {
        const bool next = IsNextReply(b, n, cs);
        const bool end = IsEndReply(b, n, cs);
        const bool resend = b[0] == 0x00 && b[1] == kReplyResend;
        if (!next && !end && !resend)
            return;  // a stale or repeated reply of an earlier block: the block timer keeps watching
        link_.SetAnswered(true);
        link_.StopCommandTimer();
        link_.StopBlockTimer();
        if (resend) {
            // The recorder found a bad checksum: the same block again, the
            // last one included.
            SendCurrentBlock(false);
            return;
        }
        if (blockIndex_ >= lastIndex_) {
            // The last block is in: read the new record back; its memory
            // status asks for the next file while the chain flag is set.
            if (sourceFile_.is_open())
                sourceFile_.close();
            link_.ClearCancel();
            phase_ = DownPhase::Finishing;
            link_.queue().progressPos = link_.queue().progressMax;
            if (link_.queue().waitFor.size() <= 1)
                link_.queue().Close();
            link_.Enter(LinkState::Idle);
            link_.ClearStatusText();
            link_.SetPanel(tt::Disposaling());
            link_.SendReadRecord(page_);
            finishWatch_->start(kFinishWatchMs);
            return;
        }
        if (end) {
            // The recorder ended the transfer before the last block and kept
            // nothing: the file is not on the recorder.
            FailDownload(tt::DownloadStopped(), true);
            return;
        }
        if (link_.cancelPending()) {
            StartAbort(tt::Cancelled());
            return;
        }
        ++blockIndex_;
        SendNextBlock();
        return;
    }
    case DownPhase::AbortSent: {
        if (b[0] == 0x00 && b[1] == kReplyResend) {
            link_.StopBlockTimer();
            SendCurrentBlock(false);
            return;
        }
        if (b[0] == 0x00 && (b[1] == kReplyEnd || b[1] == kReplyNext) && b[2] == cs) {
            // The recorder took the abort block and holds a partial record:
            // after a short pause read it back, then delete it.
            link_.StopBlockTimer();
            phase_ = DownPhase::DeleteWait;
            deleteWait_->start(kDeleteWaitMs);
        }
        return;
    }
    case DownPhase::DeleteSent: {
        const uint8_t code = CommandCode(RecorderCommand::DeleteRecord, mode());
        if (IsFrame(b, 0xA0, code)) {
            link_.StopBlockTimer();
            EndAbort(AbortEnd::Deleted);
        } else if (IsFrame(b, 0xE0, code)) {
            link_.StopBlockTimer();
            EndAbort(AbortEnd::NotDeleted);
        }
        return;
    }
    default: return;
    }
}

void TransferOps::StartAbort(const QString& panelText) {
    // The all-zero last block ends the download on the recorder.  Sent in
    // place of the FileHead, it is what the recorder takes as the head.
    if (phase_ == DownPhase::WaitAck)
        partialHead_.fill(0);
    // Data blocks the recorder answered (blockIndex_ is the block not yet
    // answered, or not yet sent).
    partialBlocks_ = phase_ == DownPhase::Blocks ? blockIndex_ : 0;
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    link_.SetAnswered(true);
    link_.Enter(LinkState::DownloadBlocks);
    phase_ = DownPhase::AbortSent;
    sendBlock_ = AbortBlock();
    SendCurrentBlock(false);
    if (!panelText.isEmpty())
        link_.SetPanel(panelText);
}

void TransferOps::GiveUpOnBlockReply() {
    // Blocks carry no number: a block sent again to a recorder that took it
    // (its reply being lost) would be stored twice.  The file is ended
    // instead, and its partial record removed.
    if (phase_ == DownPhase::Blocks && blockIndex_ >= lastIndex_) {
        // The last block: the recorder either took it and ended the file, or
        // still waits for it.  An abort block would be read as commands in
        // the first case; only the lists, read again, tell.
        FailDownload(tt::LastBlockUnanswered(), true);  // reports it where it stays
        return;
    }
    abortAfterFailure_ = true;
    StartAbort(QString());  // the outcome is said when the abort has ended
}

void TransferOps::SendReadBackOfPartial() {
    // Only a record count known when the file started, with no record made
    // since, tells which record the abort left.
    if (!countProven_ || link_.promptsSeen() != promptsAtProbe_) {
        EndAbort(AbortEnd::MayBeLeft);
        return;
    }
    phase_ = DownPhase::ReadBack;
    link_.Send(ModeCommandFrame(RecorderCommand::ReadRecord, mode(), static_cast<uint8_t>(partialRecord_)));
    link_.RestartBlockTimer();
}

bool TransferOps::IsPartialRecord(const uint8_t* b) const {
    // The list ends at a gap in the recorder's numbering; the number after
    // the last one listed then may belong to a record of the user's beyond
    // the gap.  Only a record the answer shows to be the one just written
    // is taken: its number, and for a file its name, for a recording its
    // rate, its place as the newest and a length that fits what was sent.
    if (b[0] != partialRecord_)
        return false;
    if (page_ == PageFile) {
        // Its FileHead is the one sent: the name, the size in bytes and the
        // time of this file.
        return std::equal(partialHead_.begin(), partialHead_.end(), b + 1);
    }
    if (b[1] != static_cast<uint8_t>(rate_))
        return false;
    // The answer lists the records from that number on: a record after it
    // proves it is not the newest.
    if (b[kAudioRecordSize] != 0)
        return false;
    const long long perSecond = EstimateRecordSize(1, rate_);
    if (perSecond <= 0)
        return false;
    const long long seconds = b[2] * 3600LL + b[3] * 60LL + b[4];
    // The recorder holds the blocks it answered, perhaps the one whose
    // answer was lost, and the abort block; its length in whole seconds may
    // be cut or rounded either way.
    const long long minBytes = static_cast<long long>(partialBlocks_) * kPayloadSize;
    const long long maxBytes = minBytes + 2 * static_cast<long long>(kPayloadSize);
    return seconds + 1 >= minBytes / perSecond && seconds <= (maxBytes + perSecond - 1) / perSecond + 1;
}

void TransferOps::SendDeleteOfPartial() {
    phase_ = DownPhase::DeleteSent;
    link_.Send(ModeCommandFrame(RecorderCommand::DeleteRecord, mode(), static_cast<uint8_t>(partialRecord_)), false);
    link_.RestartBlockTimer();
}

void TransferOps::EndAbort(AbortEnd end) {
    const bool clean = end == AbortEnd::Deleted || end == AbortEnd::NothingLeft;
    if (abortAfterFailure_) {
        const QString text = clean ? tt::BlockUnanswered() : tt::BlockUnansweredPartialLeft();
        FinishCancel(text, true, false);  // reports it where it stays
    } else if (clean) {
        FinishCancel(sourceFailed_ ? tt::SourceUnreadable() : tt::Cancelled(), false, true);
    } else {
        // The lists are read again and show what the recorder holds.
        FinishCancel(end == AbortEnd::NotDeleted ? tt::PartialNotDeleted() : tt::PartialMayBeLeft(), true, false);
    }
}

void TransferOps::EndAbortUnanswered() {
    // Whether the recorder holds a partial record is not known, so nothing
    // is deleted.
    if (abortAfterFailure_) {
        // A recorder that answers nothing would not answer a re-read either.
        FinishCancel(tt::BlockUnansweredPartialLeft(), false, false);
        link_.view().showMessage(tt::BlockUnansweredPartialLeft(), PromptIcon::Warning);
    } else {
        FinishCancel(tt::CancelFailed(), false, false);
    }
}

void TransferOps::FinishCancel(const QString& text, bool rereadLists, bool readSpace) {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    deleteWait_->stop();
    phase_ = DownPhase::None;
    link_.ToIdle();
    link_.DropPendingBytes();
    link_.queue().Close();
    EndDownloadJob();
    link_.SetPanel(text);
    if (rereadLists) {
        link_.ReportFailure(text);
        ScheduleReconnect();
    } else if (readSpace)
        link_.SendReadSpace();  // the memory the partial record took is free again
}

void TransferOps::FailDownload(const QString& text, bool rereadLists) {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    resendWait_->stop();
    deleteWait_->stop();
    phase_ = DownPhase::None;
    link_.ToIdle();
    link_.DropPendingBytes();
    link_.SetPanel(text);
    link_.queue().Close();
    EndDownloadJob();
    if (rereadLists) {
        link_.ReportFailure(text);
        ScheduleReconnect();
    }
}

void TransferOps::AfterSpaceReply() {
    if (phase_ != DownPhase::Finishing)
        return;  // a next file started from this memory status, or no download ran
    // The file is done and no next file started: the job is over.
    phase_ = DownPhase::None;
    finishWatch_->stop();
    EndDownloadJob();
}

// =================================================================== Timers

void TransferOps::TimerSend(LinkState state) {
    const int counter = link_.commandTry();
    switch (state) {
    case LinkState::DownloadCommand:
        if (link_.resendPending()) {
            // A file just compressed: the recorder may still be busy; say
            // the command once more after a pause.
            link_.ClearResend();
            link_.StopCommandTimer();
            resendWait_->start(kResendWaitMs);
            return;
        }
        if (counter <= 2) {
            link_.SetPanel(tt::SendCommandTry(counter));
            link_.CountCommandTry();
        } else if (phase_ == DownPhase::WaitHeadReply) {
            GiveUpOnBlockReply();  // the recorder may hold the FileHead
        } else {
            FailDownload(tt::SendCommandError());
        }
        return;
    case LinkState::DownloadBlocks:
        if (phase_ != DownPhase::Blocks)
            return;
        // No reply to the first block yet.  Nothing is sent again: the
        // recorder may have stored the block.
        if (counter <= 2)
            link_.CountCommandTry();
        else
            GiveUpOnBlockReply();
        return;
    case LinkState::Uploading:
        if (BlockArriving())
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
        return;
    default: return;
    }
}

void TransferOps::TimerFail(LinkState state) {
    const int counter = link_.blockTry();
    const bool more = counter <= link_.RetryTimes();
    switch (state) {
    case LinkState::DownloadCommand:
        if (phase_ != DownPhase::Probe) {
            link_.StopBlockTimer();
            return;
        }
        if (more) {
            link_.CountBlockTry();
            return;
        }
        // The recorder answers no read of its records: the transfer would
        // meet the same silence.
        phase_ = DownPhase::None;
        if (probeFor_ == ProbeFor::Lists) {
            // The lists stay marked out of date: the next transfer reads
            // what its page lacks.  The status keeps what the job ended
            // with.
            link_.StopBlockTimer();
            link_.ToIdle();
        } else if (probeFor_ == ProbeFor::Upload)
            FailUpload(tt::SendCommandError());
        else
            FailDownload(tt::SendCommandError());
        return;
    case LinkState::DownloadBlocks:
        if (phase_ == DownPhase::DeleteWait)
            return;
        if (more) {
            // Nothing is sent while waiting: a block sent again would be
            // stored again by a recorder whose reply was lost.
            if (phase_ == DownPhase::Blocks)
                link_.SetPanel(tt::SendDownloadTry(counter));
            link_.CountBlockTry();
        } else if (phase_ == DownPhase::AbortSent) {
            EndAbortUnanswered();
        } else if (phase_ == DownPhase::ReadBack || phase_ == DownPhase::CheckCount ||
                   phase_ == DownPhase::DeleteSent) {
            EndAbort(AbortEnd::MayBeLeft);
        } else {
            GiveUpOnBlockReply();
        }
        return;
    case LinkState::Uploading:
        if (BlockArriving()) {
            link_.RestartBlockTimer();  // the deadline counts from the bytes coming in
            return;
        }
        if (more) {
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
        return;
    default:
        link_.StopBlockTimer();
        return;
    }
}

}  // namespace tethra::serial
