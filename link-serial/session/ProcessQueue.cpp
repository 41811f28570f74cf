/*
 * Holds the state of a batch window and moves a batch along one item at a time. StartJob fills the
 * waiting list and shows the window. Each step message then moves the finished head item into the
 * results, retitles the window for the next item and calls the owner of that job kind to go on.
 * Cancel stops that owner and hides the window. Every change ends in changed(), and the window
 * redraws from the public fields.
 */
#include "ProcessQueue.h"

#include "Language.h"

#include <QCoreApplication>

namespace tethra::serial {

namespace {
// Length at which both title functions cut or split a title.
constexpr int kTitleLimit = 50;
}  // namespace

QString ProcessQueue::FirstTitle(const QString& verb, const QString& item) {
    const QString t = verb + item + "]";
    // Example: "Uploading[" (10 characters) with a 45-character item gives 56 characters, so the
    // first 50 are kept and "..." is added.
    return t.size() > kTitleLimit ? t.left(kTitleLimit) + "..." : t;
}

QString ProcessQueue::StepTitle(const QString& verb, const QString& item) {
    const QString t = verb + item + "]";
    if (t.size() <= kTitleLimit)
        return t;
    if (IsChineseBuild())
        return t.left(kTitleLimit) + "...";
    // English build: the rest goes on a second line indented by 17 spaces, so no text is dropped.
    return t.left(kTitleLimit) + "\r\n" + QString(17, ' ') + t.mid(kTitleLimit);
}

void ProcessQueue::StartJob(JobType job, const QStringList& items, const QString& cap, const QString& waitLbl,
                            const QString& resultLbl, const QString& startVerb, const QList<int>& uploadNumbers) {
    jobType = job;
    waitFor = items;
    result.clear();
    if (job == JobType::Upload)
        uploadRecordNumbers = uploadNumbers;
    // No item counts as started yet, so the first step only answers the job without moving an item
    // to the results.
    itemStarted = false;
    waitLabel = waitLbl;
    resultLabel = resultLbl;
    caption = cap;
    cancelVisible = true;
    title = FirstTitle(startVerb, items.isEmpty() ? QString() : items.first());
    Show();
}

void ProcessQueue::Show() {
    cancelled = false;
    visible = true;
    Notify();
}

void ProcessQueue::Close() {
    visible = false;
    Notify();
}

void ProcessQueue::ShowListProgress(const QString& cap, const QString& t) {
    caption = cap;
    title = t;
    cancelVisible = false;
    fullLayout = false;
    progressMax = 1000;
    progressPos = 1000;
    // A cancel made while the window was already shown is kept; only a window that was hidden
    // starts uncancelled.
    if (!visible)
        cancelled = false;
    visible = true;
    Notify();
}

void ProcessQueue::Step(int message, const QString& resultText) {
    struct StepRow {
        int message;
        const char* caption;
        const char* verb;
        int answer;
    };
    static const StepRow rows[] = {
        {kUploadStep, "Uploading...", "Uploading[", kNextUpload},
        {kDownloadStep, "DownLoading...", "Downloading[", kNextDownload},
        {kDecompressStep, "DeCompressing...", "DeCompressing[", kNextDecompress},
        {kCompressStep, "Compressing...", "Compressing[", kNextCompress},
    };
    const StepRow* row = nullptr;
    for (const auto& r : rows)
        if (r.message == message)
            row = &r;
    // Messages not in the table are ignored, and stepReceived is not emitted for them.
    if (!row)
        return;
    emit stepReceived(message);
    // Compress steps go on with an empty list so the coder is still answered, for instance after
    // Cancel emptied it.
    if (message != kCompressStep && waitFor.isEmpty())
        return;  // nothing waits: no answer
    if (itemStarted && !waitFor.isEmpty()) {
        const QString head = waitFor.takeFirst();
        if (message == kUploadStep && !uploadRecordNumbers.isEmpty())
            uploadRecordNumbers.removeFirst();
        // Upload and download results are the item names. Coder results are the paths the step
        // reports, skipped when empty.
        const bool resultIsPath = message == kDecompressStep || message == kCompressStep;
        if (!resultIsPath)
            result.append(head);
        else if (!resultText.isEmpty())
            result.append(resultText);
        // After the last item, the caption and title keep the last item's text.
        if (!waitFor.isEmpty()) {
            caption = tr(row->caption);
            title = StepTitle(tr(row->verb), waitFor.first());
        }
    }
    fullLayout = true;
    progressPos = 0;
    if (message == kDecompressStep && jobType == JobType::Decompress && cancelled) {
        waitFor.clear();
        result.clear();
    }
    if (message == kCompressStep && jobType == JobType::Compress && cancelled) {
        waitFor.clear();
        result.clear();
    }
    // A cancel lasts only until the next coder step.
    if (message == kDecompressStep || message == kCompressStep)
        cancelled = false;
    // The window is redrawn before the job is asked for its next item.
    Notify();
    switch (message) {
    case kUploadStep:
        if (transferJobs_)
            transferJobs_->NextUpload();
        break;
    case kDownloadStep:
        if (transferJobs_) {
            transferJobs_->SetChainFlag();
            transferJobs_->NextDownload();
        }
        break;
    case kDecompressStep:
        if (coderJobs_)
            coderJobs_->NextDecompress();
        break;
    case kCompressStep:
        if (coderJobs_)
            coderJobs_->NextCompress();
        break;
    }
}

void ProcessQueue::Cancel() {
    cancelled = true;
    switch (jobType) {
    case JobType::Compress:
    case JobType::Mp3:
        if (coderJobs_)
            coderJobs_->CancelCoder(jobType);
        waitFor.clear();
        break;
    case JobType::Decompress:
        if (coderJobs_)
            coderJobs_->CancelCoder(jobType);
        break;  // the next decompress step empties the lists
    case JobType::Upload:
        if (transferJobs_)
            transferJobs_->CancelTransfer(2);
        break;
    case JobType::Download:
        if (transferJobs_)
            transferJobs_->CancelTransfer(1);
        break;
    case JobType::None: break;
    }
    Close();
}

}  // namespace tethra::serial
