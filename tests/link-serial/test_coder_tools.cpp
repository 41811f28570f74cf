// The coder tools: compress and decompress with the real front-ends and
// coder programs on espeak-ng speech, names and existing outputs, failing,
// slow and cancelled coders (test doubles), play, the busy guard, the record
// limits, compress-then-download, the first-run timing and the two dialogs.
#include "link_harness.h"
#include "test_transfer_harness.h"
#include "LinkTexts.h"
#include "TransferTexts.h"
#include "CoderTools.h"
#include "UniCoderTools.h"
#include "UniInitSet.h"
#include "UniSetWavType.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::platform::PromptAnswer;
using tethra::platform::PromptIcon;

namespace {

// Folder of the built programs, ending in "/" so names append directly; it is the default program
// folder of CoderHarness and the source of Sample.wav.
const QString kBin = QStringLiteral(TETHRA_BIN_DIR) + "/";

// True while the process exists and is not a zombie.
bool Alive(qint64 pid) {
    // Signal 0 checks only that the process exists and may be signalled; a zombie still passes it,
    // hence the /proc check below.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    // The stat line reads "pid (name) state ..."; a name may itself hold ')', so the last one is
    // searched for.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // The state letter sits two characters after the last ')': in "123 (sh) Z 1" that ')' is at 7
    // and index 9 holds 'Z', so the result is false. An unreadable stat file gives an empty string
    // and npos, which counts as alive.
    const auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() || all[close + 2] != 'Z';
}

// Gives 0 while the file is missing or empty, so waits written as ReadPid(...) > 0 keep polling
// until the script has written its number.
qint64 ReadPid(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toLongLong();
}

// Every file under a folder, hidden ones included, relative to it.
QStringList FilesUnder(const QString& folder) {
    QStringList out;
    // Hidden files are included so working files such as ".TempWav.*" show up, and System adds
    // entries that are not plain files.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Sorted, so results compare against fixed QStringList literals no matter which order the
    // iterator walks in.
    out.sort();
    return out;
}

// Runs under /bin/sh through the prefixed line. ASSERT_TRUE returns from this void helper early,
// so the chmod is skipped when the open fails.
void WriteScript(const QString& path, const QString& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(("#!/bin/sh\n" + body).toUtf8());
    // Closed before the chmod so the whole body is flushed before anything can start the script.
    // Mode 0755 lets QProcess run it.
    f.close();
    ::chmod(path.toLocal8Bit().constData(), 0755);
}

// Takes the queue's answers in place of the tools and the transfers: counts
// the nesting of the coder steps and the download stage's start.
class Host : public TransferJobs, public CoderJobs {
public:
    // Must point at the tools before the queue calls any of the forwarding methods below.
    // DoubleFrontEnds.TheOptionsDialogIsAskedForOneFile points it elsewhere for a while.
    CoderTools* tools = nullptr;
    int depth = 0, maxDepth = 0, downloads = 0;
    QStringList downloadHeads;
    void NextUpload() override {}
    // Counts the starts of the download stage. It records which compressed files the tools hand on
    // at that moment, which CompressThenDownloadHandsTheFilesOn checks.
    void NextDownload() override {
        ++downloads;
        downloadHeads << tools->compressedFiles();
    }
    // Each coder step runs inside Nested. If one file's step started the next from within itself,
    // depth would grow past 1; the batch test expects maxDepth 1.
    void NextDecompress() override { Nested([&] { tools->NextDecompress(); }); }
    void NextCompress() override { Nested([&] { tools->NextCompress(); }); }
    void CancelTransfer(int) override {}
    void SetChainFlag() override {}
    // Forwarded so the queue's Cancel reaches the running coder.
    void CancelCoder(JobType job) override { tools->CancelCoder(job); }

private:
    template <class F>
    void Nested(F f) {
        // Raises depth before the step and keeps the deepest level seen. With steps started from
        // the event loop it stays at 1.
        maxDepth = std::max(maxDepth, ++depth);
        f();
        --depth;
    }
};

// Coder tools on the base harness's link and settings. The tools' dialogs, page and file lists are
// replaced by fields the tests set.
class CoderHarness : public LinkHarness {
public:
    explicit CoderHarness(const QString& programFolder = kBin) {
        // XDG_DATA_HOME is pointed at a private folder before the tools exist, so the front-ends'
        // run folders (xdg/Tethra/coder-run-*) land where FilesUnder(xdg) can check that they are
        // gone.
        xdg = dir.path() + "/xdg";
        QDir().mkpath(xdg);
        qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());
        work = dir.path() + "/data/";
        // The forms take the tools by reference, so the tools are made first. The destructor
        // removes them in the reverse order.
        tools = std::make_unique<CoderTools>(*link, *settings, prompt, programFolder, work);
        forms = std::make_unique<CoderToolForms>(*tools, *settings, prompt, timers);
        host.tools = tools.get();
        // The queue's transfer and coder steps go to Host, which passes the coder steps on to the
        // tools and only records the download stage.
        link->queue().setTransferJobs(&host);
        link->queue().setCoderJobs(&host);
        tools->activePage = [this] { return page; };
        // The selection is looked up by list code (kZipList 4, kWavList 5, and 8 for the STUDY
        // list in the tests). An absent code gives an empty list.
        tools->selectedNames = [this](int code) { return selected.value(code); };
        tools->refreshLocalList = [this](int code) { refreshed << code; };
        // Records each file the options were asked for. It refuses when optionsOk is false, and
        // otherwise sets the rate from rateIndex and a gain of "1".
        tools->askOptions = [this](CompressOptions& o) {
            optionsAsked << o.sourcePath;
            if (!optionsOk)
                return false;
            o.rateIndex = rateIndex;
            o.gainText = "1";
            return true;
        };
        // Hands out the queued saveAs names one per call; an empty queue answers like a cancelled
        // dialog with an empty string.
        tools->saveAsDialog = [this](const QString&, const QString&, const QString&) {
            return saveAs.isEmpty() ? QString() : saveAs.takeFirst();
        };
        // Records what would be played and reports success, so no player program starts.
        tools->player = [this](const QString& path) {
            played << path;
            return true;
        };
    }
    ~CoderHarness() override {
        // The queue is detached first so it cannot call into tools that are already destroyed.
        link->queue().setTransferJobs(nullptr);
        link->queue().setCoderJobs(nullptr);
        forms.reset();
        tools.reset();
        qunsetenv("XDG_DATA_HOME");
    }

    // Both folder paths are used with file names appended directly.
    QString wav() const { return settings->todowavPath(); }
    QString zip() const { return settings->todoZipPath(); }

