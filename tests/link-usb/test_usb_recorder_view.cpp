// The recorder view against the simulated recorder: it reads a mode's
// directory through the directory job (the window thread goes on while the
// job reads, the rows arrive with the job's report, a failed read is shown
// as a failure, not as an empty list), deletes, uploads, sets the clock and
// the alarm, formats, reads back a downloaded record and takes drops of
// local files.  After each the recorder, the list and the cache files agree.
#include "ServFileView.h"
#include "UsbTexts.h"
#include "test_app.h"
#include "usb_recorder_fixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tethra::usb_link {
namespace {

namespace fs = std::filesystem;

// Notes every message box and gives the answer set; onMessage runs as the
// box would be shown.
class ScriptedPrompt : public platform::Prompt {
public:
    // Each text is recorded before onMessage runs and the scripted answer is returned, so a hook
    // that runs on a message can already see that message in texts.
    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons) override {
        texts << text;
        if (onMessage) onMessage(text);
        return answer;
    }
    // Both file choosers report that nothing was chosen; the tests that need a path supply it
    // through the view's hooks.
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return {}; }
    QStringList texts;
    platform::PromptAnswer answer = platform::PromptAnswer::Ok;
    std::function<void(const QString&)> onMessage;
};

// The file is read in binary mode, so the bytes of an uploaded record compare exactly with the
// expected 0x55 fill.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class UsbRecorderView : public testing::UsbRecorderFolderTest {
protected:
    // The QApplication must exist before any widget is built. The cache lives in the fixture's
    // folder, and directory_ holds a pointer to cache_; because directory_ is declared after it,
    // it is destroyed first.
    void SetUp() override {
        tethra::testing::App<QApplication>();
        UsbRecorderFolderTest::SetUp();
        std::string error;
        cache_ = DirectoryCache::Open(folder_ / "cache", &error);
        ASSERT_TRUE(cache_) << error;
        directory_ = std::make_unique<RecorderDirectory>(&*cache_);
    }
    // Objects deleted later are destroyed here, before the base fixture tears down the folder and
    // the simulated recorder they may still use.
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UsbRecorderFolderTest::TearDown();
    }

    std::unique_ptr<ui::CServFileView> MakeView(const UsbAccess& access) {
        // The status callback stores each pane's text in panes_, which has three entries; tests
        // read pane 0 for progress and panes 1–2 for the memory status.
        return std::make_unique<ui::CServFileView>(nullptr, access, *directory_, prompt_,
                                                   [this](int pane, const QString& text) { panes_[pane] = text; });
    }
    // A view that has read the MSG directory.
    std::unique_ptr<ui::CServFileView> ListedView(const UsbAccess& access) {
        auto view = MakeView(access);
        Read(*view);
        return view;
    }
    // Lets the reports of a job that has ended arrive.
    static void Deliver(CMyAppWinThread* job) {
        ASSERT_NE(job, nullptr);
        job->Wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Reads the directory through the view's job and lets its report arrive.
    void Read(ui::CServFileView& view) {
        // OnReadDirectory only starts the job; without Deliver the list would still be empty.
        view.OnReadDirectory();
        Deliver(view.directoryJob());
    }
    static void Select(ui::CServFileView& view, std::initializer_list<int> rows) {
        view.list()->clearSelection();
        for (int r : rows) view.list()->topLevelItem(r)->setSelected(true);
    }

    // The records of the mode as the recorder holds them, as the view lists
    // them and as its cache file holds them: the length (audio) or the name.
    QStringList OnRecorder(int mode) const {
        QStringList texts;
        for (const auto& r : recorder_->Records(mode))
            texts << (mode == kModeFile ? QString::fromStdString(r.name)
                                        : QString::asprintf("%02d:%02d:%02d", r.length[0], r.length[1], r.length[2]));
        return texts;
    }
    static QString Key(const RecordRow& row) {
        if (const auto* f = std::get_if<FileRow>(&row)) return QString::fromStdString(f->name);
        return QString::fromStdString(std::get<AudioRow>(row).lengthText);
    }
    QStringList InCache(int mode) const {
        QStringList texts;
        // A mode with no cache list gives an empty list, which makes it equal to a recorder with
        // no records.
        if (auto rows = cache_->ListFromCache(mode))
            for (const RecordRow& row : *rows) texts << Key(row);
        return texts;
    }
    static QStringList Listed(const ui::CServFileView& view) {
        QStringList texts;
        // FILE mode shows the name in column 1; the audio modes show the length in column 2.
        const int column = view.mode() == kModeFile ? 1 : 2;
        for (int i = 0; i < view.list()->topLevelItemCount(); ++i) texts << view.list()->topLevelItem(i)->text(column);
        return texts;
    }
    // All three views must list the same keys in the same order, so a stale cache row or a missed
    // delete fails here.
    void ExpectAgrees(const ui::CServFileView& view) const {
        EXPECT_EQ(Listed(view), OnRecorder(view.mode()));
        EXPECT_EQ(InCache(view.mode()), OnRecorder(view.mode()));
    }
    void AddRecords(int count) {
        // Record n is n seconds long, so each record's length names it: the first is 00:00:01, the
        // fifth 00:00:05.
        for (int seconds = 1; seconds <= count; ++seconds) AddAudio(kModeMsg, static_cast<uint32_t>(seconds));
    }

    std::optional<DirectoryCache> cache_;
    std::unique_ptr<RecorderDirectory> directory_;
    ScriptedPrompt prompt_;
    QString panes_[3];
};

