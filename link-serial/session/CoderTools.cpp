/*
 * Runs the external coder programs as hidden child processes: they turn WAV or MP3 files into the
 * recorder's formats, turn those back into WAV, and time the compressor once on a sample file. A
 * menu click checks Busy, gathers the selected files and calls StartBatch. The queue window's
 * steps then start one file per pass in CompressNext or DecompressNext, which choose the output
 * place and start the child through RunHidden. OnChildEnd sends the end to TimingEnded,
 * CompressEnded or DecompressEnded, which place the output and schedule the next step or end the
 * batch. batch_, runningJob_, the three paths and replaceAgreed_ carry one file's state from its
 * start to its end, and thenDownload_ links a compress batch to the download stage that follows
 * it.
 */
#include "CoderTools.h"

#include "LinkTexts.h"
#include "TransferOps.h"

#include <tethra/platform/rename_into_place.h>
#include <tethra/platform/watched_child.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace tethra::serial {

namespace {

// Texts are looked up under the "CoderTools" context, apart from the caption, which uses the main
// window's context.
QString tr(const char* s) { return QCoreApplication::translate("CoderTools", s); }

// Local list codes of the main window.
constexpr int kZipListOfPage[3] = {4, 7, -1};
// Both tables are indexed by the page clamped to 0..2; the -1 in the last slot makes NextItemOrEnd
// refresh no list, because it refreshes only codes above 0.
constexpr int kWavListOfPage[3] = {5, 8, -1};
// DownloadTitle splits a title longer than this many characters.
constexpr int kTitleLimit = 50;

// Matches the suffix in any case, so "a.Mp3" and "a.MP3" both count as MP3.
bool IsMp3(const QString& path) { return QFileInfo(path).suffix().compare("mp3", Qt::CaseInsensitive) == 0; }

// An empty folder stays empty, so names built on it stay relative rather than gaining a leading
// slash.
QString WithSlash(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    return folder;
}

// The download stage's first title: over 50 characters it breaks after 50
// with a carriage return and 17 blanks.
QString DownloadTitle(const QString& item) {
    const QString t = tr("DownLoading...[") + item + "]";
    // With the untranslated prefix (15 characters) and a 45-character item, the title has 61
    // characters: the first 50, then "\r", 17 blanks and the last 11.
    return t.size() > kTitleLimit ? t.left(kTitleLimit) + "\r" + QString(17, ' ') + t.mid(kTitleLimit) : t;
}

// The last non-empty line a child printed, for failure messages.
QString LastLine(const QString& output) {
    // Splits on CR as well as LF, so a progress line ended only by a carriage return counts as a
    // line of its own.
    const QStringList lines = output.split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString l = it->trimmed();
        if (!l.isEmpty())
            return l.size() > 160 ? l.left(160) + "..." : l;
    }
    return {};
}

}  // namespace

// Reads the digits after the first dot: no dot gives 0; ".32" gives 32; ".wav", "." or "a.b.32"
// gives -1. The first character must be a digit, so a sign that toInt would accept is refused.
int ExtensionNumber(const QString& extension) {
    const int dot = extension.indexOf('.');
    if (dot < 0)
        return 0;
    const QString digits = extension.mid(dot + 1);
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    if (!ok || digits.isEmpty() || !digits.at(0).isDigit())
        return -1;
    return n;
}

// Cuts at the last dot: "song.part.wav" gives "song.part", while ".hidden" and "readme" are
// returned whole.
QString BaseNameOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf('.');
    if (dot <= 0)
        return name;  // no extension, or only a leading dot: keep it whole
    return name.left(dot);
}

// Index 0 gives ".128", 2 gives ".48", and every other index, 1 among them, gives ".32";
// RateCodeOfIndex below must pair with it, and DecompressNext maps these extensions back to the
// same codes.
QString RateExtension(int rateIndex) {
    switch (rateIndex) {
    case 0: return ".128";
    case 2: return ".48";
    default: return ".32";
    }
}

int RateCodeOfIndex(int rateIndex) {
    switch (rateIndex) {
    case 0: return 0;
    case 2: return 4;
    default: return 1;
    }
}

// Every other coder time is a fixed multiple of the measured WAV compression time per byte, and
// the MP3 time has a further factor of 1.5; for t = 0.01, wavZip128 comes to about 0.0354.
CoderTimes CoderTimes::Derive(double t) {
    CoderTimes c;
    c.wavZip = t;
    c.wavZip128 = t * 3.5435816164817774;
    c.wavZip48 = t * 7.7243963904454392;
    c.mp3Zip = t * 9.2570103026257482 * 1.5;
    c.wavUnZip = t * 5.1188597630339199;
    c.wavUnZip128 = t * 11.142118548087687;
    c.wavUnZip48 = t * 37.492770825949637;
    return c;
}

