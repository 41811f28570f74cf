/*
 * The local-disk side of the file views: a table model holding one folder's rows, and a widget
 * that shows them either as a details tree or as an icon/list view, both sharing one model and one
 * selection. Each folder is listed by a background job. Every start raises a generation counter,
 * and reports from replaced jobs are dropped by comparing generations; those jobs wait in retired_
 * until they finish. Rows arrive in batches, and the end-of-listing report adds the ".." row and
 * turns painting back on. Rename and delete act on disk, then list the folder again instead of
 * editing rows.
 */
#include "LocFileView.h"

#include "CommandIds.h"
#include "ShellFileOp.h"
#include "UsbTexts.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

namespace tethra::usb_link::ui {

namespace {

// The four columns are name, size, type and date, matching the display switch in data().
constexpr int kColumns = 4;
constexpr QSize kSmallIcons{16, 16};
constexpr QSize kBigIcons{32, 32};

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// For the ".." row, folder is the listed folder, so this gives "<folder>/..", which Resolve later
// turns into the parent folder.
QString PathOf(const LocalFileRow& row) { return QDir(Text(row.folder)).filePath(Text(row.name)); }

// ---------------------------------------------------------------------------
// The rows.

LocalFileModel::LocalFileModel(const CFileListHelper& icons, QObject* parent)
    : QAbstractTableModel(parent), icons_(icons) {}

// A flat table: only the invisible root has children.
int LocalFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int LocalFileModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant LocalFileModel::data(const QModelIndex& index, int role) const {
    // Guards against indexes that outlive a shrink of the model, such as a Clear() during a new
    // listing.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0: return Text(e.row.name);
        case 1: return Text(e.row.sizeText);
        case 2: return Text(e.row.typeText);
        case 3: return Text(e.row.dateText);
        default: return {};
        }
    case Qt::DecorationRole:
        if (index.column() != 0) return {};
        // Icons are fetched on first paint and cached in the entry. The ".." row always gets the
        // generic folder icon; other rows are looked up by full path.
        if (e.icon.isNull())
            e.icon = e.parent ? QFileIconProvider().icon(QFileIconProvider::Folder) : icons_.GetPathIcons(PathOf(e.row));
        return e.icon;
    case Qt::TextAlignmentRole:
        // Alignment comes from the shared column table, always vertically centred.
        return QVariant::fromValue(CFileListHelper::ColumnOf(kLocalColumns, index.column()).align | Qt::AlignVCenter);
    case kFolderFlagRole: return e.row.isFolder ? 1 : 0;
    default: return {};
    }
}

QVariant LocalFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    const CFileListHelper::ColumnSpec column = CFileListHelper::ColumnOf(kLocalColumns, section);
    if (role == Qt::DisplayRole) return column.title;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column.align | Qt::AlignVCenter);
    return {};
}

// The ".." row can be selected but never dragged or renamed. Other rows can be dragged, and only
// their name cell can be edited.
Qt::ItemFlags LocalFileModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (IsParentRow(index.row())) return flags;
    flags |= Qt::ItemIsDragEnabled;
    if (index.column() == 0) flags |= Qt::ItemIsEditable;
    return flags;
}

bool LocalFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Edits of anything not editable, such as the ".." row or a non-name column, never reach the
    // rename callback.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    // The file is renamed and the folder listed again; the row itself is
    // not changed here.
    if (renamed) renamed(index.row(), value.toString());
    return false;
}

QStringList LocalFileModel::mimeTypes() const { return {"text/uri-list"}; }

// Indexes come one per column, so a set reduces them to distinct rows in ascending order. Two
// selected rows give eight indexes and two URLs. With only ".." selected, no drag data is made.
QMimeData* LocalFileModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < rowCount() && !IsParentRow(index.row())) rows.insert(index.row());
    if (rows.empty()) return nullptr;
    QList<QUrl> urls;
    for (int r : rows) urls << QUrl::fromLocalFile(PathOf(row(r)));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Drop targets are offered a copy only.
Qt::DropActions LocalFileModel::supportedDragActions() const { return Qt::CopyAction; }

void LocalFileModel::Clear() {
    beginResetModel();
    entries_.clear();
    endResetModel();
}

void LocalFileModel::AddFileRow(const LocalFileRow& row) {
    // Folders go to index 0 and files to the end, so folders come first, in reverse arrival order:
    // folders A then B show as B, A.
    const int at = row.isFolder ? 0 : rowCount();
    beginInsertRows({}, at, at);
    if (row.isFolder) entries_.push_front({row, false, {}});
    else entries_.push_back({row, false, {}});
    endInsertRows();
}