// Right after OnReadDirectory, the progress window exists and the view counts as loaded even
// though no row has arrived. The window closes only when the report is delivered.
TEST_F(UsbRecorderView, DirectoryArrivesFromTheJob) {
    AddAudio(kModeMsg, 2);
    AddAudio(kModeMsg, 5);
    const UsbAccess access;
    ui::CServFileView view(nullptr, access, *directory_, prompt_, {});
    view.OnReadDirectory();
    // The progress window runs while the job reads.
    ASSERT_NE(view.progressWindow(), nullptr);
    EXPECT_EQ(view.progressWindow()->statusText(), ui::kReadingMsg);
    EXPECT_TRUE(view.loaded());
    Deliver(view.directoryJob());
    EXPECT_EQ(view.progressWindow(), nullptr);
    EXPECT_EQ(view.list()->topLevelItemCount(), 2);
    EXPECT_EQ(directory_->Rows(kModeMsg).size(), 2u);
    EXPECT_TRUE(prompt_.texts.isEmpty());
    ExpectAgrees(view);
}

TEST_F(UsbRecorderView, FailedReadIsShownAndForgetsTheMode) {
    AddAudio(kModeMsg, 2);
    const UsbAccess access;
    ui::CServFileView view(nullptr, access, *directory_, prompt_, {});
    Read(view);
    ASSERT_EQ(view.list()->topLevelItemCount(), 1);
    // Short replies make the second read fail. The rows already listed must not stay: list,
    // directory and cache are all emptied, and one kReadDirAgain message is shown.
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.shortReplies = true; });
    Read(view);
    EXPECT_EQ(view.list()->topLevelItemCount(), 0);
    EXPECT_TRUE(directory_->Rows(kModeMsg).empty());
    EXPECT_TRUE(InCache(kModeMsg).isEmpty());
    EXPECT_EQ(prompt_.texts, QStringList{ui::kReadDirAgain});
}

TEST_F(UsbRecorderView, ClosingTheViewDuringASilentReadEndsTheJob) {
    // With silent data and an hour-long timeout, the job can only end by being cancelled. The wait
    // for a pending transfer makes sure the job is inside the read when the view is destroyed.
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.silentData = true; });
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    const UsbAccess access(patient);
    {
        ui::CServFileView view(nullptr, access, *directory_, prompt_, {});
        view.OnReadDirectory();
        while (device_->PendingTransfers() == 0) std::this_thread::yield();
    }  // the view closes: its job is cancelled and has ended
    // The job ended by cancellation, so its report brings no message.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(prompt_.texts.isEmpty());
}

TEST_F(UsbRecorderView, RecordCommandsWantAReadDirectoryAndASelection) {
    AddRecords(2);
    const UsbAccess access;
    auto view = MakeView(access);
    // Before any read, each command asks for the directory to be refreshed first. After the read,
    // each asks for a selection instead, and nothing is deleted or started in either case.
    view->OnDeleteRecords();
    view->OnUpload();
    EXPECT_EQ(prompt_.texts, (QStringList{ui::kRefreshDirectoryFirst, ui::kRefreshRecorderFirst}));
    prompt_.texts.clear();
    Read(*view);
    view->OnDeleteRecords();
    view->OnUpload();
    EXPECT_EQ(prompt_.texts, (QStringList{ui::kSelectToDelete, ui::kSelectToUpload}));
    EXPECT_EQ(recorder_->Records(kModeMsg).size(), 2u);
    EXPECT_EQ(view->uploadJob(), nullptr);
}

