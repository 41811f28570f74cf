/*
 * Builds and runs the recorder view: a row of command and mode buttons above a record list that
 * accepts dropped local files. The list shows rows from the shared RecorderDirectory for the
 * current mode_. Switching mode lists the cache or starts a directory job, whose reports come back
 * through Deliver callbacks into OnDirectoryRead and ShowSpaceOf while a progress window steps.
 * Delete, alarm, clock and format commands talk to the recorder through UsbAccess on the spot,
 * while uploads run as a second job followed by a transfer window. Outcomes go to message boxes
 * through Tell; hover prompts and memory status go to status-bar panes through setPane_.
 */
#include "ServFileView.h"

#include "SmallDialogs.h"
#include "UsbTexts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

namespace tethra::usb_link::ui {

namespace fs = std::filesystem;

namespace {

// The mode buttons in their order on the form, with their control ids and
// the mode each selects.
struct ModeButton {
    // Control id, which also becomes the button's object name so button() can find it.
    int id;
    // Mode the button selects; it is the button's id in the QButtonGroup, so idClicked passes it
    // straight to SwitchMode.
    int mode;
    const char* text;
};
// Order matters: entry i fills modeButtons_[i], and CheckMode compares by the same index.
constexpr ModeButton kModeButtons[3] = {
    {IDC_MODE_MSG, kModeMsg, "MSG"}, {IDC_MODE_FILE, kModeFile, "FILE"}, {IDC_MODE_STUDY, kModeStudy, "STUDY"}};

// The picture buttons from the left; 0 stands for a gap on the form.
struct PictureButton {
    int id;
    QStyle::StandardPixmap picture;
};
// Laid out left to right by BuildForm; the {0, {}} entry becomes a 12-pixel spacing instead of a
// button.
constexpr PictureButton kLeftButtons[] = {
    {IDC_SET_ALARM, QStyle::SP_MediaVolume}, {IDC_CANCEL_ALARM, QStyle::SP_MediaVolumeMuted},
    {IDC_ADJUST_TIME, QStyle::SP_BrowserReload}, {0, {}},
    {IDC_READ_DIRECTORY, QStyle::SP_FileDialogContentsView}, {IDC_DELETE_RECORDS, QStyle::SP_TrashIcon},
    {IDC_DOWNLOAD, QStyle::SP_ArrowDown}, {IDC_UPLOAD, QStyle::SP_ArrowUp}};
constexpr PictureButton kFormatButton = {IDC_FORMAT, QStyle::SP_DriveHDIcon};

// The file extension an upload of each RateCode gets.
constexpr const char* kUploadExtensions[] = {"128", "32", "12", "20", "48"};

// Seconds of an "hh:mm:ss" length; each field read on its own, a field
// that is no number counts 0.
uint64_t LengthSeconds(const std::string& text) {
    // Reads the two characters at `at`; a text too short for them gives 0, and toULongLong gives 0
    // for non-digits.
    auto field = [&text](size_t at) -> uint64_t {
        if (text.size() < at + 2) return 0;
        return QString::fromStdString(text.substr(at, 2)).toULongLong();
    };
    // Fields at offsets 0, 3 and 6: for example "01:02:03" gives 1*3600 + 2*60 + 3 = 3723 seconds.
    return field(0) * 3600 + field(3) * 60 + field(6);
}

// Up to 1024 KB stays in KB; above it, 1536 KB shows as "1.500MB" with fraction and as "1MB"
// without, since the integer division drops the rest.
QString SpaceText(uint32_t kb, bool fraction) {
    if (kb <= 1024) return QString::number(kb) + "KB";
    if (fraction) return QString::asprintf("%.3fMB", kb / 1024.0);
    return QString::number(kb / 1024) + "MB";
}

// Any mode not listed, the MSG mode among them, gets the MSG wait text.
const char* WaitText(int mode) {
    switch (mode) {
    case kModeTodo: return kReadingTodo;
    case kModeFile: return kReadingFile;
    case kModeStudy: return kReadingStudy;
    default: return kReadingMsg;
    }
}

// The wait cursor while a handler runs.
class BusyCursor {
public:
    // Scoped: the destructor restores the cursor on every return path, including the early returns
    // of the handlers that hold one; copying is deleted so each set is undone once.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The local files a drop carries, as absolute paths; folders and anything
// not on this machine are left out.
QStringList LocalFilePaths(const QMimeData* mime) {
    QStringList paths;
    // No mime data or no URLs gives an empty list, which the drag handlers treat as a refusal.
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        // isFile() leaves out folders and paths that do not exist.
        if (info.isFile()) paths << info.absoluteFilePath();
    }
    return paths;
}

}  // namespace

// Each text holds the status prompt before the '\n' and the tool tip after it; BuildForm splits
// them with QString::section.
QString ControlStrings(int id) {
    switch (id) {
    case IDC_DELETE_RECORDS: return "Delete information from recorder\nDelete informaion from recorder";
    case IDC_READ_DIRECTORY: return "Read information from recorder\nRead information from recorder";
    case IDC_DOWNLOAD: return "Download files from computer's harddisk to recorder\nDownload File";
    case IDC_UPLOAD: return "Upload information from recorder to computer\nUpload File";
    case IDC_ADJUST_TIME: return "Adjust recorder's time\nAdjust Time";
    case IDC_SET_ALARM: return "Set recorder's alarm time\nSet Alarm";
    case IDC_CANCEL_ALARM: return "Cancel recorder's alarm time\nCancel Alarm";
    case IDC_MODE_MSG: return "Recorder MSG Mode\nMSG Mode";
    case IDC_MODE_STUDY: return "Recorder STUDY Mode\nSTUDY Mode";
    case IDC_MODE_FILE: return "Recorder FILE Mode\nFile Mode";
    case IDC_FORMAT: return "Format the recorder\nFormat";
    default: return {};
    }
}

// `number` is the 1-based record number; PlanUpload passes the row index plus one.
UploadItem UploadItemOf(const RecordRow& row, uint32_t number) {
    UploadItem item;
    item.number = number;
    // FILE rows keep their listed name, and the size text is read as a number, 0 if it is not one.
    if (const auto* file = std::get_if<FileRow>(&row)) {
        item.name = file->name;
        item.listedSize = QString::fromStdString(file->sizeText).toULongLong();
        return item;
    }
    const auto& audio = std::get<AudioRow>(row);
    // Audio rows are named by their row number; without a recognized rate they keep the bare
    // number and a size still in seconds.
    item.name = std::to_string(RowNumber(row));
    item.listedSize = LengthSeconds(audio.lengthText);
    if (const auto code = RateCodeOf(QString::fromStdString(audio.rateText).trimmed().toStdString())) {
        item.name += std::string(".") + kUploadExtensions[*code];
        // Seconds times the rate's bytes per second: a 60-second record is listed at 60 times that
        // rate.
        item.listedSize *= RateBytesPerSecond(*code);
    }
    return item;
}

// Drag events reach a tree widget through its viewport, so both must accept drops; the indicator
// is off because drops are not placed between rows.
CRecordList::CRecordList(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

// Refusing unless the drag carries at least one local file keeps folders and remote URLs from
// showing as droppable.
void CRecordList::dragEnterEvent(QDragEnterEvent* event) {
    if (LocalFilePaths(event->mimeData()).isEmpty()) event->ignore();
    else event->acceptProposedAction();
}

// Checked again on each move, the same way as on enter.
void CRecordList::dragMoveEvent(QDragMoveEvent* event) {
    if (LocalFilePaths(event->mimeData()).isEmpty()) event->ignore();
    else event->acceptProposedAction();
}

void CRecordList::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalFilePaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // onDrop may be unset; the view sets it to forward to hooks_.dropFiles.
    if (onDrop) onDrop(paths);
}

CServFileView::CServFileView(QWidget* parent, const UsbAccess& access, RecorderDirectory& directory,
                             platform::Prompt& prompt, PaneSetter setPane)
    : QWidget(parent), access_(access), directory_(directory), prompt_(prompt), setPane_(std::move(setPane)) {
    // The form is built first so CheckMode and ShowRows find the mode buttons and the list;
    // ShowRows lists whatever the model already holds for the MSG mode.
    BuildForm();
    CheckMode(kModeMsg);
    ShowRows();
    // Pane 1 starts with the total-space label and no value until a read reports the memory
    // status.
    if (setPane_) setPane_(1, kTotalSpace);
}

CServFileView::~CServFileView() {
    // The progress and transfer windows are no children of the view: they
    // go with it.
    delete progress_;
    delete transfer_;
}

void CServFileView::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    group->setObjectName(QString::number(IDC_BUTTON_GROUP));
    auto* bar = new QHBoxLayout(group);
    QStyle* s = style();
    // Shared set-up for every button: numeric object name for lookup, status tip and tool tip from
    // ControlStrings, and this view as event filter so hovering writes the prompt into pane 0.
    auto addButton = [&](QAbstractButton* b, int id) {
        b->setObjectName(QString::number(id));
        const QString strings = ControlStrings(id);
        b->setStatusTip(strings.section('\n', 0, 0));
        b->setToolTip(strings.section('\n', 1));
        b->installEventFilter(this);
        bar->addWidget(b);
    };
    auto picture = [&](const PictureButton& p) {
        auto* b = new QPushButton(s->standardIcon(p.picture), QString(), group);
        b->setFixedSize(36, 28);
        addButton(b, p.id);
        return b;
    };
    for (const PictureButton& p : kLeftButtons) {
        // A zero id is a 12-pixel gap, not a button.
        if (p.id == 0) bar->addSpacing(12);
        else picture(p);
    }
    bar->addSpacing(24);
    // Exclusive group whose ids are the mode values, so a click hands SwitchMode the mode
    // directly.
    auto* modes = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        // Radio buttons drawn as push buttons.
        modeButtons_[i] = new QRadioButton(kModeButtons[i].text, group);
        // The zero-size indicator hides the round mark, and the checked style marks the current
        // mode.
        modeButtons_[i]->setStyleSheet(
            "QRadioButton { border: 1px solid palette(mid); padding: 3px 6px; }"
            "QRadioButton:checked { background: palette(dark); color: palette(bright-text); }"
            "QRadioButton::indicator { width: 0px; height: 0px; }");
        modes->addButton(modeButtons_[i], kModeButtons[i].mode);
        addButton(modeButtons_[i], kModeButtons[i].id);
    }
    bar->addSpacing(24);
    picture(kFormatButton);
    bar->addStretch();
    layout->addWidget(group);

    list_ = new CRecordList(this);
    list_->setObjectName(QString::number(IDC_RECORD_LIST));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Forwarded through hooks_ at drop time, so a hook set after construction still takes effect.
    list_->onDrop = [this](const QStringList& paths) {
        if (hooks_.dropFiles) hooks_.dropFiles(paths);
    };
    layout->addWidget(list_, 1);

    connect(modes, &QButtonGroup::idClicked, this, [this](int mode) { SwitchMode(mode); });
    const struct {
        int id;
        void (CServFileView::*handler)();
    } commands[] = {{IDC_SET_ALARM, &CServFileView::OnSetAlarm},
                    {IDC_CANCEL_ALARM, &CServFileView::OnCancelAlarm},
                    {IDC_ADJUST_TIME, &CServFileView::OnAdjustTime},
                    {IDC_READ_DIRECTORY, &CServFileView::OnReadDirectory},
                    {IDC_DELETE_RECORDS, &CServFileView::OnDeleteRecords},
                    {IDC_UPLOAD, &CServFileView::OnUpload},
                    {IDC_FORMAT, &CServFileView::OnFormat}};
    // The pointer to member is captured per button, so each click calls its own handler on this
    // view.
    for (const auto& c : commands)
        connect(button(c.id), &QAbstractButton::clicked, this, [this, h = c.handler] { (this->*h)(); });
    // Download has no handler here: the local view does the work through the hook.
    connect(button(IDC_DOWNLOAD), &QAbstractButton::clicked, this, [this] {
        if (hooks_.download) hooks_.download();
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click on empty space opens no menu.
        if (!list_->itemAt(at)) return;
        ShowContextMenu(1, this, [this](int id) {
            if (id == ID_CONTEXT_UPLOAD) OnUpload();
            else if (id == ID_CONTEXT_DELETE) OnDeleteRecords();
        });
    });
}