    // espeak-ng speech as 8 kHz mono 16-bit WAV.
    void Speak(const QString& path, const QString& text) {
        const QString raw = dir.path() + "/speech-raw.wav";
        // espeak-ng writes its own WAV. sox (-D, no dither) then turns it into mono 16-bit signed
        // at 8000 Hz at the given path.
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", raw, text}), 0);
        ASSERT_EQ(QProcess::execute("sox", {"-D", raw, "-c", "1", "-b", "16", "-e", "signed-integer", path, "rate", "8000"}),
                  0);
        QFile::remove(raw);
    }

    bool WaitBatch(int ms = 60000) {
        // Done only when both the batch and its child process have ended, because a cancelled
        // child may outlive the batch flag.
        return QTest::qWaitFor([&] { return !tools->batchRunning() && !tools->childRunning(); }, ms);
    }

    // rateIndex only matters when askOptions is called, which the batches of several files in
    // these tests never do.
    void Compress(const QStringList& names, int rate = 1) {
        selected[kWavList] = names;
        rateIndex = rate;
        tools->PopMnuUnzipClick();
    }
    void Decompress(const QStringList& names) {
        selected[kZipList] = names;
        tools->PopMnuMSGUnzipClick();
    }

    static constexpr int kZipList = 4, kWavList = 5;
    ScriptedPrompt prompt;
    Host host;
    std::unique_ptr<CoderTools> tools;
    std::unique_ptr<CoderToolForms> forms;
    QString xdg, work;
    int page = 0;
    int rateIndex = 1;
    bool optionsOk = true;
    QMap<int, QStringList> selected;
    QStringList saveAs, optionsAsked, played;
    QList<int> refreshed;
};

}  // namespace

// ExtensionNumber gives the digits after the dot, 0 when there is no dot or nothing at all, and -1
// for a dot followed by anything other than digits. BaseNameOf drops the folder and only the last
// extension.
TEST(CoderToolsNames, ExtensionNumberAndBaseName) {
    App();
    const struct {
        const char* ext;
        int number;
    } numbers[] = {{".32", 32}, {".48", 48}, {".128", 128}, {".12", 12}, {"", 0}, {"wav", 0},
                   {".wav", -1}, {".", -1}, {".3x", -1}, {".-3", -1}};
    for (const auto& n : numbers)
        EXPECT_EQ(ExtensionNumber(n.ext), n.number) << n.ext;
    const struct {
        const char *path, *base;
    } bases[] = {{"/a/speech.wav", "speech"}, {"/a/my.talk.wav", "my.talk"}, {"/a.b/speech", "speech"},
                 {"notes", "notes"}, {"/x/.hidden", ".hidden"}, {"/x/.hidden.wav", ".hidden"}, {"a.", "a"}};
    for (const auto& b : bases)
        EXPECT_EQ(BaseNameOf(b.path), b.base) << b.path;
    // Index 0 gives ".128", 1 gives ".32" and 2 gives ".48"; index 2 is rate code 4.
    EXPECT_EQ(RateExtension(0), ".128");
    EXPECT_EQ(RateExtension(1), ".32");
    EXPECT_EQ(RateExtension(2), ".48");
    EXPECT_EQ(RateCodeOfIndex(2), 4);
    // The derived times keep the fixed ratios.
    const CoderTimes t = CoderTimes::Derive(2.0);
    // With a base of 2.0 each derived time is 2.0 times its fixed ratio; mp3Zip carries an extra
    // factor of 1.5.
    EXPECT_DOUBLE_EQ(t.wavZip48, 2.0 * 7.7243963904454392);
    EXPECT_DOUBLE_EQ(t.mp3Zip, 2.0 * 9.2570103026257482 * 1.5);
    EXPECT_DOUBLE_EQ(t.wavUnZip48, 2.0 * 37.492770825949637);
}

// Each rate with the real front-ends, then the result decompressed again.
TEST(CoderTools, CompressEachRateAndDecompressTheResult) {
    // Uses the real programs from kBin, and espeak-ng and sox must be installed.
    CoderHarness h;
    h.Speak(h.wav() + "talk.wav", "The recorder keeps speech in formats of its own.");
    const qint64 sourceSize = QFileInfo(h.wav() + "talk.wav").size();
    const struct {
        int rateIndex;
        const char* ext;
    } rates[] = {{1, ".32"}, {2, ".48"}, {0, ".128"}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.ext);
        h.refreshed.clear();
        h.Compress({"talk.wav"}, r.rateIndex);
        ASSERT_TRUE(h.WaitBatch());
        // One source file means the options are asked once, for its full path.
        EXPECT_EQ(h.optionsAsked.takeLast(), h.wav() + "talk.wav");
        const QString out = h.zip() + "talk" + r.ext;
        ASSERT_TRUE(QFileInfo(out).size() > 0) << h.link->panelText().toStdString();
        EXPECT_EQ(h.link->queue().result, QStringList{out});
        EXPECT_FALSE(h.link->queue().visible);
        // After a compression the list with code 4 (the zip list) is refreshed, and after a
        // decompression the one with code 5.
        EXPECT_TRUE(h.refreshed.contains(4));
        EXPECT_EQ(h.link->state(), LinkState::Idle);

        h.Decompress({QString("talk") + r.ext});
        ASSERT_TRUE(h.WaitBatch());
        // Decompressed output takes the extension ".Wav", capital W, in the WAV folder.
        const QString back = h.wav() + "talk.Wav";
        const qint64 size = QFileInfo(back).size();
        // More than 44 bytes means more than the canonical WAV header alone; the size must come
        // within 5% of the source.
        ASSERT_GT(size, 44) << h.link->panelText().toStdString();
        EXPECT_NEAR(static_cast<double>(size), static_cast<double>(sourceSize), sourceSize * 0.05);
        QFile f(back);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.read(4) == "RIFF");
        f.close();
        EXPECT_EQ(h.link->queue().result, QStringList{back});
        EXPECT_TRUE(h.refreshed.contains(5));
        // The next rate's decompression asks before it replaces this one.
        QFile::remove(back);
    }
    // Nothing of ours is left: no working file, no run folder.
    EXPECT_EQ(FilesUnder(h.zip()), (QStringList{"talk.128", "talk.32", "talk.48"}));
    EXPECT_EQ(FilesUnder(h.wav()), QStringList{"talk.wav"});
    EXPECT_TRUE(FilesUnder(h.xdg).isEmpty()) << FilesUnder(h.xdg).join(",").toStdString();
    EXPECT_TRUE(h.view.messages.empty());
}

