// The windows of the serial edition where they used to fail the user: the
// real file dialogs and what they list, the link guard while the first-run
// timing runs, "ReInitialize" while busy, the queue window's two layouts,
// columns sized to their contents, and the options dialog's retry values.
#include "main_window_harness.h"
#include "DeviceTexts.h"
#include "Language.h"
#include "LinkTexts.h"
#include "PhraseBook.h"
#include "UniCoderTools.h"
#include "UniMain.h"
#include "UniProcessData.h"
#include "UniPublic.h"
#include "UniSysOptionSet.h"
#include "options_bench.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tethra::serial;
using namespace tethra::serial::testing;
using tethra::platform::PromptIcon;
using tethra::sim::SimMode;

namespace {

// The main window on the simulated recorder.  prompt: the scripted one,
// or none for the window's own message boxes and file dialogs.
class WindowHarness : public MainWindowHarness {
public:
    explicit WindowHarness(bool scripted = true, bool sample = true) : MainWindowHarness() {
        xdg = dir.path() + "/xdg";
        QDir().mkpath(xdg);
        qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());
        settings->SetSample(sample);
        openWindow(scripted);
    }
    ~WindowHarness() override {
        window.reset();
        qunsetenv("XDG_DATA_HOME");
    }

    void touch(const QString& path, qint64 size = 10) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }

    QString xdg;
};

// The files a file dialog shows in its folder (its own list view).
QStringList ShownFiles(QFileDialog* d) {
    QStringList names;
    auto* view = d->findChild<QListView*>("listView");
    if (!view || !view->model())
        return names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        names << view->model()->index(r, 0, root).data().toString();
    names.sort();
    return names;
}

// Answers the window's modal boxes while a command runs: message boxes
// with "No", file dialogs by noting their filters and the files they list
// (once `expected` shows up, or after a while), then cancelling them.
struct ModalWatcher {
    QStringList expected;
    QStringList filters, shown, boxes;
    int dialogs = 0;
    int ticks = 0;
    QTimer timer;

    ModalWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes << box->text();
                if (QAbstractButton* no = box->button(QMessageBox::No))
                    no->click();
                else
                    box->reject();
            } else if (auto* d = qobject_cast<QFileDialog*>(w)) {
                shown = ShownFiles(d);
                if (shown == expected || ++ticks > 300) {
                    filters = d->nameFilters();
                    ++dialogs;
                    ticks = 0;
                    d->reject();
                }
            }
        });
        timer.start(10);
    }
};

}  // namespace

