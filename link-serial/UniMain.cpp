/*
 * Builds the main window: a toolbar and a Communication menu that share the Connect and DisConnect
 * actions, three tabbed record lists, and three status bar panels. The SerialLink is made last
 * from the settings, the port, the timers and this window. The window's public methods pass text,
 * lists and progress steps on to the panels, the list views, the queue window or the prompt. On
 * close it tells the recorder to disconnect when connected and idle, and always purges and closes
 * the port.
 */
#include "UniMain.h"

#include "LinkTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace tethra::serial {

namespace {

// Returns a read-only, flat, multi-row-select list. Widths are applied to the first widths.size()
// columns, and sizeRight right-aligns the header of column 2.
QTreeWidget* MakeDeviceList(const QStringList& columns, const QList<int>& widths, bool sizeRight) {
    auto* list = new QTreeWidget;
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setHeaderLabels(columns);
    for (int i = 0; i < widths.size(); ++i)
        list->header()->resizeSection(i, widths[i]);
    if (sizeRight)
        list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    return list;
}

}  // namespace

TFrmMain::TFrmMain(TSetSysOpts& settings, std::unique_ptr<platform::SerialPort> port,
                   std::unique_ptr<platform::TimerService> timers, std::unique_ptr<platform::Prompt> prompt,
                   QWidget* parent)
    : QMainWindow(parent), settings_(settings), port_(std::move(port)), timers_(std::move(timers)),
      prompt_(std::move(prompt)) {
    // Without a prompt from the caller, messages appear as dialogs owned by this window.
    if (!prompt_)
        prompt_ = platform::makeDialogPrompt(this);
    FormCreate();
    // FormCreate runs before the link exists, so its handlers must allow a null link_; the tab
    // handler checks for it.
    link_ = std::make_unique<SerialLink>(settings_, *port_, *timers_, *this);
}

// Resetting link_ first destroys the link while the port, the timers and the window it refers to
// still exist.
TFrmMain::~TFrmMain() { link_.reset(); }

void TFrmMain::FormCreate() {
    setObjectName("RecorderToPc");
    setWindowTitle(tr("Communication Manager"));
    resize(637, 450);

    auto* bar = addToolBar(tr("Tools"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto* connectAct = bar->addAction(style()->standardIcon(QStyle::SP_DialogYesButton), tr("Connect"));
    connectAct->setToolTip(tr("Connect!"));
    auto* disconnectAct = bar->addAction(style()->standardIcon(QStyle::SP_DialogNoButton), tr("DisConnect"));
    disconnectAct->setToolTip(tr("DisConnect!"));
    connect(connectAct, &QAction::triggered, this, [this] { link_->MnuConnectClick(); });
    connect(disconnectAct, &QAction::triggered, this, [this] { link_->MnuDisConnectClick(); });

    auto* menu = menuBar()->addMenu(tr("Setup"));
    menu->addAction(tr("Exit"), this, &QWidget::close);
    auto* comm = menuBar()->addMenu(tr("Communication"));
    comm->addAction(connectAct);
    comm->addAction(disconnectAct);

    pages_ = new QTabWidget;
    pages_->setDocumentMode(true);
    const QStringList audioColumns{tr("No."), tr("Rate"), tr("Record Time"), tr("Create Time")};
    lists_[PageMsg] = MakeDeviceList(audioColumns, {40, 70, 75, 150}, false);
    lists_[PageStudy] = MakeDeviceList(audioColumns, {40, 70, 80, 150}, false);
    lists_[PageFile] =
        MakeDeviceList({tr("No."), tr("File Name"), tr("Size"), tr("Edit Time")}, {60, 120, 120, 150}, true);
    pages_->addTab(lists_[PageMsg], tr("[MSG]Mode"));
    pages_->addTab(lists_[PageStudy], tr("[STUDY]Mode"));
    pages_->addTab(lists_[PageFile], tr("[FILE]Mode"));
    setCentralWidget(pages_);
    // The link follows the tab change only while it is Idle; during an exchange the tab changes
    // but the link keeps its page.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int i) {
        if (link_ && link_->state() == LinkState::Idle)
            link_->setCurrentPage(i);
    });

    // Panel 0 gets stretch 3 and the others 1, so with free space the first panel grows three
    // times as fast.
    const int widths[3] = {380, 150, 150};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel;
        panels_[i]->setMinimumWidth(i == 0 ? 120 : 80);
        panels_[i]->resize(widths[i], panels_[i]->height());
        statusBar()->addWidget(panels_[i], i == 0 ? 3 : 1);
    }
}

// Indexes outside 0 to 2 are ignored.
void TFrmMain::setPanelText(int panel, const QString& text) {
    if (panel >= 0 && panel < 3)
        panels_[panel]->setText(text);
}

void TFrmMain::showMessage(const QString& text, platform::PromptIcon icon) {
    prompt_->message(windowTitle(), text, icon);
}

void TFrmMain::activateMsgPage() { pages_->setCurrentIndex(PageMsg); }

// All three views are cleared and rebuilt from the link's lists, so any selection in them is lost.
void TFrmMain::deviceListsChanged() {
    for (int page = 0; page < 3; ++page) {
        QTreeWidget* view = lists_[page];
        view->clear();
        QList<QTreeWidgetItem*> items;
        for (const DeviceItem& d : link_->deviceList(page)) {
            auto* item = new QTreeWidgetItem(d.columns);
            // Column 2 of the file page is Size, right-aligned to match its header.
            if (page == PageFile)
                item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            items.append(item);
        }
        // Adding the items as one batch updates each view once rather than per row.
        view->addTopLevelItems(items);
    }
}

void TFrmMain::showListProgress(const QString& caption, const QString& title) {
    queue_.ShowListProgress(caption, title);
}
void TFrmMain::closeQueueWindow() { queue_.Close(); }
void TFrmMain::postToQueue(int message) { queue_.Step(message); }

// A minimized window is restored first, since raising alone would leave it minimized.
void TFrmMain::BringToFront() {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// The disconnect command is sent only when connected and Idle, so an exchange in progress is not
// broken by extra bytes. The purge, the close and the accepted close happen in every case.
void TFrmMain::closeEvent(QCloseEvent* event) {
    if (link_->connected() && link_->state() == LinkState::Idle)
        link_->port().write(InitCommandTable().disconnect);
    link_->port().purge();
    link_->port().close();
    event->accept();
}

}  // namespace tethra::serial
