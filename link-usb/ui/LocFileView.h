// The local view: a folder of the PC, the other side of every transfer.
//
// The view owns the current folder (an absolute path) and the rows of its
// last listing.  A listing runs on a job of its own; every listing carries
// its generation, and reports of a listing that a newer one has replaced
// are dropped.  The rows are shown in one of four styles: big icons, small
// icons, list (a list view) or details (a tree view with the four columns),
// all over one model and one selection.
#pragma once

#include "FileListHelper.h"
#include "LocFileCommands.h"
#include "MyAppWinThread.h"

#include <tethra/platform/prompt.h>

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAbstractItemView;
class QListView;
class QStackedWidget;
class QTreeView;

namespace tethra::usb_link::ui {

// What the local view needs of the frame around it; every member may be
// left empty.
struct LocalViewServices {
    // Questions and messages; none: nothing is deleted, nothing reported.
    platform::Prompt* prompt = nullptr;
    // Opens a file with the desktop's program; empty: QDesktopServices.
    std::function<bool(const QUrl& file)> open;
    // Shows the folder listed in the drive box.
    std::function<void(const QString& folder)> showFolder;
    // Moves the folder tree's selection to a folder the view is about to
    // list, without the tree listing it again.
    std::function<void(const QString& folder)> selectInTree;
    // The filter box's index (0 to 3); empty: the filter of the last listing.
    std::function<int()> filterIndex;
};

// The full path of a listed row.
QString PathOf(const LocalFileRow& row);

// The rows of the folder listed: ".." first below the root, then the
// folders, then the files, each group in ascending order of name.  Sizes
// are right-aligned; the name of a row other than ".." can be edited and
// dragged (as a file URL).
class LocalFileModel : public QAbstractTableModel {
    Q_OBJECT
public:
    LocalFileModel(const CFileListHelper& icons, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    void Clear();
    // A folder goes to the front, a file to the end.
    void AddFileRow(const LocalFileRow& row);
    // The row "..", first.
    void AddParentRow(const std::string& folder);
    const LocalFileRow& row(int index) const { return entries_.at(static_cast<size_t>(index)).row; }
    bool IsParentRow(int index) const { return entries_.at(static_cast<size_t>(index)).parent; }

    // Receives the edited name of a row.
    std::function<void(int row, const QString& name)> renamed;

private:
    struct Entry {
        LocalFileRow row;
        bool parent = false;
        mutable QIcon icon;  // looked up when first shown
    };
    const CFileListHelper& icons_;
    std::deque<Entry> entries_;
};

class CLocFileView : public QWidget, public CFileListHelper {
    Q_OBJECT
public:
    explicit CLocFileView(QWidget* parent, LocalViewServices services = {});
    ~CLocFileView() override;

    void setServices(LocalViewServices services) { services_ = std::move(services); }
    // Lists the home folder; false, after the message, when the listing
    // cannot start.
    bool OnInitialUpdate();

    QString folder() const { return folder_; }
    // The details list, the list of the three other styles, the one shown.
    QTreeView* list() const { return details_; }
    QListView* iconList() const { return icons_; }
    QAbstractItemView* shownList() const;
    LocalFileModel* model() const { return model_; }
    // Names of the selected rows, in list order (".." never among them).
    virtual QStringList SelectedNames() const;
    // The selected rows as listed (".." never among them), in list order.
    virtual std::vector<LocalFileRow> SelectedRows() const;

    // Lists a folder (absolute, or relative to the current one; ".." is
    // resolved) with a filter 0 to 3.
    virtual void ListFolder(const QString& folder, int filter);
    virtual void RefreshList();
    // `path` is the current folder followed by "/..".
    virtual void GoUp(const QString& path);
    // 0: the big icons are given for the icon style; 1: the small icons
    // (always given).
    virtual void SetListImages(int which);
    // 0 big icons, 1 small icons, 2 list, 3 details.
    virtual void SetListStyle(int styleIndex);
    virtual void OnDownload();
    virtual void OnCompress();
    virtual void OnDecompress();

    // A row double-clicked: into a folder, or a file opened.
    void OnDblClickList(int row);
    virtual void OnDeleteFiles();
    // Opens the name of the first selected row for editing.
    virtual void StartRename();
    void OnRenameDone(int row, const QString& name);
    // Waits for every listing started so far and shows what it reported.
    void WaitListed();


    // The transfer and coder commands (LocFileCommands.cpp).
    void SetTransferLinks(LocalTransferLinks links);
    // Downloads files given by their full paths (dropped on the recorder's
    // list) as OnDownload does the selected ones.
    void DownloadPaths(const QStringList& paths);
    // Downloads the files a compression produced (full paths), `count` of
    // them with `totalBytes` in all.
    virtual void OnDownloadCompressed(std::vector<TransferEntry> entries, qulonglong totalBytes, int count);
    // The transfer window's Cancel: stops the job of the kind (compress,
    // decompress or download) and cleans up after it.
    virtual void OnCancelJob(int kind);
    CMyAppWinThread* codecJob() const;
    CMyAppWinThread* downloadJob() const;
    CTransferDlg* transferDialog() const;

private:
    LocalTransferState& Transfers();
    void DownloadRows(const std::vector<LocalFileRow>& rows);
    bool StartCodecJob(CodecJob job, bool compress, bool downloadFollows);
    void OnCodecEnded(JobResult result, const QString& message);
    void StartCompressFirst(const std::vector<CoderSource>& sources);
    void StartDownload(int mode, std::vector<TransferEntry> entries, const char* failedText);
    void OnDownloadEnded(JobResult result);
    std::shared_ptr<LocalTransferState> transfers_;

    bool StartListingJob(const QString& folder, int filter);
    void OnFolderShown(const QString& folder);
    void OnAddRows(const std::vector<LocalFileRow>& rows);
    void OnListingDone(const QString& folder, bool failed);
    void OnContextCommand(int id);
    int FilterIndex() const;
    QString Resolve(const QString& folder) const;
    void Tell(const QString& text) const;

    LocalViewServices services_;
    LocalFileModel* model_;
    QStackedWidget* stack_;
    QTreeView* details_;
    QListView* icons_;
    bool bigImages_ = false;  // the big icons are given for the icon style
    QString folder_;       // the folder listed or being listed
    QString listedFolder_; // the last folder listed without failure
    int filter_ = 0;
    bool parentRow_ = false;
    // The running listing and older ones that have not ended yet.
    std::unique_ptr<CMyAppWinThread> listing_;
    std::vector<std::unique_ptr<CMyAppWinThread>> retired_;
    quint64 generation_ = 0;
};

}  // namespace tethra::usb_link::ui
