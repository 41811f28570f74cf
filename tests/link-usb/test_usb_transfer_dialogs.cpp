// The compress parameter dialog and the transfer window, offscreen: each
// kind's captions and progress, the file lists of every kind of transfer,
// the entries built for a download after a compression, Cancel, the MP3
// timer and reports arriving from a worker thread.
#include "TransferDialogs.h"
#include "UsbTexts.h"

#include "test_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace tethra::usb_link::ui {
namespace {

// Delivers only the pending DeferredDelete events, so windows that scheduled their own deletion
// are really destroyed before a test checks that its QPointer registry went null.
void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Stands for a job object: lives on the window thread, emits from its worker.
class Reporter : public QObject {
    Q_OBJECT
signals:
    // Emitted from a plain std::thread while the Reporter itself belongs to the test thread; the
    // worker test expects the dialog's slot to run only when posted events are processed.
    void progress(int percent);
};

// Fixture shared by every test here: the dialogs are widgets and need an application object before
// any is built.
class UsbTransferDialogs : public ::testing::Test {
protected:
    void SetUp() override { testing::App<QApplication>(); }
};

// Each transfer kind is built with a size of 10000. Upload and download take that size as the bar
// maximum and step by 4096 and 128. Compress and decompress ignore it and use a 0 to 100 bar that
// steps by 1.
TEST_F(UsbTransferDialogs, EachKindSetsItsCaptionsTitleAndProgress) {
    struct Case {
        int kind;
        const char *pending, *finished, *title;
        int maximum, step;
    };
    const Case cases[] = {
        {kTransferUpload, "Uploading file report:", "Uploaded file report:", "Upload file window", 10000, 4096},
        {kTransferDownload, "Downloading file report:", "Downloaded file report:", "Download file window", 10000,
         128},
        {kTransferCompress, "Compressing file report:", "Compressed file report:", "Compress audio file window", 100,
         1},
        {kTransferDecompress, "Extracting file report:", "Extracted file report:", "Decompress audio file window",
         100, 1},
    };
    for (const Case& c : cases) {
        CTransferDlg dialog(10000, c.kind);
        EXPECT_EQ(dialog.pendingCaption(), c.pending);
        EXPECT_EQ(dialog.finishedCaption(), c.finished);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.progressBar()->minimum(), 0);
        EXPECT_EQ(dialog.progressBar()->maximum(), c.maximum) << c.kind;
        EXPECT_EQ(dialog.progressBar()->value(), 0);
        dialog.StepTransfer();
        EXPECT_EQ(dialog.progressBar()->value(), c.step) << c.kind;
        // The cancel button is found by its object name "1014", so that name must stay on the
        // button.
        EXPECT_EQ(dialog.findChild<QPushButton*>("1014")->text(), "Cancel");
    }
}