// The download's "Open" dialog and the upload's "Save As" dialog are real
// Qt file dialogs: their filters are Qt filters and they list the files.
TEST(WindowDialogs, DownloadOpenAndUploadSaveAsListTheFiles) {
    WindowHarness h(false);
    auto& w = *h.window;
    h.recorder.audio(SimMode::Msg).push_back(Audio(1, 0, 1));
    h.recorder.audio(SimMode::Msg)[0].data.assign(4000, 0x11);
    w.show();
    ASSERT_TRUE(h.connect());
    const QString zip = h.settings->todoZipPath(), down = h.settings->DownFile();
    for (const char* n : {"a.32", "b.48", "c.128", "notes.txt"})
        h.touch(zip + n);
    for (const char* n : {"x.txt", "y.bin"})
        h.touch(down + n);

    struct Case {
        const char* name;
        int list;
        QString folder;
        QStringList filters, shown;
    };
    const Case cases[] = {
        // The recordings first, any file as on the FILE page.
        {"MSG download", kLstVTODOZIP, zip, {"Pac File (*.12 *.20 *.32 *.48 *.128)", "All files (*)"},
         {"a.32", "b.48", "c.128"}},
        {"FILE download", kLstVDownFile, down, {"All files (*)"}, {"x.txt", "y.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.pages()->setCurrentIndex(c.list == kLstVTODOZIP ? PageMsg : PageFile);
        w.SetLastListCode(c.list);
        w.List(c.list)->clearSelection();
        ModalWatcher watch;
        watch.expected = c.shown;
        w.MnuUpLoadWavClick();  // nothing selected: the "Open" dialog
        EXPECT_EQ(watch.dialogs, 1);
        EXPECT_EQ(watch.filters, c.filters);
        EXPECT_EQ(watch.shown, c.shown);
        EXPECT_TRUE(h.idle());
    }

    // Upload of record 1 onto an existing "1.32": "No" to the question
    // opens "Save As" in the MSG folder.
    h.touch(zip + "1.32", 3);
    w.pages()->setCurrentIndex(PageMsg);
    w.SetLastListCode(kLstVTODO);
    SelectRows(w.List(kLstVTODO), {0});
    ModalWatcher watch;
    watch.expected = {"1.32", "a.32", "b.48", "c.128"};
    w.MnuDownLoadWavClick();
    ASSERT_TRUE(h.runUntil([&] { return watch.dialogs > 0 && h.idle(); }, 30000));
    EXPECT_FALSE(watch.boxes.isEmpty());
    EXPECT_EQ(watch.filters, QStringList{"Pac File (*.12 *.20 *.32 *.48 *.128)"});
    EXPECT_EQ(watch.shown, watch.expected);
    EXPECT_EQ(QFileInfo(zip + "1.32").size(), 3);  // cancelled: the old file stays
}

// The first-run timing started when the window is made runs its child
// while the window is shown: the link stays busy until the timing ends.
TEST(WindowGuard, FirstRunTimingKeepsTheLinkBusyUntilItEnds) {
    App();
    ASSERT_TRUE(QFileInfo(AppPath() + "Sample.wav").isFile()) << AppPath().toStdString();
    WindowHarness h(true, false);
    auto& w = *h.window;
    QSignalSpy ended(&w.coderTools(), &CoderTools::timingEnded);
    ASSERT_TRUE(w.coderTools().timingRunning());
    w.show();
    EXPECT_EQ(w.link().state(), LinkState::CoderRunning);
    w.link().MnuConnectClick();
    ASSERT_EQ(h.prompt->asked.size(), 1u);
    EXPECT_EQ(h.prompt->asked[0].text, texts::Busy());
    EXPECT_EQ(h.framesFromPc({0x00, 0xAA, 0x55}), 0u);
    ASSERT_TRUE(ended.count() > 0 || ended.wait(120000));
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(w.link().state(), LinkState::Idle);
    EXPECT_TRUE(h.settings->Sample());
    ASSERT_TRUE(h.connect());
    EXPECT_TRUE(w.link().connected());
}

// "ReInitialize" is refused with the busy message while the link is busy:
// no new timing, Sample unchanged.
TEST(WindowGuard, ReInitializeWhileBusyIsRefused) {
    for (LinkState busy : {LinkState::DownloadBlocks, LinkState::Uploading, LinkState::Deleting,
                           LinkState::CoderRunning, LinkState::Connecting}) {
        SCOPED_TRACE(static_cast<int>(busy));
        WindowHarness h;
        auto& w = *h.window;
        int timings = 0;
        w.commands.firstRunTiming = [&] { ++timings; };
        SerialLinkTestAccess::AddPendingDelete(w.link(), 2);
        SerialLinkTestAccess::SetState(w.link(), busy);
        w.MnuInitAgainClick();
        EXPECT_EQ(timings, 0);
        EXPECT_TRUE(h.settings->Sample());
        EXPECT_EQ(w.link().device().pendingDeletes(), QList<int>{2});
        ASSERT_EQ(h.prompt->asked.size(), 1u);
        EXPECT_EQ(h.prompt->asked[0].text, texts::Busy());
        SerialLinkTestAccess::SetState(w.link(), LinkState::Idle);
    }
}

// The reduced layout (while the lists arrive) hides the lists and shrinks
// the window by their panel; every step shows the full layout again.
TEST(QueueWindowLayout, ReducedAndFullHeights) {
    App();
    struct NoHost : TransferJobs, CoderJobs {
        void NextUpload() override {}
        void NextDownload() override {}
        void NextDecompress() override {}
        void NextCompress() override {}
        void CancelTransfer(int) override {}
        void SetChainFlag() override {}
        void CancelCoder(JobType) override {}
    } host;
    ProcessQueue q;
    q.setTransferJobs(&host);
    q.setCoderJobs(&host);
    TFrmProcessData w(q);
    q.StartJob(JobType::Download, {"a.32", "b.32"}, "DownLoading...", "Waitting:", "Done:", "DownLoading...[");
    EXPECT_EQ(w.height(), TFrmProcessData::kFullHeight);
    q.ShowListProgress("Receive Information List!", "pocessing the Information...");
    EXPECT_EQ(w.height(), TFrmProcessData::kFullHeight - TFrmProcessData::kPanelHeight);
    auto* lists = w.findChild<QListWidget*>();
    ASSERT_NE(lists, nullptr);
    EXPECT_FALSE(lists->isVisible());
    q.ShowListProgress("Receive Information List!", "pocessing the Information...");  // stays reduced
    EXPECT_EQ(w.height(), TFrmProcessData::kFullHeight - TFrmProcessData::kPanelHeight);
    q.Step(kDownloadStep);
    EXPECT_EQ(w.height(), TFrmProcessData::kFullHeight);
    EXPECT_TRUE(lists->isVisible());
}

// After every fill the columns are as wide as their texts.
TEST(WindowColumns, SizedToTheirContentsAfterEachFill) {
    WindowHarness h;
    auto& w = *h.window;
    const std::string longName(70, 'n');
    h.recorder.files().push_back(File(longName + ".txt", 123456789));
    h.recorder.audio(SimMode::Msg).push_back(Audio(0, 1, 2));
    w.show();
    const QString local = QString::fromStdString(longName) + "-local.wav";
    h.touch(h.settings->todowavPath() + local);
    h.touch(h.settings->UpFile() + local);
    w.RefreshLocalList(kAllLocalLists);
    ASSERT_TRUE(h.connect());
    for (int code : {kLstVTODO, kLstVDISK, kLstVTODOFile, kLstVDISKFile}) {
        SCOPED_TRACE(code);
        QTreeView* list = w.List(code);
        ASSERT_GT(RowCount(list), 0);
        for (int c = 0; c < list->header()->count(); ++c) {
            // What the column needs: the width a fit to its contents gives.
            const int shown = list->columnWidth(c);
            list->resizeColumnToContents(c);
            EXPECT_GE(shown, list->columnWidth(c)) << "column " << c;
            list->setColumnWidth(c, shown);
        }
    }
    EXPECT_GT(w.List(kLstVDISK)->columnWidth(1),
              w.List(kLstVDISK)->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
}

// With "Connect Again" set, OK checks the retry and answer-time values as
// shown (the group is locked, the checks are not) and writes them back.
TEST(OptionsRetryValues, CheckedAndWrittenWhileTheGroupIsLocked) {
    struct Case {
        const char* name;
        QString retry, answer;
        QString message;  // empty: saved
    };
    const Case cases[] = {
        {"written back", "4", "6", {}},
        {"not a whole number", "x", "5", texts::RetryEntryInvalid()},
        {"answer time 0", "5", "0", texts::AnswerTimeNotPositive()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsBench b;
        TFrmSysOptionSet d(*b.settings, b.prompt, {"/dev/ttyS0"});
        EXPECT_FALSE(d.GrpComm->isEnabled());
        ASSERT_TRUE(d.CkbConnectAgain->isChecked());
        d.EdtReTry->setText(c.retry);
        d.EdtReplay->setText(c.answer);
        d.CmbComPort->setEditText("/dev/ttyS0");
        const bool saved = d.BtnOkClick();
        EXPECT_EQ(saved, c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(b.prompt.asked.empty());
            EXPECT_EQ(b.settings->RetryTimes(), 4);
            EXPECT_EQ(b.settings->RespondTime(), 6);
        } else {
            ASSERT_EQ(b.prompt.asked.size(), 1u);
            EXPECT_EQ(b.prompt.asked[0].text, c.message);
            EXPECT_EQ(b.prompt.asked[0].icon, PromptIcon::Information);
            EXPECT_EQ(b.settings->ComPort(), "COM1");  // nothing written
            EXPECT_EQ(b.settings->RespondTime(), 5);
        }
    }
}

// Both Chinese builds have the two retry messages in their own script.
TEST(OptionsRetryValues, MessagesOfBothChineseBuilds) {
    App();
    const QString book = TETHRA_SOURCE_DIR "/link-serial/i18n/phrases.tsv";
    struct Case {
        Language lang;
        const char* invalid;
        const char* notPositive;
    };
    const Case cases[] = {
        {Language::SimplifiedChinese, "重试的次数或等待的时间输入不正确，请重新输入！", "响应的时间必须大于零，请重新输入！"},
        {Language::TraditionalChinese, "重試的次數或等待的時間輸入不正確，請重新輸入！", "響應的時間必須大於零，請重新輸入！"},
    };
    for (const auto& c : cases) {
        PhraseTranslator translator;
        ASSERT_TRUE(translator.load(book, c.lang));
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(texts::RetryEntryInvalid(), QString::fromUtf8(c.invalid));
        EXPECT_EQ(texts::AnswerTimeNotPositive(), QString::fromUtf8(c.notPositive));
        QCoreApplication::removeTranslator(&translator);
    }
}
