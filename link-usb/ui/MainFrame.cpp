/*
 * Builds the main window and routes its commands. The constructor shows the splash pictures and
 * then builds the menus, the tool bar, the status bar and the client area, in that order. Each
 * command is a QAction stored by id in actions_, and triggering it calls OnCommand. OnCommand
 * hands the command to the local view, the recorder view, a handler of the frame, or
 * services_.appCommand. Copy and Paste share fileOp_ and pasteFlag_: Copy collects source paths,
 * and Paste runs one operation into the current folder and then resets it.
 */
#include "MainFrame.h"

#include "LogoWnd.h"
#include "UsbTexts.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <cerrno>
#include <filesystem>

namespace tethra::usb_link::ui {

namespace fs = std::filesystem;

namespace {

// The frame's copy: no questions, a taken name gets "Copy of ...", files
// only, folders made without asking.
constexpr uint16_t kCopyFlags = FOF_NOCONFIRMATION | FOF_RENAMEONCOLLISION | FOF_FILESONLY | FOF_NOCONFIRMMKDIR;

// Adds a slash only when one is missing: "C:/data" gives "C:/data/", and "C:/data/" is returned
// unchanged. This lets a name or ".." be appended straight to the folder.
QString WithSlash(QString folder) {
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

}  // namespace

CMainFrame::CMainFrame(FrameServices services) : services_(std::move(services)) {
    setObjectName("CMainFrame");
    // The splash pictures come first, before the frame is shown.
    ShowSplash();
    // The menus come before the tool bar because the tool bar looks up its buttons' actions with
    // action(id) and uses them without a null check. The client comes last because its callbacks
    // use the drive box, the filter box and the actions.
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateClient();
    setWindowTitle("Untitled - Tethra");
}

// The focus watch goes first: the application reports focus changes while
// the frame's widgets are being destroyed.
CMainFrame::~CMainFrame() { disconnect(focusWatch_); }

// Each CLogoWnd is local to its pass of the loop, so the first window is destroyed before the
// second is made. Only a copy of its picture is kept in splashPictures_.
void CMainFrame::ShowSplash() {
    for (int index = 0; index < 2; ++index) {
        CLogoWnd logo(this, index, services_.dataFolder.isEmpty() ? services_.programFolder : services_.dataFolder);
        logo.show();
        splashPictures_.push_back(logo.picture());
        // With no delay, no event loop runs while a window exists, so nothing holds it on screen;
        // its picture is still recorded.
        if (services_.splashDelayMs <= 0) continue;
        // The events go on while the picture stays: it is drawn as soon as
        // its window is exposed, and the program answers meanwhile.
        QEventLoop showing;
        // The timer belongs to the local loop and quits it after the delay; with the default of
        // 1500 ms, the two pictures take about three seconds.
        QTimer::singleShot(services_.splashDelayMs, &showing, &QEventLoop::quit);
        showing.exec();
    }
}

// Adds the action to the frame itself, so its shortcuts work even when no menu or tool bar carries
// it. A second call with the same id replaces the map entry, so action(id) returns the newer
// action.
QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& strings) {
    auto* a = new QAction(text, this);
    a->setData(id);
    // The command's string: status prompt, "\n", tool tip.
    const int cut = strings.indexOf('\n');
    if (!strings.isEmpty()) {
        a->setStatusTip(strings.left(cut));
        a->setToolTip(cut < 0 ? QString() : strings.mid(cut + 1));
    }
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    actions_[id] = a;
    addAction(a);
    return a;
}

// Returns nullptr for an id that AddCommand never registered.
QAction* CMainFrame::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::CreateMenus() {
    QMenu* system = menuBar()->addMenu("System(&S)");
    system->addAction(AddCommand(ID_CONNECT, "Connect"));
    system->addAction(AddCommand(ID_APP_EXIT, "Exit(&X)", "Exit application system\nExit"));

    QMenu* file = menuBar()->addMenu("File(&F)");
    file->addAction(AddCommand(ID_COMPRESS, "Compress"));
    file->addAction(AddCommand(ID_DECOMPRESS, "Decompress", "Decompress audio files\nDecompress"));
    file->addSeparator();
    file->addAction(AddCommand(ID_DELETE_LOCAL, "Delete", "Delete file\nDelete"));
    file->addAction(AddCommand(ID_RENAME_LOCAL, "Rename", "Rename computer's files\nRename"));
    file->addAction(AddCommand(ID_REFRESH, "Refresh", "Refresh file\nRefresh"));
    file->addSeparator();
    file->addAction(AddCommand(ID_NEW_FOLDER, "New Folder", "Create a new folder\nNew Folder"));
    file->addAction(AddCommand(ID_EDIT_COPY, "Copy                     ",
                               "Copies the selection to the Clipboard\nCopy"));
    file->addAction(AddCommand(ID_EDIT_PASTE, "Paste", "Inserts the Clipboard contents at the insertion point\nPaste"));
    // Delete and Rename belong to the local view alone: they are offered
    // while it is the active view (the one holding the focus).
    action(ID_DELETE_LOCAL)->setEnabled(false);
    action(ID_RENAME_LOCAL)->setEnabled(false);
    // The connection is kept in focusWatch_ so the destructor can cut it. When focus leaves the
    // application, now is null and both commands are disabled. The localView_ check covers focus
    // changes that arrive before CreateClient has made the view.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        const bool local = now && localView_ && (now == localView_ || localView_->isAncestorOf(now));
        action(ID_DELETE_LOCAL)->setEnabled(local);
        action(ID_RENAME_LOCAL)->setEnabled(local);
    });

    QMenu* view = menuBar()->addMenu("View(&V)");
    auto* styles = new QActionGroup(this);
    const struct {
        int id;
        const char* text;
        const char* strings;
    } styleItems[] = {{ID_VIEW_BIG_ICON, "Big Icon", "File report big icon\nBig Icon"},
                      {ID_VIEW_SMALL_ICON, "Small Icon", "File report small icon\nSmall Icon"},
                      {ID_VIEW_REPORT, "Report", "File report\nReport"},
                      {ID_VIEW_DETAILS, "Details", "File report details\nDetails"}};
    // The group is exclusive by default, so checking one style unchecks the other three. The
    // separator before Report sets the two icon styles apart from Report and Details.
    for (const auto& item : styleItems) {
        QAction* a = AddCommand(item.id, item.text, item.strings);
        a->setCheckable(true);
        styles->addAction(a);
        if (item.id == ID_VIEW_REPORT) view->addSeparator();
        view->addAction(a);
    }
    // styleIndex_ starts at 3, so Details is checked first. This line, SetStyle and OnCommand all
    // rely on the four view ids being consecutive, starting at ID_VIEW_BIG_ICON.
    action(ID_VIEW_BIG_ICON + styleIndex_)->setChecked(true);

    QMenu* comm = menuBar()->addMenu("Communication(&C)");
    comm->addAction(AddCommand(ID_READ_MSG, "Read MSG Information", "Read  information from MSG mode\nMSG"));
    comm->addAction(AddCommand(ID_READ_FILE, "Read FILE Information", "Read informaion from File Mode\nFILE"));
    comm->addAction(AddCommand(ID_READ_STUDY, "Read STUDY Information", "Read information from STUDY mode\nSTUDY"));
    comm->addSeparator();
    comm->addAction(AddCommand(ID_UPLOAD, "Upload File", "Upload recorder's files\nUpload"));
    comm->addAction(AddCommand(ID_DOWNLOAD, "Download File", "Download file to recorder\nDownload"));
    comm->addAction(AddCommand(ID_DELETE_RECORDS, "Delete File", "Delete files from recorder\nDelete"));
    comm->addSeparator();
    comm->addAction(AddCommand(ID_SET_ALARM, "Set Alart Clock", "Set recorder's alarm\nSet alarm"));
    comm->addAction(AddCommand(ID_DELETE_ALARM, "Delete Alarm Clock", "Delete recorder's alarm\nDelete alarm"));
    comm->addAction(AddCommand(ID_ADJUST_TIME, "Adjust Time", "Adjust recorder's time\nAdjust Time"));
    comm->addAction(AddCommand(ID_FORMAT, "Format Recorder", "Format Recorder\nFormat"));

    QMenu* help = menuBar()->addMenu("Help(&H)");
    help->addAction(AddCommand(ID_APP_ABOUT, "About Tethra(&A)..."));

    // Commands that only the tool bar or accelerators carry, and the one
    // no menu item, button or accelerator carries.
    AddCommand(ID_UP, "Up", "File directory back\nUp");
    AddCommand(ID_ENCODER, "Encoder", "Call Encoder to compress MP3/WAV\nEncoder");
    // New, Open and Save have no case in OnCommand, so their shortcuts reach services_.appCommand.
    AddCommand(ID_FILE_NEW, "New")->setShortcut(QKeySequence("Ctrl+N"));
    AddCommand(ID_FILE_OPEN, "Open")->setShortcut(QKeySequence("Ctrl+O"));
    AddCommand(ID_FILE_SAVE, "Save")->setShortcut(QKeySequence("Ctrl+S"));
    AddCommand(ID_NEXT_PANE, "Next Pane")->setShortcut(QKeySequence("F6"));
    AddCommand(ID_PREV_PANE, "Previous Pane")->setShortcut(QKeySequence("Shift+F6"));
    action(ID_EDIT_COPY)->setShortcuts({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Insert")});
    action(ID_EDIT_PASTE)->setShortcuts({QKeySequence("Shift+Insert"), QKeySequence("Ctrl+V")});
    // pasteFlag_ starts false, so Paste begins disabled.
    UpdatePaste();
}

void CMainFrame::CreateToolBar() {
    QToolBar* bar = addToolBar("Standard");
    bar->setObjectName("toolbar59392");
    bar->setIconSize(QSize(23, 21));
    QStyle* s = style();
    driveBox_ = new CDriveComboBoxEx(bar, services_.drives, services_.prompt);
    driveBox_->setObjectName("drive32785");
    driveBox_->setFixedWidth(180);
    bar->addWidget(driveBox_);
    const struct {
        int id;
        QStyle::StandardPixmap icon;
    } buttons[] = {{ID_UP, QStyle::SP_FileDialogToParent},   {ID_REFRESH, QStyle::SP_BrowserReload},
                   {ID_DELETE_LOCAL, QStyle::SP_TrashIcon},  {0, {}},
                   {ID_NEW_FOLDER, QStyle::SP_FileDialogNewFolder}, {0, {}},
                   {ID_EDIT_COPY, QStyle::SP_FileIcon},      {ID_EDIT_PASTE, QStyle::SP_DialogSaveButton},
                   {0, {}},
                   {ID_VIEW_BIG_ICON, QStyle::SP_FileDialogContentsView}, {0, {}},
                   {ID_VIEW_SMALL_ICON, QStyle::SP_FileDialogListView},   {0, {}},
                   {ID_VIEW_REPORT, QStyle::SP_FileDialogListView},       {ID_VIEW_DETAILS, QStyle::SP_FileDialogDetailedView},
                   {0, {}}};
    // An entry with id 0 marks a separator. Otherwise an icon is set only when the action has
    // none, so an icon given earlier is kept.
    for (const auto& b : buttons) {
        if (b.id == 0) {
            bar->addSeparator();
            continue;
        }
        QAction* a = action(b.id);
        if (a->icon().isNull()) a->setIcon(s->standardIcon(b.icon));
        bar->addAction(a);
    }
    filterBox_ = new QComboBox(bar);
    filterBox_->setObjectName("filter32786");
    filterBox_->setFixedWidth(140);
    bar->addWidget(filterBox_);
    bar->addSeparator();
    action(ID_APP_ABOUT)->setIcon(s->standardIcon(QStyle::SP_MessageBoxInformation));
    bar->addAction(action(ID_APP_ABOUT));

    driveBox_->setCurrentIndex(0);
    filterBox_->addItems({"*.*", "*.mp3", "*.wav", "*.128;*.32;*.48"});
    filterBox_->setCurrentIndex(0);
    // The connection is made after the items are added and index 0 is chosen, so those steps
    // cannot call the lambda. That matters because localView_ does not exist until CreateClient.
    connect(filterBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        localView_->ListFolder(CurrentFolder(), index);
    });
    // A folder the user picks in the drive box is shown in the tree and listed.
    driveBox_->showInTree = [this](const QString& folder) { treeView_->MoveSelection(folder, TreeMover::DriveBox); };
    driveBox_->listFolder = [this](const QString& folder) {
        localView_->ListFolder(folder, filterBox_->currentIndex());
    };
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("status59393");
    panes_[0] = new QLabel(kIdleText, bar);
    panes_[0]->setMinimumWidth(80);
    panes_[1] = new QLabel(kTotalSpace, bar);
    panes_[1]->setFixedWidth(150);
    panes_[2] = new QLabel(kFreeSpace, bar);
    panes_[2]->setFixedWidth(250);
    // Pane 0 gets the stretch of 1 and takes the spare width. Panes 1 and 2 sit at the right with
    // fixed widths of 150 and 250.
    bar->addWidget(panes_[0], 1);
    bar->addPermanentWidget(panes_[1]);
    bar->addPermanentWidget(panes_[2]);
}

