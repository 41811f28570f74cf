/*
 * Builds and runs the main window: three tab pages, each a splitter holding one recorder list (a
 * view over a RecorderListModel) and two local-folder lists, plus the toolbar, menus, context
 * menus and status panels. Construction builds the widgets, creates the SerialLink around this
 * window, attaches the recorder models, and wires each command closure in commands to the link's
 * DeviceOps and TransferOps and to CoderTools. Last, it may start the first-run timing. An event
 * filter on every list viewport records the list pressed last in lastListCode_, and the
 * dispatchers and deletes act only on that list. Local lists are reread from their folders after
 * local changes, after settings are saved, and when the application becomes active while the link
 * is idle. Closing asks for confirmation, then disconnects and closes the port and the queue.
 */
#include "UniMain.h"

#include "DeviceOps.h"
#include "LinkTexts.h"
#include "TransferOps.h"
#include "UniAboutBox.h"
#include "UniCoderTools.h"
#include "UniPublic.h"
#include "UniSysOptionSet.h"

#include <tethra/platform/dialog_prompt.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace tethra::serial {

// The size is given in whole kilobytes, rounded down but never below 1, and right-aligned in five
// places. For example, 0 and 1023 bytes both give "    1KB", and 2048 bytes gives "    2KB".
QString LocalSizeText(qint64 bytes) {
    const qint64 kb = std::max<qint64>(1, bytes / 1024);
    return QString::asprintf("%5lldKB", static_cast<long long>(kb));
}

namespace {

// One list of a page. It holds the code (the index into lists_, localLists_ and contextMenus_),
// the page the list sits on, its object name, its starting column widths, and whether it shows
// recorder records (true) or a local folder (false).
struct ListDef {
    int code;
    int page;
    const char* name;
    QList<int> widths;
    bool recorder;
};

// Columns: recorder lists have four, local lists three (name, size, time).
const ListDef kLists[] = {
    {kLstVTODO, PageMsg, "LstVTODO", {40, 70, 75, 150}, true},
    {kLstVTODOZIP, PageMsg, "LstVTODOZIP", {60, 70, 150}, false},
    {kLstVTODOFile, PageMsg, "LstVTODOFile", {60, 70, 150}, false},
    {kLstVSTUDY, PageStudy, "LstVSTUDY", {40, 70, 80, 150}, true},
    {kLstVSTUDYZIP, PageStudy, "LstVSTUDYZIP", {80, 75, 150}, false},
    {kLstVSTUDYFile, PageStudy, "LstVSTUDYFile", {80, 75, 150}, false},
    {kLstVDISK, PageFile, "LstVDISK", {60, 120, 120, 150}, true},
    {kLstVDownFile, PageFile, "LstVDownFile", {120, 120, 150}, false},
    {kLstVDISKFile, PageFile, "LstVDISKFile", {120, 120, 150}, false},
};

// A linear search in kLists. An unknown code yields the first entry, so callers always receive
// some definition.
const ListDef& DefOf(int code) {
    for (const auto& s : kLists)
        if (s.code == code)
            return s;
    return kLists[0];
}

// True for the six local-folder list codes, which are the entries of kLists with recorder false.
bool IsLocalCode(int code) {
    return code == kLstVTODOZIP || code == kLstVTODOFile || code == kLstVSTUDYZIP || code == kLstVSTUDYFile ||
           code == kLstVDownFile || code == kLstVDISKFile;
}

// Tests whether a code is in a short literal set; the dispatchers below use this.
bool In(int code, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), code) != set.end();
}

// After a fill every column is as wide as its widest text (caption
// included), so nothing is cut at the widths the window started with.
void FitColumns(QTreeView* list) {
    for (int c = 0; c < list->header()->count(); ++c)
        list->resizeColumnToContents(c);
}

// Sets the given widths in order. The last section then stretches over whatever width the view has
// left.
void SizeColumns(QTreeView* list, const QList<int>& widths) {
    for (int i = 0; i < widths.size(); ++i)
        list->header()->resizeSection(i, widths[i]);
    list->header()->setStretchLastSection(true);
}

// The codes of the recorder lists by page.
constexpr int kRecorderCodes[3] = {kLstVTODO, kLstVSTUDY, kLstVDISK};

}  // namespace

// The order of steps matters. The widgets must exist before the link is built around this window,
// the link must exist before the recorder models that read its lists, and the models must exist
// before WireCommands. The first-run timing comes last, so it finds every command in place.
TFrmMain::TFrmMain(TSetSysOpts& settings, std::unique_ptr<platform::SerialPort> port,
                   std::unique_ptr<platform::TimerService> timers, std::unique_ptr<platform::Prompt> prompt,
                   QWidget* parent)
    : QMainWindow(parent), settings_(settings), port_(std::move(port)), timers_(std::move(timers)),
      prompt_(std::move(prompt)) {
    // If no prompt is passed in, messages and questions go through a dialog prompt parented to
    // this window.
    if (!prompt_)
        prompt_ = platform::makeDialogPrompt(this);
    // Local-file deletes are handled by the window itself, not by the link.
    commands.deleteCompressed = [this] { MnuDelZipFileClick(); };
    commands.deleteUncompressed = [this] { MnuDelUzipFileClick(); };
    FormCreate();
    link_ = std::make_unique<SerialLink>(settings_, *port_, *timers_, *this);
    for (int page = 0; page < 3; ++page)
        ShowRecorderList(page);
    frmProcessData_ = new TFrmProcessData(link_->queue(), this);
    WireCommands();
    // When the application returns to the foreground, ApplicationActivated rereads the local
    // folders, but only if the link is idle.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            ApplicationActivated();
    });
    FormCreateSteps();
}