// Looks the button up by the numeric object name BuildForm gave it; null for an id with no such
// button.
QAbstractButton* CServFileView::button(int id) const {
    return findChild<QAbstractButton*>(QString::number(id));
}

bool CServFileView::eventFilter(QObject* watched, QEvent* event) {
    // The status bar shows the prompt of the control under the mouse.
    if (setPane_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Enter shows the control's status tip; Leave, or a watched object that is no widget, puts
        // back the idle text.
        setPane_(0, event->type() == QEvent::Enter && w ? w->statusTip() : QString(kIdleText));
    }
    // Returns the base result, so the hover events still reach the buttons.
    return QWidget::eventFilter(watched, event);
}

void CServFileView::CheckMode(int mode) {
    // Sets every button, so only the one whose mode matches is checked, or none for a mode without
    // a button.
    for (int i = 0; i < 3; ++i) modeButtons_[i]->setChecked(kModeButtons[i].mode == mode);
}

void CServFileView::Tell(const char* text, platform::PromptIcon icon) { prompt_.message(kAppTitle, text, icon); }

bool CServFileView::RunDialog(QDialog& dialog) {
    // A hook replaces the modal exec, so tests can accept or reject without a window.
    if (hooks_.runDialog) return hooks_.runDialog(dialog);
    return dialog.exec() == QDialog::Accepted;
}