// An empty data folder falls back to the program folder. Registering with the queue as its coder
// jobs is what lets the queue window's steps and Cancel reach this object.
CoderTools::CoderTools(SerialLink& link, TSetSysOpts& settings, platform::Prompt& prompt, QString programFolder,
                       QString workFolder, QString dataFolder)
    : link_(link), settings_(settings), queue_(link.queue()), prompt_(prompt),
      programFolder_(WithSlash(programFolder)),
      dataFolder_(dataFolder.isEmpty() ? programFolder_ : WithSlash(dataFolder)), workFolder_(WithSlash(workFolder)) {
    queue_.setCoderJobs(this);
    caption = QCoreApplication::translate("TFrmMain", "Communication Manager");
    // The ASK timer drives the estimated progress bar; killTimer_ below is the single-shot grace
    // period after a SIGTERM, and it sends SIGKILL only if the child is still running.
    timerASK_ = link_.timers().createTimer([this] { TimerASKTimer(); });
    child_ = new platform::WatchedChild(this);
    connect(child_, &platform::WatchedChild::ended, this, [this] { OnChildEnd(); });
    killTimer_ = new QTimer(this);
    killTimer_->setSingleShot(true);
    connect(killTimer_, &QTimer::timeout, this, [this] {
        if (childRunning())
            KillChildGroup(SIGKILL);
    });
    // The default save dialog goes through the prompt; the member can be replaced, and a null one
    // makes every save choice count as declined.
    saveAsDialog = [this](const QString& title, const QString& start, const QString& filter) {
        return prompt_.chooseSaveFile(title, start, filter);
    };
}

CoderTools::~CoderTools() {
    // Unregisters only if the queue still points here, so a newer registration is left alone.
    if (queue_.coderJobs() == this)
        queue_.setCoderJobs(nullptr);
    timerASK_->stop();
    child_->Kill();
}

// ------------------------------------------------------------------ Runner

bool CoderTools::childRunning() const { return child_->running(); }

qint64 CoderTools::childPid() const { return child_->pid(); }

// Only one child at a time: it returns false while one runs. Output and the cancel flag are reset
// for each run. On failure childOutput_ holds the reason, which callers pass on to ReportFailure
// or FinishTiming.
bool CoderTools::RunHidden(const QString& program, const QStringList& args, bool setLinkState) {
    if (childRunning())
        return false;
    QDir().mkpath(workFolder_);
    childOutput_.clear();
    childCancelled_ = false;
    // Told to end when this program goes away, so it can still clean up.
    QString error;
    if (!child_->Start(program, args, workFolder_, true, &error)) {
        const QString why = tr("Cannot start ") + QFileInfo(program).fileName() + ": " + error;
        link_.SetPanel(why);
        // During the timing runs timingAttempt_ is at least 1, so failed starts there set only the
        // panel text and show no message box.
        if (timingAttempt_ == 0)
            link_.view().showMessage(why, platform::PromptIcon::Information);
        childOutput_ = why;
        return false;
    }
    if (setLinkState)
        link_.BeginCoderRun();
    return true;
}

void CoderTools::KillChildGroup(int sig) {
    // The child's own process group only: never another program, even of the same name.
    child_->Signal(sig);
}

// Stopping the kill timer first keeps a late SIGKILL from reaching a child started afterwards. A
// failure reads like "exit code 2: <last line printed>".
void CoderTools::OnChildEnd() {
    killTimer_->stop();
    const proc::ExitStatus& status = child_->status();
    childOutput_ = child_->output();
    RunResult r;
    r.ok = status.ok();
    if (!r.ok) {
        r.why = status.exited ? tr("exit code %1").arg(status.code) : tr("ended by a signal");
        const QString line = LastLine(childOutput_);
        if (!line.isEmpty())
            r.why += ": " + line;
    }
    link_.EndCoderRun();
    // Timing is checked first, because timing runs leave runningJob_ as it was; Mp3 and Compress
    // share one end handler.
    if (timingAttempt_ > 0)
        TimingEnded(r);
    else if (runningJob_ == JobType::Compress || runningJob_ == JobType::Mp3)
        CompressEnded(r);
    else if (runningJob_ == JobType::Decompress)
        DecompressEnded(r);
}

// ---------------------------------------------------------------- Progress