TEST_F(UsbTransferDialogs, CompressListsTargetsAndRecorderFilesAsThemselves) {
    CTransferDlg dialog(1, kTransferCompress);
    dialog.ShowCurrent(0, 0);  // nothing pending: nothing shown
    EXPECT_EQ(dialog.currentText(), "");
    for (const char* name : {"a.wav", "b.mp3", "c.32", "d.wav", "e"}) dialog.AddPending(name);

    // Standard gives the target the extension .128, so a.wav becomes a.128; a compression that is
    // not MP3 leaves the MP3 timer period at 0.
    dialog.ShowCurrent(1000, kCompressStandard);
    EXPECT_EQ(dialog.currentText(), "Compressing audio file:[a.wav]=>[a.128]");
    EXPECT_EQ(dialog.mp3TimerPeriod(), 0);
    // NextFile moves the current file to the finished list and shows the next one with the given
    // size and type: b.mp3 keeps its stem and gets .32, and a size of 450000 starts the timer with
    // period 100.
    dialog.NextFile(450000, kCompressMp3);
    EXPECT_EQ(dialog.currentText(), "Compressing audio file:[b.mp3]=>[b.32]");
    EXPECT_EQ(dialog.mp3TimerPeriod(), 100);
    // A source already in recorder format is listed under its own name, and the timer is stopped
    // again.
    dialog.NextFile(0, kCompressRecorderFormat);
    EXPECT_EQ(dialog.mp3TimerPeriod(), 0);
    EXPECT_EQ(dialog.currentText(), "Compressing audio file:[c.32]=>[c.32]");
    // Long gives .48.
    dialog.NextFile(5, kCompressLong);
    EXPECT_EQ(dialog.currentText(), "Compressing audio file:[d.wav]=>[d.48]");
    // d fails: it is not listed as compressed.
    dialog.MarkCurrentFailed();
    // High gives .32, also for a name with no extension, so "e" becomes "e.32".
    dialog.NextFile(7, kCompressHigh);
    EXPECT_EQ(dialog.currentText(), "Compressing audio file:[e]=>[e.32]");
    // This call finishes the last file; d.wav, marked failed, is missing from the finished list
    // while the other four targets are there in order.
    dialog.NextFile(0, 0);
    EXPECT_EQ(dialog.finishedEntries(), (QStringList{"a.128", "b.32", "c.32", "e.32"}));
    EXPECT_TRUE(dialog.pendingEntries().isEmpty());
    dialog.NextFile(0, 0);  // nothing pending: nothing moves
    EXPECT_EQ(dialog.finishedEntries().size(), 4);

    // A single file converted to the name the user chose.
    CTransferDlg single(1, kTransferCompress);
    single.AddPending("song.wav");
    // SetTarget replaces the derived name for the current file; the shown text, currentTarget and
    // the finished entry all use the chosen path.
    single.SetTarget("/tmp/other.48");
    single.ShowCurrent(10, kCompressLong);
    EXPECT_EQ(single.currentText(), "Compressing audio file:[song.wav]=>[/tmp/other.48]");
    EXPECT_EQ(single.currentTarget(), "/tmp/other.48");
    single.NextFile(0, 0);
    EXPECT_EQ(single.finishedEntries(), QStringList{"/tmp/other.48"});
}

// Decompression shows the stem with .WAV for both sources here. As with compression, a file marked
// failed is left out of the finished list.
TEST_F(UsbTransferDialogs, DecompressUploadAndDownloadMoveTheEntriesThemselves) {
    CTransferDlg decompress(1, kTransferDecompress);
    for (const char* name : {"a.32", "b.128"}) decompress.AddPending(name);
    decompress.ShowCurrent(0, 0);
    EXPECT_EQ(decompress.currentText(), "Decompressing audio file:[a.32]=>[a.WAV]");
    decompress.NextFile(0, 0);
    EXPECT_EQ(decompress.currentText(), "Decompressing audio file:[b.128]=>[b.WAV]");
    decompress.MarkCurrentFailed();
    decompress.NextFile(0, 0);
    EXPECT_EQ(decompress.finishedEntries(), QStringList{"a.32"});
    EXPECT_TRUE(decompress.pendingEntries().isEmpty());

    struct Case {
        int kind;
        const char* format;
    };
    // Upload and download show the source path itself, formatted into their own caption, and move
    // those paths between the lists unchanged.
    for (const Case& c : {Case{kTransferUpload, "Uploading file:%1"}, Case{kTransferDownload, "Downloading file:%1"}}) {
        CTransferDlg dialog(5000, c.kind);
        const QStringList names{"/home/u/A0001.wav", "/home/u/A0002.wav", "/home/u/A0003.wav"};
        for (const QString& name : names) dialog.AddPending(name);
        dialog.ShowCurrent(0, 0);
        EXPECT_EQ(dialog.currentText(), QString(c.format).arg(names[0]));
        dialog.StepTransfer();
        // A next size above 4 becomes the range, the bar starts again.
        dialog.NextFile(9000, 0);
        EXPECT_EQ(dialog.currentText(), QString(c.format).arg(names[1]));
        EXPECT_EQ(dialog.progressBar()->maximum(), 9000);
        EXPECT_EQ(dialog.progressBar()->value(), 0);
        dialog.StepTransfer();
        // A size of 4 keeps the range at 9000, yet the second file still moves to the finished
        // list, leaving only the third one pending.
        dialog.NextFile(4, 0);
        EXPECT_EQ(dialog.progressBar()->maximum(), 9000);
        EXPECT_EQ(dialog.progressBar()->value(), c.kind);
        EXPECT_EQ(dialog.finishedEntries(), names.mid(0, 2));
        EXPECT_EQ(dialog.pendingEntries(), names.mid(2));
    }
}