void CServFileView::TellNoRecorder() {
    // Falls back to kNoRecorder when no text function was set.
    prompt_.message(kAppTitle, noRecorderText_ ? noRecorderText_() : QString(kNoRecorder), platform::PromptIcon::Error);
}

void CServFileView::ShowRows() {
    list_->clear();
    // The FILE mode has its own columns; every other mode uses the audio set.
    const int set = mode_ == kModeFile ? kFileColumns : kAudioColumns;
    InsertColumns(list_, set);
    // The size column in the FILE set, the rate column in the audio set, is right-aligned.
    const int rightColumn = set == kFileColumns ? 2 : 1;
    for (const RecordRow& row : directory_.Rows(mode_)) {
        // First column is the record number, then three mode-specific texts in column order.
        QStringList texts{QString::number(RowNumber(row))};
        if (const auto* f = std::get_if<FileRow>(&row))
            texts << QString::fromStdString(f->name) << QString::fromStdString(f->sizeText)
                  << QString::fromStdString(f->dateText);
        else {
            const auto& a = std::get<AudioRow>(row);
            texts << QString::fromStdString(a.rateText) << QString::fromStdString(a.lengthText)
                  << QString::fromStdString(a.createdText);
        }
        auto* item = new QTreeWidgetItem(texts);
        item->setTextAlignment(rightColumn, Qt::AlignRight | Qt::AlignVCenter);
        list_->addTopLevelItem(item);
    }
}