// Several files: no dialog, 32 kbit/s, existing outputs replaced, names
// without an extension or with several dots, one file per pass of the event
// loop.
TEST(CoderTools, BatchOfSeveralFilesRunsAsAFlatLoop) {
    // The same speech under several names: one with dots inside, one without any extension, and an
    // MP3 made by lame.
    CoderHarness h;
    h.Speak(h.wav() + "one.wav", "one");
    QFile::copy(h.wav() + "one.wav", h.wav() + "my.two.wav");
    QFile::copy(h.wav() + "one.wav", h.wav() + "three");
    h.Speak(h.dir.path() + "/mp3src.wav", "an MP3 file");
    ASSERT_EQ(QProcess::execute("lame", {"--quiet", h.dir.path() + "/mp3src.wav", h.wav() + "four.mp3"}), 0);
    {
        // A three-byte "old" file already holds the first output's name. The later size check of
        // over 100 bytes proves it was replaced without a question.
        QFile old(h.zip() + "one.32");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Rate index 2 is passed, yet every output is ".32": with several files askOptions is never
    // called, as the empty optionsAsked shows.
    h.Compress({"one.wav", "my.two.wav", "three", "four.mp3"}, 2);
    ASSERT_TRUE(h.WaitBatch());
    EXPECT_TRUE(h.optionsAsked.isEmpty());
    const QStringList expected{h.zip() + "one.32", h.zip() + "my.two.32", h.zip() + "three.32",
                               h.zip() + "four.32"};
    EXPECT_EQ(h.link->queue().result, expected);
    EXPECT_EQ(h.tools->compressedFiles(), expected);
    for (const QString& f : expected)
        EXPECT_GT(QFileInfo(f).size(), 100) << f.toStdString();
    // The Nested count proves each file's step was started from the event loop, not from within
    // the previous file's step.
    EXPECT_EQ(h.host.maxDepth, 1);
    EXPECT_FALSE(h.link->queue().visible);
    EXPECT_EQ(FilesUnder(h.zip()).size(), 4);
    EXPECT_TRUE(FilesUnder(h.xdg).isEmpty());
}

// Processes whose working folder lies under a folder.
QStringList ProcessesWorkingIn(const QString& folder) {
    QStringList out;
    // Only numeric entries under /proc are process ids.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        // The cwd link of a process that cannot be read gives an empty target, which does not
        // start with the folder.
        const QString cwd = QFileInfo("/proc/" + pid + "/cwd").symLinkTarget();
        if (cwd.startsWith(folder) && Alive(pid.toLongLong()))
            out << pid;
    }
    return out;
}

