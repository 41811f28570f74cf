// The USB edition's frame, offscreen: it starts with the splash pictures,
// every command of its table reaches its handler, Copy and Paste move files,
// New Folder and the encoder start report as they should, a drive picked in
// the drive box is shown in the tree and listed, and the
// recent-file list survives a restart.
#include "LogoWnd.h"
#include "TethraApp.h"
#include "UsbTexts.h"

#include "recording_prompt.h"
#include "test_app.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QRadioButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tethra::usb_link::ui {
namespace {

using platform::PromptAnswer;
using platform::PromptButtons;
using platform::PromptIcon;


// Views that note which handler a command reached.
class LoggingRecorderView : public CServFileView {
public:
    // Each recorder-view command handler is overridden to append only its own name to the shared
    // log, so a command is proven to reach it without the base handler ever running.
    LoggingRecorderView(QWidget* parent, const UsbAccess& access, RecorderDirectory& directory,
                        platform::Prompt& prompt, const PaneSetter& panes, QStringList& log)
        : CServFileView(parent, access, directory, prompt, panes), log_(log) {}
    void OnReadDirectory() override { log_ << "OnReadDirectory"; }
    void OnModeMsg() override { log_ << "OnModeMsg"; }
    void OnModeFile() override { log_ << "OnModeFile"; }
    void OnModeStudy() override { log_ << "OnModeStudy"; }
    void OnAdjustTime() override { log_ << "OnAdjustTime"; }
    void OnCancelAlarm() override { log_ << "OnCancelAlarm"; }
    void OnDeleteRecords() override { log_ << "OnDeleteRecords"; }
    void OnSetAlarm() override { log_ << "OnSetAlarm"; }
    void OnUpload() override { log_ << "OnUpload"; }
    void OnFormat() override { log_ << "OnFormat"; }

private:
    QStringList& log_;
};

// ListFolder and RefreshList log and then call the base, so the list is really filled and the
// tests can wait for it and count its rows; the other handlers only log, so no file is changed and
// no dialog opens.
class LoggingLocalView : public CLocFileView {
public:
    LoggingLocalView(QWidget* parent, QStringList& log) : CLocFileView(parent), log_(log) {}
    // The entry has the form "ListFolder <folder> <filter>", e.g. "ListFolder /tmp/x/files 2"
    // after the filter box's third entry is picked.
    void ListFolder(const QString& folder, int filter) override {
        log_ << QString("ListFolder %1 %2").arg(folder).arg(filter);
        CLocFileView::ListFolder(folder, filter);
    }
    void RefreshList() override {
        log_ << "RefreshList";
        CLocFileView::RefreshList();
    }
    void GoUp(const QString& path) override { log_ << "GoUp " + path; }
    void SetListImages(int which) override { log_ << QString("SetListImages %1").arg(which); }
    void SetListStyle(int index) override { log_ << QString("SetListStyle %1").arg(index); }
    void OnDownload() override { log_ << "OnDownload"; }
    void OnCompress() override { log_ << "OnCompress"; }
    void OnDecompress() override { log_ << "OnDecompress"; }
    void OnDeleteFiles() override { log_ << "OnDeleteFiles"; }
    void StartRename() override { log_ << "StartRename"; }

private:
    QStringList& log_;
};

// Selects rows of the local list, and no others.
void Select(CLocFileView* view, std::initializer_list<int> rows) {
    // The selection is cleared first, so rows picked by an earlier call never add to the new ones;
    // whole rows are selected, not single cells.
    QItemSelectionModel* selection = view->list()->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

class UsbFrame : public ::testing::Test {
protected:
    // A "files" folder inside the temporary folder is made for each test to serve as the local
    // view's current folder.
    void SetUp() override {
        testing::App<QApplication>();
        ASSERT_TRUE(work_.isValid());
        folder_ = work_.path() + "/files";
        QDir().mkpath(folder_);
    }

    // Wires a frame to the fixture: prompts go to the recording prompt, the splash delay is zero
    // so building a frame does not wait, both views are the logging subclasses writing into log_,
    // and app-level commands log "app <id>".
    FrameServices Services(const QString& programFolder) {
        FrameServices s;
        s.prompt = &prompt_;
        s.programFolder = programFolder;
        s.splashDelayMs = 0;
        s.access = &access_;
        s.directory = &directory_;
        // The folder name asked for New Folder is whatever folderName_ holds at trigger time; an
        // empty optional acts as Cancel.
        s.askFolderName = [this] { return folderName_; };
        s.makeRecorderView = [this](QWidget* parent, const PaneSetter& panes) {
            return new LoggingRecorderView(parent, access_, directory_, prompt_, panes, log_);
        };
        s.makeLocalView = [this](QWidget* parent) { return new LoggingLocalView(parent, log_); };
        s.appCommand = [this](int id) { log_ << QString("app %1").arg(id); };
        return s;
    }

    // An application on the profile given, its frame not shown.
    CTethraApp::Options AppOptions(const QString& profile) {
        CTethraApp::Options options;
        // The program folder is the temporary folder, so no splash pictures or encoder are found
        // there unless a test writes them.
        options.frame = Services(work_.path());
        options.profilePath = profile;
        options.show = false;
        return options;
    }

    // A frame whose current folder is the test's own.
    std::unique_ptr<CMainFrame> MakeFrame(const QString& programFolder) {
        // Adding folder_ to the drive box, selecting it and emitting activated makes it the folder
        // the local view lists, so every command that needs a current folder works on folder_.
        auto frame = std::make_unique<CMainFrame>(Services(programFolder));
        // The user picks the folder in the drive box.
        CDriveComboBoxEx* box = frame->driveBox();
        box->addItem(folder_);
        box->setCurrentIndex(box->count() - 1);
        emit box->activated(box->count() - 1);
        // The log is cleared so the listing done by this setup does not show in any test's
        // expectations.
        log_.clear();
        return frame;
    }

    QTemporaryDir work_;
    QString folder_;
    RecordingPrompt prompt_;
    UsbAccess access_;
    RecorderDirectory directory_{nullptr};
    // Left empty by default, so New Folder counts as cancelled until a test sets a name.
    std::optional<QString> folderName_;
    QStringList log_;
};

// Checks the frame as built: both splash pictures read and decoded, the three status panes, the
// filter entries, action states, tips and shortcuts, the tree's root and the splitter's
// proportion.
TEST_F(UsbFrame, StartsWithTheSplashPicturesAndItsBars) {
    CMainFrame frame(Services(TETHRA_BIN_DIR));
    // Both pictures were shown, read from the program folder as drawn.
    ASSERT_EQ(frame.splashPictures().size(), 2u);
    int i = 0;
    for (const char* name : {"Logo.bmp", "Study.bmp"}) {
        SCOPED_TRACE(name);
        QFile file(QString(TETHRA_BIN_DIR) + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the splash picture is missing";
        const QByteArray bytes = file.readAll();
        // A 24-bit BMP has a 54-byte header; 500 × 267 pixels at 3 bytes each add 400,500 bytes,
        // so 400,554 in all, with no row padding since a 1500-byte row is already a multiple of 4.
        ASSERT_EQ(bytes.size(), 54 + 500 * 267 * 3);
        const QImage& shown = frame.splashPictures()[static_cast<size_t>(i++)];
        ASSERT_EQ(shown.size(), QSize(500, 267));
        // The first stored row is the bottom one, blue-green-red.
        for (int x : {0, 123, 499}) {
            // The first stored row begins right after the header and is the picture's bottom row,
            // y = 266; pixel x sits 3x bytes into it in blue, green, red order, so the bytes are
            // compared reversed.
            const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 54 + 3 * x;
            EXPECT_EQ(shown.pixelColor(x, 266), QColor(p[2], p[1], p[0])) << x;
        }
    }
    // The two pictures must differ, or a frame that read one file twice would pass.
    EXPECT_NE(frame.splashPictures()[0], frame.splashPictures()[1]);

    frame.show();
    EXPECT_EQ(frame.paneText(0), kIdleText);
    EXPECT_EQ(frame.paneText(1), kTotalSpace);
    EXPECT_EQ(frame.paneText(2), kFreeSpace);
    QStringList filters;
    for (int f = 0; f < frame.filterBox()->count(); ++f) filters << frame.filterBox()->itemText(f);
    EXPECT_EQ(filters, (QStringList{"*.*", "*.mp3", "*.wav", "*.128;*.32;*.48"}));
    EXPECT_TRUE(frame.action(ID_VIEW_DETAILS)->isChecked());
    EXPECT_FALSE(frame.action(ID_EDIT_PASTE)->isEnabled());
    EXPECT_EQ(frame.action(ID_ADJUST_TIME)->statusTip(), "Adjust recorder's time");
    EXPECT_EQ(frame.action(ID_ADJUST_TIME)->toolTip(), "Adjust Time");
    EXPECT_TRUE(frame.action(ID_EDIT_COPY)->shortcuts().contains(QKeySequence("Ctrl+Insert")));
    EXPECT_TRUE(frame.action(ID_EDIT_PASTE)->shortcuts().contains(QKeySequence("Shift+Insert")));
    EXPECT_EQ(frame.treeView()->root()->text(0), "My Computer");
    const QList<int> rows = frame.outerSplitter()->sizes();
    ASSERT_EQ(rows.size(), 2);
    // The top pane must take three fifths of the height within 10 pixels: with 500 in total, 300 ×
    // 5 = 1500 = 500 × 3.
    EXPECT_NEAR(rows[0] * 5, (rows[0] + rows[1]) * 3, 10);

    // Missing pictures: the windows still show, without a picture.
    CMainFrame bare(Services(work_.path()));
    ASSERT_EQ(bare.splashPictures().size(), 2u);
    EXPECT_TRUE(bare.splashPictures()[0].isNull());

    // Installed, the pictures lie in the data folder, apart from the program.
    FrameServices installed = Services(work_.path());
    // A data folder given apart from the program folder is where the pictures are read from; they
    // must match those read beside the program.
    installed.dataFolder = TETHRA_BIN_DIR;
    CMainFrame apart(installed);
    ASSERT_EQ(apart.splashPictures().size(), 2u);
    EXPECT_EQ(apart.splashPictures()[0], frame.splashPictures()[0]);
    EXPECT_EQ(apart.splashPictures()[1], frame.splashPictures()[1]);
}

// Watches the splash windows: once one has painted, grabs what its window
// holds on the screen, while it is still shown.
class SplashWatch : public QObject {
public:
    struct Seen {
        QImage picture;
        QImage onScreen;
        qint64 msAfterShow;
    };
    std::vector<Seen> seen;

protected:
    // A Show event marks the window as just shown and starts the clock; the first Paint after it
    // clears that mark, so each showing is grabbed at most once.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* logo = qobject_cast<CLogoWnd*>(watched);
        if (!logo) return false;
        if (event->type() == QEvent::Show) {
            shown_ = logo;
            sinceShow_.start();
        } else if (event->type() == QEvent::Paint && logo == shown_) {
            shown_ = nullptr;
            const qint64 ms = sinceShow_.elapsed();
            // After the paint has gone to the screen.
            QTimer::singleShot(0, this, [this, ms, logo = QPointer<CLogoWnd>(logo)] {
                if (!logo || !logo->isVisible()) return;
                // Records the image the window holds, the screen's copy of the window, and how
                // many milliseconds passed between Show and the first Paint.
                seen.push_back({logo->picture(), logo->screen()->grabWindow(logo->winId()).toImage(), ms});
            });
        }
        return false;
    }

private:
    QPointer<CLogoWnd> shown_;
    QElapsedTimer sinceShow_;
};

TEST_F(UsbFrame, EachSplashPictureIsOnTheScreenWhileItIsShown) {
    SplashWatch watch;
    qApp->installEventFilter(&watch);
    FrameServices services = Services(TETHRA_BIN_DIR);
    // A 1500 ms splash delay keeps each window on the screen long enough to be painted and
    // grabbed.
    services.splashDelayMs = 1500;
    // The checks right after construction rely on the constructor showing both splash windows and
    // running events while they are up.
    CMainFrame frame(std::move(services));
    qApp->removeEventFilter(&watch);
    ASSERT_EQ(watch.seen.size(), 2u);
    for (const SplashWatch::Seen& s : watch.seen) {
        ::testing::Test::RecordProperty("splash_painted_ms_after_show", static_cast<int>(s.msAfterShow));
        ASSERT_FALSE(s.picture.isNull());
        ASSERT_EQ(s.onScreen.size(), QSize(kLogoWidth, kLogoHeight));
        for (QPoint at : {QPoint(0, 0), QPoint(250, 133), QPoint(499, 266), QPoint(17, 201)})
            EXPECT_EQ(s.onScreen.pixelColor(at), s.picture.pixelColor(at)) << at.x() << "," << at.y();
    }
    EXPECT_NE(watch.seen[0].onScreen, watch.seen[1].onScreen);
}

TEST_F(UsbFrame, DrivePickedIsShownInTheTreeAndListedOnce) {
    FrameServices services = Services(work_.path());
    // Two drives: folder_ at index 0 and the temporary folder at index 1.
    services.drives = [this] { return QStringList{folder_, work_.path()}; };
    CMainFrame frame(std::move(services));
    EXPECT_EQ(frame.driveBox()->DriveCount(), 2);
    EXPECT_EQ(frame.CurrentFolder(), QDir::homePath());  // the local view starts at home
    // Filter index 2 is picked first so the listing below shows the filter is passed along.
    frame.filterBox()->setCurrentIndex(2);
    log_.clear();
    frame.driveBox()->setCurrentIndex(1);
    emit frame.driveBox()->activated(1);
    // Picking a drive lists it exactly once, with the current filter, even though the tree's
    // selection also moves to it.
    EXPECT_EQ(log_, QStringList{"ListFolder " + work_.path() + " 2"});
    CFolderTreeCtrl* tree = frame.treeView()->tree();
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), work_.path());
    // The user's own selection in the tree is listed.
    log_.clear();
    // Child 0 of My Computer is folder_, the first drive.
    tree->setCurrentItem(tree->myComputer()->child(0));
    EXPECT_EQ(log_, QStringList{"ListFolder " + folder_ + " 2"});
}