// Trace: a.wav (Long) yields a.48, which is 300 bytes on disk. b.32 and c.128 (recorder format)
// keep their names, 200 and 50 bytes. d.wav fails. v.wav (High) yields v.32, which does not exist
// and is listed with size "0". The total is 300+200+50+0 = 550 over four entries, and the window
// switches to downloading them.
TEST_F(UsbTransferDialogs, CompressionDoneBuildsTheDownloadOfTheProducedFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto make = [&](const QString& name, int size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return file.fileName();
    };
    // Only the products lie on disk, with known sizes; a.wav itself is never created, only its
    // a.48.
    const QString a = make("a.48", 300), b = make("b.32", 200), c = make("c.128", 50), d = make("d.wav", 10);
    const QString vanished = dir.filePath("v.wav");  // produces v.32, which is not there

    // Handed to the dialog, which is expected to fill it while open; it goes null once the window
    // is deleted.
    QPointer<QWidget> registry;
    auto* dialog = new CTransferDlg(1, kTransferCompress, &registry);
    dialog->CreateModeless(nullptr);
    for (const QString& name : {dir.filePath("a.wav"), b, c, d, vanished}) dialog->AddPending(name);
    std::vector<TransferEntry> entries;
    qulonglong total = 0;
    int count = -1;
    // Receives the produced entries, their summed size and their count, emitted by
    // CompressionDone.
    QObject::connect(dialog, &CTransferDlg::downloadCompressed, [&](auto e, qulonglong t, int n) {
        entries = std::move(e);
        total = t;
        count = n;
    });
    dialog->ShowCurrent(1000, kCompressLong);
    dialog->NextFile(200, kCompressRecorderFormat);
    dialog->NextFile(50, kCompressRecorderFormat);
    dialog->NextFile(10, kCompressHigh);
    dialog->MarkCurrentFailed();  // d.wav: no d.32
    dialog->NextFile(999, kCompressHigh);
    dialog->NextFile(0, 0);
    // The 60 set here must not survive the switch: the download bar starts again at 0 with range
    // 300.
    dialog->SetProgress(60);
    dialog->CompressionDone();

    struct Expected {
        QString name;
        const char* size;
        uint32_t value;
    };
    const Expected expected[] = {{a, "300", 0x400}, {b, "200", 0x100}, {c, "50", 0}, {dir.filePath("v.32"), "0", 0x100}};
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name.toStdString());
        EXPECT_EQ(entries[i].sizeText, expected[i].size);
        EXPECT_EQ(entries[i].value, expected[i].value);
    }
    EXPECT_EQ(total, 550u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(dialog->pendingEntries(), (QStringList{a, b, c, dir.filePath("v.32")}));
    EXPECT_TRUE(dialog->finishedEntries().isEmpty());
    EXPECT_EQ(dialog->kind(), kTransferDownload);
    EXPECT_EQ(dialog->windowTitle(), "File downloading Window");
    EXPECT_EQ(dialog->pendingCaption(), "Downloading files list:");
    EXPECT_EQ(dialog->finishedCaption(), "Downloaded files list:");
    EXPECT_EQ(dialog->progressBar()->maximum(), 300);
    EXPECT_EQ(dialog->progressBar()->value(), 0);
    dialog->StepTransfer();
    EXPECT_EQ(dialog->progressBar()->value(), 128);
    // Closing schedules deletion, so the registry is null only after the deferred deletes run.
    dialog->OnCloseRequest();
    RunDeferredDeletes();
    EXPECT_TRUE(registry.isNull());

    // Nothing produced: nothing to download, the window goes.
    auto* failed = new CTransferDlg(1, kTransferCompress, &registry);
    failed->CreateModeless(nullptr);
    failed->AddPending(d);
    count = -1;
    QObject::connect(failed, &CTransferDlg::downloadCompressed, [&](auto, qulonglong, int n) { count = n; });
    failed->ShowCurrent(10, kCompressHigh);
    failed->MarkCurrentFailed();
    failed->NextFile(0, 0);
    failed->CompressionDone();
    RunDeferredDeletes();
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(registry.isNull());
}

