#include "DownloadJob.h"

#include "LinkContext.h"
#include "LinkTexts.h"
#include "PartialRecord.h"
#include "RecordProbe.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptIcon;

namespace {

// Period of the watch over the read-back that ends a download.
constexpr int kFinishWatchMs = 50;
// Pause before the DownloadFile command is sent again for a file that was
// just compressed.
constexpr int kResendWaitMs = 2000;

}  // namespace

DownloadJob::DownloadJob(LinkContext& link, TransferOps& ops) : link_(link), ops_(ops) {
    auto& timers = link_.timers();
    resendWait_ = timers.createTimer([this] {
        resendWait_->stop();
        if (link_.state() != LinkState::DownloadCommand || phase_ != Phase::WaitAck)
            return;
        link_.SetCommandTry(1);
        SendDownloadCommandFrame();
        link_.StartCommandTimer();
    });
    finishWatch_ = timers.createTimer([this] {
        // The read-back of a finished file runs in the link's own states and
        // ends with the memory status.  Finding the link idle here means it
        // broke off (no record, no memory status): the chain ends so that no
        // later memory status starts a queued file.
        if (phase_ != Phase::Finishing) {
            finishWatch_->stop();
            return;
        }
        if (link_.state() == LinkState::Idle) {
            finishWatch_->stop();
            phase_ = Phase::None;
            EndDownloadJob();
        }
    });
}

DownloadJob::~DownloadJob() = default;

ModeCode DownloadJob::mode() const { return ModeOfPage(page_); }

void DownloadJob::Reset() {
    if (sourceFile_.is_open())
        sourceFile_.close();
    job_ = false;
    phase_ = Phase::None;
    resendWait_->stop();
    finishWatch_->stop();
}

void DownloadJob::Cancel() {
    const LinkState s = link_.state();
    if ((s == LinkState::DownloadCommand || s == LinkState::DownloadBlocks) &&
        (phase_ == Phase::WaitAck || phase_ == Phase::WaitHeadReply || phase_ == Phase::Blocks)) {
        // Taken at the recorder's next reply: the abort block ends the file.
        link_.RequestCancel();
    } else if (job_) {
        // Between two files: the next one is not started.
        EndDownloadJob();
    }
}

void DownloadJob::ProbeDone(bool proven) {
    countProven_ = proven;
    promptsAtProbe_ = link_.promptsSeen();
    if (link_.cancelPending()) {
        FinishCancel(tt::Cancelled(), false, false);  // nothing was sent to the recorder
        return;
    }
    SendDownloadCommand();
}

void DownloadJob::ProbeUnanswered() {
    // The recorder answers no read of its records: the download would meet
    // the same silence.
    FailDownload(tt::SendCommandError());
}

uint64_t DownloadJob::SpaceNeeded(uint64_t size, int unitKB) {
    const long double u = static_cast<long double>((unitKB > 0 ? unitKB : 4) * 1024);
    const long double c = u * std::floor(static_cast<long double>(size) / u + 1);
    const long double share = 5.0L / 233.0L;
    return static_cast<uint64_t>(u * std::floor((c + c * share) / u + 1));
}

QStringList DownloadJob::QueueDownloads(int page, const QStringList& selectedPaths, const QString& folder) {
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
    if (!ops_.prompt())
        return {};
    const QString start = QDir(folder).exists() ? folder : ops_.appPath;
    // The recordings' own filter first on the audio pages; any file may be
    // picked on every page.
    return ops_.prompt()->chooseFiles(tt::SelectFileFirst(), start,
                                page == PageFile ? tt::AllFilesFilter()
                                                 : tt::PacFilter() + "\n" + tt::AllFilesFilter());
}

bool DownloadJob::MnuUpLoadWavClick(int page, const QStringList& selectedPaths, const QString& folder,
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
    job_ = true;
    auto& q = link_.queue();
    q.StartJob(JobType::Download, files, tt::DownloadCaption(), tt::DownloadWaitLabel(), tt::DownloadResultLabel(),
               tt::DownloadStartVerb());
    link_.queue().Step(kDownloadStep);
    return true;
}

