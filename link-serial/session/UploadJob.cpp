// The upload job: the queue of records to fetch, their targets, and the
// start of each record's upload (the file exists? the temporary file).
#include "UploadJob.h"

#include "LinkContext.h"
#include "LinkTexts.h"
#include "RecordProbe.h"
#include "RecorderLists.h"
#include "TransferOps.h"
#include "TransferTexts.h"
#include "UniSetSysOpt.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tethra::serial {

namespace tt = transfer_texts;
using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;

UploadJob::UploadJob(LinkContext& link, TransferOps& ops) : link_(link), ops_(ops) {
    endWatch_ = link_.timers().createTimer([this] { EndWatch(); });
}

UploadJob::~UploadJob() = default;
ModeCode UploadJob::mode() const { return ModeOfPage(page_); }

void UploadJob::Reset() {
    file_.Discard();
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
    if (!file_.Open(target_)) {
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
    length = std::min(length, kPayloadSize);
    if (!file_.Append(block, length))
        return false;
    bytesReceived_ += length;
    link_.queue().jobType = JobType::Upload;
    ops_.StepProgress();
    return true;
}

}  // namespace tethra::serial
