// The coder tools of the serial edition: compressing WAV and MP3 files into
// the recorder's formats, decompressing recordings into WAV files, playing a
// WAV file, compressing and then downloading, and the first-run timing of the
// compression front-end.
//
// Front-ends run as child processes started by argument vector (no shell, no
// length limit), each in a process group of its own, in the per-user data
// folder, by the same runner the front-ends use for their coders.  The window
// is never blocked: the end of a child is seen by the event loop (a socket
// notifier on the child's process descriptor), and a batch goes on from
// there one file at a time, so no call
// level grows per file.  A child's exit status and its output are checked;
// the output gets its final name only when the child succeeded, and a rename
// never replaces a file the user did not agree to replace.  Cancel ends our
// own child's process group and removes the unfinished output.
//
// No widgets: the questions go through the prompt and the injected dialogs,
// and the forms (the compress-options dialog, the wait window of the timing,
// the player) are wired in by the window (UniCoderTools).
#pragma once

#include "ProcessQueue.h"
#include "SerialLink.h"
#include "UniSetSysOpt.h"

#include <tethra/codeclib/child_process.h>
#include <tethra/platform/prompt.h>
#include <tethra/platform/watched_child.h>
#include <tethra/platform/timers.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace tethra::serial {

// The text after the extension's first "." read as a decimal number; 0 when
// there is no "."; -1 when the text is not a number.
int ExtensionNumber(const QString& extension);

// The base name of a path: the file name without its last extension.  A name
// whose only "." is its first character, or that has none, is kept whole, so
// the result is never empty for a non-empty file name.
QString BaseNameOf(const QString& path);

// Extension (with its ".") of a compression rate index: 0 ".128", 1 ".32",
// 2 ".48".  RateCode passed to the front-end: 0, 1, 4.
QString RateExtension(int rateIndex);
int RateCodeOfIndex(int rateIndex);

// What the compress-options dialog answers.
struct CompressOptions {
    QString sourcePath;   // in: the file preset; out: the file chosen
    int rateIndex = 1;    // 0 = 12.8, 1 = 32, 2 = 4.8 kbit/s
    QString gainText = "1";
    int page = 0;         // the page whose WAV folder the browse button opens
};

// Per-byte times derived from the measured 32 kbit/s compression time.
struct CoderTimes {
    double wavZip = 0, wavZip128 = 0, wavZip48 = 0, mp3Zip = 0, wavUnZip = 0, wavUnZip128 = 0, wavUnZip48 = 0;
    static CoderTimes Derive(double wavZipTime);
};

class CoderTools : public QObject, public CoderJobs {
    Q_OBJECT
public:
    // The size of the reference file "Sample.wav".
    static constexpr qint64 kSampleSize = 1044204;
    // Attempts of the first-run timing before it gives up.
    static constexpr int kTimingAttempts = 3;
    // Per-byte time of the 32 kbit/s compression used when no timing ran.
    static constexpr double kDefaultWavZipTime = 0.001;
    // Time a cancelled child has to end before its group is killed.
    static constexpr int kKillGraceMs = 3000;

    // programFolder: where the front-ends are (ends with "/"); workFolder:
    // the per-user data folder the children run in and where "Sample.32" is
    // written; dataFolder: where "Sample.wav" is (empty: the program
    // folder).  The batches run through the link's queue, which hands their
    // steps and Cancel to this object.
    CoderTools(SerialLink& link, TSetSysOpts& settings, platform::Prompt& prompt, QString programFolder,
               QString workFolder, QString dataFolder = {});
    ~CoderTools() override;

    // ---- What the main window supplies.
    // The page shown.
    std::function<int()> activePage;
    // The file names selected in a local list (by ListCode), top to bottom.
    std::function<QStringList(int code)> selectedNames;
    // RefreshLocalList of the main window.
    std::function<void(int code)> refreshLocalList;
    // Caption of the main window, the title of questions.
    QString caption;

    // ---- The dialogs and the player, given by the window.
    // The compress-options dialog; false when left without "Ok" (and when
    // none is given).
    std::function<bool(CompressOptions&)> askOptions;
    // The save dialog (title, start folder, filter); empty text: cancelled.
    // Default: the prompt's save dialog.
    std::function<QString(const QString&, const QString&, const QString&)> saveAsDialog;
    // Opens a WAV file with a player (an empty path: the player alone);
    // false when it could not be started (and when none is given).
    std::function<bool(const QString& path)> player;

    // ---- Entry points (the main window's commands and queue answers).
    // PopMnuUnzipClick: compress the selected WAV/MP3 files of the page.
    void PopMnuUnzipClick();
    // PopMnuMSGUnzipClick: decompress the selected compressed files.
    void PopMnuMSGUnzipClick();
    // N6Click: compress the selected WAV files, then download them.
    void N6Click();
    // PopMnuPlayClick: play the first selected WAV file of the page.
    void PopMnuPlayClick();
    // 0x416 and 0x413: the queue's answers to the compress and decompress steps.
    void NextCompress() override;
    void NextDecompress() override;
    // The queue window's Cancel of a coder job.
    void CancelCoder(JobType job) override;
    // The first-run timing (run at start-up when Sample is not set).
    void FirstRunTiming();