// panes_ holds three labels and is indexed without a check, so pane must be 0 to 2.
QString CMainFrame::paneText(int pane) const { return panes_[pane]->text(); }

void CMainFrame::setPaneText(int pane, const QString& text) { panes_[pane]->setText(text); }

void CMainFrame::CreateClient() {
    // The outer vertical splitter holds the tree and local views side by side on top and the
    // recorder view below them.
    outer_ = new QSplitter(Qt::Vertical, this);
    inner_ = new QSplitter(Qt::Horizontal, outer_);
    treeView_ = new CTethraView(
        inner_, [this](const QString& folder) { localView_->ListFolder(folder, filterBox_->currentIndex()); },
        services_.drives);
    // The services are given before OnInitialUpdate at the end of this method, so the first
    // listing already reaches the drive box, the tree and the filter box.
    localView_ = services_.makeLocalView ? services_.makeLocalView(inner_) : new CLocFileView(inner_);
    localView_->setServices(LocalServices());
    inner_->addWidget(treeView_);
    inner_->addWidget(localView_);
    inner_->setSizes({220, 580});
    const PaneSetter setPane = [this](int pane, const QString& text) { setPaneText(pane, text); };
    recorderView_ = services_.makeRecorderView
                        ? services_.makeRecorderView(outer_, setPane)
                        : new CServFileView(outer_, *services_.access, *services_.directory, *services_.prompt, setPane);
    RecorderViewHooks& hooks = recorderView_->hooks();
    hooks.targetFolder = [this] { return CurrentFolder(); };
    hooks.refreshLocal = [this] { localView_->RefreshList(); };
    hooks.download = [this] { localView_->OnDownload(); };
    hooks.dropFiles = [this](const QStringList& paths) { localView_->DownloadPaths(paths); };
    recorderView_->SetNoRecorderText(services_.noRecorderText);
    outer_->addWidget(inner_);
    outer_->addWidget(recorderView_);
    // The local view's downloads go by the recorder view's directory, and
    // each file they store is read back into the recorder's list.
    LocalTransferLinks links;
    links.access = services_.access;
    links.recorder = recorderView_;
    links.readNewRecord = [this](int mode, uint32_t number) { recorderView_->OnReadNewRecord(mode, number); };
    localView_->SetTransferLinks(std::move(links));
    setCentralWidget(outer_);
    // The first listing is started only after the services and transfer links are in place.
    treeView_->setFocus();
    localView_->OnInitialUpdate();
}