// For every kind, CreateModeless disables the owner and fills the registry. A click on Cancel
// emits cancelRequested once with that kind, enables the owner again and schedules the window's
// deletion.
TEST_F(UsbTransferDialogs, CancelReportsTheKindAndEnablesTheOwner) {
    QMainWindow owner;
    owner.show();
    for (int kind : {kTransferCompress, kTransferDecompress, kTransferDownload, kTransferUpload}) {
        QPointer<QWidget> registry;
        auto* dialog = new CTransferDlg(100, kind, &registry);
        dialog->CreateModeless(&owner);
        EXPECT_EQ(registry, dialog);
        EXPECT_FALSE(owner.isEnabled());
        QList<int> cancelled;
        QObject::connect(dialog, &CTransferDlg::cancelRequested, [&](int k) { cancelled << k; });
        dialog->cancelButton()->click();
        EXPECT_EQ(cancelled, QList<int>{kind});
        EXPECT_TRUE(owner.isEnabled());
        RunDeferredDeletes();
        EXPECT_TRUE(registry.isNull());
    }
    // The job closing the window is no cancel.
    auto* dialog = new CTransferDlg(100, kTransferDownload);
    dialog->CreateModeless(&owner);
    bool cancelled = false;
    QObject::connect(dialog, &CTransferDlg::cancelRequested, [&] { cancelled = true; });
    // OnCloseRequest enables the owner as Cancel does, but emits no cancelRequested.
    dialog->OnCloseRequest();
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(owner.isEnabled());
    RunDeferredDeletes();
}

// 40000 and 450000 both give 100 while 4500000 gives 1000, so short sources are held at the floor
// of 100.
TEST_F(UsbTransferDialogs, Mp3TimerNeverRunsFasterThanItsMinimum) {
    EXPECT_EQ(Mp3TimerPeriod(40000), 100);
    EXPECT_EQ(Mp3TimerPeriod(450000), 100);
    EXPECT_EQ(Mp3TimerPeriod(4500000), 1000);
    CTransferDlg dialog(1, kTransferCompress);
    dialog.AddPending("short.mp3");
    // ShowCurrent resets the bar, so the 50 set before it is gone.
    dialog.SetProgress(50);
    dialog.ShowCurrent(40000, kCompressMp3);
    EXPECT_EQ(dialog.mp3TimerPeriod(), 100);
    EXPECT_EQ(dialog.progressBar()->value(), 0);
}

// Follow ties a signal of an object on another thread to a dialog slot. The worker's report is
// only posted, and it applies when the window thread processes events. After the window is
// deleted, a later report must be dropped rather than delivered.
TEST_F(UsbTransferDialogs, WorkerReportsAreQueuedAndDroppedForAGoneWindow) {
    Reporter job;
    auto* dialog = new CTransferDlg(1, kTransferCompress);
    dialog->Follow(&job, &Reporter::progress, &CTransferDlg::SetProgress);
    // Joined before the check, so the emit has surely happened while the bar still reads 0.
    std::thread([&] { emit job.progress(42); }).join();
    EXPECT_EQ(dialog->progressBar()->value(), 0);  // not touched from the worker
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog->progressBar()->value(), 42);

    // The second report arrives after deletion; this part passes if processing the posted events
    // reaches no deleted window.
    delete dialog;
    std::thread([&] { emit job.progress(77); }).join();
    QCoreApplication::sendPostedEvents();
}