// Cancel in the middle of a real 4.8 kbit/s compression: the front-end ends
// its coder and removes its working folder; nothing is renamed.
TEST(CoderTools, CancelOfARealCompression) {
    CoderHarness h;
    // Sample.wav is long enough that the compression is still running when Cancel comes.
    ASSERT_TRUE(QFile::copy(kBin + "Sample.wav", h.wav() + "long.wav"));
    h.Compress({"long.wav"}, 2);
    // The front-end's run folders lie under Tethra in the private XDG data folder.
    const QString runs = h.xdg + "/Tethra";
    // The coder runs in the front-end's working folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ProcessesWorkingIn(runs).isEmpty(); }, 60000));
    // Exactly one run folder exists while the single file is being coded.
    EXPECT_EQ(QDir(runs).entryList({"coder-run-*"}, QDir::Dirs).size(), 1);
    EXPECT_TRUE(h.tools->childRunning());
    h.link->queue().Cancel();
    ASSERT_TRUE(h.WaitBatch(20000));
    // Polled, because the coder may end some time after the batch reports done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessesWorkingIn(h.xdg).isEmpty(); }, 60000));
    EXPECT_TRUE(FilesUnder(h.xdg).isEmpty()) << FilesUnder(h.xdg).join(",").toStdString();
    EXPECT_TRUE(QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(FilesUnder(h.zip()).isEmpty());
    EXPECT_EQ(h.link->state(), LinkState::Idle);
}

// One file whose output exists: the question, then replace, keep, or a name
// from the save dialog.
TEST(CoderTools, ExistingOutputOfOneFile) {
    CoderHarness h;
    h.Speak(h.wav() + "talk.wav", "hello");
    // Rewrites talk.32 as the three-byte "old" before each case, so every case meets an existing
    // output of a known size.
    auto writeOld = [&] {
        QFile old(h.zip() + "talk.32");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old");
    };
    const struct {
        const char* name;
        PromptAnswer answer;
        QStringList saveAs;
        qint64 oldSize;        // size of talk.32 afterwards (-1: larger than "old")
        const char* otherFile; // second output, if any
    } cases[] = {
        {"yes replaces", PromptAnswer::Yes, {}, -1, nullptr},
        {"no, save dialog cancelled", PromptAnswer::No, {}, 3, nullptr},
        {"no, other name", PromptAnswer::No, {"OTHERNAME"}, 3, "OTHERNAME.32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOld();
        h.prompt.asked.clear();
        // One answer per case: the single existing output asks exactly once.
        h.prompt.answers = {c.answer};
        h.saveAs = c.saveAs;
        // saveAs holds bare names; the zip folder is put before each one, as the save dialog would
        // return a full path.
        for (QString& s : h.saveAs)
            s = h.zip() + s;
        h.Compress({"talk.wav"});
        ASSERT_TRUE(h.WaitBatch());
        ASSERT_EQ(h.prompt.asked.size(), 1u);
        EXPECT_EQ(h.prompt.asked[0].text, "File Exists!Overwrite or No?");
        const qint64 size = QFileInfo(h.zip() + "talk.32").size();
        if (c.oldSize < 0)
            EXPECT_GT(size, 3);
        else
            EXPECT_EQ(size, c.oldSize);
        if (c.otherFile) {
            EXPECT_GT(QFileInfo(h.zip() + c.otherFile).size(), 3);
            // The other-name output is removed so the next case again sees talk.32 alone.
            QFile::remove(h.zip() + c.otherFile);
        }
        EXPECT_FALSE(h.link->queue().visible);
        EXPECT_EQ(h.link->state(), LinkState::Idle);
        EXPECT_EQ(FilesUnder(h.zip()), QStringList{"talk.32"});
    }
    EXPECT_TRUE(FilesUnder(h.xdg).isEmpty());
}

// Test doubles of the front-ends: failing, slow and cancelled runs.
class DoubleFrontEnds : public ::testing::Test {
protected:
    // One shell script plays all three front-ends. It gets the source as $1 and the output as $2,
    // writes its pid to b/pid and the background sleep's pid to b/child.
    void SetUp() override {
        App();
        ASSERT_TRUE(bin.isValid());
        b = bin.path() + "/";
        // Fails for sources named "bad*", copies otherwise; "slow*" sources
        // start a child in the group and wait for it; "stuck*" ignores TERM.
        const QString body = "echo $$ > \"" + b + "pid\"\n"
                             "case \"$1\" in\n"
                             "  *bad*) echo 'VL32E failed (exit code 3)!'; exit 1;;\n"
                             "  *empty*) : > \"$2\"; exit 0;;\n"
                             "  *stuck*) trap '' TERM; sleep 30 & echo $! > \"" + b + "child\"; wait; wait;;\n"
                             "  *slow*) sleep 30 & echo $! > \"" + b + "child\"; wait;;\n"
                             "esac\n"
                             "cp \"$1\" \"$2\"\n";
        WriteScript(b + "vlscu", body);
        WriteScript(b + "vlsdu", body);
        WriteScript(b + "Vltrmp3u", body);
        h = std::make_unique<CoderHarness>(b);
        // The sources hold only eight bytes. The script copies them rather than coding them, and
        // their names pick its branch.
        for (const char* n : {"good.wav", "bad.wav", "slow.wav", "empty.wav", "good2.wav"}) {
            QFile f(h->wav() + n);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("RIFF....");
        }
    }
    QTemporaryDir bin;
    QString b;
    std::unique_ptr<CoderHarness> h;
};

// bad.wav exits with 1, empty.wav writes an empty output, and good.wav is copied.
TEST_F(DoubleFrontEnds, AFailedCoderLeavesNoOutputAndTheBatchGoesOn) {
    h->Compress({"bad.wav", "empty.wav", "good.wav"});
    ASSERT_TRUE(h->WaitBatch());
    const QStringList& result = h->link->queue().result;
    // The result lists one entry per source in input order: failure texts, or the output path on
    // success. compressedFiles keeps only the successes.
    ASSERT_EQ(result.size(), 3);
    EXPECT_TRUE(result[0].startsWith("Compress failure: bad.wav (exit code 1: VL32E failed (exit code 3)!)"))
        << result[0].toStdString();
    EXPECT_TRUE(result[1].startsWith("Compress failure: empty.wav (no output)")) << result[1].toStdString();
    EXPECT_EQ(result[2], h->zip() + "good.32");
    EXPECT_EQ(h->tools->compressedFiles(), QStringList{h->zip() + "good.32"});
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.32"});
    EXPECT_EQ(h->link->state(), LinkState::Idle);

    // One failing file: the failure stays in panel 0 and in the queue title.
    h->Compress({"bad.wav"});
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_TRUE(h->link->panelText().startsWith("Compress failure: bad.wav")) << h->link->panelText().toStdString();
    EXPECT_TRUE(h->link->queue().title.startsWith("Compress failure: bad.wav"));
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.32"});
}

TEST_F(DoubleFrontEnds, AFrontEndThatCannotStartStopsTheBatchUntilCancel) {
    // Without vlscu the front-end cannot start at all. After one pass of the event loop the batch
    // is still held, with one message, until Cancel.
    QFile::remove(b + "vlscu");
    h->Compress({"good.wav", "good2.wav"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(h->tools->batchRunning());
    ASSERT_EQ(h->view.messages.size(), 1u);
    EXPECT_TRUE(h->view.messages[0].text.startsWith("Cannot start vlscu")) << h->view.messages[0].text.toStdString();
    EXPECT_TRUE(h->link->panelText().startsWith("Cannot start vlscu"));
    EXPECT_TRUE(h->link->queue().visible);
    EXPECT_EQ(h->link->state(), LinkState::Idle);
    h->link->queue().Cancel();
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_FALSE(h->link->queue().visible);
    EXPECT_TRUE(FilesUnder(h->zip()).isEmpty());
}

TEST_F(DoubleFrontEnds, CancelEndsOurOwnChildGroupOnly) {
    // Another program of the same name, not ours.
    QTemporaryDir otherDir;
    WriteScript(otherDir.path() + "/vlscu", "sleep 30\n");
    QProcess other;
    other.start(otherDir.path() + "/vlscu", {});
    ASSERT_TRUE(other.waitForStarted(60000));

    // slow.wav ends on TERM; stuck.wav ignores TERM, so its end shows that the cancel still ends a
    // program that ignores TERM.
    for (const char* name : {"slow.wav", "stuck.wav"}) {
        SCOPED_TRACE(name);
        // Old pid files are removed so the wait below reads the numbers of this run.
        QFile::remove(b + "pid");
        QFile::remove(b + "child");
        // For slow.wav the copy meets an existing file and leaves it as it is; stuck.wav gets the
        // same content.
        QFile::copy(h->wav() + "slow.wav", h->wav() + name);
        h->Compress({name, "good.wav"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadPid(b + "child") > 0; }, 60000));
        const qint64 frontEnd = ReadPid(b + "pid"), coder = ReadPid(b + "child");
        // The tools' child is the front-end itself, which the script's "$$" wrote to the pid file.
        EXPECT_EQ(h->tools->childPid(), frontEnd);
        EXPECT_EQ(h->link->state(), LinkState::CoderRunning);
        // Commands refuse while it runs ("ReInitialize" too: the window's
        // tests); playing does not care.
        h->view.messages.clear();
        h->tools->PopMnuUnzipClick();
        h->tools->PopMnuMSGUnzipClick();
        ASSERT_EQ(h->view.messages.size(), 2u);
        for (const auto& m : h->view.messages)
            EXPECT_EQ(m.text, texts::Busy());
        // List 5 (WAV) on page 0 is played even while the coder runs.
        h->selected[5] = {"good.wav"};
        h->tools->PopMnuPlayClick();
        EXPECT_EQ(h->played, QStringList{h->wav() + "good.wav"});
        h->played.clear();
        EXPECT_EQ(h->link->state(), LinkState::CoderRunning);

        h->link->queue().Cancel();
        ASSERT_TRUE(h->WaitBatch(20000));
        // The front-end has already ended once the batch reports done. The coder, its own child,
        // is polled.
        EXPECT_FALSE(Alive(frontEnd));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Alive(coder); }, 60000));
        EXPECT_EQ(h->link->state(), LinkState::Idle);
        EXPECT_FALSE(h->link->queue().visible);
        // Nothing renamed, nothing half-written left, the next file not started.
        EXPECT_TRUE(FilesUnder(h->zip()).isEmpty()) << FilesUnder(h->zip()).join(",").toStdString();
        EXPECT_TRUE(h->tools->compressedFiles().isEmpty());
        EXPECT_EQ(h->link->panelText(), "Cancel!");
    }
    // Our cancel left the other vlscu process running.
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished(60000);
}