    // ---- The runner.
    // Starts program (an absolute path) with args in the work folder, in a
    // process group of its own.  Sets CoderRunning.  False (with the reason
    // in panel 0 and a message box) when it cannot be started.
    bool RunHidden(const QString& program, const QStringList& args, bool setLinkState = true);
    // True while a child of ours runs.
    bool childRunning() const;
    // Process id of the running child (its process group id), or 0.
    qint64 childPid() const;
    // TimerASK: one progress step.
    void TimerASKTimer();
    // TimeCompression: one timing run of the command; the result arrives
    // through timingEnded.
    bool TimeCompression(const QString& program, const QStringList& args);

    // State visible to the window and the tests.
    int currentPage() const { return currentPage_; }
    bool skipStudyLimit() const { return skipStudyLimit_; }
    void setSkipStudyLimit(bool v) { skipStudyLimit_ = v; }
    bool batchRunning() const { return batch_ != Batch::None; }
    bool timingRunning() const { return timingAttempt_ > 0; }
    // Final paths written by the last compress batch.
    const QStringList& compressedFiles() const { return compressed_; }

    const QString& programFolder() const { return programFolder_; }
    const QString& workFolder() const { return workFolder_; }

signals:
    // The first-run timing has begun (its wait window shows until timingEnded).
    void timingStarted();
    // The first-run timing has ended; ok: the time was measured.
    void timingEnded(bool ok);

private:
    enum class Batch { None, Compress, Decompress };
    struct RunResult {
        bool ok = false;
        QString why;
    };

    // The queue window's texts of a batch.
    struct BatchTexts {
        QString caption, waitLabel, resultLabel, startVerb;
    };
    // Fills the queue with the batch's files and sends its first step.
    void StartBatch(Batch batch, const QStringList& items, const BatchTexts& texts);
    void CompressStart();
    void CompressNext(int page);
    void DecompressNext(int page);
    void OnChildEnd();
    void CompressEnded(const RunResult& result);
    // The end of a run on one file: the output gets its final name (in
    // resultText), or the failure is reported (its text in resultText) and
    // the unfinished output removed.  True when the output was placed.
    bool TakeOutput(const RunResult& result, const QString& failure, QString& resultText);
    // Refreshes the local list the output went to, then steps the queue to
    // the next item, or ends the batch when none waits.
    void NextItemOrEnd(int list, int step, const QString& resultText);
    void DecompressEnded(const RunResult& result);
    void TimingEnded(const RunResult& result);
    void EndBatch();
    bool EndBatchIfBusy();
    void StartDownloadStage();
    void SetProgress(double timePerByte, qint64 size);
    void StopProgress();
    bool Busy();
    void LimitMessage(int number);
    void ReportFailure(const QString& text);
    // Puts the finished working file at its final name; returns the final
    // name, or empty when it could not be placed (the working file is kept
    // then under a free name and that name returned).
    QString PlaceOutput(const QString& working, const QString& final, bool replaceAgreed);
    QString FreeName(const QString& path) const;
    // Where the output goes when a file of its name exists: empty text to
    // replace it (agreed, or not asked: ask false), the path picked in the
    // save dialog, or nothing when the user cancelled.
    std::optional<QString> PlaceOfExistingOutput(bool ask, const QString& folder, const QString& filter);
    void KillChildGroup(int sig);
    void FinishTiming(bool ok, const QString& why);
    void ScheduleStep(int message, const QString& result);

    SerialLink& link_;
    TSetSysOpts& settings_;
    ProcessQueue& queue_;
    platform::Prompt& prompt_;
    QString programFolder_;
    QString dataFolder_;
    QString workFolder_;

    platform::WatchedChild* child_ = nullptr;
    QString childOutput_;  // what the last run wrote, or why it could not start
    bool childCancelled_ = false;
    bool childErrored_ = false;
    QTimer* killTimer_ = nullptr;
    std::unique_ptr<platform::Timer> timerASK_;

    // Batch state.
    Batch batch_ = Batch::None;
    int currentPage_ = 0;
    bool skipStudyLimit_ = true;
    int rateIndex_ = 1;
    QString gainText_ = "1";
    QString sourcePath_;
    QString outputPath_;   // the working file while a child runs
    QString finalPath_;    // the name it gets on success
    bool replaceAgreed_ = false;
    JobType runningJob_ = JobType::None;
    QStringList compressed_;
    bool thenDownload_ = false;

    // First-run timing.
    int timingAttempt_ = 0;
    QElapsedTimer timingClock_;
    QString timingProgram_;
    QStringList timingArgs_;
};

}  // namespace tethra::serial