// open is left empty, so the local view falls back to its own default for opening files.
LocalViewServices CMainFrame::LocalServices() {
    LocalViewServices s;
    s.prompt = services_.prompt;
    s.filterIndex = [this] { return filterBox_->currentIndex(); };
    // The folder listed is shown in the drive box (its drive, or the one
    // entry after the drives) and in the tree; neither lists it again.
    s.showFolder = [this](const QString& folder) { driveBox_->ShowFolder(folder); };
    s.selectInTree = [this](const QString& folder) { treeView_->MoveSelection(folder, TreeMover::LocalView); };
    return s;
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // sized_ makes the split happen only on the first show, so later shows keep whatever sizes the
    // user chose.
    if (sized_) return;
    sized_ = true;
    // Row 0 takes three fifths of the client height.
    const int height = outer_->height();
    // A height of 500 gives 300 and 200; a height of 501 gives 300 and 201, because integer
    // division rounds the top part down.
    outer_->setSizes({height * 3 / 5, height - height * 3 / 5});
}

QString CMainFrame::CurrentFolder() const { return localView_->folder(); }

void CMainFrame::SetStyle(int index) {
    styleIndex_ = index;
    action(ID_VIEW_BIG_ICON + index)->setChecked(true);
    // Big icons need the big image set before the style switches, and then a fresh listing. The
    // other styles keep the rows already listed.
    if (index == 0) localView_->SetListImages(0);
    localView_->SetListStyle(index);
    if (index == 0) localView_->RefreshList();
}