void CoderTools::SetProgress(double timePerByte, qint64 size) {
    // timePerByte is in milliseconds and each tick of the timer is 100 ms: 0.002 ms per byte for
    // 1,000,000 bytes gives 2000 ms, so 20 ticks. A negative time counts as zero, and the result
    // never falls below 1.
    const double max = std::ceil(std::max(0.0, timePerByte) * static_cast<double>(size) / 100.0);
    queue_.progressMax = static_cast<int>(std::clamp(max, 1.0, 1e9));
    queue_.progressPos = 0;
    queue_.Notify();
    timerASK_->start(100);
}

void CoderTools::StopProgress() { timerASK_->stop(); }

// Moves one step per tick and stops at the maximum, so a slow child leaves the bar full until its
// end arrives.
void CoderTools::TimerASKTimer() {
    if (queue_.progressPos < queue_.progressMax) {
        ++queue_.progressPos;
        queue_.Notify();
    }
    if (queue_.progressPos >= queue_.progressMax)
        timerASK_->stop();
}

// ------------------------------------------------------------------ Guards

bool CoderTools::Busy() {
    // Returns true, after telling the user, if the link is not idle, a batch or timing is on, or a
    // child runs; every caller must then stop.
    if (link_.state() == LinkState::Idle && batch_ == Batch::None && !timingRunning() && !childRunning())
        return false;
    link_.view().showMessage(texts::Busy(), platform::PromptIcon::Information);
    return true;
}

// Also ends the coder run and closes the queue window, so the batch never starts.
void CoderTools::LimitMessage(int number) {
    link_.view().showMessage(tr("The number never goes up any more") + QString::number(number) + tr("files"),
                             platform::PromptIcon::Warning);
    link_.EndCoderRun();
    if (queue_.visible)
        queue_.Close();
}

void CoderTools::ReportFailure(const QString& text) {
    link_.SetPanel(text);
    queue_.title = text;
    queue_.Notify();
}

// The step runs after the current handler has returned, so OnChildEnd has finished before the next
// child starts.
void CoderTools::ScheduleStep(int message, const QString& result) {
    // From the event loop: a batch is a flat loop, one file per pass.
    QTimer::singleShot(0, this, [this, message, result] { queue_.Step(message, result); });
}

bool CoderTools::EndBatchIfBusy() {
    // Another command took the link between two files: the batch ends.
    if (link_.state() == LinkState::Idle)
        return false;
    link_.view().showMessage(texts::Busy(), platform::PromptIcon::Information);
    queue_.Close();
    EndBatch();
    return true;
}

// Can be called more than once. thenDownload_ is cleared before it is used, so the download stage
// starts once, from the event loop, after the batch state is reset.
void CoderTools::EndBatch() {
    if (batch_ == Batch::None)
        return;
    batch_ = Batch::None;
    runningJob_ = JobType::None;
    StopProgress();
    const bool download = thenDownload_;
    thenDownload_ = false;
    if (download)
        QTimer::singleShot(0, this, [this] { StartDownloadStage(); });
}

