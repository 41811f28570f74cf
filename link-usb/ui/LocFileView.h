// The local view: a folder of the PC, the other side of every transfer.
#pragma once

#include "LocFileCommands.h"
#include "MyAppWinThread.h"

#include <QStringList>
#include <QWidget>

class QListWidget;

namespace tethra::usb_link::ui {

class CLocFileView : public QWidget {
    Q_OBJECT
public:
    explicit CLocFileView(QWidget* parent);

    QString folder() const { return folder_; }
    QListWidget* list() const { return list_; }
    // Names of the selected rows, in list order.
    virtual QStringList SelectedNames() const;
    // The selected rows as listed (".." never among them), in list order.
    virtual std::vector<LocalFileRow> SelectedRows() const;

    virtual void ListFolder(const QString& folder, int filter);
    virtual void RefreshList();
    virtual void GoUp(const QString& path);
    virtual void SetListImages(int which);
    virtual void SetListStyle(int styleIndex);
    virtual void OnDownload();
    virtual void OnCompress();
    virtual void OnDecompress();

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

protected:
    QListWidget* list_;
    QString folder_;
    int filter_ = 0;
};

}  // namespace tethra::usb_link::ui
