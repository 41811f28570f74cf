// The batch behind the queue window: the items still waiting, the items
// done, the current item's title, progress and Cancel, and the step exchange
// with the jobs.  No widgets: TFrmProcessData shows it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace tethra::serial {

// What kind of batch runs.  Overwritten per item (a mixed WAV and MP3
// compression switches between 1 and 2).
enum class JobType { None = 0, Compress = 1, Mp3 = 2, Decompress = 3, Upload = 4, Download = 5 };

// Step messages to the queue window and their answers to the jobs.
enum QueueMessage {
    kCancelTransfer = 0x40D,
    kNextUpload = 0x40F,
    kUploadStep = 0x410,
    kNextDownload = 0x411,
    kDownloadStep = 0x412,
    kNextDecompress = 0x413,
    kDecompressStep = 0x414,
    kCompressStep = 0x415,
    kNextCompress = 0x416,
};

// The jobs that run through the queue: each owner of a job kind takes the
// answers of its steps and the queue window's Cancel directly.
// Uploads and downloads.
class TransferJobs {
public:
    virtual ~TransferJobs() = default;
    virtual void NextUpload() = 0;              // 0x40F
    virtual void NextDownload() = 0;            // 0x411
    virtual void CancelTransfer(int kind) = 0;  // 0x40D: 2 upload, 1 download
    virtual void SetChainFlag() = 0;            // with every download step
};

// Compress and decompress batches.
class CoderJobs {
public:
    virtual ~CoderJobs() = default;
    virtual void NextDecompress() = 0;          // 0x413
    virtual void NextCompress() = 0;            // 0x416
    virtual void CancelCoder(JobType job) = 0;  // ends the running front-end (ours only)
};

class ProcessQueue : public QObject {
    Q_OBJECT
public:
    ProcessQueue() = default;
    // Who answers the steps of each job kind (nobody: the step is shown only).
    void setTransferJobs(TransferJobs* jobs) { transferJobs_ = jobs; }
    void setCoderJobs(CoderJobs* jobs) { coderJobs_ = jobs; }
    CoderJobs* coderJobs() const { return coderJobs_; }

    // A job start: fills the lists, sets the labels, the caption and the
    // first title (verb + item 0 + "]", cut to 50 characters + "..."),
    // shows the window.  The caller then sends the job's step message.
    void StartJob(JobType job, const QStringList& items, const QString& caption, const QString& waitLabel,
                  const QString& resultLabel, const QString& startVerb, const QList<int>& uploadNumbers = {});

    // 0x410, 0x412, 0x414, 0x415: moves the head item to the results when
    // it was started, sets the next title and answers the job.
    // resultText: the result shown for decompress and compress steps.
    void Step(int message, const QString& resultText = {});

    // BtnCancleClick.
    void Cancel();

    // The reduced layout while the recorder's lists arrive.
    void ShowListProgress(const QString& caption, const QString& title);

    void Show();
    void Close();

    // The title of a step: verb + item + "]"; over 50 characters it is split
    // after 50 (English build) or cut to 50 + "..." (Chinese builds).
    static QString StepTitle(const QString& verb, const QString& item);
    static QString FirstTitle(const QString& verb, const QString& item);

    // Says changed() after the fields were set from outside.
    void Notify() { emit changed(); }

    // The window's fields.
    JobType jobType = JobType::None;
    // What the running job's items came from: 0 nothing queued (a file
    // dialog picks the files), 1 one item queued from a list, 2 several
    // items, 3 one file picked in the file dialog.  It decides whether an
    // existing output is asked about.  Uploads and the coder batches share it.
    int queueMode = 0;
    bool itemStarted = false;
    bool cancelled = false;
    QStringList waitFor;
    QStringList result;
    QList<int> uploadRecordNumbers;  // the records of an upload job, typed
    QString caption;
    QString waitLabel;
    QString resultLabel;
    QString title;
    bool visible = false;
    bool fullLayout = true;
    bool cancelVisible = true;
    int progressMax = 100;
    int progressPos = 0;

signals:
    // After every change, for the window.
    void changed();
    // A step message arrived (before it is handled).
    void stepReceived(int message);

private:
    TransferJobs* transferJobs_ = nullptr;
    CoderJobs* coderJobs_ = nullptr;
};

}  // namespace tethra::serial