// TimerASK: the bar's maximum is the per-byte time x the size / 100, one
// step per 100 ms, standing at the maximum while the run goes on.
TEST_F(DoubleFrontEnds, ProgressEstimate) {
    {
        QFile f(h->wav() + "slow.wav");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A source of 10000 bytes and a time of 0.5 give a maximum of 0.5 × 10000 / 100 = 50
        // steps.
        ASSERT_TRUE(f.resize(10000));
    }
    h->settings->SetWavZipTime(0.5);
    h->Compress({"slow.wav"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadPid(b + "child") > 0; }, 60000));
    auto& q = h->link->queue();
    EXPECT_EQ(q.progressMax, 50);
    EXPECT_EQ(q.progressPos, 0);
    // 1000 ms at one step per 100 ms gives position 10. Another 10000 ms would reach 110, but the
    // bar stops at 50.
    h->timers.advance(1000);
    EXPECT_EQ(q.progressPos, 10);
    h->timers.advance(10000);
    EXPECT_EQ(q.progressPos, 50);
    // No timer is left due once the bar stands at its maximum, though the slow run still goes on
    // until the Cancel.
    EXPECT_FALSE(h->timers.nextDue().has_value());
    q.Cancel();
    ASSERT_TRUE(h->WaitBatch(20000));
}

TEST_F(DoubleFrontEnds, CancelOfADecompressionBatch) {
    // slow.32 comes first, so the cancel catches it running and good.32 never starts.
    for (const char* n : {"slow.32", "good.32"}) {
        QFile f(h->zip() + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    h->Decompress({"slow.32", "good.32"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadPid(b + "child") > 0; }, 60000));
    const qint64 coder = ReadPid(b + "child");
    h->link->queue().Cancel();
    ASSERT_TRUE(h->WaitBatch(20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Alive(coder); }, 60000));
    EXPECT_TRUE(h->link->queue().waitFor.isEmpty());
    EXPECT_TRUE(h->link->queue().result.isEmpty());
    EXPECT_FALSE(h->link->queue().visible);
    // No ".Wav" output was left in the WAV folder, not even a partial one.
    EXPECT_EQ(FilesUnder(h->wav()).filter(".Wav").size(), 0);

    // A file that is not one of the recorder's formats is named and skipped.
    QFile::copy(h->zip() + "good.32", h->zip() + "notes.txt");
    h->Decompress({"notes.txt", "good.32"});
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_EQ(h->link->queue().result,
              (QStringList{"The File is invalid! notes.txt", h->wav() + "good.Wav"}));
}

TEST_F(DoubleFrontEnds, RecordLimitsStopACompressionBeforeAnything) {
    // The recorder's lists as read at Connect decide.
    auto& msg = h->recorder.audio(tethra::sim::SimMode::Msg);
    msg.assign(199, Audio(1, 0, 5));
    // The limit goes by the lists read at connect, so each change to the simulated recorder is
    // followed by a reconnect.
    ASSERT_TRUE(h->connect());
    h->Compress({"good.wav"});
    ASSERT_EQ(h->view.messages.size(), 1u);
    EXPECT_EQ(h->view.messages[0].text, "The number never goes up any more0files");
    EXPECT_EQ(h->view.messages[0].icon, PromptIcon::Warning);
    EXPECT_FALSE(h->tools->batchRunning());
    // One record fewer and the same compression goes through.
    msg.resize(198);
    ASSERT_TRUE(h->connect());
    h->Compress({"good.wav"});
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.32"});

    // STUDY: refused above 10 only while the limit is not skipped.
    h->page = PageStudy;
    QFile::copy(h->wav() + "good.wav", h->settings->STUDYWAV() + "s.wav");
    // Ten STUDY records on the STUDY page, with the source in the STUDY WAV folder and selected
    // under list code 8.
    h->recorder.audio(tethra::sim::SimMode::Study).assign(10, Audio(1, 0, 5));
    ASSERT_TRUE(h->connect());
    h->view.messages.clear();
    h->selected[8] = {"s.wav"};
    h->tools->PopMnuUnzipClick();  // skipped at first (window creation)
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_TRUE(h->view.messages.empty());
    h->tools->setSkipStudyLimit(false);
    // Once the skip is cleared, ten records are refused. The test expects the skip to be set again
    // after this refusal.
    h->tools->PopMnuUnzipClick();
    ASSERT_EQ(h->view.messages.size(), 1u);
    EXPECT_EQ(h->view.messages[0].text, "The number never goes up any more0files");
    EXPECT_TRUE(h->tools->skipStudyLimit());
}

TEST_F(DoubleFrontEnds, NothingSelectedOpensTheFileDialog) {
    // With no selection the file dialog is asked, and ScriptedPrompt answers it with these files.
    // A single picked file also gets the options dialog.
    h->prompt.files = {h->wav() + "good.wav"};
    h->tools->PopMnuUnzipClick();
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_EQ(h->optionsAsked, QStringList{h->wav() + "good.wav"});
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.32"});
    // The dialog cancelled: nothing happens.
    h->prompt.files.clear();
    h->tools->PopMnuUnzipClick();
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_FALSE(h->link->queue().visible);
    // The options dialog cancelled.
    h->optionsOk = false;
    h->Compress({"good2.wav"});
    ASSERT_TRUE(h->WaitBatch());
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.32"});
}

TEST_F(DoubleFrontEnds, PlayTakesTheFirstSelectedWavFile) {
    h->selected[5] = {"good.wav", "bad.wav"};
    // Playing does not touch the link state, even during a transfer.
    SerialLinkTestAccess::SetState(*h->link, LinkState::Uploading);
    h->tools->PopMnuPlayClick();
    EXPECT_EQ(h->played, QStringList{h->wav() + "good.wav"});
    EXPECT_EQ(h->link->state(), LinkState::Uploading);  // untouched
    h->page = PageFile;
    // The FILE page has no WAV list, so the player is started with an empty path.
    h->tools->PopMnuPlayClick();  // no WAV list there: the player alone
    EXPECT_EQ(h->played, (QStringList{h->wav() + "good.wav", QString()}));
    h->page = PageStudy;
    h->tools->PopMnuPlayClick();  // nothing selected there
    EXPECT_EQ(h->played.size(), 2);
    h->page = PageMsg;
    // A selected file that does not exist is not played. There is one message across all these
    // clicks.
    h->selected[5] = {"gone.wav"};
    h->tools->PopMnuPlayClick();
    EXPECT_EQ(h->played.size(), 2);
    ASSERT_EQ(h->view.messages.size(), 1u);
}