TFrmMain::~TFrmMain() {
    // The coder forms go first, closing any wait window, then the coder tools they were connected
    // to. Both go before the link the tools were built on.
    coderForms_.reset();
    coder_.reset();
    // The recorder views outlive the link as children of the window: they
    // let go of their models (which read the link's lists) first.
    for (int page = 0; page < 3; ++page) {
        // Each recorder view drops its model before the model is deleted, and every model is gone
        // before the link whose lists it reads.
        lists_[kRecorderCodes[page]]->setModel(nullptr);
        delete recorderModels_[page];
        recorderModels_[page] = nullptr;
    }
    link_.reset();
}

// Every closure captures this and reaches the link through link_ at call time. So this must run
// after link_ exists, and no closure may run once link_ is reset.
void TFrmMain::WireCommands() {
    // Deletes on the recorder, the awake time, the clock and the record number.
    deviceDialogs_ = std::make_unique<TDeviceDialogs>(this, *prompt_);
    DeviceOps& device = link_->device();
    device.setDialogs(deviceDialogs_.get());
    device.setPrompt(prompt_.get());
    // Deletes the selected recorder records of the page shown, identified by record number rather
    // than by row.
    commands.recorderDelete = [this] {
        const int page = ActivePage();
        const QList<int> selected = SelectedRecordNumbers(page);
        link_->device().MnuDelWavClick(page, std::vector<int>(selected.begin(), selected.end()));
    };
    commands.adjustTime = [this] { link_->device().MnuAdjustTimeClick(); };
    commands.setAwake = [this] { link_->device().MnuSetAwakeClick(); };
    commands.delAwake = [this] { link_->device().MnuDelAwakeClick(); };
    commands.about = [this] { link_->device().MnuAboutClick(); };
    commands.writeRecordNo = [this] { link_->device().MnuWriteRecordClick(); };
    // The options dialog is modal and local. After a save, the folders may have changed, so every
    // local list is reread and the link's respond time is applied again.
    commands.options = [this] {
        TFrmSysOptionSet dialog(settings_, *prompt_, TFrmSysOptionSet::SystemPorts(), this);
        connect(&dialog, &TFrmSysOptionSet::settingsSaved, this, [this] {
            RefreshLocalList(kAllLocalLists);
            link_->ApplyRespondTime();
        });
        dialog.exec();
    };

    // Uploads and downloads.
    TransferOps& transfers = link_->transfers();
    // The transfers use the window title as the caption of their messages.
    transfers.setPrompt(prompt_.get(), windowTitle());
    transfers.refreshLocalList = [this](int code) { RefreshLocalList(code); };
    transfers.appPath = AppPath();
    transfers.saveAsDialog = [this](const QString& title, const QString& start, const QString& filter) {
        return prompt_->chooseSaveFile(title, start, filter);
    };
    commands.upload = [this] {
        const int page = ActivePage();
        link_->transfers().MnuDownLoadWavClick(page, SelectedRecordNumbers(page));
    };
    commands.download = [this] {
        // The files of the list pressed last, when it is on the page shown.
        const int code = lastListCode_;
        if (PageOfCode(code) != ActivePage())
            return;
        const QString folder = FolderOf(code);
        QStringList paths;
        // Each path is the folder text joined directly to the file name, so the folder texts from
        // the settings are expected to end with a separator.
        for (const QString& name : SelectedNames(code))
            paths << folder + name;
        link_->transfers().MnuUpLoadWavClick(ActivePage(), paths, folder, code == kLstVDISKFile);
    };

    // Compress, decompress, play and the first-run timing.
    coder_ = std::make_unique<CoderTools>(*link_, settings_, *prompt_, AppPath(), DataPath(), SharedDataPath());
    coderForms_ = std::make_unique<CoderToolForms>(*coder_, settings_, *prompt_, *timers_, this);
    coder_->activePage = [this] { return ActivePage(); };
    coder_->selectedNames = [this](int code) { return SelectedNames(code); };
    coder_->refreshLocalList = [this](int code) { RefreshLocalList(code); };
    coder_->caption = windowTitle();
    commands.compress = [this] { coder_->PopMnuUnzipClick(); };
    commands.decompress = [this] { coder_->PopMnuMSGUnzipClick(); };
    commands.compressThenDownload = [this] { coder_->N6Click(); };
    commands.play = [this] { coder_->PopMnuPlayClick(); };
    commands.firstRunTiming = [this] { coder_->FirstRunTiming(); };
}