TEST_F(UsbRecorderView, DeletesRecordsTwoAndFour) {
    AddRecords(5);
    const UsbAccess access;
    auto view = ListedView(access);
    std::vector<int> pauses;
    view->hooks().pause = [&](int ms) { pauses.push_back(ms); };
    ExpectAgrees(*view);
    // Rows 1 and 3 are the records of 2 and 4 seconds. Two deletes need exactly one pause between
    // them, and its length is recorded through the hook.
    Select(*view, {1, 3});
    view->OnDeleteRecords();
    EXPECT_TRUE(prompt_.texts.isEmpty());
    EXPECT_EQ(OnRecorder(kModeMsg), (QStringList{"00:00:01", "00:00:03", "00:00:05"}));
    EXPECT_EQ(pauses, std::vector<int>{ui::kDeletePauseMs});
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, DeleteThatFailsPartWayShowsWhatTheRecorderHolds) {
    AddRecords(5);
    const UsbAccess access;
    auto view = ListedView(access);
    // Between the two deletes the recorder loses its first record by other
    // means, so the second delete (now of a record it no longer has) fails.
    view->hooks().pause = [&](int) {
        ASSERT_EQ(access.SendUsbCommand(DeleteRecordIndex(kModeMsg), RecordNumberValue(1)), UsbFault::None);
    };
    Select(*view, {1, 4});
    view->OnDeleteRecords();
    // The failure message comes at once, and the view then starts a directory job to relist the
    // recorder. Deliver lets that job's rows arrive before the agreement check.
    EXPECT_EQ(prompt_.texts, QStringList{ui::kDeleteRecordFailed});
    Deliver(view->directoryJob());
    EXPECT_EQ(OnRecorder(kModeMsg), (QStringList{"00:00:03", "00:00:04", "00:00:05"}));
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, AlarmIsSetAndCleared) {
    AddRecords(1);
    const UsbAccess access;
    auto view = ListedView(access);
    // The hook stands in for the modal run of the dialog: it types 7 and 45 and accepts, so the
    // view reads its values from the edits.
    view->hooks().runDialog = [](QDialog& dialog) {
        auto& alarm = dynamic_cast<ui::CSetAlarmDlg&>(dialog);
        alarm.hourEdit()->setText("7");
        alarm.minuteEdit()->setText("45");
        alarm.accept();
        return dialog.result() == QDialog::Accepted;
    };
    view->OnSetAlarm();
    EXPECT_TRUE(recorder_->AlarmSet());
    EXPECT_EQ(recorder_->Alarm(), (std::array<uint8_t, 2>{7, 45}));
    view->OnCancelAlarm();
    EXPECT_FALSE(recorder_->AlarmSet());
    EXPECT_EQ(prompt_.texts, (QStringList{ui::kSetAlarmOk, ui::kCancelAlarmOk}));
    // A dialog that is cancelled sends nothing.
    view->hooks().runDialog = [](QDialog&) { return false; };
    view->OnSetAlarm();
    EXPECT_FALSE(recorder_->AlarmSet());
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, ClockIsSetToThePcTime) {
    AddRecords(1);
    const UsbAccess access;
    auto view = ListedView(access);
    // The PC time is sampled before and after the call. The clock sent must fall between the two
    // payloads, which allows for a change of second during the call.
    auto now = [] {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return MakeClockPayload(local);
    };
    const ClockPayload before = now();
    view->OnAdjustTime();
    const ClockPayload after = now();
    EXPECT_LE(before, recorder_->Clock());
    EXPECT_LE(recorder_->Clock(), after);
    EXPECT_EQ(prompt_.texts, QStringList{ui::kAdjustOk});
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, FormatEmptiesTheRecorderAndEveryModesCache) {
    AddRecords(2);
    AddAudio(kModeTodo, 4);
    AddAudio(kModeStudy, 6);
    AddFile("notes.txt", 300);
    const UsbAccess access;
    auto view = ListedView(access);
    view->OnModeFile();
    Deliver(view->directoryJob());
    view->OnModeStudy();
    Deliver(view->directoryJob());
    ASSERT_EQ(directory_->Read(access, kModeTodo), UsbFault::None);
    for (int mode = 0; mode < kModeCount; ++mode) ASSERT_TRUE(fs::exists(cache_->FileOf(mode))) << mode;

    // Yes answers the kFormatAsk question; any other answer would leave everything in place.
    prompt_.answer = platform::PromptAnswer::Yes;
    view->OnFormat();
    EXPECT_EQ(prompt_.texts, (QStringList{ui::kFormatAsk, ui::kFormatOk}));
    for (int mode = 0; mode < kModeCount; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(recorder_->Records(mode).empty());
        EXPECT_TRUE(directory_->Rows(mode).empty());
        EXPECT_FALSE(fs::exists(cache_->FileOf(mode)));
    }
    EXPECT_EQ(view->list()->topLevelItemCount(), 0);
    // The view stays loaded with an empty list after formatting, and its cache files are gone.
    // Switching mode must therefore start a new read of the recorder.
    EXPECT_TRUE(view->loaded());
    // Another mode is read from the recorder, not from a cache of before.
    view->OnModeMsg();
    Deliver(view->directoryJob());
    ExpectAgrees(*view);
}