QList<int> CServFileView::SelectedRows() const {
    QList<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems()) rows << list_->indexOfTopLevelItem(item);
    // selectedItems() follows selection order, not list order; the renumbering in OnDeleteRecords
    // relies on ascending rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> CServFileView::ListedSelection(const char* notRead, const char* noneSelected) {
    // Without a directory read started in this run the selection is refused, whatever the list
    // shows.
    if (!loaded_) {
        Tell(notRead, platform::PromptIcon::Error);
        return {};
    }
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty()) Tell(noneSelected, platform::PromptIcon::Error);
    return rows;
}

void CServFileView::SwitchMode(int mode) {
    // mode_ is set first, since ShowRows and OnReadDirectory both read it.
    mode_ = mode;
    CheckMode(mode);
    // The cache of this run when there is one; else the recorder.
    if (directory_.ListFromCache(mode)) ShowRows();
    else OnReadDirectory();
}

// Entry points for the same switch the mode buttons make.
void CServFileView::OnModeMsg() { SwitchMode(kModeMsg); }
void CServFileView::OnModeFile() { SwitchMode(kModeFile); }
void CServFileView::OnModeStudy() { SwitchMode(kModeStudy); }

void CServFileView::OnReadDirectory() {
    // One directory job at a time: the previous one has ended before its
    // carrier goes (its reports, if not delivered yet, are dropped with it).
    directoryJob_.reset();
    delete progress_;
    // The stale rows go at once, so nothing from before the read stays listed while it runs.
    list_->clear();
    directoryJob_ = std::make_unique<CMyAppWinThread>(access_.options());
    directoryJob_->Deliver(&CMyAppWinThread::directoryRead, this,
                           [this](int mode, UsbFault fault, const std::vector<RecordRow>& rows) {
                               OnDirectoryRead(mode, fault, rows);
                           });
    // The memory status comes first, so that a failed read shows it too.
    directoryJob_->Deliver(&CMyAppWinThread::spaceRead, this,
                           [this](UsbFault fault, const SpaceKb& space) { ShowSpaceOf(fault, space); });
    // The progress runs up to the records the last read of the mode found.
    auto* progress = new CProgressWndDlg(directory_.CountCacheLines(mode_), kStepDirectory);
    directoryJob_->Deliver(&CMyAppWinThread::progressStep, progress, [progress] { progress->StepIt(); });
    // When listening cannot start, the progress window made for it is freed, loaded_ is left as it
    // was and the list stays empty.
    if (!directoryJob_->StartListenDirectory(mode_)) {
        delete progress;
        Tell(kListenFailed, platform::PromptIcon::Error);
        return;
    }
    // Kept only after a successful start; the QPointer turns null if the window is destroyed
    // elsewhere.
    progress_ = progress;
    progress->Create(this);
    progress->SetStatus(WaitText(mode_));
    // Set as soon as the read starts, before any rows arrive.
    loaded_ = true;
}