// Empty while the page has no model. Otherwise it returns the record numbers of the selected rows,
// in row order and each once, as the model gives them.
QList<int> TFrmMain::SelectedRecordNumbers(int page) const {
    RecorderListModel* model = RecorderModel(page);
    if (!model)
        return {};
    return model->recordNumbers(lists_[kRecorderCodes[page]]->selectionModel()->selectedRows());
}

// Returns the column-0 texts (file names) of the selected rows, top to bottom. It is empty for a
// code that has no local list.
QStringList TFrmMain::SelectedNames(int code) const {
    QStringList names;
    QTreeWidget* list = LocalList(code);
    if (!list)
        return names;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->isSelected())
            names << list->topLevelItem(row)->text(0);
    return names;
}

// These lookups are bounds-checked: a code or page out of range gives null rather than reading
// past the array.
QTreeView* TFrmMain::List(int code) const {
    return code >= 0 && code < static_cast<int>(lists_.size()) ? lists_[code] : nullptr;
}

QTreeWidget* TFrmMain::LocalList(int code) const {
    return code >= 0 && code < static_cast<int>(localLists_.size()) ? localLists_[code] : nullptr;
}

RecorderListModel* TFrmMain::RecorderModel(int page) const {
    return page >= 0 && page < static_cast<int>(recorderModels_.size()) ? recorderModels_[page] : nullptr;
}

QMenu* TFrmMain::contextMenuOf(int code) const {
    return code >= 0 && code < static_cast<int>(contextMenus_.size()) ? contextMenus_[code] : nullptr;
}

QAction* TFrmMain::action(const QString& objectName) const { return findChild<QAction*>(objectName); }

int TFrmMain::ActivePage() const { return pages_->currentIndex(); }

// Gives the page of a local list, or of a code in the literal set. Any other code gives -1, which
// matches no tab index, so commands that compare it with ActivePage do nothing.
int TFrmMain::PageOfCode(int code) const { return IsLocalCode(code) || In(code, {3, 6, 9}) ? DefOf(code).page : -1; }

// ------------------------------------------------------------------ Layout

void TFrmMain::FormCreate() {
    setObjectName("FrmMain");
    setWindowTitle(tr("Communication Manager"));
    resize(637, 450);
    // Centred on the free area of the primary screen, when a screen exists.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    pages_ = new QTabWidget;
    pages_->setDocumentMode(true);
    for (int page = 0; page < 3; ++page)
        BuildPage(page);
    setCentralWidget(pages_);
    // Switching tabs spreads the splitter panes of every page again.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int) { FormResize(); });

    BuildMenus();

    // The three status panels share the bar in the ratio 380:150:150. Their minimum widths are a
    // third of that: 126, 50 and 50.
    const int widths[3] = {380, 150, 150};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel;
        panels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
        panels_[i]->setMinimumWidth(widths[i] / 3);
        statusBar()->addWidget(panels_[i], widths[i]);
    }
    // Del pressed anywhere in the window goes through DeleteKey, which prefers the delete item of
    // the focused list.
    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(del, &QShortcut::activated, this, [this] { DeleteKey(); });
}