TEST_F(UsbFrame, DeleteAndRenameAreTheLocalViewsWhileItIsActive) {
    auto frame = MakeFrame(work_.path());
    frame->show();
    frame->activateWindow();
    // Focus, and with it the enabled state of the actions, only follows while the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QAction* del = frame->action(ID_DELETE_LOCAL);
    QAction* rename = frame->action(ID_RENAME_LOCAL);
    frame->recorderView()->list()->setFocus();
    // While the recorder list has focus, delete and rename are disabled, and they are disabled
    // again once the tree takes focus.
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(rename->isEnabled());
    frame->localView()->list()->setFocus();
    ASSERT_TRUE(del->isEnabled());
    ASSERT_TRUE(rename->isEnabled());
    log_.clear();
    del->trigger();
    rename->trigger();
    EXPECT_EQ(log_, (QStringList{"OnDeleteFiles", "StartRename"}));
    frame->treeView()->tree()->setFocus();
    EXPECT_FALSE(del->isEnabled());
}

TEST_F(UsbFrame, EveryCommandReachesItsHandler) {
    auto frame = MakeFrame(work_.path());
    // GoUp is handed the current folder with "/.." appended, not a resolved parent path.
    const QString up = folder_ + "/..";
    const struct {
        int id;
        QStringList expected;
    } table[] = {
        {ID_CONNECT, {"OnReadDirectory"}},
        {ID_VIEW_BIG_ICON, {"SetListImages 0", "SetListStyle 0", "RefreshList", "ListFolder " + folder_ + " 0"}},
        {ID_VIEW_SMALL_ICON, {"SetListStyle 1"}},
        {ID_VIEW_REPORT, {"SetListStyle 2"}},
        {ID_VIEW_DETAILS, {"SetListStyle 3"}},
        {ID_UP, {"GoUp " + up}},
        {ID_REFRESH, {"RefreshList", "ListFolder " + folder_ + " 0"}},
        {ID_ADJUST_TIME, {"OnAdjustTime"}},
        {ID_DELETE_ALARM, {"OnCancelAlarm"}},
        {ID_DELETE_RECORDS, {"OnDeleteRecords"}},
        {ID_READ_MSG, {"OnModeMsg"}},
        {ID_READ_FILE, {"OnModeFile"}},
        {ID_READ_STUDY, {"OnModeStudy"}},
        {ID_SET_ALARM, {"OnSetAlarm"}},
        {ID_DOWNLOAD, {"OnDownload"}},
        {ID_UPLOAD, {"OnUpload"}},
        {ID_COMPRESS, {"OnCompress"}},
        {ID_DECOMPRESS, {"OnDecompress"}},
        {ID_FORMAT, {"OnFormat"}},
        {ID_APP_ABOUT, {"app 57664"}},
        {ID_APP_EXIT, {"app 57665"}},
        {ID_FILE_NEW, {"app 57600"}},
        {ID_FILE_OPEN, {"app 57601"}},
        // The frame's own: a message, no view handler.
        {ID_EDIT_COPY, {}},
        {ID_NEW_FOLDER, {}},
        {ID_ENCODER, {}},
    };
    // Each command is triggered alone with the log cleared, so an expected list proves both which
    // handlers ran and in what order.
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        log_.clear();
        prompt_.texts.clear();
        QAction* a = frame->action(row.id);
        ASSERT_TRUE(a);
        a->trigger();
        EXPECT_EQ(log_, row.expected);
    }
    // The mode commands check their mode's button first.
    frame->action(ID_READ_FILE)->trigger();
    auto buttons = frame->recorderView()->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[1]->isChecked());
    // The radio mark follows the style.
    frame->action(ID_VIEW_SMALL_ICON)->trigger();
    EXPECT_TRUE(frame->action(ID_VIEW_SMALL_ICON)->isChecked());
    // The style index matches the SetListStyle argument logged for the same command: 1 for small
    // icons.
    EXPECT_EQ(frame->listStyle(), 1);
    // The filter box lists the current folder with its index.
    log_.clear();
    frame->filterBox()->setCurrentIndex(2);
    EXPECT_EQ(log_, (QStringList{"ListFolder " + folder_ + " 2"}));
    // The frame's own commands answer in their own words.
    prompt_.texts.clear();
    // With nothing selected in the local list, Copy only shows kSelectToCopy.
    frame->action(ID_EDIT_COPY)->trigger();
    EXPECT_EQ(prompt_.texts, QStringList{kSelectToCopy});
    prompt_.texts.clear();
    // No Encoder.exe lies in the program folder yet, so the encoder command reports
    // kEncoderNotFound under the application title.
    frame->action(ID_ENCODER)->trigger();
    EXPECT_EQ(prompt_.texts, QStringList{kEncoderNotFound});
    EXPECT_EQ(prompt_.titles.value(0), kAppTitle);
}