void CServFileView::OnDirectoryRead(int mode, UsbFault fault, const std::vector<RecordRow>& rows) {
    // The window may already be gone; the QPointer is null then.
    if (progress_) progress_->OnCloseRequest();
    // A failed read is not an empty recorder: the mode is forgotten, not
    // listed as empty, and the failure is shown.
    directory_.TakeRead(mode, fault, rows);
    // A read of a mode the user has since left updates the model but not the list.
    if (mode == mode_) ShowRows();
    // The list and the panes show the outcome; a failure is told after.
    emit directoryReadEnded(mode, fault);
    // Failures of a mode no longer shown are stored without a message.
    if (mode != mode_) return;
    switch (fault) {
    case UsbFault::None: return;
    case UsbFault::NoDevice: TellNoRecorder(); return;
    case UsbFault::ResetFailed: Tell(kReadDirFailed, platform::PromptIcon::Error); return;
    case UsbFault::RequestFailed: Tell(kReadInfoFailed, platform::PromptIcon::Error); return;
    // Any other fault asks the user to read again.
    default: Tell(kReadDirAgain, platform::PromptIcon::Error); return;
    }
}

void CServFileView::OnDeleteRecords() {
    const QList<int> rows = ListedSelection(kRefreshDirectoryFirst, kSelectToDelete);
    if (rows.isEmpty()) return;
    BusyCursor busy;
    for (int i = 0; i < rows.size(); ++i) {
        // Each delete moves the later records down by one.
        const auto number = static_cast<uint32_t>(rows[i] - i + 1);
        if (UsbFault f = directory_.DeleteRecord(access_, mode_, number); f != UsbFault::None) {
            if (f == UsbFault::NoDevice) TellNoRecorder();
            else Tell(kDeleteRecordFailed, platform::PromptIcon::Error);
            // What the recorder holds now is not known for sure: read it
            // again rather than list what may no longer be there.
            OnReadDirectory();
            return;
        }
        // No pause after the last delete.
        if (i + 1 < rows.size()) {
            if (hooks_.pause) hooks_.pause(kDeletePauseMs);
            else QThread::msleep(kDeletePauseMs);
        }
    }
    // Reached only when every delete succeeded: lists the model as the deletes left it and reads
    // the memory status again.
    ShowRows();
    ShowSpace();
}