// Called after all rows are in, so ".." ends up above the folders.
void LocalFileModel::AddParentRow(const std::string& folder) {
    beginInsertRows({}, 0, 0);
    entries_.push_front({LocalFileRow{"..", "", "", "", folder, true}, true, {}});
    endInsertRows();
}

// ---------------------------------------------------------------------------
// The view.

CLocFileView::CLocFileView(QWidget* parent, LocalViewServices services)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName("CLocFileView");
    // The view itself serves as the model's icon source.
    model_ = new LocalFileModel(*this, this);
    // The rename lists the folder again: done once the edit has closed,
    // unless another listing has replaced the row meanwhile.
    model_->renamed = [this](int row, const QString& name) {
        // Queued so the rename runs after the editor has closed and setData has returned. The
        // generation captured now stops the rename if a later listing has reused the row index.
        QMetaObject::invokeMethod(
            this,
            [this, row, name, generation = generation_] {
                if (generation == generation_) OnRenameDone(row, name);
            },
            Qt::QueuedConnection);
    };

    details_ = new QTreeView(this);
    details_->setObjectName("list1001");
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);
    details_->setAllColumnsShowFocus(true);
    details_->setModel(model_);
    for (int c = 0; c < kColumns; ++c) details_->setColumnWidth(c, ColumnOf(kLocalColumns, c).width);
    // Shares the details view's selection model, so the selection survives style switches and
    // SelectedRows can always read it from details_.
    icons_ = new QListView(this);
    icons_->setModel(model_);
    icons_->setSelectionModel(details_->selectionModel());
    for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{details_, icons_}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Only the edit key, or StartRename, opens the in-place editor.
        view->setEditTriggers(QAbstractItemView::EditKeyPressed);
        view->setDragEnabled(true);
        view->setDragDropMode(QAbstractItemView::DragOnly);
        view->setDefaultDropAction(Qt::CopyAction);
        view->setIconSize(kSmallIcons);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { OnDblClickList(index.row()); });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            // A right-click on empty space shows no menu.
            if (view->indexAt(at).isValid())
                ShowContextMenu(0, this, [this](int id) { OnContextCommand(id); });
        });
    }
    stack_ = new QStackedWidget(this);
    stack_->addWidget(details_);
    stack_->addWidget(icons_);
    stack_->setCurrentWidget(details_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    // The Delete key acts only while focus is in this view or its children.
    auto* remove = new QAction(this);
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QAction::triggered, this, &CLocFileView::OnDeleteFiles);
    addAction(remove);
}

CLocFileView::~CLocFileView() {
    // Nothing a listing still reports reaches the view while it goes.
    if (listing_) listing_->disconnect(this);
    for (auto& job : retired_) job->disconnect(this);
}

bool CLocFileView::OnInitialUpdate() {
    // Starts at the home folder with the "all" filter. If the job cannot start, the user is told
    // and false is returned.
    if (StartListingJob(QDir::homePath(), static_cast<int>(LocalFilter::All))) return true;
    Tell(kSearchThreadFailed);
    return false;
}

QAbstractItemView* CLocFileView::shownList() const {
    // Both pages of the stack are item views, so the cast holds.
    return static_cast<QAbstractItemView*>(stack_->currentWidget());
}

std::vector<LocalFileRow> CLocFileView::SelectedRows() const {
    // Selection order follows the clicks, so rows are sorted into display order before ".." is
    // skipped.
    QModelIndexList selected = details_->selectionModel()->selectedRows(0);
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<LocalFileRow> rows;
    for (const QModelIndex& index : selected)
        if (!model_->IsParentRow(index.row())) rows.push_back(model_->row(index.row()));
    return rows;
}

QStringList CLocFileView::SelectedNames() const {
    QStringList names;
    for (const LocalFileRow& row : SelectedRows()) names << Text(row.name);
    return names;
}

// Uses the frame's filter control when one is given, otherwise the last filter used.
int CLocFileView::FilterIndex() const { return services_.filterIndex ? services_.filterIndex() : filter_; }

QString CLocFileView::Resolve(const QString& folder) const {
    // Relative names resolve against the current folder, or against home before any folder is set.
    const QDir base(folder_.isEmpty() ? QDir::homePath() : folder_);
    // ".." goes by the names, as the path was typed or clicked; at "/" it
    // stays there.
    const std::filesystem::path path = base.absoluteFilePath(folder).toStdString();
    // lexically_normal folds ".." by name without touching the disk, and cleanPath drops the
    // trailing separator: "/home/a/.." becomes "/home/", then "/home".
    return QDir::cleanPath(QString::fromStdString(path.lexically_normal().string()));
}