// 256 blocks of 4 KB stay in KB. With 257 blocks the free space crosses into MB: 1028 KB shows as
// 1028/1024 ≈ 1.004MB. A failed request shows Unknown! in both panes.
TEST_F(UsbRecorderView, MemoryStatusInTheStatusBar) {
    struct Case {
        uint16_t blocks;
        bool fail;
        const char* total;
        const char* free;
    } cases[] = {
        {256, false, "Total Space:1024KB", "Free Space:1024KB"},
        {257, false, "Total Space:1MB", "Free Space:1.004MB"},
        {257, true, "Total Space:Unknown!", "Free Space:Unknown!"},
    };
    const UsbAccess access;
    auto view = MakeView(access);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        recorder_->SetMemory(1, c.blocks);  // blocks of 4 KB
        auto faults = recorder_->GetFaults();
        faults.failRequests = c.fail;
        recorder_->SetFaults(faults);
        view->ShowSpace();
        EXPECT_EQ(panes_[1], c.total);
        EXPECT_EQ(panes_[2], c.free);
    }
}

TEST_F(UsbRecorderView, DroppedLocalFilesReachTheHook) {
    AddRecords(1);
    const UsbAccess access;
    auto view = ListedView(access);
    QStringList dropped;
    int drops = 0;
    view->hooks().dropFiles = [&](const QStringList& paths) {
        dropped = paths;
        ++drops;
    };
    WriteFile(folder_ / "a.48", "a");
    WriteFile(folder_ / "b.mp3", "b");
    fs::create_directories(folder_ / "sub");
    // A drop only counts if the drag enter is accepted first, as it is for a real drag. The drop
    // returns whether the view took it.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // As a drag arrives: it enters the list, then is released there.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->list()->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->list()->viewport(), &event);
        return event.isAccepted();
    };
    auto url = [&](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((folder_ / name).string())); };
    // Folders and remote files are no local files to download.
    EXPECT_FALSE(drop({url("sub"), QUrl("https://example.org/c.48")}));
    EXPECT_EQ(drops, 0);
    // In a mixed drop the folder is left out, and the two local files reach the hook once and in
    // their dropped order.
    EXPECT_TRUE(drop({url("a.48"), url("sub"), url("b.mp3")}));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(dropped, (QStringList{QString::fromStdString((folder_ / "a.48").string()),
                                    QString::fromStdString((folder_ / "b.mp3").string())}));
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, ReadsBackTheRecordADownloadStored) {
    AddRecords(2);
    const UsbAccess access;
    auto view = ListedView(access);
    AddAudio(kModeMsg, 9);  // the recorder has stored a downloaded file
    // Record 3 was stored after the listing. Reading it back must add its row to the list and the
    // cache and show kFinishProcessing in pane 0.
    view->OnReadNewRecord(kModeMsg, 3);
    EXPECT_TRUE(prompt_.texts.isEmpty());
    EXPECT_EQ(panes_[0], ui::kFinishProcessing);
    ExpectAgrees(*view);
    // No such record: a failure, and the list read again as the recorder
    // holds it.
    view->OnReadNewRecord(kModeMsg, 4);
    EXPECT_EQ(prompt_.texts, QStringList{ui::kReadRecordFailed});
    ExpectAgrees(*view);
}