// Tries base(1), base(2) and so on until a name is free: with "b.32" and "b(1).32" present, "b.32"
// gives "b(2).32". For ".hidden" the extension is empty, so the result is ".hidden(1)".
QString CoderTools::FreeName(const QString& path) const {
    const QFileInfo fi(path);
    const QString folder = WithSlash(fi.path());
    const QString base = BaseNameOf(path);
    const QString ext = fi.fileName().mid(base.size());
    for (int n = 1;; ++n) {
        const QString candidate = folder + base + "(" + QString::number(n) + ")" + ext;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString CoderTools::PlaceOutput(const QString& working, const QString& final, bool replaceAgreed) {
    if (working == final)
        return final;
    // An existing file is replaced only with the user's agreement; otherwise
    // the output goes to a free name beside it.
    const auto rule = replaceAgreed ? platform::ReplaceRule::ReplaceExisting : platform::ReplaceRule::NeverReplace;
    // A result that tests false is taken to mean the file is in place. Otherwise the output goes
    // to a free name, and if that also fails it stays under the working name, which is then
    // returned.
    if (!platform::RenameIntoPlace(working.toLocal8Bit().toStdString(), final.toLocal8Bit().toStdString(), rule))
        return final;
    const QString other = FreeName(final);
    if (!platform::RenameIntoPlace(working.toLocal8Bit().toStdString(), other.toLocal8Bit().toStdString(),
                                   platform::ReplaceRule::NeverReplace)) {
        link_.SetPanel(tr("Saved as ") + other);
        return other;
    }
    return working;
}

// Three results: an empty string means write at the planned name, nullopt means the user
// cancelled, and a path is the name the user picked.
std::optional<QString> CoderTools::PlaceOfExistingOutput(bool ask, const QString& folder, const QString& filter) {
    // In a batch of several files existing outputs are replaced; a single
    // file asks, and No offers the save dialog (where picking an existing
    // name is the agreement to replace it).
    if (!ask)
        return QString();
    const auto answer = prompt_.message(caption, tr("File Exists!Overwrite or No?"), platform::PromptIcon::Information,
                                        platform::PromptButtons::YesNo);
    if (answer == platform::PromptAnswer::Yes)
        return QString();
    const QString picked = saveAsDialog ? saveAsDialog(tr("Save As..."), folder, filter) : QString();
    if (picked.isEmpty())
        return std::nullopt;
    return picked;
}

// The first file starts from the queue's Step; CompressNext and DecompressNext handle the later
// passes.
void CoderTools::StartBatch(Batch batch, const QStringList& items, const BatchTexts& texts) {
    // 1 for one file queued from a list, 2 for several, 0 for none (the
    // compress batch then asks for files).
    queue_.queueMode = items.size() == 1 ? 1 : items.size() > 1 ? 2 : 0;
    batch_ = batch;
    const bool compress = batch == Batch::Compress;
    queue_.StartJob(compress ? JobType::Compress : JobType::Decompress, items, texts.caption, texts.waitLabel,
                    texts.resultLabel, texts.startVerb);
    queue_.Step(compress ? kCompressStep : kDecompressStep);
}

// ---------------------------------------------------------------- Compress

void CoderTools::PopMnuUnzipClick() {
    if (Busy())
        return;
    CompressStart();
}

// Clears compressed_, so StartDownloadStage sends only what this batch produces.
void CoderTools::CompressStart() {
    queue_.queueMode = 0;
    queue_.waitFor.clear();
    queue_.result.clear();
    compressed_.clear();
    currentPage_ = activePage ? activePage() : 0;
    QStringList items;
    auto names = [this](int code) { return selectedNames ? selectedNames(code) : QStringList(); };
    if (currentPage_ == PageMsg) {
        const QStringList sel = names(kWavListOfPage[0]);
        const int rows = link_.lists().count(PageMsg);
        // Message page: selection plus existing rows must stay under 200. With 150 rows and 60
        // selected, the message shows 49.
        if (sel.size() + rows >= 200) {
            LimitMessage(199 - rows);
            return;
        }
        for (const QString& n : sel)
            items << settings_.todowavPath() + n;
    } else if (currentPage_ == PageStudy) {
        const QStringList sel = names(kWavListOfPage[1]);
        const int rows = link_.lists().count(PageStudy);
        // The study limit stops a batch once; skipStudyLimit_ lets the next attempt go past it.
        // With 8 rows and 3 selected (11 > 10), the message shows 2.
        if (!skipStudyLimit_ && sel.size() + rows > 10) {
            LimitMessage(10 - rows);
            skipStudyLimit_ = true;
            return;
        }
        for (const QString& n : sel)
            items << settings_.STUDYWAV() + n;
    }
    StartBatch(Batch::Compress, items, {tr("Compressing..."), tr("Waitting for Compress:"), tr("Compressed List:"),
                                        tr("Compressing...[")});
}

void CoderTools::NextCompress() {
    queue_.itemStarted = true;
    CompressNext(currentPage_);
}

// queueMode 0 asks for files now, 1 is one file from a list, 2 is several, and 3 is one picked
// file. A batch that another command interrupted, or whose list is empty, ends here.
void CoderTools::CompressNext(int page) {
    if (batch_ != Batch::Compress)
        return;
    if (queue_.waitFor.isEmpty() && queue_.queueMode != 0) {
        queue_.Close();
        EndBatch();
        return;
    }
    if (EndBatchIfBusy())
        return;
    link_.ClearStatusText();
    QString source;
    if (queue_.queueMode != 0) {
        source = queue_.waitFor.first();
    } else {
        const QString filter = page == PageFile ? tr("All File") + " (*)"
                                                : tr("Pac File") + " (*.wav *.mp3 *.WAV *.MP3 *.Wav *.Mp3)";
        const QString start = page == PageMsg ? settings_.todowavPath() : page == PageStudy ? settings_.STUDYWAV()
                                                                                            : workFolder_;
        const QStringList picked = prompt_.chooseFiles(tr("Please Select File First!"), start, filter);
        if (picked.isEmpty()) {
            queue_.Close();
            EndBatch();
            return;
        }
        source = picked.first();
        queue_.caption = tr("Compressing...");
        queue_.title = ProcessQueue::FirstTitle(tr("Compressing...["), source);
        queue_.waitFor = picked;
        queue_.queueMode = picked.size() == 1 ? 3 : 2;
        queue_.Notify();
    }
    // Several files are never asked about: each uses rate index 1 (".32") with gain "1". A single
    // file goes through the options dialog, and declining it ends the batch.
    if (queue_.queueMode == 2) {
        queue_.Show();
        rateIndex_ = 1;
        gainText_ = "1";
    } else {
        CompressOptions o;
        o.sourcePath = source;
        o.page = page;
        if (!askOptions || !askOptions(o)) {
            queue_.Close();
            EndBatch();
            return;
        }
        source = o.sourcePath;
        // MP3 input always uses rate index 1 and ".32", whatever the dialog says.
        rateIndex_ = IsMp3(source) ? 1 : o.rateIndex;
        gainText_ = o.gainText;
        queue_.Show();
    }
    const bool mp3 = IsMp3(source);
    const QString ext = mp3 ? QString(".32") : RateExtension(rateIndex_);
    const QString filter = tr("Pac File") + " (*.12 *.20 *.48 *.32 *.128)";
    QString folder = page == PageMsg ? settings_.todoZipPath() : page == PageStudy ? settings_.STUDYZIP() : QString();
    // A missing or unset output folder is replaced by the folder of a name picked in the save
    // dialog; declining the dialog ends the batch.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        const QString picked = saveAsDialog ? saveAsDialog(tr("Save As..."), workFolder_, filter) : QString();
        if (picked.isEmpty()) {
            queue_.Close();
            EndBatch();
            return;
        }
        folder = WithSlash(QFileInfo(picked).absolutePath());
    }
    folder = WithSlash(folder);
    QString final = folder + BaseNameOf(source) + ext;
    replaceAgreed_ = false;
    if (QFileInfo::exists(final)) {
        // Only single-file modes 1 and 3 ask before replacing; several files replace without
        // asking.
        const std::optional<QString> picked =
            PlaceOfExistingOutput(queue_.queueMode == 1 || queue_.queueMode == 3, folder, filter);
        if (!picked) {
            queue_.jobType = mp3 ? JobType::Mp3 : JobType::Compress;
            queue_.Cancel();  // ends the batch through CancelCoder
            return;
        }
        if (!picked->isEmpty()) {
            // The picked name with the rate's extension: the extension
            // names the format, so it always matches the rate.
            const QFileInfo fi(*picked);
            folder = WithSlash(fi.absolutePath());
            final = folder + BaseNameOf(*picked) + ext;
        }
        replaceAgreed_ = true;
    }
    // The child writes to a temporary name in the output folder, and TakeOutput then moves it to
    // the final name inside that folder.
    const QString working = folder + ".TempWav" + ext;
    QFile::remove(working);  // a leftover of an earlier run of ours
    const QString program = programFolder_ + (mp3 ? "Vltrmp3u" : "vlscu");
    const QStringList args = mp3 ? QStringList{source, working}
                                 : QStringList{source, working, QString::number(RateCodeOfIndex(rateIndex_)),
                                               gainText_, "0", "0"};
    runningJob_ = mp3 ? JobType::Mp3 : JobType::Compress;
    queue_.jobType = runningJob_;
    // The per-byte estimate follows the format: the MP3 time, or the WAV time for rate 0 (.128),
    // rate 2 (.48) or any other rate (.32).
    const double time = mp3 ? settings_.Mp3ZipTime()
                            : rateIndex_ == 0 ? settings_.WavZip128Time()
                            : rateIndex_ == 2 ? settings_.WavZip48Time()
                                              : settings_.WavZipTime();
    SetProgress(time, QFileInfo(source).size());
    sourcePath_ = source;
    outputPath_ = working;
    finalPath_ = final;
    // The paths are set before the start because OnChildEnd and TakeOutput read them when the
    // child ends.
    if (!RunHidden(program, args)) {
        // The batch stops at this file; the queue window stays open until
        // Cancel closes it.
        StopProgress();
        ReportFailure(childOutput_);
    }
}

// The bar is filled at once, whatever time was left.
void CoderTools::CompressEnded(const RunResult& r) {
    StopProgress();
    queue_.progressPos = queue_.progressMax;
    queue_.Notify();
    const int list = kZipListOfPage[std::clamp(currentPage_, 0, 2)];
    // A cancelled run removes its partial output and ends the batch without scheduling another
    // step.
    if (childCancelled_) {
        QFile::remove(outputPath_);
        link_.SetPanel(tr("Cancel!"));
        EndBatch();
        return;
    }
    QString resultText;
    // Only placed outputs join compressed_, the list the download stage sends.
    if (TakeOutput(r, tr("Compress failure: "), resultText))
        compressed_ << resultText;
    NextItemOrEnd(list, kCompressStep, resultText);
}

// Output that is missing or empty counts as a failure even when the child exited cleanly.
// outputPath_ then holds the failure text, and after a success it holds the placed name.
bool CoderTools::TakeOutput(const RunResult& r, const QString& failure, QString& resultText) {
    if (!r.ok || !QFileInfo(outputPath_).isFile() || QFileInfo(outputPath_).size() == 0) {
        QFile::remove(outputPath_);
        resultText = failure + QFileInfo(sourcePath_).fileName() + " (" + (r.ok ? tr("no output") : r.why) + ")";
        ReportFailure(resultText);
        outputPath_ = resultText;
        return false;
    }
    resultText = PlaceOutput(outputPath_, finalPath_, replaceAgreed_);
    outputPath_ = resultText;
    return true;
}

// The local list is refreshed after each file, success or failure, before the next step or the
// end.
void CoderTools::NextItemOrEnd(int list, int step, const QString& resultText) {
    if (list > 0 && refreshLocalList)
        refreshLocalList(list);
    if (!queue_.waitFor.isEmpty()) {
        ScheduleStep(step, resultText);
    } else {
        queue_.Close();
        EndBatch();
    }
}

// -------------------------------------------------------------- Decompress

void CoderTools::PopMnuMSGUnzipClick() {
    if (Busy())
        return;
    queue_.queueMode = 0;
    queue_.waitFor.clear();
    queue_.result.clear();
    currentPage_ = activePage ? activePage() : 0;
    // The file page has no compressed list, so nothing is decompressed from it.
    if (currentPage_ == PageFile)
        return;
    const QStringList sel = selectedNames ? selectedNames(kZipListOfPage[currentPage_]) : QStringList();
    if (sel.isEmpty())
        return;
    const QString folder = currentPage_ == PageMsg ? settings_.todoZipPath() : settings_.STUDYZIP();
    QStringList items;
    for (const QString& n : sel)
        items << folder + n;
    StartBatch(Batch::Decompress, items, {tr("DeCompressing..."), tr("Waitting for DeCompress:"),
                                          tr("DeCompressed List:"), tr("DeCompressing...[")});
}

void CoderTools::NextDecompress() {
    queue_.itemStarted = true;
    if (queue_.waitFor.isEmpty()) {
        queue_.Close();
        EndBatch();
        return;
    }
    DecompressNext(currentPage_);
}

void CoderTools::DecompressNext(int page) {
    if (batch_ != Batch::Decompress)
        return;
    if (EndBatchIfBusy())
        return;
    link_.ClearStatusText();
    const QString source = queue_.waitFor.first();
    const QString folder = WithSlash(page == PageMsg ? settings_.todowavPath() : settings_.STUDYWAV());
    QString final = folder + BaseNameOf(source) + ".Wav";
    QString outFolder = folder;
    replaceAgreed_ = false;
    if (QFileInfo::exists(final)) {
        // Only mode 1, one file from a list, asks; several files replace without asking.
        std::optional<QString> picked =
            PlaceOfExistingOutput(queue_.queueMode == 1, folder, tr("Pac File") + " (*.wav)");
        if (!picked) {
            queue_.jobType = JobType::Decompress;
            queue_.Cancel();  // ends the batch through CancelCoder
            return;
        }
        if (!picked->isEmpty()) {
            // A picked name without a suffix gets ".wav".
            if (QFileInfo(*picked).suffix().isEmpty())
                *picked += ".wav";
            final = QFileInfo(*picked).absoluteFilePath();
            outFolder = WithSlash(QFileInfo(*picked).absolutePath());
        }
        replaceAgreed_ = true;
    }
    QString code;
    double time = 0;
    // The suffix picks both the coder code and the time estimate; ".12" and ".20" reuse the ".48"
    // decompression time.
    switch (ExtensionNumber("." + QFileInfo(source).suffix())) {
    case 32: code = "1"; time = settings_.WavUnZipTime(); break;
    case 48: code = "4"; time = settings_.WavUnZip48Time(); break;
    case 128: code = "0"; time = settings_.WavUnZip128Time(); break;
    case 12: code = "2"; time = settings_.WavUnZip48Time(); break;
    case 20: code = "3"; time = settings_.WavUnZip48Time(); break;
    default: break;
    }
    runningJob_ = JobType::Decompress;
    queue_.jobType = JobType::Decompress;
    sourcePath_ = source;
    if (code.isEmpty()) {
        // Not one of the recorder's formats: said, and the batch goes on.
        const QString text = tr("The File is invalid!") + " " + QFileInfo(source).fileName();
        ReportFailure(text);
        ScheduleStep(kDecompressStep, text);
        return;
    }
    // As in compressing, a temporary name in the output folder is later moved into place.
    const QString working = outFolder + ".Tempwav.Wav";
    QFile::remove(working);
    outputPath_ = working;
    finalPath_ = final;
    SetProgress(time, QFileInfo(source).size());
    if (!RunHidden(programFolder_ + "vlsdu", {source, working, code, "1"})) {
        StopProgress();
        ReportFailure(childOutput_);
    }
}

// Unlike CompressEnded, the bar is not filled first.
void CoderTools::DecompressEnded(const RunResult& r) {
    StopProgress();
    const int list = kWavListOfPage[std::clamp(currentPage_, 0, 2)];
    QString resultText;
    if (childCancelled_) {
        QFile::remove(outputPath_);
        outputPath_.clear();
        link_.SetPanel(tr("Cancel!"));
    } else {
        TakeOutput(r, tr("DeCompress failure: "), resultText);
    }
    // After a Cancel the step empties both lists and the batch ends.
    NextItemOrEnd(list, kDecompressStep, resultText);
}

// ------------------------------------------------------------------ Cancel

void CoderTools::CancelCoder(JobType) {
    // Timing runs cannot be cancelled from here.
    if (timingRunning())
        return;
    if (childRunning()) {
        childCancelled_ = true;
        // SIGTERM first, so the child can clean up; SIGKILL follows after kKillGraceMs if it has
        // not ended. OnChildEnd then sees childCancelled_.
        KillChildGroup(SIGTERM);
        killTimer_->start(kKillGraceMs);
        return;
    }
    if (batch_ != Batch::None) {
        // Nothing runs (a start failed, or a question was declined): the
        // batch ends once the queue window has finished its Cancel.
        QTimer::singleShot(0, this, [this] {
            if (childRunning())
                return;  // a step came first and ends the batch itself
            queue_.waitFor.clear();
            EndBatch();
        });
    }
}

// ------------------------------------------------- Compress, then download

void CoderTools::N6Click() {
    if (!link_.connected()) {
        link_.view().showMessage(texts::Disconnected(), platform::PromptIcon::Error);
        return;
    }
    if (Busy())
        return;
    currentPage_ = activePage ? activePage() : 0;
    skipStudyLimit_ = false;
    thenDownload_ = true;
    CompressStart();
    if (batch_ == Batch::None && thenDownload_) {
        // The compression did not start (a record limit): nothing to send.
        thenDownload_ = false;
        QTimer::singleShot(0, this, [this] { StartDownloadStage(); });
    }
}

// An empty compressed_ (nothing compressed, or every file failed) closes the window and ends the
// coder run instead of downloading.
void CoderTools::StartDownloadStage() {
    const QStringList files = compressed_;
    if (files.isEmpty()) {
        queue_.Close();
        link_.EndCoderRun();
        return;
    }
    // The download job takes the files with its own checks (connection,
    // free memory, record limit); its first command is said once more after
    // 2000 ms.
    link_.SetResendAfterCompress(true);
    const QString folder = currentPage_ == PageStudy ? settings_.STUDYZIP() : settings_.todoZipPath();
    // A refused download clears the resend flag, so a later download does not resend its first
    // command.
    if (!link_.transfers().MnuUpLoadWavClick(currentPage_, files, folder)) {
        link_.SetResendAfterCompress(false);
        return;
    }
    // The window is relabelled only when the download job has taken it and nothing has been
    // downloaded yet.
    if (queue_.visible && queue_.jobType == JobType::Download && queue_.result.isEmpty()) {
        queue_.caption = tr("DownLoading...");
        queue_.waitLabel = tr("Waitting download file list:");
        queue_.resultLabel = tr("Downloaded file list:");
        if (!queue_.waitFor.isEmpty())
            queue_.title = DownloadTitle(queue_.waitFor.first());
        queue_.Notify();
    }
}

// -------------------------------------------------------------------- Play

void CoderTools::PopMnuPlayClick() {
    // Playing is independent of the link and of the coder runs.
    currentPage_ = activePage ? activePage() : 0;
    if (currentPage_ != PageMsg && currentPage_ != PageStudy) {
        // The FILE page has no WAV list: the player starts without a file.
        if (!player || !player(QString()))
            link_.view().showMessage(tr("No player could be started."), platform::PromptIcon::Warning);
        return;
    }
    // Only the first selected file is played.
    const QStringList sel = selectedNames ? selectedNames(kWavListOfPage[currentPage_]) : QStringList();
    if (sel.isEmpty())
        return;
    const QString path = (currentPage_ == PageMsg ? settings_.todowavPath() : settings_.STUDYWAV()) + sel.first();
    if (!QFileInfo(path).isFile()) {
        link_.view().showMessage(tr("File not found: ") + path, platform::PromptIcon::Warning);
        return;
    }
    if (!player || !player(path))
        link_.view().showMessage(tr("No player could be started for ") + path, platform::PromptIcon::Warning);
}

// ---------------------------------------------------------- First-run timing

void CoderTools::FirstRunTiming() {
    // Does nothing while a timing, child or batch is on. The stored times are reset before the
    // measurement, and timingStarted is emitted to open the wait window.
    if (timingRunning() || childRunning() || batch_ != Batch::None)
        return;
    settings_.ResetCoderTimes();
    emit timingStarted();
    timingProgram_ = programFolder_ + "vlscu";
    timingArgs_ = QStringList{dataFolder_ + "Sample.wav", workFolder_ + "Sample.32", "1", "1", "0", "0"};
    timingAttempt_ = 0;
    // Bounded: a front-end that cannot start is tried kTimingAttempts times.
    while (timingAttempt_ < kTimingAttempts) {
        ++timingAttempt_;
        // The sample file is checked before each attempt; if it is missing, the timing ends as a
        // failure at once.
        if (!QFileInfo(timingArgs_.first()).isFile()) {
            FinishTiming(false, tr("the reference file is missing: ") + timingArgs_.first());
            return;
        }
        if (TimeCompression(timingProgram_, timingArgs_))
            return;  // the end arrives through TimingEnded
    }
    FinishTiming(false, childOutput_);
}

// The old output is removed first, so a leftover file cannot pass as written. The clock starts
// just before the child does.
bool CoderTools::TimeCompression(const QString& program, const QStringList& args) {
    QFile::remove(args.value(1));
    timingClock_.start();  // monotonic
    return RunHidden(program, args, true);
}

void CoderTools::TimingEnded(const RunResult& r) {
    // The time per byte is elapsed milliseconds over kSampleSize: 3000 ms with a kSampleSize of
    // 1,000,000 stores 0.003.
    const double elapsedMs = static_cast<double>(timingClock_.nsecsElapsed()) / 1e6;
    const bool written = QFileInfo(timingArgs_.value(1)).size() > 0;
    if (r.ok && written && elapsedMs > 0) {
        settings_.SetWavZipTime(elapsedMs / static_cast<double>(kSampleSize));
        FinishTiming(true, {});
        return;
    }
    // A run that failed is started again while attempts remain; attempts are counted together with
    // the failed starts of FirstRunTiming.
    if (timingAttempt_ < kTimingAttempts) {
        ++timingAttempt_;
        if (TimeCompression(timingProgram_, timingArgs_))
            return;
    }
    FinishTiming(false, r.ok ? tr("no output") : r.why);
}

void CoderTools::FinishTiming(bool ok, const QString& why) {
    // After a failure the default time is stored, so progress still has an estimate.
    if (!ok)
        settings_.SetWavZipTime(kDefaultWavZipTime);
    // The derived times, from the value as stored.
    const CoderTimes t = CoderTimes::Derive(settings_.WavZipTime());
    settings_.SetWavZip128Time(t.wavZip128);
    settings_.SetWavZip48Time(t.wavZip48);
    settings_.SetMp3ZipTime(t.mp3Zip);
    settings_.SetWavUnZipTime(t.wavUnZip);
    settings_.SetWavUnZip128Time(t.wavUnZip128);
    settings_.SetWavUnZip48Time(t.wavUnZip48);
    // Only a measured time counts: after a failure the next start tries again.
    settings_.SetSample(ok);
    // Resetting timingAttempt_ makes OnChildEnd route ends to the batches again, and lets
    // RunHidden show its start failures.
    timingAttempt_ = 0;
    link_.EndCoderRun();
    // Said first, so the wait window is gone before a message box shows.
    emit timingEnded(ok);
    if (!ok) {
        const QString text = tr("The compression tool could not be timed (") + why +
                             tr("); the progress shows estimated times.");
        link_.SetPanel(text);
        link_.view().showMessage(text, platform::PromptIcon::Warning);
    }
}

}  // namespace tethra::serial