TEST_F(UsbFrame, RecorderViewButtonsReachTheirHandlers) {
    auto frame = MakeFrame(work_.path());
    CServFileView* view = frame->recorderView();
    const struct {
        int id;
        const char* expected;
    } table[] = {
        {IDC_SET_ALARM, "OnSetAlarm"},         {IDC_CANCEL_ALARM, "OnCancelAlarm"},
        {IDC_ADJUST_TIME, "OnAdjustTime"},     {IDC_READ_DIRECTORY, "OnReadDirectory"},
        {IDC_DELETE_RECORDS, "OnDeleteRecords"}, {IDC_DOWNLOAD, "OnDownload"},
        {IDC_UPLOAD, "OnUpload"},              {IDC_FORMAT, "OnFormat"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        log_.clear();
        // Each recorder button is looked up by its control id; clicking it must log only the
        // handler in the table.
        QAbstractButton* b = view->button(row.id);
        ASSERT_TRUE(b);
        // Its tool tip is the part of its strings after the line break.
        EXPECT_EQ(b->toolTip(), ControlStrings(row.id).section('\n', 1));
        b->click();
        EXPECT_EQ(log_, QStringList{row.expected});
    }
    // Uploads go to the folder the local view shows.
    EXPECT_EQ(view->hooks().targetFolder(), folder_);
}

TEST_F(UsbFrame, CopyPasteNewFolderAndEncoder) {
    auto frame = MakeFrame(work_.path());
    QFile a(folder_ + "/a.txt"), b(folder_ + "/b.txt");
    ASSERT_TRUE(a.open(QIODevice::WriteOnly) && a.write("aaa") == 3);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly) && b.write("bb") == 2);
    a.close();
    b.close();
    CLocFileView* view = frame->localView();
    view->RefreshList();
    // Listing runs apart from the caller; WaitListed is needed before rows are counted or
    // selected.
    view->WaitListed();
    LocalFileModel* list = view->model();
    // "..", a.txt, b.txt.
    ASSERT_EQ(list->rowCount(), 3);
    // Two Copies, one Paste: both files are copied, none replaced.
    Select(view, {1});
    frame->action(ID_EDIT_COPY)->trigger();
    EXPECT_TRUE(frame->action(ID_EDIT_PASTE)->isEnabled());
    Select(view, {2});
    frame->action(ID_EDIT_COPY)->trigger();
    // Paste copies every file gathered by both Copy commands, then empties the source list and
    // disables Paste.
    frame->action(ID_EDIT_PASTE)->trigger();
    EXPECT_FALSE(frame->action(ID_EDIT_PASTE)->isEnabled());
    EXPECT_TRUE(QFile::exists(folder_ + "/Copy of a.txt"));
    EXPECT_TRUE(QFile::exists(folder_ + "/Copy of b.txt"));
    QFile copy(folder_ + "/Copy of a.txt");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "aaa");
    EXPECT_TRUE(frame->fileOp().GetSourceList().empty());
    view->WaitListed();
    // Five rows after re-listing: "..", the two files and their two copies.
    EXPECT_EQ(list->rowCount(), 5);

    // A source that is gone by Paste time is reported, the others copied.
    Select(view, {1, 2});
    frame->action(ID_EDIT_COPY)->trigger();
    ASSERT_TRUE(QFile::remove(folder_ + "/" + list->index(1, 0).data().toString()));
    frame->action(ID_EDIT_PASTE)->trigger();
    ASSERT_EQ(prompt_.texts.size(), 1);
    // The single failure message names the missing file's full path followed by a colon.
    EXPECT_TRUE(prompt_.texts[0].startsWith(folder_ + "/a.txt:")) << prompt_.texts[0].toStdString();
    EXPECT_EQ(prompt_.titles.value(0), kAppTitle);
    // "Copy of b.txt" already exists, so the new copy gets the next name, "Copy (2) of b.txt".
    EXPECT_TRUE(QFile::exists(folder_ + "/Copy (2) of b.txt"));
    prompt_.texts.clear();
    prompt_.titles.clear();
    frame->localView()->RefreshList();

    // New Folder: made in the folder shown; an empty name, "..", a name with
    // "/" and an existing name fail.
    folderName_ = QString("fresh");
    frame->action(ID_NEW_FOLDER)->trigger();
    EXPECT_TRUE(QDir(folder_ + "/fresh").exists());
    EXPECT_TRUE(prompt_.texts.isEmpty());
    folderName_ = QString();
    // An empty name fails with kCreateFolderFailed, as do "..", a name holding "/" and the name of
    // a folder that already exists.
    frame->action(ID_NEW_FOLDER)->trigger();
    EXPECT_EQ(prompt_.texts, QStringList{kCreateFolderFailed});
    prompt_.texts.clear();
    for (const char* bad : {"..", "fresh/inner", "fresh"}) {
        folderName_ = QString(bad);
        frame->action(ID_NEW_FOLDER)->trigger();
        EXPECT_EQ(prompt_.texts, QStringList{kCreateFolderFailed}) << bad;
        prompt_.texts.clear();
    }
    EXPECT_FALSE(QDir(folder_ + "/fresh/inner").exists());
    // An empty optional stands for Cancel: no folder and no message.
    folderName_.reset();  // Cancel
    frame->action(ID_NEW_FOLDER)->trigger();
    EXPECT_TRUE(prompt_.texts.isEmpty());

    // The encoder starts by absolute path from the program folder.
    const QString program = work_.path() + "/Encoder.exe";
    QFile encoder(program);
    ASSERT_TRUE(encoder.open(QIODevice::WriteOnly));
    // The script writes a mark file beside itself, so the test can tell it ran without needing the
    // program's output.
    encoder.write("#!/bin/sh\necho started > \"$(dirname \"$0\")/encoder-ran\"\n");
    encoder.close();
    ::chmod(program.toLocal8Bit().constData(), 0755);
    frame->action(ID_ENCODER)->trigger();
    EXPECT_TRUE(prompt_.texts.isEmpty());
    // The encoder runs on its own: wait for its mark, a minute at most.
    const QDeadlineTimer bound(60000);
    while (!QFile::exists(work_.path() + "/encoder-ran") && !bound.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(work_.path() + "/encoder-ran"));
    // Not a program: the invalid-program text.
    ::chmod(program.toLocal8Bit().constData(), 0644);
    frame->action(ID_ENCODER)->trigger();
    EXPECT_EQ(prompt_.texts, QStringList{kEncoderInvalid});
}

