// The folder tree of the left pane: "My Computer" with the drives, the
// desktop folder, and under each folder its sub-folders, read from the disk
// only when the folder is expanded.  Until then a folder has one child with
// an empty text (the dummy) that gives it its expand button.
#pragma once

#include "Drives.h"

#include <QFileIconProvider>
#include <QTreeWidget>

namespace tethra::usb_link::ui {

class CFolderTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    // `desktop` empty: the desktop folder of this machine.
    CFolderTreeCtrl(QWidget* parent, DriveSource drives, QString desktop = {});

    // Builds the two root items, "My Computer" and the desktop folder.
    void InitTree(bool emptyFirst);
    // Expands the tree along the path and selects the folder's item; false
    // when a part of the path is not found (the selection stays as it was).
    bool SelectPath(const QString& path);
    // The folder an item stands for: a drive its root, a folder that has
    // children (or the dummy) its path with a final "/", a folder without
    // children its path without it; empty for a dummy and "My Computer".
    QString GetItemPath(QTreeWidgetItem* item) const;

    QTreeWidgetItem* myComputer() const { return myComputer_; }
    QTreeWidgetItem* desktopItem() const { return desktopItem_; }
    const QString& desktopPath() const { return desktopPath_; }

    void FillChildren(QTreeWidgetItem* item);
    void RemoveChildren(QTreeWidgetItem* item, bool addDummy);
    QTreeWidgetItem* InsertPathItem(const QString& path, QTreeWidgetItem* parent, bool addDummy,
                                    const QIcon& icon = {});
    QTreeWidgetItem* AddTreeItem(const QString& text, QTreeWidgetItem* parent, bool addDummy, const QIcon& icon);
    QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const QString& name) const;
    QString BuildItemPath(const QString& suffix, QTreeWidgetItem* item) const;

private:
    void OnItemExpanded(QTreeWidgetItem* item, bool expanded);

    DriveSource driveSource_;
    QTreeWidgetItem* desktopItem_ = nullptr;
    QString desktopPath_;
    QTreeWidgetItem* myComputer_ = nullptr;
    // The roots of the drives "My Computer" shows, in its children's order.
    QStringList drives_;
    QFileIconProvider icons_;
};

}  // namespace tethra::usb_link::ui
