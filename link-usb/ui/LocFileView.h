// The local view: a folder of the PC, the other side of every transfer.
#pragma once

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

protected:
    QListWidget* list_;
    QString folder_;
    int filter_ = 0;
};

}  // namespace tethra::usb_link::ui