TEST_F(UsbTransferDialogs, ParameterDialogOffersTheUsableScalesAndFormats) {
    QStringList chosen;
    QString filterSeen;
    // The injected chooser records the filter it was given and returns the next queued name, or an
    // empty string once the queue is empty, which the dialog treats as cancelled.
    CCompressParamDlg dialog("/home/u/song.wav", nullptr, [&](QWidget*, const QString& filter) {
        filterSeen = filter;
        return chosen.isEmpty() ? QString() : chosen.takeFirst();
    });
    EXPECT_EQ(dialog.windowTitle(), "Set compress audio file parameter");
    QStringList scales;
    for (int i = 0; i < dialog.scaleBox()->count(); ++i) scales << dialog.scaleBox()->itemText(i);
    QStringList expected;
    // Scales run from -15 to 15 without 0 and -1, giving 29 entries with "1" preselected.
    for (int s = -15; s <= 15; ++s)
        if (s != 0 && s != -1) expected << QString::number(s);
    EXPECT_EQ(scales.join(" "), expected.join(" "));
    EXPECT_EQ(scales.size(), 29);
    EXPECT_EQ(dialog.scaleBox()->currentText(), "1");
    EXPECT_EQ(dialog.nameEdit()->text(), "/home/u/song.wav");
    EXPECT_TRUE(dialog.nameEdit()->isReadOnly());
    // A WAV name starts in High.
    EXPECT_TRUE(dialog.formatButton(kCompressHigh)->isChecked());
    EXPECT_EQ(dialog.type(), kCompressHigh);

    const char* labels[] = {"Standard", "Long", "High"};
    for (int type : {kCompressStandard, kCompressLong, kCompressHigh}) {
        // The labels are indexed by type, so Standard, Long and High must be 0, 1 and 2.
        EXPECT_EQ(dialog.formatButton(type)->text(), labels[type]);
        dialog.formatButton(type)->click();
        EXPECT_EQ(dialog.type(), type);
    }

    // MP3 greys out the scale and the formats; a WAV file enables them again.
    auto enabled = [&] {
        return QList<bool>{dialog.scaleBox()->isEnabled(), dialog.formatButton(0)->isEnabled(),
                           dialog.formatButton(1)->isEnabled(), dialog.formatButton(2)->isEnabled()};
    };
    // Long is picked first so the later switch back to a WAV file shows High again, not the
    // earlier choice.
    dialog.formatButton(kCompressLong)->click();
    chosen = {"/m/tune.Mp3", "/m/voice.WAV"};
    // The extension test ignores case: tune.Mp3 counts as MP3, greys out the scale box and the
    // three format buttons, and sets the type to MP3.
    dialog.browseButton()->click();
    EXPECT_TRUE(filterSeen.startsWith("Windows Media Player Files"));
    EXPECT_EQ(dialog.nameEdit()->text(), "/m/tune.Mp3");
    EXPECT_EQ(enabled(), QList<bool>(4, false));
    EXPECT_EQ(dialog.type(), kCompressMp3);
    dialog.browseButton()->click();
    EXPECT_EQ(enabled(), QList<bool>(4, true));
    EXPECT_EQ(dialog.type(), kCompressHigh);
    EXPECT_TRUE(dialog.formatButton(kCompressHigh)->isChecked());
    dialog.browseButton()->click();  // cancelled: nothing changes
    EXPECT_EQ(dialog.nameEdit()->text(), "/m/voice.WAV");

    dialog.scaleBox()->setCurrentIndex(dialog.scaleBox()->findText("-5"));
    // accept() keeps the chosen name and scale, readable as the text "-5" and as the number -5.
    dialog.accept();
    EXPECT_EQ(dialog.fileName(), "/m/voice.WAV");
    EXPECT_EQ(dialog.scaleText(), "-5");
    EXPECT_EQ(dialog.scale(), -5);

    // The constructor applies the same check: an upper-case .MP3 name starts in the MP3 type with
    // its controls disabled.
    CCompressParamDlg mp3("/x/SONG.MP3");
    EXPECT_EQ(mp3.type(), kCompressMp3);
    EXPECT_FALSE(mp3.scaleBox()->isEnabled());
    EXPECT_FALSE(mp3.formatButton(kCompressStandard)->isEnabled());
}

}  // namespace
}  // namespace tethra::usb_link::ui

#include "test_usb_transfer_dialogs.moc"