// Builds one tab: a horizontal splitter holding the page's lists in kLists order, each under its
// caption. column counts the panes, so the caption and the stretch factor follow the list's
// position.
void TFrmMain::BuildPage(int page) {
    static const char* const kCaptions[3][3] = {
        {"Information of Recorder:", "Information of DeCompress:", "Information of Compress:"},
        {"Information of Recorder:", "Information of DeCompress:", "Information of Compress:"},
        {"Information of File:", "Information of DownLoad File:", "Information of Upload File:"}};
    static const char* const kPageCaptions[3] = {"[MSG]Mode", "[STUDY]Mode", "[FILE]Mode"};
    static const char* const kPageNames[3] = {"TabTODO", "TabSTUDY", "TabDISK"};
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QString(kPageNames[page]) + "Splitter");
    splitter->setChildrenCollapsible(false);
    splitters_[page] = splitter;
    int column = 0;
    for (const ListDef& def : kLists) {
        if (def.page != page)
            continue;
        auto* pane = new QWidget;
        auto* layout = new QVBoxLayout(pane);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(2);
        // The caption label sits over its list and moves with it.
        auto* label = new QLabel(tr(kCaptions[page][column]));
        layout->addWidget(label);
        QTreeView* list;
        QTreeWidget* local = nullptr;
        // Recorder lists are plain views that receive a model later. Local lists are QTreeWidgets
        // that hold their own items.
        if (def.recorder) {
            list = new QTreeView;
        } else {
            local = new QTreeWidget;
            list = local;
        }
        list->setObjectName(def.name);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setStyleSheet("QTreeView::item { border-right: 1px solid palette(midlight);"
                            " border-bottom: 1px solid palette(midlight); }");
        QStringList headers;
        int sizeColumn;
        // The MSG and STUDY recorder lists show rate and record time. The FILE recorder list shows
        // name, size and time, with size in column 2. The local lists put size in column 1.
        if (def.recorder && page != PageFile) {
            headers = {tr("No."), tr("Rate"), tr("Record Time"), tr("Create Time")};
            sizeColumn = -1;
        } else if (def.recorder) {
            headers = {tr("No."), tr("File Name"), tr("Size"), tr("Edit Time")};
            sizeColumn = 2;
        } else {
            headers = {def.code == kLstVTODOFile ? tr("FileName") : tr("File Name"), tr("Size"), tr("Edit Time")};
            sizeColumn = 1;
        }
        if (local) {
            local->setHeaderLabels(headers);
            SizeColumns(list, def.widths);
            if (sizeColumn >= 0)
                local->headerItem()->setTextAlignment(sizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        } else {
            recorderHeaders_[page] = headers;  // the list is shown once the link is there
        }
        // The window filters mouse presses on the viewport to learn which list was pressed last.
        list->viewport()->installEventFilter(this);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // The menu is looked up only when requested, so it is found even though BuildMenus fills
        // contextMenus_ after this page is built.
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, code = def.code](const QPoint& p) {
            if (QMenu* menu = contextMenuOf(code))
                menu->popup(list->viewport()->mapToGlobal(p));
        });
        // A double-click in kLstVTODOFile or kLstVSTUDYFile runs commands.play, if it is wired, on
        // the current selection.
        if (def.code == kLstVTODOFile || def.code == kLstVSTUDYFile)
            connect(local, &QTreeWidget::itemDoubleClicked, this, [this] {
                if (commands.play)
                    commands.play();
            });
        layout->addWidget(list);
        lists_[def.code] = list;
        localLists_[def.code] = local;
        splitter->addWidget(pane);
        // Only the middle pane takes extra width when the splitter grows.
        splitter->setStretchFactor(column, column == 1 ? 1 : 0);
        ++column;
    }
    pages_->addTab(splitter, tr(kPageCaptions[page]));
    pages_->widget(page)->setObjectName(kPageNames[page]);
}

void TFrmMain::ShowRecorderList(int page) {
    // The model aligns the FILE list's size column itself.
    const int code = kRecorderCodes[page];
    // The model reads link_->lists() for as long as it lives, so this needs link_ to exist. The
    // view is the model's parent.
    auto* model = new RecorderListModel(link_->lists(), page, recorderHeaders_[page], lists_[code]);
    lists_[code]->setModel(model);
    recorderModels_[page] = model;
    SizeColumns(lists_[code], DefOf(code).widths);
}