void CLocFileView::Tell(const QString& text) const {
    // Without a prompt service, the message is dropped.
    if (services_.prompt) services_.prompt->message(kAppTitle, text, platform::PromptIcon::Error);
}

// ---------------------------------------------------------------------------
// Listing.

void CLocFileView::ListFolder(const QString& folder, int filter) { StartListingJob(folder, filter); }

// Lists the current folder again with the frame's current filter.
void CLocFileView::RefreshList() { ListFolder(folder_, FilterIndex()); }

bool CLocFileView::StartListingJob(const QString& folder, int filter) {
    // Older listings that have ended are let go; the others are kept until
    // they end, their reports dropped.
    std::erase_if(retired_, [](const std::unique_ptr<CMyAppWinThread>& job) { return job->Finished(); });
    const QString target = Resolve(folder);
    // Filters are clamped to 0..3 before the cast, so -1 becomes 0 and 7 becomes 3.
    const int kind = std::clamp(filter, 0, 3);
    auto job = std::make_unique<CMyAppWinThread>();
    // The new generation is committed only after the job starts, so a failed start leaves the
    // running listing's reports valid.
    const quint64 generation = generation_ + 1;
    // Each report checks, when it is delivered, that its listing is still the newest.
    auto current = [this, generation] { return generation == generation_; };
    job->Deliver(&CMyAppWinThread::localFolder, this, [this, current](const QString& shown) {
        if (current()) OnFolderShown(shown);
    });
    job->Deliver(&CMyAppWinThread::localRows, this, [this, current](const std::vector<LocalFileRow>& rows) {
        if (current()) OnAddRows(rows);
    });
    // The done report carries the resolved folder it listed.
    job->Deliver(&CMyAppWinThread::localListed, this, [this, current, target](bool failed) {
        if (current()) OnListingDone(target, failed);
    });
    // If the start fails, nothing changes: the old listing, folder and rows stay.
    if (!job->StartFindLocalFiles(target.toStdString(), static_cast<LocalFilter>(kind))) return false;
    generation_ = generation;
    // The previous job may still be running, so it is parked rather than destroyed. A later start
    // erases it once it has finished.
    if (listing_) retired_.push_back(std::move(listing_));
    listing_ = std::move(job);
    folder_ = target;
    filter_ = kind;
    parentRow_ = false;
    // The lists stay frozen until the listing has ended.
    stack_->setUpdatesEnabled(false);
    // Cleared only after the start succeeds, so rows always arrive into an empty model.
    model_->Clear();
    return true;
}

void CLocFileView::WaitListed() {
    // What was posted may start another listing (an edit that ends, a
    // rename, a listing that failed): wait until a round starts none.
    for (;;) {
        // If handling posted events started a new listing, the generation moves on and the loop
        // waits for that listing too.
        const quint64 generation = generation_;
        QCoreApplication::sendPostedEvents();
        if (listing_) listing_->Wait();
        for (auto& job : retired_) job->Wait();
        // Handles the reports the jobs posted while finishing.
        QCoreApplication::sendPostedEvents();
        if (generation == generation_) return;
    }
}

void CLocFileView::OnFolderShown(const QString& shown) {
    if (services_.showFolder) services_.showFolder(shown);
}

void CLocFileView::OnAddRows(const std::vector<LocalFileRow>& rows) {
    for (const LocalFileRow& row : rows) {
        // "." and ".." are never added as rows. They only mark that a parent row is due at the
        // end.
        if (row.name == "." || row.name == "..") parentRow_ = true;
        else model_->AddFileRow(row);
    }
}

void CLocFileView::OnListingDone(const QString& listed, bool failed) {
    if (parentRow_) model_->AddParentRow(listed.toStdString());
    parentRow_ = false;
    // Painting resumes whether the listing succeeded or failed.
    stack_->setUpdatesEnabled(true);
    if (!failed) {
        listedFolder_ = listed;
        return;
    }
    // The folder cannot be read: say so and go back to the last one that could.
    Tell(QString(kInsertDisk).arg(listed));
    // Falls back only to a different folder that listed before. If the fallback fails too, it now
    // equals listedFolder_, so the retries stop.
    if (!listedFolder_.isEmpty() && listedFolder_ != listed) ListFolder(listedFolder_, filter_);
}

// ---------------------------------------------------------------------------
// Styles.

void CLocFileView::SetListImages(int which) {
    // Only 0 sets big images; other values leave the flag as it was.
    if (which == 0) bigImages_ = true;
}

