// The main window: command dispatch by the list pressed last, the local
// lists, local deletes with the reselection rule, the exit prompt, and the
// queue window's steps, Cancel and titles.
#include "main_window_harness.h"
#include "Language.h"
#include "LinkTexts.h"
#include "TransferOps.h"
#include "UniMain.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::platform::PromptAnswer;
using tethra::sim::SimMode;

namespace {

// The main window on the simulated recorder.
class WindowHarness : public MainWindowHarness {
public:
    // Passes configure on to MainWindowHarness, then marks the sample as taken before the window
    // opens, so the window starts with the first-run timing already settled.
    explicit WindowHarness(std::function<void(TSetSysOpts&)> configure = {})
        : MainWindowHarness(std::move(configure)) {
        settings->SetSample(true);  // the first-run timing has its own tests
        openWindow(true);
    }

    // Creates or truncates folder + name and resizes it to size bytes. The path is a plain
    // concatenation, so folder must end with a separator, as the settings paths used here do. A
    // failed open or resize fails the test, but the ASSERT only returns from touch, so the caller
    // carries on.
    void touch(const QString& folder, const QString& name, qint64 size) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    // Returns the column 0 text of every row, in the model's row order, so the tests compare the
    // list's sort order as well as its contents.
    QStringList rows(int code) const {
        QStringList out;
        const QTreeView* l = window->List(code);
        for (int i = 0; i < RowCount(l); ++i)
            out << Cell(l, i, 0);
        return out;
    }
    QStringList selectedRows(int code) const {
        QStringList out;
        // selectedRows() gives the rows in the order they were selected; sorting the indexes by
        // row makes the result independent of that order.
        QModelIndexList selected = window->List(code)->selectionModel()->selectedRows();
        std::sort(selected.begin(), selected.end());
        for (const QModelIndex& i : selected)
            out << i.data().toString();
        return out;
    }
    // Clears the old selection first, so the given names are all that is selected afterwards; an
    // empty list leaves nothing selected. Names that match no row are skipped without notice.
    void select(int code, const QStringList& names) {
        QTreeView* l = window->List(code);
        l->selectionModel()->clearSelection();
        for (int i = 0; i < RowCount(l); ++i)
            if (names.contains(Cell(l, i, 0)))
                l->selectionModel()->select(l->model()->index(i, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A real mouse press on the list, as the user makes it.
    void press(int code) {
        QTreeView* l = window->List(code);
        // Shows the page that holds the list first. Codes up to 5 are on page 0, 6 to 8 on page 1
        // and the rest on page 2; for example code 7 maps to page 1 and code 10 to page 2.
        window->pages()->setCurrentIndex(code <= 5 ? 0 : code <= 8 ? 1 : 2);
        // The point (5, 5) in the viewport falls on the first row when there is one, so the press
        // can also select that row.
        QTest::mousePress(l->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QTest::mouseRelease(l->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    }
};

}  // namespace

// For every list code in the table, each menu handler may fire only the command named in its
// column; an empty string means the handler fires nothing for that code.
TEST(MainWindow, DispatchByTheListPressedLast) {
    WindowHarness h;
    auto& w = *h.window;
    QString fired;
    // rec(name) returns a callback that appends name to fired, comma-separated. A handler that
    // fired two commands would show up as "a,b" and fail the comparison.
    auto rec = [&](const char* name) { return [&fired, name] { fired += QString(fired.isEmpty() ? "" : ",") + name; }; };
    w.commands.upload = rec("upload");
    w.commands.download = rec("download");
    w.commands.recorderDelete = rec("recdel");
    w.commands.deleteCompressed = rec("delzip");
    w.commands.deleteUncompressed = rec("delwav");
    w.commands.compress = rec("compress");
    w.commands.decompress = rec("decompress");
    w.commands.compressThenDownload = rec("n6");

    struct Row {
        int code;
        const char *upload, *download, *compress, *decompress, *del, *updown;
    };
    // The columns follow the order of the run calls below: MnuDownLoadWavClick is checked against
    // upload, MnuUpLoadWavClick against download, PopMnuUnzipClick against compress,
    // PopMnuMSGUnzipClick against decompress, BtnDelClick against del and BtnUpdownWavClick
    // against updown.
    const Row table[] = {
        {0, "upload", "", "", "", "recdel", ""},
        {3, "upload", "", "", "", "recdel", ""},
        {4, "", "download", "", "decompress", "delzip", "download"},
        {5, "", "", "compress", "", "delwav", "n6"},
        {6, "upload", "", "", "", "recdel", ""},
        {7, "", "download", "", "decompress", "delzip", "download"},
        {8, "", "", "compress", "", "delwav", "n6"},
        {9, "upload", "", "", "", "recdel", ""},
        {10, "", "download", "", "", "delwav", "download"},
        {11, "", "download", "", "", "delwav", "download"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.code);
        // Sets the list pressed last directly, without a mouse press, so every code can be tried
        // on one window without changing pages.
        w.SetLastListCode(r.code);
        // Takes a TFrmMain member function with no arguments, clears fired, calls the function and
        // returns everything it fired.
        auto run = [&](void (TFrmMain::*fn)()) {
            fired.clear();
            (w.*fn)();
            return fired;
        };
        EXPECT_EQ(run(&TFrmMain::MnuDownLoadWavClick), r.upload);
        EXPECT_EQ(run(&TFrmMain::MnuUpLoadWavClick), r.download);
        EXPECT_EQ(run(&TFrmMain::PopMnuUnzipClick), r.compress);
        EXPECT_EQ(run(&TFrmMain::PopMnuMSGUnzipClick), r.decompress);
        EXPECT_EQ(run(&TFrmMain::BtnDelClick), r.del);
        EXPECT_EQ(run(&TFrmMain::BtnUpdownWavClick), r.updown);
    }
    // A mouse press on a list makes it the list pressed last; a page change
    // does not change it.
    EXPECT_EQ(w.LastListCode(), 11);
    // The loop left code 11 as the list pressed last. The real press replaces it, and the page
    // change that follows must not.
    h.press(kLstVSTUDYZIP);
    EXPECT_EQ(w.LastListCode(), kLstVSTUDYZIP);
    w.pages()->setCurrentIndex(PageFile);
    EXPECT_EQ(w.LastListCode(), kLstVSTUDYZIP);
    // BtnDelClick clears the chain of queued downloads.
    w.link().transfers().SetChainFlag();
    w.BtnDelClick();
    EXPECT_FALSE(w.link().chainPending());
}

TEST(MainWindow, TheDeleteKeyFollowsTheFocusedList) {
    WindowHarness h;
    auto& w = *h.window;
    // The window is shown because Qt gives no focus to a widget that is not visible, and the key
    // dispatches by the focused list.
    w.show();
    QString fired;
    w.commands.recorderDelete = [&] { fired = "recdel"; };
    w.commands.deleteCompressed = [&] { fired = "delzip"; };
    w.commands.deleteUncompressed = [&] { fired = "delwav"; };
    const std::pair<int, const char*> cases[] = {{kLstVTODO, "recdel"},     {kLstVTODOZIP, "delzip"},
                                                 {kLstVTODOFile, "delwav"}, {kLstVDISK, "recdel"},
                                                 {kLstVDownFile, "delwav"}, {kLstVDISKFile, "delwav"}};
    for (const auto& [code, expected] : cases) {
        fired.clear();
        // The same page mapping as press(): the list's page has to be current for the list to take
        // focus.
        w.pages()->setCurrentIndex(code <= 5 ? 0 : code <= 8 ? 1 : 2);
        w.List(code)->setFocus();
        w.DeleteKey();
        EXPECT_EQ(fired, expected) << code;
    }
}

TEST(MainWindow, LocalListsRowsOrderAndSizes) {
    WindowHarness h;
    const QString zip = h.settings->todoZipPath();
    h.touch(zip, "b.32", 1024);
    h.touch(zip, "A.48", 1025);
    h.touch(zip, "c.128", 2048);
    h.touch(zip, "empty.32", 0);
    h.touch(zip, "NoDot", 5000);
    h.touch(zip, ".hidden.32", 100);
    // 3 GiB is past the 32-bit range, which checks that the size column does not overflow.
    h.touch(zip, "huge.bin", 3LL * 1024 * 1024 * 1024);  // sparse
    QDir(zip).mkdir("sub.32");
    h.window->RefreshLocalList(kLstVTODOZIP);
    // Rows are sorted by name regardless of case. The dot file and the sub.32 folder are left out.
    // Files with other extensions or no extension (huge.bin, NoDot) are still listed.
    EXPECT_EQ(h.rows(kLstVTODOZIP), (QStringList{"A.48", "b.32", "c.128", "empty.32", "huge.bin", "NoDot"}));
    QStringList sizes;
    const QTreeView* l = h.window->List(kLstVTODOZIP);
    for (int i = 0; i < RowCount(l); ++i)
        sizes << Cell(l, i, 1);
    // Sizes are whole KB rounded down, at least 1 KB, right-aligned to seven characters: 1025
    // gives 1KB, 5000 gives 4KB, 0 gives 1KB, and 3 GiB gives 3145728KB with no padding.
    EXPECT_EQ(sizes, (QStringList{"    1KB", "    1KB", "    2KB", "    1KB", "3145728KB", "    4KB"}));
    EXPECT_FALSE(Cell(l, 0, 2).isEmpty());

    // A missing folder leaves the list empty, without a message.
    h.settings->SetUpFile(h.dir.path() + "/gone/");
    // Refreshing every local list with UpFile pointing at a missing folder must leave the
    // kLstVDISKFile list empty and open no prompt.
    h.window->RefreshLocalList(kAllLocalLists);
    EXPECT_TRUE(h.rows(kLstVDISKFile).isEmpty());
    EXPECT_TRUE(h.prompt->asked.empty());
}

TEST(MainWindow, LocalDeleteOneAndSeveralWithReselection) {
    WindowHarness h;
    auto& w = *h.window;
    const QString wav = h.settings->todowavPath();
    for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        h.touch(wav, n, 10);
    w.RefreshLocalList(kAllLocalLists);
    h.press(kLstVTODOFile);

    // One row: the next row takes its place.
    h.select(kLstVTODOFile, {"b.wav"});
    w.BtnDelClick();
    // b.wav was at index 1; after the delete, c.wav is at index 1, so c.wav is selected.
    EXPECT_EQ(h.rows(kLstVTODOFile), (QStringList{"a.wav", "c.wav", "d.wav", "e.wav"}));
    EXPECT_EQ(h.selectedRows(kLstVTODOFile), QStringList{"c.wav"});
    EXPECT_EQ(w.panelText(0), "Delete file successed!");
    EXPECT_FALSE(QFile::exists(wav + "b.wav"));

    // Several rows: the row at the first one's index is selected.
    h.select(kLstVTODOFile, {"a.wav", "d.wav"});
    w.BtnDelClick();
    EXPECT_EQ(h.rows(kLstVTODOFile), (QStringList{"c.wav", "e.wav"}));
    // The first selected row was at index 0. After a.wav and d.wav go, the rows are c.wav and
    // e.wav, and index 0 holds c.wav.
    EXPECT_EQ(h.selectedRows(kLstVTODOFile), QStringList{"c.wav"});

    // The last row: the new last row is selected.
    h.select(kLstVTODOFile, {"e.wav"});
    w.BtnDelClick();
    // e.wav was at index 1. After the delete only c.wav remains, so index 1 is past the end and
    // the new last row, c.wav, is selected.
    EXPECT_EQ(h.selectedRows(kLstVTODOFile), QStringList{"c.wav"});

    // Nothing selected: nothing happens.
    h.select(kLstVTODOFile, {});
    w.BtnDelClick();
    EXPECT_EQ(h.rows(kLstVTODOFile), QStringList{"c.wav"});
}

TEST(MainWindow, ADeleteNeverReachesAListOfAnotherPage) {
    WindowHarness h;
    auto& w = *h.window;
    h.touch(h.settings->todoZipPath(), "keep.32", 10);
    h.touch(h.settings->UpFile(), "keep.txt", 10);
    w.RefreshLocalList(kAllLocalLists);
    h.press(kLstVTODOZIP);
    h.select(kLstVTODOZIP, {"keep.32"});
    // Both lists hold a selected row, including the kLstVDISKFile list on the page shown. The
    // delete must not fall back to the current page's list.
    h.select(kLstVDISKFile, {"keep.txt"});
    w.pages()->setCurrentIndex(PageFile);
    w.BtnDelClick();  // the list pressed last is not on this page
    EXPECT_TRUE(QFile::exists(h.settings->todoZipPath() + "keep.32"));
    EXPECT_TRUE(QFile::exists(h.settings->UpFile() + "keep.txt"));
}

TEST(MainWindow, ConnectsAndFillsAllThreePages) {
    WindowHarness h;
    h.recorder.audio(SimMode::Msg).push_back(Audio(1, 1, 2));
    h.recorder.audio(SimMode::Msg).push_back(Audio(4, 0, 30));
    h.recorder.audio(SimMode::Study).push_back(Audio(0, 3, 0));
    h.recorder.files().push_back(File("a.txt", 10));
    h.window->show();
    ASSERT_TRUE(h.connect());
    // MSG rows are numbered 1 and 2 by position; the disk list shows the file name in column 1.
    EXPECT_EQ(h.rows(kLstVTODO), (QStringList{"1", "2"}));
    EXPECT_EQ(h.rows(kLstVSTUDY), QStringList{"1"});
    EXPECT_EQ(Cell(h.window->List(kLstVDISK), 0, 1), "a.txt");
    EXPECT_EQ(h.window->panelText(1), "Totle:2048K");
    EXPECT_EQ(h.window->panelText(2), "Space:1568K");
    // Connect shows the queue window for list progress; it is expected hidden again once the lists
    // are in.
    EXPECT_FALSE(h.window->queueWindow()->isVisible());
}

TEST(MainWindow, ExitPromptBothWays) {
    WindowHarness h;
    h.window->show();
    ASSERT_TRUE(h.connect());
    // Counts the 00 00 00 frames sent so far, so both answers can be checked against the same
    // baseline.
    const size_t before = h.framesFromPc({0x00, 0x00, 0x00});

    h.prompt->answers = {PromptAnswer::Cancel};
    // Cancel refuses the close: the window stays visible and no 00 00 00 frame goes out.
    EXPECT_FALSE(h.window->close());
    h.settle();
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_EQ(h.framesFromPc({0x00, 0x00, 0x00}), before);
    ASSERT_EQ(h.prompt->asked.size(), 1u);
    EXPECT_EQ(h.prompt->asked[0].title, "Exit system");
    EXPECT_EQ(h.prompt->asked[0].text, "Are you sure to exit?");

    h.prompt->answers = {PromptAnswer::Ok};
    EXPECT_TRUE(h.window->close());
    h.settle();
    EXPECT_EQ(h.framesFromPc({0x00, 0x00, 0x00}), before + 1);  // once, not waited for
    // Accepting the close also closes the serial port.
    EXPECT_FALSE(h.window->link().port().isOpen());
}

TEST(MainWindow, ExitPromptWhileBusy) {
    WindowHarness h;
    // The silent recorder never answers, so the Connect stays busy while close() asks its
    // question.
    h.recorder.setSilent(true);
    h.window->show();
    h.window->link().MnuConnectClick();
    h.prompt->answers = {PromptAnswer::Cancel};
    h.window->close();
    ASSERT_EQ(h.prompt->asked.size(), 1u);
    EXPECT_EQ(h.prompt->asked[0].text, "Busying...\nAre you sure to exit?");
}

TEST(MainWindow, ActivationReloadsLocalListsOnlyWhenIdle) {
    WindowHarness h;
    h.window->show();
    h.touch(h.settings->STUDYWAV(), "new.wav", 10);
    // While the link is idle, activation reloads local lists and new.wav appears. During the busy
    // Connect below, later.wav must not be picked up.
    h.window->ApplicationActivated();
    EXPECT_EQ(h.rows(kLstVSTUDYFile), QStringList{"new.wav"});
    h.recorder.setSilent(true);
    h.window->link().MnuConnectClick();
    h.touch(h.settings->STUDYWAV(), "later.wav", 10);
    h.window->ApplicationActivated();
    EXPECT_EQ(h.rows(kLstVSTUDYFile), QStringList{"new.wav"});
}

TEST(MainWindow, ReInitializeAsksForANewTiming) {
    WindowHarness h;
    int timings = 0;
    h.window->commands.firstRunTiming = [&] { ++timings; };
    h.settings->SetSample(true);
    // Queues a pending delete of record 3 through the test access, to check that re-initialising
    // drops it.
    SerialLinkTestAccess::AddPendingDelete(h.window->link(), 3);
    h.window->MnuInitAgainClick();
    // Re-initialising clears the sample flag, asks for exactly one timing and leaves no pending
    // deletes.
    EXPECT_FALSE(h.settings->Sample());
    EXPECT_EQ(timings, 1);
    EXPECT_TRUE(h.window->link().device().pendingDeletes().isEmpty());
}

// ------------------------------------------------------------ queue window

namespace {

// Records each call under a fixed label, with the kind or job value appended, so a test can
// compare the whole sequence of calls with one list.
struct RecordingHost : TransferJobs, CoderJobs {
    QStringList calls;
    void NextUpload() override { calls << "0x40F"; }
    void NextDownload() override { calls << "0x411"; }
    void NextDecompress() override { calls << "0x413"; }
    void NextCompress() override { calls << "0x416"; }
    void CancelTransfer(int kind) override { calls << QString("0x40D:%1").arg(kind); }
    void SetChainFlag() override { calls << "chain"; }
    void CancelCoder(JobType job) override { calls << QString("kill:%1").arg(static_cast<int>(job)); }
    // Takes every answer of the queue.
    void Attach(ProcessQueue& q) {
        q.setTransferJobs(this);
        q.setCoderJobs(this);
    }
};

}  // namespace

TEST(QueueWindow, StepsMoveStartedItemsAndAnswer) {
    App();
    struct Case {
        int step;
        JobType job;
        const char* caption;
        const char* verb;
        QStringList answers;
    };
    const Case cases[] = {
        {kUploadStep, JobType::Upload, "Uploading...", "Uploading[", {"0x40F"}},
        {kDownloadStep, JobType::Download, "DownLoading...", "Downloading[", {"chain", "0x411"}},
        {kDecompressStep, JobType::Decompress, "DeCompressing...", "DeCompressing[", {"0x413"}},
        {kCompressStep, JobType::Compress, "Compressing...", "Compressing[", {"0x416"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        RecordingHost host;
        ProcessQueue q;
        host.Attach(q);
        // The first title is the verb, the first item and "]", giving "Start[one]". The record
        // numbers {1, 2, 3} follow the items, so the upload case can check that they move with
        // them.
        q.StartJob(c.job, {"one", "two", "three"}, "cap", "wait:", "done:", "Start[", {1, 2, 3});
        EXPECT_TRUE(q.visible);
        EXPECT_EQ(q.title, "Start[one]");
        // Before the item has started, a step removes nothing from the wait list, yet the host has
        // already received the step's calls; download first sets the chain flag.
        q.Step(c.step, "/out/one.x");  // item not started yet: nothing moves
        EXPECT_EQ(q.waitFor.size(), 3);
        EXPECT_EQ(host.calls, c.answers);
        q.itemStarted = true;
        q.Step(c.step, "/out/one.x");
        EXPECT_EQ(q.waitFor, (QStringList{"two", "three"}));
        const bool path = c.step == kDecompressStep || c.step == kCompressStep;
        // Compress and decompress steps put the produced path in the result list; upload and
        // download put the item name.
        EXPECT_EQ(q.result, QStringList{path ? "/out/one.x" : "one"});
        EXPECT_EQ(q.caption, c.caption);
        EXPECT_EQ(q.title, QString(c.verb) + "two]");
        if (c.step == kUploadStep) {
            EXPECT_EQ(q.uploadRecordNumbers, (QList<int>{2, 3}));
        }
    }
    // An empty wait list: no answer, except for compress steps.
    RecordingHost host;
    ProcessQueue q;
    host.Attach(q);
    // With an empty wait list, upload, download and decompress steps call nothing; a compress step
    // still calls NextCompress.
    for (int step : {kUploadStep, kDownloadStep, kDecompressStep})
        q.Step(step);
    EXPECT_TRUE(host.calls.isEmpty());
    q.Step(kCompressStep);
    EXPECT_EQ(host.calls, QStringList{"0x416"});
}

TEST(QueueWindow, CancelPerJobType) {
    App();
    struct Case {
        JobType job;
        QStringList calls;
        bool waitListEmptied;
    };
    // Coder jobs are ended with their JobType value; transfers are cancelled with kind 2 for
    // upload and 1 for download. Only compress and Mp3 empty the wait list straight away. Every
    // case marks the queue cancelled and hides it.
    const Case cases[] = {
        {JobType::Compress, {"kill:1"}, true},  {JobType::Mp3, {"kill:2"}, true},
        {JobType::Decompress, {"kill:3"}, false}, {JobType::Upload, {"0x40D:2"}, false},
        {JobType::Download, {"0x40D:1"}, false},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        ProcessQueue q;
        host.Attach(q);
        q.StartJob(c.job, {"a", "b"}, "cap", "w", "r", "V[");
        q.Cancel();
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(q.waitFor.isEmpty(), c.waitListEmptied);
        EXPECT_TRUE(q.cancelled);
        EXPECT_FALSE(q.visible);
    }
    // A cancelled decompression empties both lists at its next step.
    RecordingHost host;
    ProcessQueue q;
    host.Attach(q);
    q.StartJob(JobType::Decompress, {"a", "b"}, "cap", "w", "r", "V[");
    q.itemStarted = true;
    q.Cancel();
    // After a cancel while an item was running, the decompress step empties both the wait list and
    // the result list and clears cancelled.
    q.Step(kDecompressStep, "/out/a.wav");
    EXPECT_TRUE(q.waitFor.isEmpty());
    EXPECT_TRUE(q.result.isEmpty());
    EXPECT_FALSE(q.cancelled);
}

TEST(QueueWindow, TitlesOfEachLanguageBuild) {
    App();
    const QString verb = "Uploading[";
    // "Uploading[" has 10 characters, so a 39-character item plus "]" makes a title of exactly 50;
    // item51 makes it 51.
    const QString item50(50 - verb.size() - 1, 'x');  // title of exactly 50 characters
    const QString item51 = item50 + "y";
    for (Language lang : {Language::English, Language::SimplifiedChinese, Language::TraditionalChinese}) {
        SetLanguage(lang);
        EXPECT_EQ(ProcessQueue::StepTitle(verb, item50), verb + item50 + "]");
        EXPECT_EQ(ProcessQueue::FirstTitle(verb, item50), verb + item50 + "]");
        const QString full = verb + item51 + "]";
        // A first title over 50 characters is cut to 50 and ends with "...".
        EXPECT_EQ(ProcessQueue::FirstTitle(verb, item51), full.left(50) + "...");
        // A step title over 50 characters is wrapped in the English build: the first 50
        // characters, CRLF, 17 spaces, then the rest ("]"). The other builds cut it like the first
        // title.
        const QString expected = lang == Language::English
                                     ? full.left(50) + "\r\n" + QString(17, ' ') + full.mid(50)
                                     : full.left(50) + "...";
        EXPECT_EQ(ProcessQueue::StepTitle(verb, item51), expected);
    }
    // Restores English so the tests that follow see the English texts.
    SetLanguage(Language::English);
}

TEST(QueueWindow, TheWindowShowsTheBatch) {
    App();
    RecordingHost host;
    ProcessQueue q;
    host.Attach(q);
    // The window is bound to q and follows its state: StartJob shows it with the caption as title,
    // Cancel hides it.
    TFrmProcessData w(q);
    q.StartJob(JobType::Download, {"a.32", "b.32"}, "DownLoading...", "Waitting:", "Done:", "DownLoading...[");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "DownLoading...");
    QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
    // Cancelling a download through the button reaches the host as CancelTransfer(1).
    EXPECT_EQ(host.calls, QStringList{"0x40D:1"});
    EXPECT_FALSE(w.isVisible());
    q.ShowListProgress("Receive Information List!", "pocessing the Information...");
    EXPECT_TRUE(w.isVisible());
    // List progress shows the window again but hides the Cancel button.
    EXPECT_FALSE(w.cancelButton()->isVisible());
}

// The menus reach the recorder: upload a record, send it back, delete one.
TEST(MainWindow, CommandsReachTheRecorder) {
    WindowHarness h;
    auto& w = *h.window;
    auto rec = Audio(1, 0, 1);  // one second at 32 kbit/s: 4000 bytes
    // The same Audio value is pushed twice with different data, so the bytes show which record a
    // file or deletion came from.
    rec.data.assign(4000, 0x11);
    h.recorder.audio(SimMode::Msg).push_back(rec);
    rec.data.assign(4000, 0x22);
    h.recorder.audio(SimMode::Msg).push_back(rec);
    w.show();
    ASSERT_TRUE(h.connect());

    // Upload record 2 to the MSG page's compressed files.
    h.press(kLstVTODO);  // the press selects the row under it
    // Index 1 is the second row, which is record 2 with the 0x22 data.
    SelectRows(w.List(kLstVTODO), {1});
    w.MnuDownLoadWavClick();
    // On a timeout, the message shows the status panel and the last prompt, to tell why the upload
    // stopped.
    ASSERT_TRUE(h.runUntil([&] { return h.idle() && !h.rows(kLstVTODOZIP).isEmpty(); }, 30000))
        << w.panelText(0).toStdString() << " asked " << h.prompt->asked.size() << " "
        << (h.prompt->asked.empty() ? "" : h.prompt->asked.back().text.toStdString());
    const QStringList zips = h.rows(kLstVTODOZIP);
    ASSERT_EQ(zips.size(), 1) << zips.join(",").toStdString();
    QFile up(h.settings->todoZipPath() + zips[0]);
    ASSERT_TRUE(up.open(QIODevice::ReadOnly));
    // Only the first 4000 bytes are compared, because the file may be longer than the record.
    EXPECT_EQ(up.read(4000), QByteArray(4000, 0x22));  // the recorder pads to whole blocks

    // Send it back: a third record appears.
    h.press(kLstVTODOZIP);
    h.select(kLstVTODOZIP, zips);
    w.MnuUpLoadWavClick();
    // Sending the file back must add a third record on the recorder and a third row in the list.
    ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.rows(kLstVTODO).size() == 3; }, 30000));
    EXPECT_EQ(h.recorder.audio(SimMode::Msg).size(), 3u);

    // Delete record 1 on the recorder.
    h.press(kLstVTODO);
    // Index 0 is record 1 with the 0x11 data.
    SelectRows(w.List(kLstVTODO), {0});
    w.BtnDelClick();
    ASSERT_TRUE(h.runUntil([&] { return h.idle() && h.rows(kLstVTODO).size() == 2; }, 30000));
    EXPECT_EQ(h.recorder.audio(SimMode::Msg).size(), 2u);
    EXPECT_EQ(h.recorder.audio(SimMode::Msg)[0].data.at(0), 0x22);  // record 1 went
    // The row that took the deleted one's place is selected, under the
    // number it has now.
    EXPECT_EQ(h.selectedRows(kLstVTODO), QStringList{"1"});
    // The record numbers are read back from the selection, so the remaining record is now number
    // 1.
    EXPECT_EQ(w.SelectedRecordNumbers(PageMsg), QList<int>{1});
}