TEST_F(UsbFrame, TheDriveBoxShowsTheFolderListed) {
    auto frame = MakeFrame(work_.path());
    ASSERT_TRUE(QDir().mkpath(folder_ + "/sub"));
    CLocFileView* view = frame->localView();
    view->WaitListed();
    // The number of entries must stay the same as each folder is listed, since the one extra entry
    // is reused.
    const int entries = frame->driveBox()->count();
    // A folder listed becomes the drive box's selection, without being
    // listed again; the next one takes the same entry.
    for (const QString& folder : {folder_ + "/sub", folder_}) {
        log_.clear();
        view->ListFolder(folder, 0);
        view->WaitListed();
        // Listing a folder selects it in the drive box without the drive box triggering a second
        // listing: the log holds one entry.
        EXPECT_EQ(log_, QStringList{"ListFolder " + folder + " 0"});
        EXPECT_EQ(frame->driveBox()->currentText(), folder);
        EXPECT_EQ(frame->CurrentFolder(), folder);
        EXPECT_EQ(frame->driveBox()->count(), entries);
    }
}

TEST_F(UsbFrame, RecentFilesSurviveARestart) {
    const QString profile = work_.path() + "/profile.ini";
    QStringList opened;
    for (int i = 1; i <= 5; ++i) opened << folder_ + QString("/doc%1.txt").arg(i);
    {
        CTethraApp app;
        ASSERT_TRUE(app.InitInstance(AppOptions(profile)));
        EXPECT_TRUE(app.recentFiles().files().isEmpty());
        for (const QString& f : opened) app.OpenDocument(f);
        // After the five opens the order is doc5, doc4, doc3, doc2, doc1; reopening doc3 moves it
        // to the front.
        app.OpenDocument(opened[2]);  // again: moves to the front
        EXPECT_EQ(app.frame()->windowTitle(), "doc3.txt - Tethra");
    }
    CTethraApp again;
    ASSERT_TRUE(again.InitInstance(AppOptions(profile)));
    // Only four files come back: doc3, doc5, doc4, doc2, with doc1, the oldest, dropped.
    EXPECT_EQ(again.recentFiles().files(), (QStringList{opened[2], opened[4], opened[3], opened[1]}));
    // Open through the command: the chosen file joins the list.
    prompt_.files = {folder_ + "/picked.txt"};
    again.frame()->action(ID_FILE_OPEN)->trigger();
    EXPECT_EQ(again.recentFiles().files().value(0), folder_ + "/picked.txt");
}

}  // namespace
}  // namespace tethra::usb_link::ui