// Each record is saved as <number>.48 in the target folder, and in the simulator a record of n
// seconds gives 600 × n bytes of 0x55 (1 gives 600, 3 gives 1800).
TEST_F(UsbRecorderView, UploadsTwoRecordsIntoTheLocalFolder) {
    AddRecords(3);
    const UsbAccess access;
    auto view = ListedView(access);
    const fs::path target = folder_ / "up";
    fs::create_directories(target);
    int refreshed = 0;
    view->hooks().targetFolder = [&] { return QString::fromStdString(target.string()); };
    view->hooks().refreshLocal = [&] { ++refreshed; };
    Select(*view, {0, 2});
    view->OnUpload();
    // The transfer window lists both target paths as pending before the job's report arrives;
    // after delivery the window is gone and the local folder has been refreshed once.
    ASSERT_NE(view->transferWindow(), nullptr);
    EXPECT_EQ(view->transferWindow()->pendingEntries(),
              (QStringList{QString::fromStdString((target / "1.48").string()),
                           QString::fromStdString((target / "3.48").string())}));
    Deliver(view->uploadJob());
    EXPECT_TRUE(prompt_.texts.isEmpty());
    EXPECT_EQ(ReadFile(target / "1.48"), std::string(600, '\x55'));
    EXPECT_EQ(ReadFile(target / "3.48"), std::string(1800, '\x55'));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(view->transferWindow(), nullptr);
    ExpectAgrees(*view);
}

TEST_F(UsbRecorderView, SingleUploadOverAnExistingFile) {
    const fs::path target = folder_ / "up";
    const fs::path chosen = folder_ / "elsewhere" / "mine.48";
    const std::string record(1200, '\x55');
    struct Case {
        const char* name;
        platform::PromptAnswer answer;
        bool choose;
        std::string existing;  // what the existing file holds afterwards
        bool chosenWritten;
    } cases[] = {
        {"overwrite", platform::PromptAnswer::Yes, false, record, false},
        {"another name", platform::PromptAnswer::No, true, "old", true},
        {"dialog cancelled", platform::PromptAnswer::No, false, "old", false},
    };
    AddRecords(2);
    const UsbAccess access;
    auto view = ListedView(access);
    view->hooks().targetFolder = [&] { return QString::fromStdString(target.string()); };
    // For each case, 2.48 is rewritten with "old" and the chosen folder is emptied, so each case
    // starts from the same files. Yes overwrites 2.48, No with a chosen name writes only there,
    // and No with the save dialog cancelled writes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(target / "2.48", "old");
        fs::remove_all(chosen.parent_path());
        fs::create_directories(chosen.parent_path());
        QString filter;
        view->hooks().chooseSaveName = [&](const QString& f) {
            filter = f;
            return c.choose ? QString::fromStdString(chosen.string()) : QString();
        };
        prompt_.texts.clear();
        prompt_.answer = c.answer;
        Select(*view, {1});
        view->OnUpload();
        // A declined upload starts nothing; the job of before has ended.
        Deliver(view->uploadJob());
        EXPECT_EQ(ReadFile(target / "2.48"), c.existing);
        EXPECT_EQ(fs::exists(chosen), c.chosenWritten);
        if (c.chosenWritten) {
            EXPECT_EQ(ReadFile(chosen), record);
        }
        if (c.answer == platform::PromptAnswer::No) {
            // The save-name hook is asked only after No, and it is offered the .48 filter.
            EXPECT_EQ(filter, "Files format(*.48)");
        }
        EXPECT_EQ(prompt_.texts, QStringList{ui::kFileExists});
    }
}

TEST_F(UsbRecorderView, CancelledUploadLeavesNoPartialFile) {
    AddRecords(1);
    AccessOptions patient;
    patient.timeout = std::chrono::hours(1);
    const UsbAccess access(patient);
    auto view = ListedView(access);
    const fs::path target = folder_ / "up";
    fs::create_directories(target);
    view->hooks().targetFolder = [&] { return QString::fromStdString(target.string()); };
    // Silent data keeps the upload waiting. It is cancelled once a transfer is pending, so it is
    // cut off in the middle of the record, and it must leave no file in the target folder and no
    // message.
    SetFaults([](usbsim::UsbRecorder::Faults& f) { f.silentData = true; });
    Select(*view, {0});
    view->OnUpload();
    while (device_->PendingTransfers() == 0) std::this_thread::yield();
    ASSERT_NE(view->transferWindow(), nullptr);
    view->transferWindow()->OnCancel();
    Deliver(view->uploadJob());
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(prompt_.texts.isEmpty());
}

}  // namespace
}  // namespace tethra::usb_link