void CMainFrame::OnCommand(int id) {
    CServFileView* rv = recorderView_;
    switch (id) {
    case ID_CONNECT: rv->OnReadDirectory(); break;
    case ID_VIEW_BIG_ICON:
    case ID_VIEW_SMALL_ICON:
    case ID_VIEW_REPORT:
    // The style index is the id's offset from ID_VIEW_BIG_ICON, so ID_VIEW_DETAILS gives 3.
    case ID_VIEW_DETAILS: SetStyle(id - ID_VIEW_BIG_ICON); break;
    case ID_EDIT_COPY: OnCopy(); break;
    case ID_EDIT_PASTE: OnPaste(); break;
    // "C:/data" becomes "C:/data/..", the current folder followed by "/..", which is the form GoUp
    // takes.
    case ID_UP: localView_->GoUp(WithSlash(CurrentFolder()) + ".."); break;
    case ID_NEW_FOLDER: OnNewFolder(); break;
    case ID_REFRESH: localView_->RefreshList(); break;
    case ID_DELETE_LOCAL: localView_->OnDeleteFiles(); break;
    case ID_RENAME_LOCAL: localView_->StartRename(); break;
    case ID_ADJUST_TIME: rv->OnAdjustTime(); break;
    case ID_DELETE_ALARM: rv->OnCancelAlarm(); break;
    case ID_DELETE_RECORDS: rv->OnDeleteRecords(); break;
    case ID_READ_MSG:
        // The recorder's mode is checked before that mode's reader runs.
        rv->CheckMode(kModeMsg);
        rv->OnModeMsg();
        break;
    case ID_READ_FILE:
        rv->CheckMode(kModeFile);
        rv->OnModeFile();
        break;
    case ID_READ_STUDY:
        rv->CheckMode(kModeStudy);
        rv->OnModeStudy();
        break;
    case ID_SET_ALARM: rv->OnSetAlarm(); break;
    case ID_DOWNLOAD: localView_->OnDownload(); break;
    case ID_UPLOAD: rv->OnUpload(); break;
    case ID_COMPRESS: localView_->OnCompress(); break;
    case ID_DECOMPRESS: localView_->OnDecompress(); break;
    case ID_FORMAT: rv->OnFormat(); break;
    case ID_ENCODER: OnEncoder(); break;
    case ID_NEXT_PANE: focusNextChild(); break;
    case ID_PREV_PANE: focusPreviousChild(); break;
    default:
        // An unhandled id, such as About, New, Open, Save or Exit, goes to the application; it is
        // ignored when appCommand is empty.
        if (services_.appCommand) services_.appCommand(id);
        break;
    }
}

