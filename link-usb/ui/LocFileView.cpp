#include "LocFileView.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QVBoxLayout>

namespace tethra::usb_link::ui {

CLocFileView::CLocFileView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list_);
}

QStringList CLocFileView::SelectedNames() const {
    QStringList names;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->isSelected()) names << list_->item(i)->text();
    return names;
}

std::vector<LocalFileRow> CLocFileView::SelectedRows() const {
    std::vector<LocalFileRow> rows;
    for (const QString& name : SelectedNames()) {
        const QFileInfo info(QDir(folder_).filePath(name));
        LocalFileRow row;
        row.name = name.toStdString();
        row.folder = folder_.toStdString();
        row.isFolder = info.isDir();
        row.typeText = row.isFolder ? "Folder" : "File";
        if (!row.isFolder) row.sizeText = std::to_string(info.size());
        row.dateText = info.lastModified().toString("yy-MM-dd hh:mm:ss").toStdString();
        rows.push_back(std::move(row));
    }
    return rows;
}

void CLocFileView::ListFolder(const QString& folder, int filter) {
    static const QStringList kFilters[] = {{}, {"*.mp3"}, {"*.wav"}, {"*.128", "*.32", "*.48"}};
    folder_ = folder;
    filter_ = filter;
    list_->clear();
    QDir dir(folder);
    const int f = filter >= 0 && filter < 4 ? filter : 0;
    dir.setNameFilters(kFilters[f]);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        list_->addItem(name);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) list_->addItem(name);
}

void CLocFileView::RefreshList() { ListFolder(folder_, filter_); }

void CLocFileView::GoUp(const QString& path) { ListFolder(QDir::cleanPath(path), filter_); }

void CLocFileView::SetListImages(int) {}

void CLocFileView::SetListStyle(int styleIndex) {
    list_->setViewMode(styleIndex == 0 ? QListView::IconMode : QListView::ListMode);
}

}  // namespace tethra::usb_link::ui