void TFrmMain::BuildMenus() {
    QStyle* st = style();
    // make creates an action owned by the window, sets its object name and optional tooltip, and
    // runs fn on each trigger.
    auto make = [this](const char* name, const QString& text, const QIcon& icon, const QString& hint,
                       std::function<void()> fn) {
        auto* a = new QAction(icon, text, this);
        a->setObjectName(name);
        if (!hint.isEmpty())
            a->setToolTip(hint);
        connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
        return a;
    };
    // call binds a command slot by reference and checks it at trigger time. An action made here,
    // before WireCommands fills the slot, therefore runs whatever the slot holds when clicked, and
    // does nothing while the slot is empty.
    auto call = [](std::function<void()>& f) {
        return [&f] {
            if (f)
                f();
        };
    };
    QAction* sysSet = make("BtnSysSet", tr("Setup"), st->standardIcon(QStyle::SP_FileDialogDetailedView),
                           tr("System setup!"), call(commands.options));
    QAction* conn = make("BtnConnect", tr("Connect"), st->standardIcon(QStyle::SP_DriveNetIcon), tr("Connect!"),
                         [this] { link_->MnuConnectClick(); });
    QAction* disc = make("BtnDisConnect", tr("DisConnect"), st->standardIcon(QStyle::SP_BrowserStop),
                         tr("DisConnect!"), [this] { link_->MnuDisConnectClick(); });
    QAction* updown = make("BtnUpdownWav", tr("DownLoad"), st->standardIcon(QStyle::SP_ArrowUp), tr("DownLoad File"),
                           [this] { BtnUpdownWavClick(); });
    QAction* upload = make("BtnDownloadWav", tr("Upload"), st->standardIcon(QStyle::SP_ArrowDown), tr("Upload File"),
                           [this] { MnuDownLoadWavClick(); });
    QAction* del = make("BtnDel", tr("Delete"), st->standardIcon(QStyle::SP_TrashIcon), tr("Delete File"),
                        [this] { BtnDelClick(); });
    QAction* adjust = make("BtnAdjustTime", tr("Time"), st->standardIcon(QStyle::SP_BrowserReload), tr("Adjust Time"),
                           call(commands.adjustTime));
    QAction* awake = make("BtnSetAwake", tr("Awake"), st->standardIcon(QStyle::SP_MessageBoxInformation),
                          tr("Setup Awake Time"), call(commands.setAwake));
    QAction* delAwake = make("BtnDelAwake", tr("No Awake"), st->standardIcon(QStyle::SP_DialogDiscardButton),
                             tr("Delete Awake Time"), call(commands.delAwake));
    QAction* compress = make("BtnExit", tr("Compress"), st->standardIcon(QStyle::SP_DialogSaveButton),
                             tr("Compress File"), [this] { PopMnuUnzipClick(); });
    QAction* decompress = make("ToolButton2", tr("DeCompress"), st->standardIcon(QStyle::SP_DialogOpenButton),
                               tr("Decompress File"), [this] { PopMnuMSGUnzipClick(); });
    QAction* play = make("ToolButton3", tr("Play"), st->standardIcon(QStyle::SP_MediaPlay), tr("Play File"),
                         call(commands.play));
    QAction* about = make("BtnAbout", tr("About"), st->standardIcon(QStyle::SP_MessageBoxQuestion), tr("About"),
                          call(commands.about));
    // A hidden action appears nowhere, but it can still be found by name and triggered from code.
    QAction* writeOrder = make("SpeedButton1", tr("Write Order"), QIcon(), QString(), call(commands.writeRecordNo));
    writeOrder->setVisible(false);

    auto* bar = addToolBar(tr("Tools"));
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction* a : {sysSet, conn, disc, updown, upload, del, adjust, awake, delAwake, compress, decompress, play,
                       about, writeOrder}) {
        bar->addAction(a);
        // A separator follows each of these five actions to group the buttons.
        if (a == sysSet || a == disc || a == del || a == delAwake || a == play)
            bar->addSeparator();
    }

    // Main menu.
    QMenu* setup = menuBar()->addMenu(tr("Setup"));
    setup->addAction(make("MnuSysSet", tr("Setup"), QIcon(), {}, call(commands.options)));
    setup->addSeparator();
    setup->addAction(make("MnuExit", tr("Exit"), QIcon(), {}, [this] { close(); }));
    QMenu* comm = menuBar()->addMenu(tr("Communication"));
    comm->addAction(make("MnuConnect", tr("Connect"), QIcon(), {}, [this] { link_->MnuConnectClick(); }));
    comm->addAction(make("MnuDisConnect", tr("DisConnect"), QIcon(), {}, [this] { link_->MnuDisConnectClick(); }));
    comm->addSeparator();
    comm->addAction(make("MnuUpLoadWav", tr("Download File"), QIcon(), {}, [this] { MnuUpLoadWavClick(); }));
    comm->addAction(make("MnuDownLoadWav", tr("UpLoad File"), QIcon(), {}, [this] { MnuDownLoadWavClick(); }));
    comm->addAction(make("MnuDelWav", tr("Delete File") + "\t" + tr("Del"), QIcon(), {}, [this] { BtnDelClick(); }));
    comm->addSeparator();
    comm->addAction(make("MnuSetAwake", tr("Setup Awake"), QIcon(), {}, call(commands.setAwake)));
    comm->addAction(make("MnuDelAwake", tr("Delete Awake"), QIcon(), {}, call(commands.delAwake)));
    comm->addSeparator();
    comm->addAction(make("MnuAdjustTime", tr("Adjust Time"), QIcon(), {}, call(commands.adjustTime)));
    comm->addSeparator();
    comm->addAction(make("MnuCompress", tr("Compress"), QIcon(), {}, [this] { PopMnuUnzipClick(); }));
    comm->addAction(make("MnuDeCompress", tr("DeCompress"), QIcon(), {}, [this] { PopMnuMSGUnzipClick(); }));
    comm->addSeparator();
    QAction* writeMenu = make("MnuWriteRecord", tr("Write Order"), QIcon(), {}, call(commands.writeRecordNo));
    writeMenu->setVisible(false);
    comm->addAction(writeMenu);
    QMenu* playMenu = menuBar()->addMenu(tr("Play"));
    playMenu->addAction(make("MnuPlay", tr("Play "), QIcon(), {}, call(commands.play)));
    QMenu* tools = menuBar()->addMenu(tr("Tools"));
    tools->addAction(make("MnuInitAgain", tr("ReInitialize"), QIcon(), {}, [this] { MnuInitAgainClick(); }));
    QMenu* help = menuBar()->addMenu(tr("Help"));
    help->addAction(make("MnuAbout", tr("About"), QIcon(), {}, call(commands.about)));

    // Context menus.
    auto recorderMenu = [&](const char* name, bool todo) {
        auto* m = new QMenu(this);
        m->setObjectName(name);
        m->addAction(make("", tr("Upload File"), QIcon(), {}, [this] { MnuDownLoadWavClick(); }));
        QAction* d = make("", tr("Delete File") + "\t" + tr("Del"), QIcon(), {}, call(commands.recorderDelete));
        // The data tag "delete" is how DeleteKey finds this item when Del is pressed.
        d->setData(QStringLiteral("delete"));
        m->addAction(d);
        if (todo) {
            m->addSeparator();
            QAction* a = m->addAction(tr("Setup Awake Time"));
            a->setVisible(false);
            connect(a, &QAction::triggered, this, call(commands.setAwake));
            QAction* b = m->addAction(tr("Delete Awake"));
            b->setVisible(false);
            connect(b, &QAction::triggered, this, call(commands.delAwake));
        }
        return m;
    };
    QMenu* popRecTodo = recorderMenu("PopRecTodo", true);
    QMenu* popMsgExport = recorderMenu("PopMSGExport", false);
    auto* popMsgZip = new QMenu(this);
    popMsgZip->setObjectName("PopMsgZip");
    popMsgZip->addAction(make("", tr("DownLoad File"), QIcon(), {}, [this] { MnuUpLoadWavClick(); }));
    popMsgZip->addAction(make("", tr("DeCompress File"), QIcon(), {}, [this] { PopMnuMSGUnzipClick(); }));
    QAction* zipDel = make("", tr("Delete File") + "\t" + tr("Del"), QIcon(), {}, call(commands.deleteCompressed));
    zipDel->setData(QStringLiteral("delete"));
    popMsgZip->addAction(zipDel);
    auto* popMsgUnzip = new QMenu(this);
    popMsgUnzip->setObjectName("PopMSGUnzip");
    popMsgUnzip->addAction(make("", tr("DownLoad File"), QIcon(), {}, call(commands.compressThenDownload)));
    popMsgUnzip->addAction(make("", tr("Compress File"), QIcon(), {}, [this] { PopMnuUnzipClick(); }));
    popMsgUnzip->addAction(make("", tr("Play File"), QIcon(), {}, call(commands.play)));
    QAction* unzipDel = make("", tr("Delete File") + "\t" + tr("Del"), QIcon(), {}, call(commands.deleteUncompressed));
    unzipDel->setData(QStringLiteral("delete"));
    popMsgUnzip->addAction(unzipDel);
    auto* popFile = new QMenu(this);
    popFile->setObjectName("PopFile");
    popFile->addAction(make("", tr("DownLoad File"), QIcon(), {}, [this] { MnuUpLoadWavClick(); }));
    QAction* fileDel = make("", tr("Delete File") + "\t" + tr("Del"), QIcon(), {}, call(commands.deleteUncompressed));
    fileDel->setData(QStringLiteral("delete"));
    popFile->addAction(fileDel);
    // kLstVSTUDY and kLstVDISK share one menu. The two ZIP lists, the two uncompressed lists and
    // the two FILE-page folder lists each share a menu by pair.
    contextMenus_[kLstVTODO] = popRecTodo;
    contextMenus_[kLstVSTUDY] = popMsgExport;
    contextMenus_[kLstVDISK] = popMsgExport;
    contextMenus_[kLstVTODOZIP] = popMsgZip;
    contextMenus_[kLstVSTUDYZIP] = popMsgZip;
    contextMenus_[kLstVTODOFile] = popMsgUnzip;
    contextMenus_[kLstVSTUDYFile] = popMsgUnzip;
    contextMenus_[kLstVDownFile] = popFile;
    contextMenus_[kLstVDISKFile] = popFile;
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        // Any mouse button on a list makes it the list the commands act on.
        for (int code = 0; code < static_cast<int>(lists_.size()); ++code)
            if (lists_[code] && lists_[code]->viewport() == watched)
                lastListCode_ = code;
    }
    // The event is passed on to the base filter, so the press still reaches the list and selects
    // as usual.
    return QMainWindow::eventFilter(watched, event);
}