void CMainFrame::UpdatePaste() { action(ID_EDIT_PASTE)->setEnabled(pasteFlag_); }

void CMainFrame::OnCopy() {
    const QStringList names = localView_->SelectedNames();
    // prompt is dereferenced here without a check, so it must be set for this message.
    if (names.isEmpty()) {
        services_.prompt->message(kAppTitle, kSelectToCopy, platform::PromptIcon::Error);
        return;
    }
    const QString folder = WithSlash(CurrentFolder());
    // A new operation starts only when no copy is waiting to be pasted. A second Copy before Paste
    // adds its files to the same operation.
    if (!pasteFlag_) fileOp_.SetOperation(FO_COPY, kCopyFlags);
    // Full paths are built when the files are copied, so changing folder before Paste still copies
    // from the folder where they were selected.
    for (const QString& name : names) fileOp_.AddSourceFile((folder + name).toStdString());
    pasteFlag_ = true;
    UpdatePaste();
}

void CMainFrame::OnPaste() {
    if (!pasteFlag_) return;
    // The destination is the folder shown when Paste is chosen.
    fileOp_.AddDestFile(WithSlash(CurrentFolder()).toStdString());
    fileOp_.Go();
    ReportFailures(fileOp_.errors());
    // After running, the operation is reset and pasteFlag_ is cleared, so each collected set is
    // pasted once.
    fileOp_.Reset();
    localView_->RefreshList();
    pasteFlag_ = false;
    UpdatePaste();
}