std::optional<CServFileView::UploadPlan> CServFileView::PlanUpload(const QList<int>& rows) {
    UploadPlan plan;
    // No hook gives an empty folder, so the target paths are relative to the working directory.
    plan.folder = (hooks_.targetFolder ? hooks_.targetFolder() : QString()).toStdString();
    const auto& listed = directory_.Rows(mode_);
    // Row index r is record r + 1; at() throws on an index beyond the model's rows.
    for (int r : rows) plan.items.push_back(UploadItemOf(listed.at(static_cast<size_t>(r)), static_cast<uint32_t>(r + 1)));
    // Only a single-file upload is checked for an existing local file.
    if (plan.items.size() != 1) return plan;
    UploadItem& item = plan.items.front();
    std::error_code ec;
    // symlink_status counts a link as present even when its target is missing; an error in the
    // check reads as not found, so the plan goes ahead.
    if (!fs::exists(fs::symlink_status(plan.folder / SafeLocalName(item.name, item.number), ec))) return plan;
    // Yes keeps the name and overwrites; No offers a save dialog for another name.
    if (prompt_.message(kAppTitle, kFileExists, platform::PromptIcon::Question, platform::PromptButtons::YesNo) ==
        platform::PromptAnswer::Yes)
        return plan;
    // From the first dot on, or empty when there is none: "3.32" gives ".32".
    const std::string extension = item.name.substr(std::min(item.name.find('.'), item.name.size()));
    const QString filter = QString("Files format(*%1)").arg(QString::fromStdString(extension));
    QString chosen;
    if (hooks_.chooseSaveName) chosen = hooks_.chooseSaveName(filter);
    else chosen = QFileDialog::getSaveFileName(this, QString(), QString(), filter);
    // Cancelling the dialog cancels the whole upload.
    if (chosen.isEmpty()) return std::nullopt;
    // The file goes where the user chose; a bare name into the target folder.
    const fs::path path = plan.folder / fs::path(chosen.toStdString());
    // The item keeps its number; only its name and the folder change.
    plan.folder = path.parent_path();
    item.name = path.filename().string();
    return plan;
}