// On the FILE page the player starts without a file; without a player
// program to start that is said.
TEST_F(DoubleFrontEnds, PlayOnTheFilePageStartsThePlayerAlone) {
    const QString out = b + "played";
    // Writes its argument count to a ".part" file and renames it, so the wait below never reads a
    // half-written file.
    WriteScript(b + "player", "printf '%s' \"$#\" > \"" + out + ".part\"; mv \"" + out + ".part\" \"" + out + "\"\n");
    // A CoderTools without the harness's injected player, so the program named by TETHRA_PLAYER is
    // started.
    CoderTools plain(*h->link, *h->settings, h->prompt, b, h->work);
    CoderToolForms plainForms(plain, *h->settings, h->prompt, h->timers);
    plain.activePage = [] { return PageFile; };
    plain.selectedNames = [](int) { return QStringList{"good.wav"}; };
    // The variable is read when the click happens, since it is set just before it and cleared just
    // after.
    qputenv("TETHRA_PLAYER", (b + "player").toLocal8Bit());
    plain.PopMnuPlayClick();
    qunsetenv("TETHRA_PLAYER");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 60000));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // "0" means the player got no file on the FILE page.
    EXPECT_EQ(f.readAll(), "0");  // no argument
    EXPECT_TRUE(h->view.messages.empty());

    // TETHRA_PLAYER is now unset, so no player can be started and a message is shown.
    plain.PopMnuPlayClick();  // no player program named
    ASSERT_EQ(h->view.messages.size(), 1u);
    EXPECT_EQ(h->view.messages[0].text, "No player could be started.");
}

// Without an injected player the program named by TETHRA_PLAYER (a path,
// or a name in the search path) plays the file; it is not waited for.
TEST_F(DoubleFrontEnds, ThePlayerCommandFromTheEnvironment) {
    const QString out = b + "played";
    WriteScript(b + "player", "printf '%s' \"$1\" > \"" + out + ".part\"; mv \"" + out + ".part\" \"" + out + "\"\n");
    CoderTools plain(*h->link, *h->settings, h->prompt, b, h->work);
    CoderToolForms plainForms(plain, *h->settings, h->prompt, h->timers);
    plain.activePage = [] { return 0; };
    plain.selectedNames = [](int) { return QStringList{"good.wav"}; };
    const QByteArray path = qgetenv("PATH");
    // Both a full path and a bare name that is found through PATH, with b put in front of PATH for
    // the call only.
    for (const QString& command : {b + "player", QString("player")}) {
        SCOPED_TRACE(command.toStdString());
        QFile::remove(out);
        qputenv("PATH", b.toLocal8Bit() + ":" + path);
        qputenv("TETHRA_PLAYER", command.toLocal8Bit());
        plain.PopMnuPlayClick();
        qunsetenv("TETHRA_PLAYER");
        qputenv("PATH", path);
        // The player is not waited for, so its output file is polled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 60000));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromLocal8Bit(f.readAll()), h->wav() + "good.wav");
        EXPECT_TRUE(h->view.messages.empty());
    }
}

// Compress, then hand the compressed files to the download job.
TEST_F(DoubleFrontEnds, CompressThenDownloadHandsTheFilesOn) {
    // N6Click needs a connection; without one it only shows the Disconnected message.
    h->tools->N6Click();
    ASSERT_EQ(h->view.messages.size(), 1u);
    EXPECT_EQ(h->view.messages[0].text, texts::Disconnected());
    h->view.messages.clear();
    ASSERT_TRUE(h->connect());
    // bad.wav fails on the way, so only the two good outputs go on to the download stage, which
    // starts once.
    h->selected[5] = {"good.wav", "bad.wav", "good2.wav"};
    h->tools->N6Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->host.downloads > 0; }, 60000));
    EXPECT_EQ(h->host.downloads, 1);
    EXPECT_EQ(h->host.downloadHeads, (QStringList{h->zip() + "good.32", h->zip() + "good2.32"}));
    auto& q = h->link->queue();
    EXPECT_EQ(q.waitFor, (QStringList{h->zip() + "good.32", h->zip() + "good2.32"}));
    EXPECT_EQ(q.caption, "DownLoading...");
    EXPECT_EQ(q.waitLabel, "Waitting download file list:");
    EXPECT_TRUE(q.visible);
    // N6Click clears the skip of the STUDY limit.
    EXPECT_TRUE(h->link->resendPending());
    EXPECT_FALSE(h->tools->skipStudyLimit());

    // A cancel in the compression stage still sends what was compressed
    // before it.
    h->host.downloads = 0;
    h->host.downloadHeads.clear();
    // The first run's queue is closed and the old child pid file removed, so the poll below waits
    // for slow.wav's own coder.
    h->link->queue().Close();
    QFile::remove(b + "child");
    h->selected[5] = {"good.wav", "slow.wav"};
    h->tools->N6Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadPid(b + "child") > 0; }, 60000));
    h->link->queue().Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->host.downloads > 0; }, 60000));
    // good.wav, compressed before the cancel, is still handed on; slow.wav leaves no output.
    EXPECT_EQ(h->host.downloadHeads, QStringList{h->zip() + "good.32"});
    EXPECT_FALSE(QFileInfo::exists(h->zip() + "slow.32"));
}

TEST(CoderToolsTiming, FirstRunTimingStoresPerByteTimes) {
    CoderHarness h;
    // The stored times are per-byte figures measured on a sample of this exact size.
    ASSERT_EQ(QFileInfo(kBin + "Sample.wav").size(), CoderTools::kSampleSize);
    QSignalSpy ended(h.tools.get(), &CoderTools::timingEnded);
    h.tools->FirstRunTiming();
    ASSERT_NE(h.forms->initWindow(), nullptr);
    EXPECT_TRUE(h.forms->initWindow()->isVisible());
    EXPECT_EQ(h.link->state(), LinkState::CoderRunning);
    QLabel* lab = h.forms->initWindow()->labTime();
    // 16 ticks of 500 ms advance the label animation.
    for (int i = 0; i < 16; ++i)
        h.timers.advance(500);
    EXPECT_EQ(lab->text(), ">>");  // grows to 15, then starts again
    ASSERT_TRUE(ended.wait(60000));
    // The signal's argument true means the timing succeeded, which also sets Sample.
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(h.settings->Sample());
    const double t = h.settings->WavZipTime();
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 1.0);  // under a second per kilobyte
    // The other times follow from the measured one through the same fixed ratios that
    // CoderTimes::Derive uses.
    EXPECT_NEAR(h.settings->WavUnZip48Time() / t, 37.492770825949637, 1e-9);
    EXPECT_NEAR(h.settings->WavZip128Time() / t, 3.5435816164817774, 1e-9);
    // The timing's compressed sample is left in the work folder.
    EXPECT_GT(QFileInfo(h.work + "Sample.32").size(), 0);
    EXPECT_EQ(h.forms->initWindow(), nullptr);
    EXPECT_EQ(h.link->state(), LinkState::Idle);
    EXPECT_TRUE(h.view.messages.empty());
    EXPECT_TRUE(FilesUnder(h.xdg).isEmpty());

    // A second timing (what "ReInitialize" asks for: Sample cleared, then
    // the timing) measures again.
    ended.clear();
    h.settings->SetSample(false);
    h.tools->FirstRunTiming();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_TRUE(h.settings->Sample());
    EXPECT_GT(h.settings->WavZipTime(), 0.0);
}