void CLocFileView::SetListStyle(int styleIndex) {
    // Style 3 shows the details tree and 2 a top-to-bottom list; other values show icon mode. Big
    // icons are used only for style 0 with bigImages_ set, so style 1 gets 16-pixel icons.
    if (styleIndex == 3) {
        stack_->setCurrentWidget(details_);
        return;
    }
    const bool list = styleIndex == 2;
    icons_->setViewMode(list ? QListView::ListMode : QListView::IconMode);
    icons_->setFlow(list ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
    icons_->setIconSize(styleIndex == 0 && bigImages_ ? kBigIcons : kSmallIcons);
    stack_->setCurrentWidget(icons_);
}

// ---------------------------------------------------------------------------
// Navigation.

void CLocFileView::OnDblClickList(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const LocalFileRow& entry = model_->row(row);
    // Resolving turns the ".." row's "<folder>/.." into the parent folder.
    const QString path = Resolve(PathOf(entry));
    if (entry.isFolder) {
        if (services_.selectInTree) services_.selectInTree(path);
        ListFolder(path, FilterIndex());
        return;
    }
    const QUrl file = QUrl::fromLocalFile(path);
    // Opens the file through the frame's service if one is given, else the desktop's default
    // handler.
    const bool opened = services_.open ? services_.open(file) : QDesktopServices::openUrl(file);
    if (!opened) Tell(QString(kOpenFailed).arg(path));
}

void CLocFileView::GoUp(const QString& path) {
    // A relative path such as ".." is taken from the current folder.
    const QString parent = Resolve(path);
    if (services_.selectInTree) services_.selectInTree(parent);
    ListFolder(parent, FilterIndex());
}

// ---------------------------------------------------------------------------
// Rename and delete.

void CLocFileView::StartRename() {
    const QModelIndexList selected = details_->selectionModel()->selectedRows(0);
    const auto first = std::min_element(selected.begin(), selected.end(),
                                        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // The earliest selected row in display order is edited. If that row is "..", nothing is
    // edited, even when other rows are selected.
    if (first == selected.end() || model_->IsParentRow(first->row())) return;
    shownList()->edit(*first);
}

void CLocFileView::OnRenameDone(int row, const QString& name) {
    if (row < 0 || row >= model_->rowCount() || model_->IsParentRow(row)) return;
    // Copied, because the relisting below clears the model.
    const LocalFileRow entry = model_->row(row);
    // An unchanged name neither renames nor relists.
    if (name == Text(entry.name)) return;
    std::error_code error;
    switch (RenameEntry(entry.folder, entry.name, name.toStdString(), &error)) {
    case NameFault::None: break;
    case NameFault::BadName: Tell(kBadFileName); return;
    case NameFault::Exists: Tell(QString(kNameExists).arg(name)); return;
    // A failed rename still relists, while a bad or taken name returns without relisting.
    case NameFault::Failed: Tell(PathOf(entry) + ": " + Text(error.message())); break;
    }
    RefreshList();
}

void CLocFileView::OnDeleteFiles() {
    const std::vector<LocalFileRow> rows = SelectedRows();
    // With nothing selected, or only "..", no question is asked.
    if (rows.empty()) return;
    QString question = kDeleteAsk;
    if (std::any_of(rows.begin(), rows.end(), [](const LocalFileRow& r) { return r.isFolder; }))
        question += QString("\n") + kDeleteFoldersToo;
    // Without a prompt service, nothing is deleted, but the folder is still listed again.
    const bool yes = services_.prompt &&
                     services_.prompt->message(kAppTitle, question, platform::PromptIcon::Question,
                                               platform::PromptButtons::YesNo) == platform::PromptAnswer::Yes;
    if (yes) {
        // Deleted for good, each by its full path.
        CShellFileOp op;
        op.SetOperation(FO_DELETE, FOF_NOCONFIRMATION);
        for (const LocalFileRow& row : rows) op.AddSourceFile(PathOf(row).toStdString());
        // The wait cursor covers the blocking delete, and failures are reported only after it
        // ends.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        op.Go();
        QApplication::restoreOverrideCursor();
        if (!op.errors().empty()) Tell(Text(DescribeFailures(op.errors())));
    }
    // Relists whether or not anything was deleted.
    RefreshList();
}

void CLocFileView::OnContextCommand(int id) {
    switch (id) {
    case ID_LOCAL_DOWNLOAD: OnDownload(); break;
    case ID_LOCAL_COMPRESS: OnCompress(); break;
    case ID_LOCAL_DECOMPRESS: OnDecompress(); break;
    case ID_DELETE_LOCAL: OnDeleteFiles(); break;
    // Both rename commands open the same in-place editor.
    case ID_LOCAL_RENAME:
    case ID_RENAME_LOCAL: StartRename(); break;
    default: break;
    }
}

}  // namespace tethra::usb_link::ui