void CServFileView::OnUpload() {
    const QList<int> rows = ListedSelection(kRefreshRecorderFirst, kSelectToUpload);
    if (rows.isEmpty()) return;
    std::optional<UploadPlan> plan = PlanUpload(rows);
    if (!plan) return;
    // The previous upload has ended before the next starts.
    uploadJob_.reset();
    uploadJob_ = std::make_unique<CMyAppWinThread>(access_.options());
    uploadJob_->Deliver(&CMyAppWinThread::localListChanged, this, [this] {
        if (hooks_.refreshLocal) hooks_.refreshLocal();
    });
    uploadJob_->Deliver(&CMyAppWinThread::transferEnded, this, [this](JobResult r) { OnUploadEnded(r); });
    // The transfer window lists the files as they will be written and
    // follows the job; its Cancel ends the job, which removes its partial
    // file itself.
    delete transfer_;
    // Sized to the first file; each fileDone report passes the next file's size on.
    auto* window = new CTransferDlg(plan->items.front().listedSize, kTransferUpload);
    for (const UploadItem& item : plan->items)
        window->AddPending(QString::fromStdString((plan->folder / SafeLocalName(item.name, item.number)).string()));
    CMyAppWinThread* job = uploadJob_.get();
    window->Follow(job, &CMyAppWinThread::progressStep, &CTransferDlg::StepTransfer);
    window->Follow(job, &CMyAppWinThread::fileDone,
                   [window](qulonglong, qulonglong nextSize) { window->NextFile(nextSize, 0); });
    window->Follow(job, &CMyAppWinThread::transferEnded, &CTransferDlg::OnCloseRequest);
    connect(window, &CTransferDlg::cancelRequested, job, &CMyAppWinThread::Cancel);
    transfer_ = window;
    window->CreateModeless(this);
    window->ShowCurrent(0, 0);
    // Copied out before the items are moved into the job; every target path gets the same answer.
    const bool replace = plan->replace;
    if (!job->StartUploadFiles(mode_, plan->folder, std::move(plan->items),
                               [replace](const fs::path&) { return replace; })) {
        // A job that cannot start closes its window and clears loaded_, so the next command that
        // needs the list asks for a read first.
        window->OnCloseRequest();
        Tell(kUploadFailed, platform::PromptIcon::Error);
        loaded_ = false;
    }
}

void CServFileView::OnUploadEnded(JobResult result) {
    const char* text = nullptr;
    // Done, a cancel and a declined replace need no message.
    switch (result) {
    case JobResult::Done:
    case JobResult::Cancelled:
    case JobResult::NotReplaced: return;
    case JobResult::NoDevice: TellNoRecorder(); return;
    case JobResult::PipeFailed:
    case JobResult::ResetFailed: text = kUploadPortFailed; break;
    case JobResult::RequestFailed: text = kUploadRequestFailed; break;
    case JobResult::TransferFailed:
    case JobResult::HeadFailed: text = kUploadReadFailed; break;
    case JobResult::LocalFailed: text = kUploadWriteFailed; break;
    case JobResult::BadEntry:
    case JobResult::LibraryFailed: text = kUploadFailed; break;
    }
    Tell(text, platform::PromptIcon::Error);
}

void CServFileView::OnReadNewRecord(int mode, uint32_t number) {
    BusyCursor busy;
    // Pane 0 shows the work while the busy cursor holds, and is set back at the end.
    if (setPane_) setPane_(0, kProcessingRecord);
    const RecorderDirectory::NewRecordRead read = directory_.ReadNewRecord(access_, mode, number);
    if (mode == mode_) ShowRows();
    // The directory outcome, when a re-read happened, decides whether the memory status is read;
    // else the record outcome does.
    const UsbFault last = read.directory ? *read.directory : *read.record;
    // No device on either step is told once, in place of the other messages.
    if (read.record == UsbFault::NoDevice || read.directory == UsbFault::NoDevice) {
        TellNoRecorder();
    } else {
        if (read.record && *read.record != UsbFault::None)
            Tell(*read.record == UsbFault::ResetFailed ? kResetPortFailed : kReadRecordFailed,
                 platform::PromptIcon::Error);
        // The list read again instead failed too: the mode is not listed.
        if (read.directory && *read.directory != UsbFault::None) Tell(kReadDirAgain, platform::PromptIcon::Error);
    }
    if (last == UsbFault::None) ShowSpace();
    if (setPane_) setPane_(0, kFinishProcessing);
}