TEST(CoderToolsTiming, AMissingFrontEndEndsWithEstimatesAndAMessage) {
    // An empty program folder: no front-end at all, first with Sample.wav present and then without
    // it.
    QTemporaryDir bin;
    const QString b = bin.path() + "/";
    for (const bool haveSample : {true, false}) {
        SCOPED_TRACE(haveSample);
        if (haveSample)
            ASSERT_TRUE(QFile::copy(kBin + "Sample.wav", b + "Sample.wav"));
        else
            QFile::remove(b + "Sample.wav");
        CoderHarness h(b);
        QSignalSpy ended(h.tools.get(), &CoderTools::timingEnded);
        h.tools->FirstRunTiming();
        // The failure may be signalled during FirstRunTiming itself, before any wait begins, hence
        // the check of count first.
        ASSERT_TRUE(ended.count() == 1 || ended.wait(10000));
        EXPECT_FALSE(ended.at(0).at(0).toBool());
        EXPECT_FALSE(h.settings->Sample());
        // Sample stays false, and the default estimates are stored in place of measured times.
        EXPECT_DOUBLE_EQ(h.settings->WavZipTime(), CoderTools::kDefaultWavZipTime);
        EXPECT_GT(h.settings->WavUnZipTime(), 0.0);
        ASSERT_EQ(h.view.messages.size(), 1u);
        EXPECT_TRUE(h.view.messages[0].text.startsWith("The compression tool could not be timed"));
        EXPECT_EQ(h.link->state(), LinkState::Idle);
        EXPECT_EQ(h.forms->initWindow(), nullptr);
    }
    // A front-end that runs but fails is tried a bounded number of times.
    ASSERT_TRUE(QFile::copy(kBin + "Sample.wav", b + "Sample.wav"));
    // Each run appends a line and fails. "run\nrun\n" splits into three parts, so the part count
    // minus 1 gives the number of runs.
    WriteScript(b + "vlscu", "echo run >> \"" + b + "runs\"\nexit 1\n");
    CoderHarness h(b);
    QSignalSpy ended(h.tools.get(), &CoderTools::timingEnded);
    h.tools->FirstRunTiming();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    QFile runs(b + "runs");
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    EXPECT_EQ(runs.readAll().split('\n').size() - 1, CoderTools::kTimingAttempts);
}

// Without an injected dialog the options dialog itself is shown; its
// answers reach the front-end's command line.
TEST_F(DoubleFrontEnds, TheOptionsDialogIsAskedForOneFile) {
    // A plain CoderTools without askOptions, so the real TFrmSetWavType dialog is shown.
    CoderTools plain(*h->link, *h->settings, h->prompt, b, h->work);
    CoderToolForms plainForms(plain, *h->settings, h->prompt, h->timers);
    // The queue's coder steps go to plain during this test. The last line points the Host back at
    // the harness's tools, because plain is destroyed at the end of the function.
    h->host.tools = &plain;
    h->link->queue().setCoderJobs(&h->host);
    plain.activePage = [] { return 0; };
    plain.selectedNames = [](int) { return QStringList{"good.wav"}; };
    QString shownFile;
    // The timer fires inside the modal dialog's own event loop, where the dialog is the active
    // modal widget.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TFrmSetWavType*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        shownFile = d->EdtFileName()->text();
        // Rate index 0 gives ".128". Gain "-3" must reach the command line.
        d->setRateIndex(0);
        d->CmbZY()->setCurrentText("-3");
        QTest::mouseClick(d->BtnOk(), Qt::LeftButton);
    });
    WriteScript(b + "vlscu", "echo \"$@\" > \"" + b + "args\"\ncp \"$1\" \"$2\"\n");
    plain.PopMnuUnzipClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plain.batchRunning(); }, 60000));
    EXPECT_EQ(shownFile, h->wav() + "good.wav");
    QFile args(b + "args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The front-end writes to a hidden working name in the zip folder, ".TempWav.128", which is
    // then renamed to good.128.
    EXPECT_EQ(QString::fromLocal8Bit(args.readAll()).trimmed(),
              h->wav() + "good.wav " + h->zip() + ".TempWav.128 0 -3 0 0");
    EXPECT_EQ(FilesUnder(h->zip()), QStringList{"good.128"});
    h->host.tools = h->tools.get();
}

TEST(CoderToolsDialogs, CompressOptionsDialog) {
    App();
    ScriptedPrompt prompt;
    TFrmSetWavType d(prompt, "/tmp");
    EXPECT_EQ(d.windowTitle(), "Set the options of compress");
    // The gain list holds 30 entries starting at "-15", with "1" selected at first.
    EXPECT_EQ(d.CmbZY()->count(), 30);
    EXPECT_EQ(d.CmbZY()->currentText(), "1");
    EXPECT_EQ(d.CmbZY()->itemText(0), "-15");
    const struct {
        const char* text;
        int rate;
        bool enabled;
    } names[] = {{"/a/b.wav", 2, true}, {" /a/B.MP3 ", 1, false}, {"/a/b.mp3", 1, false}, {"x", 2, true}};
    for (const auto& n : names) {
        d.EdtFileName()->setText(n.text);
        EXPECT_EQ(d.rateIndex(), n.rate) << n.text;
        EXPECT_EQ(d.rateEnabled(), n.enabled) << n.text;
        EXPECT_EQ(d.CmbZY()->isEnabled(), n.enabled) << n.text;
    }
    const struct {
        const char* text;
        const char* message;  // nullptr: accepted
    } oks[] = {{"  ", "Please Select File First!"}, {"/a/b.txt", "File invalid!"}, {"/a/b.Wav", nullptr}};
    for (const auto& o : oks) {
        prompt.asked.clear();
        d.EdtFileName()->setText(o.text);
        d.BtnOkClick();
        if (o.message) {
            ASSERT_EQ(prompt.asked.size(), 1u);
            EXPECT_EQ(prompt.asked[0].text, o.message);
            EXPECT_FALSE(d.confirmed());
        } else {
            EXPECT_TRUE(prompt.asked.empty());
            EXPECT_TRUE(d.confirmed());
            EXPECT_EQ(d.fileName(), "/a/b.Wav");
            EXPECT_EQ(d.gainText(), "1");
        }
    }
    // The select button takes its file from the prompt's file answer.
    prompt.files = {"/picked/file.mp3"};
    d.BtnSelectFileClick();
    EXPECT_EQ(d.EdtFileName()->text(), "/picked/file.mp3");
}