void DownloadJob::EndDownloadJob() {
    job_ = false;
    link_.ClearCancel();
    link_.ClearChain();
    link_.ClearResend();
    if (sourceFile_.is_open())
        sourceFile_.close();
    ops_.probe().ReadWhenFree();
}

void DownloadJob::NextDownload() {
    auto& q = link_.queue();
    q.itemStarted = true;
    if (q.waitFor.isEmpty() || !job_) {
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

void DownloadJob::SendDownloadCommandFrame() {
    link_.Send(ModeCommandFrame(RecorderCommand::DownloadFile, mode(), static_cast<uint8_t>(rate_)));
}

bool DownloadJob::StartDownload() {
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
    phase_ = Phase::None;
    countProven_ = false;
    ops_.probe().Start(RecordProbe::For::Download, page_);
    return true;
}

void DownloadJob::SendDownloadCommand() {
    const int listed = link_.recorderLists().count(page_);
    if (listed >= RecordLimit(mode())) {
        // The probe found records the list lacked, up to the mode's limit.
        const QString text = page_ == PageStudy ? tt::LimitStudy() : page_ == PageFile ? tt::LimitFile() : tt::LimitMsg();
        phase_ = Phase::None;
        link_.ToIdle();
        link_.view().showMessage(text, PromptIcon::Warning);
        link_.queue().Close();
        EndDownloadJob();
        return;
    }
    partialRecord_ = listed + 1;
    link_.Enter(LinkState::DownloadCommand);
    phase_ = Phase::WaitAck;
    link_.DropPendingBytes();
    SendDownloadCommandFrame();
    link_.SetCommandTry(1);
    link_.SetAnswered(false);
    link_.StartCommandTimer();
    link_.StopBlockTimer();
}

void DownloadJob::ReceiveCommand(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n != 3)
        return;
    const uint8_t code = CommandCode(RecorderCommand::DownloadFile, mode());
    if (IsRefusal(b, n, code)) {
        // The recorder refuses the file (memory full, mode full).
        FailDownload(tt::SendCommandError());
        return;
    }
    if (phase_ == Phase::WaitAck) {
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
            phase_ = Phase::WaitHeadReply;
            link_.CountCommandTry();
            return;
        }
        link_.SetPanel(tt::Downloading());
        StartDownloadBlocks();
        return;
    }
    if (phase_ == Phase::WaitHeadReply) {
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

void DownloadJob::StartDownloadBlocks() {
    lastIndex_ = static_cast<int>((size_ + kPayloadSize - 1) / kPayloadSize) - 1;
    blockIndex_ = 0;
    aheadIndex_ = -1;
    // The first block gets the command timer's two repeats of its own.
    link_.SetCommandTry(1);
    link_.SetPanel(tt::Downloading());
    link_.Enter(LinkState::DownloadBlocks);
    phase_ = Phase::Blocks;
    ops_.SetProgressMax(lastIndex_);
    SendNextBlock();
}

bool DownloadJob::ReadPayload(int index, std::array<uint8_t, kPayloadSize>& payload, size_t& length) {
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

void DownloadJob::ReadAhead(int index) {
    // The next block is read while the recorder takes this one, so that
    // nothing but the write is left to do when its reply comes.
    aheadIndex_ = -1;
    if (index <= lastIndex_ && ReadPayload(index, aheadPayload_, aheadLength_))
        aheadIndex_ = index;
}

bool DownloadJob::SendFileBlock(int index) {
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
    ops_.StepProgress();
    return true;
}

void DownloadJob::SendNextBlock() {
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

void DownloadJob::SendCurrentBlock(bool purge) {
    link_.Send(Bytes(sendBlock_.begin(), sendBlock_.end()), purge);
    link_.RestartBlockTimer();
}

void DownloadJob::ReceiveBlocks(std::span<const uint8_t> frame) {
    const uint8_t* b = frame.data();
    const size_t n = frame.size();
    if (n != 3 || phase_ != Phase::Blocks)
        return;
    const uint8_t cs = sendBlock_[129];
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
        phase_ = Phase::Finishing;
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
}

void DownloadJob::StartAbort(const QString& panelText) {
    PartialRecord::Facts facts;
    facts.page = page_;
    facts.rate = rate_;
    facts.record = partialRecord_;
    // Data blocks the recorder answered (blockIndex_ is the block not yet
    // answered, or not yet sent).
    facts.blocks = phase_ == Phase::Blocks ? blockIndex_ : 0;
    // Sent in place of the FileHead, the abort block is what the recorder
    // takes as the head.
    if (phase_ != Phase::WaitAck)
        facts.head = partialHead_;
    facts.countProven = countProven_;
    facts.promptsAtProbe = promptsAtProbe_;
    facts.afterFailure = abortAfterFailure_;
    facts.sourceFailed = sourceFailed_;
    phase_ = Phase::None;
    ops_.partial().Start(facts, panelText);
}

void DownloadJob::GiveUpOnBlockReply() {
    // Blocks carry no number: a block sent again to a recorder that took it
    // (its reply being lost) would be stored twice.  The file is ended
    // instead, and its partial record removed.
    if (phase_ == Phase::Blocks && blockIndex_ >= lastIndex_) {
        // The last block: the recorder either took it and ended the file, or
        // still waits for it.  An abort block would be read as commands in
        // the first case; only the lists, read again, tell.
        FailDownload(tt::LastBlockUnanswered(), true);  // reports it where it stays
        return;
    }
    abortAfterFailure_ = true;
    StartAbort(QString());  // the outcome is said when the abort has ended
}

void DownloadJob::FinishCancel(const QString& text, bool rereadLists, bool readSpace) {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    ops_.partial().Reset();
    phase_ = Phase::None;
    link_.ToIdle();
    link_.DropPendingBytes();
    link_.queue().Close();
    EndDownloadJob();
    link_.SetPanel(text);
    if (rereadLists) {
        link_.ReportFailure(text);
        ops_.ScheduleReconnect();
    } else if (readSpace)
        link_.SendReadSpace();  // the memory the partial record took is free again
}

void DownloadJob::FailDownload(const QString& text, bool rereadLists) {
    link_.StopCommandTimer();
    link_.StopBlockTimer();
    resendWait_->stop();
    ops_.partial().Reset();
    phase_ = Phase::None;
    link_.ToIdle();
    link_.DropPendingBytes();
    link_.SetPanel(text);
    link_.queue().Close();
    EndDownloadJob();
    if (rereadLists) {
        link_.ReportFailure(text);
        ops_.ScheduleReconnect();
    }
}

void DownloadJob::AfterSpaceReply() {
    if (phase_ != Phase::Finishing)
        return;  // a next file started from this memory status, or no download ran
    // The file is done and no next file started: the job is over.
    phase_ = Phase::None;
    finishWatch_->stop();
    EndDownloadJob();
}

// ------------------------------------------------------------------ Timers

void DownloadJob::TimerSend(LinkState state) {
    const int counter = link_.commandTry();
    if (state == LinkState::DownloadCommand) {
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
        } else if (phase_ == Phase::WaitHeadReply) {
            GiveUpOnBlockReply();  // the recorder may hold the FileHead
        } else {
            FailDownload(tt::SendCommandError());
        }
        return;
    }
    if (phase_ != Phase::Blocks)
        return;
    // No reply to the first block yet.  Nothing is sent again: the
    // recorder may have stored the block.
    if (counter <= 2)
        link_.CountCommandTry();
    else
        GiveUpOnBlockReply();
}

void DownloadJob::TimerFail() {
    const int counter = link_.blockTry();
    if (counter <= link_.RetryTimes()) {
        // Nothing is sent while waiting: a block sent again would be
        // stored again by a recorder whose reply was lost.
        if (phase_ == Phase::Blocks)
            link_.SetPanel(tt::SendDownloadTry(counter));
        link_.CountBlockTry();
    } else {
        GiveUpOnBlockReply();
    }
}

}  // namespace tethra::serial