void CMainFrame::ReportFailures(const std::vector<ShellError>& errors) {
    // A run with no failures shows no message.
    if (errors.empty()) return;
    services_.prompt->message(kAppTitle, QString::fromStdString(DescribeFailures(errors)), platform::PromptIcon::Error);
}

void CMainFrame::OnNewFolder() {
    // With no folder dialog, or when the user cancels, nothing happens.
    if (!services_.askFolderName) return;
    const std::optional<QString> name = services_.askFolderName();
    if (!name) return;
    // Made in the folder shown; a name that is not a plain new name is refused.
    if (MakeNewFolder(CurrentFolder().toStdString(), name->toStdString()) != NewFolderFault::None) {
        services_.prompt->message(kAppTitle, kCreateFolderFailed, platform::PromptIcon::Error);
        return;
    }
    localView_->RefreshList();
}

void CMainFrame::OnEncoder() {
    // Encoders that have ended are reaped before another starts.
    std::erase_if(encoders_, [](const std::unique_ptr<proc::ChildProcess>& c) {
        if (!c->HasEnded()) return false;
        c->Finish();
        return true;
    });
    const fs::path folder = services_.programFolder.toStdString();
    const fs::path program = folder / kEncoderProgram;
    auto child = std::make_unique<proc::ChildProcess>();
    proc::SpawnOptions options;
    options.end_with_parent = false;
    std::string error;
    // The argument list holds just the program path. A started encoder is kept in encoders_ so a
    // later call can reap it.
    if (child->Start(program, {program.string()}, options, &error)) {
        encoders_.push_back(std::move(child));
        return;
    }
    const char* text = nullptr;
    switch (child->start_error()) {
    case ENOMEM:
    case EAGAIN: text = kEncoderNoMemory; break;
    // A missing file and a missing folder both report ENOENT. Checking the program folder tells
    // them apart: when the folder exists the encoder is reported as not found, otherwise the path
    // is reported as missing.
    case ENOENT: {
        std::error_code ec;
        text = fs::is_directory(folder, ec) ? kEncoderNotFound : kEncoderNoPath;
        break;
    }
    case ENOTDIR: text = kEncoderNoPath; break;
    case ENOEXEC:
    case EACCES: text = kEncoderInvalid; break;
    // Any other error shows no message.
    default: break;
    }
    if (text) services_.prompt->message(kAppTitle, text, platform::PromptIcon::None);
}

}  // namespace tethra::usb_link::ui