// The whole way: speech compressed at 32 kbit/s, sent to the simulated
// recorder, fetched back and decompressed again.
TEST(CoderToolsEndToEnd, CompressThenDownloadAndFetchBack) {
    // The transfer harness drives the simulated recorder. These tools need no forms.
    TransferHarness h;
    const QString xdg = h.dir.path() + "/xdg";
    QDir().mkpath(xdg);
    qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());
    ScriptedPrompt prompt;
    // The queue hands its steps to the transfers and to these tools.
    CoderTools tools(*h.link, *h.settings, prompt, kBin, h.dir.path() + "/data/");
    QMap<int, QStringList> selected;
    tools.activePage = [] { return 0; };
    tools.selectedNames = [&](int code) { return selected.value(code); };
    // Only the rate is set here, 1 for ".32".
    tools.askOptions = [](CompressOptions& o) {
        o.rateIndex = 1;
        return true;
    };
    const QString wav = h.settings->todowavPath(), zip = h.settings->todoZipPath();
    const QString raw = h.dir.path() + "/raw.wav";
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", raw, "Send this to the recorder, please."}), 0);
    ASSERT_EQ(QProcess::execute("sox", {"-D", raw, "-c", "1", "-b", "16", "-e", "signed-integer", wav + "memo.wav", "rate",
                                        "8000"}),
              0);
    ASSERT_TRUE(h.connect());

    selected[5] = {"memo.wav"};
    // Compresses memo.wav and then downloads it. The batch ends first, and runToEnd then drives
    // the transfer.
    tools.N6Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.batchRunning(); }, 60000));
    ASSERT_TRUE(h.runToEnd());
    const QByteArray compressed = ReadAll(zip + "memo.32");
    ASSERT_GT(compressed.size(), 1000);
    const auto& stored = h.recorder.audio(tethra::sim::SimMode::Msg);
    ASSERT_EQ(stored.size(), 1u) << h.link->panelText().toStdString() << " | " << h.prompt.asked.join(";").toStdString()
                                 << " | " << h.link->queue().waitFor.join(";").toStdString() << " | "
                                 << (h.view.messages.empty() ? "" : h.view.messages.back().text.toStdString());
    // The stored data is compared by prefix, because the recorder may keep it longer than the
    // file.
    EXPECT_EQ(stored[0].rate, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored[0].data.data()),
                         static_cast<qsizetype>(stored[0].data.size()))
                  .left(compressed.size()),
              compressed);
    ASSERT_EQ(Rows(*h.link, PageMsg).size(), 1u);

    // Fetched back as record 1, then decompressed.
    ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
    ASSERT_TRUE(h.runToEnd());
    EXPECT_EQ(ReadAll(zip + "1.32").left(compressed.size()), compressed);
    selected[4] = {"1.32"};
    tools.PopMnuMSGUnzipClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.batchRunning(); }, 60000));
    const double source = static_cast<double>(QFileInfo(wav + "memo.wav").size());
    EXPECT_NEAR(static_cast<double>(QFileInfo(wav + "1.Wav").size()), source, source * 0.02);
    EXPECT_TRUE(FilesUnder(xdg).isEmpty());
    qunsetenv("XDG_DATA_HOME");
}

// Recordings of every rate, made by our coders from espeak-ng speech, as
// the recorder lists them: in whole seconds, cut or rounded.  Their upload
// passes the check of its size against the listed length, also where the
// coder ends on a frame a little past the length.
TEST(CoderToolsRecordings, EveryRateUploadsWithinItsListedLength) {
    App();
    QTemporaryDir work;
    const QString raw = work.path() + "/raw.wav";
    ASSERT_EQ(QProcess::execute("espeak-ng",
                                {"-w", raw, "The recorder keeps speech in compressed formats of its own, and "
                                            "plays it back again and again for the user."}),
              0);
    for (double seconds : {1.3, 4.7, 7.99}) {
        const QString wav = work.path() + QString("/speech%1.wav").arg(seconds);
        // The speech is repeated so it is long enough, then trimmed to 1.3, 4.7 or 7.99 s at 8000
        // Hz mono 16-bit.
        ASSERT_EQ(QProcess::execute("sox", {"-D", raw, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                            wav, "repeat", "2", "trim", "0", QString::number(seconds)}),
                  0);
        for (int rate = 0; rate <= 4; ++rate) {
            const QString coded = work.path() + QString("/coded%1").arg(rate);
            QFile::remove(coded);
            // Arguments: source, output, rate code, then "1", "0", "0".
            ASSERT_EQ(QProcess::execute(kBin + "vlscu", {wav, coded, QString::number(rate), "1", "0", "0"}), 0);
            const QByteArray data = ReadAll(coded);
            ASSERT_FALSE(data.isEmpty());
            // The listed length is cut or rounded: 4.7 s is listed as 4 and as 5, 7.99 s as 7 and
            // as 8, and 1.3 s as 1 both times.
            for (int listed : {static_cast<int>(seconds), static_cast<int>(seconds + 0.5)}) {
                SCOPED_TRACE(::testing::Message() << seconds << " s at rate " << rate << " listed " << listed << " s");
                // A fresh harness and recorder for each case, so each holds the one record with
                // that length and data.
                TransferHarness h;
                auto r = Audio(static_cast<uint8_t>(rate), static_cast<uint8_t>(listed / 60),
                               static_cast<uint8_t>(listed % 60));
                r.data.assign(data.begin(), data.end());
                h.recorder.audio(tethra::sim::SimMode::Msg).push_back(r);
                ASSERT_TRUE(h.connect());
                ASSERT_TRUE(h.ops().MnuDownLoadWavClick(PageMsg, {1}));
                ASSERT_TRUE(h.runToEnd());
                EXPECT_EQ(h.view.panels[0], transfer_texts::UploadSucceeded());
                // The stored file must start with the coded data under the extension of its rate
                // code.
                const QString ext = QString::fromStdString(ExtensionForRateCode(rate));
                EXPECT_EQ(ReadAll(h.settings->todoZipPath() + "1" + ext).left(data.size()), data);
            }
        }
    }
}