void CServFileView::TakeDownloadOutcome(int mode, const std::vector<TransferEntry>& stored,
                                        const std::optional<std::vector<RecordRow>>& rows) {
    // Stored files are noted even when no clean-up read came back.
    for (const TransferEntry& file : stored) directory_.NoteStored(mode, file);
    if (!rows) return;
    // A clean-up read is taken as a successful read of the mode.
    directory_.TakeRead(mode, UsbFault::None, *rows);
    if (mode == mode_) ShowRows();
}

// The clock and the alarm go to the OUT pipe after its reset.
bool CServFileView::ResetWritePort() {
    const UsbFault f = access_.ResetUsbPipe("PIPE01");
    if (f == UsbFault::None) return true;
    // No device gets the no-recorder text; any other fault gets the reset message.
    if (f == UsbFault::NoDevice) TellNoRecorder();
    else Tell(kResetWriteFailed, platform::PromptIcon::Error);
    return false;
}

void CServFileView::OnSetAlarm() {
    CSetAlarmDlg dialog(prompt_, this);
    // A rejected dialog, or a time MakeAlarmPayload refuses, ends quietly before the pipe is
    // touched.
    if (!RunDialog(dialog)) return;
    const std::optional<AlarmPayload> payload = MakeAlarmPayload(dialog.hour(), dialog.minute());
    if (!payload) return;
    if (!ResetWritePort()) return;
    if (access_.SendAlarmTime(*payload) == UsbFault::None) Tell(kSetAlarmOk, platform::PromptIcon::Information);
    else Tell(kSetAlarmFailed, platform::PromptIcon::Error);
}

void CServFileView::OnAdjustTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The recorder is set to local time, taken before the pipe reset.
    localtime_r(&now, &local);
    if (!ResetWritePort()) return;
    if (access_.SendAdjustTime(MakeClockPayload(local)) == UsbFault::None)
        Tell(kAdjustOk, platform::PromptIcon::Information);
    else
        Tell(kAdjustFailed, platform::PromptIcon::Error);
}

void CServFileView::OnCancelAlarm() {
    // Sent without a pipe reset first, unlike setting the alarm or the clock.
    if (access_.SendUsbCommand(kDeleteAlarmIndex, 0) == UsbFault::None)
        Tell(kCancelAlarmOk, platform::PromptIcon::Information);
    else
        Tell(kCancelAlarmFailed, platform::PromptIcon::Error);
}

void CServFileView::OnFormat() {
    if (prompt_.message(kAppTitle, kFormatAsk, platform::PromptIcon::Question, platform::PromptButtons::YesNo) !=
        platform::PromptAnswer::Yes)
        return;
    // Every mode's rows and cache go with the recorder's contents.
    if (directory_.Format(access_) != UsbFault::None) {
        Tell(kFormatFailed, platform::PromptIcon::Error);
        return;
    }
    Tell(kFormatOk, platform::PromptIcon::Information);
    // Lists the current mode from the model after the format, then reads the new memory status.
    ShowRows();
    ShowSpace();
}

void CServFileView::ShowSpace() {
    SpaceKb space;
    const UsbFault fault = access_.ReadSpaceUsb(space);
    ShowSpaceOf(fault, space);
}

void CServFileView::ShowSpaceOf(UsbFault fault, const SpaceKb& space) {
    // A failed read shows the unknown text in both panes.
    QString total = kUnknownSpace, free = kUnknownSpace;
    if (fault == UsbFault::None) {
        // Total without fraction, free with it, as SpaceText formats them.
        total = SpaceText(space.total, false);
        free = SpaceText(space.free, true);
    }
    // Without a pane setter nothing is shown.
    if (!setPane_) return;
    setPane_(1, QString(kTotalSpace) + total);
    setPane_(2, QString(kFreeSpace) + free);
}

}  // namespace tethra::usb_link::ui