void TFrmMain::FormResize() {
    // Each page is split in thirds of the window's outer width. The outer panes get w each, and
    // the middle pane gets what remains of the splitter's current total, never less than 0. The
    // FILE page's left pane starts at 224 and, once the window has been shown, keeps its width.
    // Example: an outer width of 637 gives w=212, and a total of 620 gives panes of 212, 196 and
    // 212.
    const int w = frameGeometry().width() / 3;
    for (int page = 0; page < 3; ++page) {
        QSplitter* s = splitters_[page];
        QList<int> sizes = s->sizes();
        // A splitter that does not hold exactly three panes is left alone.
        if (sizes.size() != 3)
            continue;
        const int total = sizes[0] + sizes[1] + sizes[2];
        const int left = page == PageFile ? (shown_ ? sizes[0] : 224) : w;
        const int right = w;
        s->setSizes({left, std::max(0, total - left - right), right});
    }
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TFrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show runs the start-up steps; later shows, such as after a restore, skip
    // them.
    if (!shown_) {
        FormShowSteps();
        shown_ = true;
    }
}

void TFrmMain::FormShowSteps() {
    // The first-run timing started by FormCreate may still run its child:
    // the link stays busy until the timing has ended.
    if (!coder_->timingRunning() && !coder_->childRunning())
        link_->ToIdle();
    link_->SetPanel(texts::Disconnected());
    link_->ApplyRespondTime();
    RefreshLocalList(kAllLocalLists);
    // Job flags and the queue mode are reset before the user can issue the first command.
    link_->ClearJobFlags();
    link_->queue().queueMode = 0;
    FormResize();
}

void TFrmMain::FormCreateSteps() {
    link_->device().DropPendingDeletes();
    // This runs from the constructor and again from ReInitialize, which clears Sample first so
    // that the timing runs.
    if (!settings_.Sample() && commands.firstRunTiming)
        commands.firstRunTiming();
}

void TFrmMain::MnuInitAgainClick() {
    // A new timing passes the same guard as every other command: it never
    // breaks a running transfer or coder batch.
    if (link_->state() != LinkState::Idle) {
        // While the link is busy, the request is refused with a message and the Sample setting
        // stays as it is.
        showMessage(texts::Busy(), platform::PromptIcon::Information);
        return;
    }
    settings_.SetSample(false);
    FormCreateSteps();
}

void TFrmMain::ApplicationActivated() {
    if (link_->state() == LinkState::Idle)
        RefreshLocalList(kAllLocalLists);
}

void TFrmMain::BringToFront() {
    // A minimised window is restored first, because raising it alone leaves it minimised.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// ---------------------------------------------------------- Local folders

QString TFrmMain::FolderOf(int code) const {
    // Maps each local list code to its settings folder. Any other code gives an empty string,
    // which FillFileList treats as no folder and so adds no rows.
    switch (code) {
    case kLstVTODOZIP: return settings_.todoZipPath();
    case kLstVTODOFile: return settings_.todowavPath();
    case kLstVSTUDYZIP: return settings_.STUDYZIP();
    case kLstVSTUDYFile: return settings_.STUDYWAV();
    case kLstVDownFile: return settings_.DownFile();
    case kLstVDISKFile: return settings_.UpFile();
    default: return QString();
    }
}

void TFrmMain::RefreshLocalList(int code) {
    // kAllLocalLists rereads all six lists in this order. Any other code rereads only that list,
    // and a code not in kOrder rereads none.
    static const int kOrder[] = {kLstVTODOZIP, kLstVTODOFile, kLstVSTUDYZIP, kLstVSTUDYFile, kLstVDISKFile,
                                 kLstVDownFile};
    for (int c : kOrder) {
        if (code != kAllLocalLists && code != c)
            continue;
        // The list is cleared before refilling, so a missing folder leaves it empty rather than
        // stale.
        localLists_[c]->clear();
        FillFileList(FolderOf(c), localLists_[c]);
        FitColumns(localLists_[c]);
    }
}

// Returns the number of rows added. It returns 0, leaving the list empty, for an empty or missing
// folder.
int TFrmMain::FillFileList(const QString& folder, QTreeWidget* list) {
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    // Every plain file, with or without a dot in its name; hidden files and
    // folders are skipped.
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // The order is natural and case-insensitive, so "a2" comes before "A10". Names the collator
    // ranks equal fall back to plain string order, which gives ties a fixed order.
    std::sort(files.begin(), files.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        const int c = collator.compare(a.fileName(), b.fileName());
        return c != 0 ? c < 0 : a.fileName() < b.fileName();
    });
    const QLocale locale;
    QList<QTreeWidgetItem*> items;
    for (const QFileInfo& f : files) {
        // Three columns: the name, the size as LocalSizeText, and the modification date in short
        // form plus the time in long form, both in the current locale.
        auto* item = new QTreeWidgetItem(
            QStringList{f.fileName(), LocalSizeText(f.size()),
                        locale.toString(f.lastModified().date(), QLocale::ShortFormat) + " " +
                            locale.toString(f.lastModified().time(), QLocale::LongFormat)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(0, f.fileName());
        items.append(item);
    }
    // All rows are added in one call rather than one by one.
    list->addTopLevelItems(items);
    return static_cast<int>(items.size());
}

void TFrmMain::MnuDelZipFileClick() { DeleteLocal(true); }
void TFrmMain::MnuDelUzipFileClick() { DeleteLocal(false); }

void TFrmMain::DeleteLocal(bool compressed) {
    // The delete acts on the one list the user pressed last, and only when
    // that list is on the page shown: never on rows the user cannot see.
    const int code = lastListCode_;
    const bool kindMatches = compressed ? In(code, {kLstVTODOZIP, kLstVSTUDYZIP})
                                        : In(code, {kLstVTODOFile, kLstVSTUDYFile, kLstVDownFile, kLstVDISKFile});
    // The link's current page is set even when nothing ends up deleted.
    link_->setCurrentPage(ActivePage());
    if (!kindMatches || PageOfCode(code) != ActivePage())
        return;
    QTreeWidget* list = localLists_[code];
    const QString folder = FolderOf(code);
    // remembered is the first selected row. After the refill, that row index (or the last row if
    // fewer remain) is selected, so the cursor stays where the deleted files were. Example:
    // deleting rows 2 and 3 of 5 leaves 3 rows and selects row 2.
    int remembered = -1;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        if (!item->isSelected())
            continue;
        if (remembered < 0)
            remembered = row;
        // Each file's result overwrites the status panel, so after several deletes it shows only
        // the last one.
        const bool ok = QFile::remove(folder + item->text(0));
        link_->SetPanel(ok ? tr("Delete file successed!") : tr("Delete file failure!"));
    }
    // With no selected row nothing was removed, and the list is not reread.
    if (remembered < 0)
        return;
    RefreshLocalList(code);
    const int rows = list->topLevelItemCount();
    if (rows > 0) {
        list->clearSelection();
        QTreeWidgetItem* item = list->topLevelItem(std::min(remembered, rows - 1));
        item->setSelected(true);
        list->setCurrentItem(item);
    }
}

// ------------------------------------------------------------ Dispatchers

void TFrmMain::MnuDownLoadWavClick() {
    // Each dispatcher runs its command only when the list pressed last has a code in its set and
    // the command is wired. Otherwise the click does nothing.
    if (In(lastListCode_, {0, 3, 6, 9}) && commands.upload)
        commands.upload();
}

void TFrmMain::MnuUpLoadWavClick() {
    if (In(lastListCode_, {4, 7, 10, 11}) && commands.download)
        commands.download();
}

void TFrmMain::PopMnuUnzipClick() {
    if (In(lastListCode_, {5, 8}) && commands.compress)
        commands.compress();
}

void TFrmMain::PopMnuMSGUnzipClick() {
    if (In(lastListCode_, {4, 7}) && commands.decompress)
        commands.decompress();
}

void TFrmMain::BtnDelClick() {
    // The link's chain is cleared first on every press, even when the list pressed last matches no
    // delete.
    link_->ClearChain();
    const int c = lastListCode_;
    if (In(c, {0, 3, 6, 9})) {
        if (commands.recorderDelete)
            commands.recorderDelete();
    } else if (In(c, {4, 7})) {
        if (commands.deleteCompressed)
            commands.deleteCompressed();
    } else if (In(c, {5, 8, 10, 11})) {
        if (commands.deleteUncompressed)
            commands.deleteUncompressed();
    }
}

void TFrmMain::BtnUpdownWavClick() {
    const int c = lastListCode_;
    // Lists in the first set download their files. Lists in the second set compress and then
    // download.
    if (In(c, {4, 7, 10, 11}))
        MnuUpLoadWavClick();
    else if (In(c, {5, 8}) && commands.compressThenDownload)
        commands.compressThenDownload();
}

void TFrmMain::DeleteKey() {
    // The "Delete File" item of the focused list's context menu, else the
    // main menu's item.
    for (int code = 0; code < static_cast<int>(lists_.size()); ++code) {
        // Only the list that has focus counts. When no list has focus, or its menu has no tagged
        // item, the general delete acts on the list pressed last.
        if (!lists_[code] || lists_[code] != focusWidget() || !contextMenus_[code])
            continue;
        for (QAction* a : contextMenus_[code]->actions())
            if (a->data().toString() == "delete") {
                a->trigger();
                return;
            }
    }
    BtnDelClick();
}

// --------------------------------------------------------------- LinkView

void TFrmMain::setPanelText(int panel, const QString& text) {
    // Panel indexes outside 0 to 2 are ignored.
    if (panel >= 0 && panel < 3)
        panels_[panel]->setText(text);
}

void TFrmMain::showMessage(const QString& text, platform::PromptIcon icon) {
    prompt_->message(windowTitle(), text, icon);
}

void TFrmMain::activateMsgPage() { pages_->setCurrentIndex(PageMsg); }

void TFrmMain::deviceListsChanged() {
    // The views follow the lists through their models; the columns are
    // fitted to the new texts.
    for (int code : kRecorderCodes)
        FitColumns(lists_[code]);
    // After a recorder delete, the row that takes the deleted one's place.
    const int page = std::clamp(link_->currentPage(), 0, 2);
    const int select = link_->device().selectionAfterDelete();
    QTreeView* current = lists_[kRecorderCodes[page]];
    // A negative or too large index leaves the selection as it is.
    if (select >= 0 && select < recorderModels_[page]->rowCount()) {
        const QModelIndex index = recorderModels_[page]->index(select, 0);
        current->selectionModel()->clearSelection();
        // ClearAndSelect with Rows selects the whole row and makes it current, so a following
        // delete or upload acts on it.
        current->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

// ------------------------------------------------------------------- Close

void TFrmMain::closeEvent(QCloseEvent* event) {
    // While the link is busy, the question begins with a busy warning.
    const QString question = link_->state() == LinkState::Idle
                                 ? tr("Are you sure to exit?")
                                 : tr("Busying...") + "\n" + tr("Are you sure to exit?");
    // Any answer but Ok cancels the close, and the window stays open.
    if (prompt_->message(tr("Exit system"), question, platform::PromptIcon::Information,
                         platform::PromptButtons::OkCancel) != platform::PromptAnswer::Ok) {
        event->ignore();
        return;
    }
    if (link_->connected()) {
        // Said once, without waiting for the answer.
        link_->port().write(InitCommandTable().disconnect);
        link_->port().purge();
    }
    // The port and the queue are closed whether or not the link was connected.
    link_->port().close();
    link_->queue().Close();
    event->accept();
}

}  // namespace tethra::serial
