/*
 * Builds a lazily read folder tree with two roots, "My Computer" with the drive roots beneath it
 * and the desktop folder. An item that has never been expanded holds a single empty-text dummy
 * child, which gives it its expand button. Expanding an item replaces its children with the drives
 * from driveSource_ or the sub-folders read from the disk. Collapsing an item drops its children
 * and puts a dummy back. A folder's path is rebuilt from item texts, walking up to a drive (found
 * by its position in drives_) or to the desktop item, so drives_ must stay in the same order as My
 * Computer's children.
 */
#include "FolderTree.h"

#include "SortArrays.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace tethra::usb_link::ui {

namespace {

// Appends a '/' only when the folder does not already end with one.
QString WithSlash(const QString& folder) { return folder.endsWith('/') ? folder : folder + '/'; }

}  // namespace

CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent, DriveSource drives, QString desktop)
    : QTreeWidget(parent), driveSource_(drives ? std::move(drives) : DriveSource(SystemDrives)),
      desktopPath_(std::move(desktop)) {
    setHeaderHidden(true);
    setRootIsDecorated(true);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, false); });
    InitTree(true);
}

void CFolderTreeCtrl::InitTree(bool emptyFirst) {
    if (emptyFirst) clear();
    if (desktopPath_.isEmpty()) desktopPath_ = DesktopFolder();
    desktopPath_ = CleanFolder(desktopPath_);
    // My Computer's new item has only its dummy, so no drive is known until it is expanded.
    drives_.clear();
    myComputer_ = AddTreeItem("My Computer", nullptr, true, icons_.icon(QFileIconProvider::Computer));
    desktopItem_ = InsertPathItem(desktopPath_, nullptr, true, icons_.icon(QFileIconProvider::Desktop));
}

QTreeWidgetItem* CFolderTreeCtrl::InsertPathItem(const QString& path, QTreeWidgetItem* parent, bool addDummy,
                                                 const QIcon& icon) {
    const QFileInfo info(path);
    // A folder shows its own name; a root has none and shows its path.
    QString text = info.fileName();
    // A child of My Computer always shows its full root, so "/home" appears as "/home" and not as
    // "home".
    if (text.isEmpty() || (parent && parent == myComputer_)) text = path;
    return AddTreeItem(text, parent, addDummy, icon.isNull() ? icons_.icon(info) : icon);
}

QTreeWidgetItem* CFolderTreeCtrl::AddTreeItem(const QString& text, QTreeWidgetItem* parent, bool addDummy,
                                              const QIcon& icon) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setIcon(0, icon);
    if (parent) parent->addChild(item);
    else addTopLevelItem(item);
    // The dummy's empty text is how GetItemPath and BuildItemPath recognise it.
    if (addDummy) item->addChild(new QTreeWidgetItem(QStringList{QString()}));
    return item;
}

void CFolderTreeCtrl::OnItemExpanded(QTreeWidgetItem* item, bool expanded) {
    if (expanded) FillChildren(item);
    // A collapsed folder keeps its expand button and is read again when it
    // is expanded next.
    else RemoveChildren(item, true);
}

void CFolderTreeCtrl::FillChildren(QTreeWidgetItem* item) {
    if (item == myComputer_) {
        RemoveChildren(item, false);
        // The drives are fetched again on each expand, and drives_ is replaced in the same order
        // as the new children.
        drives_ = driveSource_();
        for (const QString& root : drives_) InsertPathItem(root, item, true);
        return;
    }
    // The path must be built before the children are removed, because BuildItemPath drops the
    // final '/' once the item has no children.
    const QString path = BuildItemPath({}, item);
    RemoveChildren(item, false);
    // Hidden folders are left out, as the local listing leaves them out.
    CSortStringArray folders;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) folders.Add(dir.filePath(name).toStdString());
    folders.Sort();
    // Painting is suspended and a wait cursor is shown while a large folder's items are added.
    setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const std::string& folder : folders.names()) InsertPathItem(QString::fromStdString(folder), item, true);
    QApplication::restoreOverrideCursor();
    setUpdatesEnabled(true);
}

void CFolderTreeCtrl::RemoveChildren(QTreeWidgetItem* item, bool addDummy) {
    // Taking the children detaches them from the item before they are deleted, and deleting each
    // one also deletes its whole subtree.
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
    if (addDummy) item->addChild(new QTreeWidgetItem(QStringList{QString()}));
}

QString CFolderTreeCtrl::BuildItemPath(const QString& suffix, QTreeWidgetItem* item) const {
    // The path is assembled from the item up to the root, with each level putting its own text and
    // a '/' in front of suffix.
    if (!item || item == myComputer_) return {};
    QTreeWidgetItem* parent = item->parent();
    if (parent == myComputer_) {
        const int index = myComputer_->indexOfChild(item);
        // A stale index, such as one after drives_ was cleared, gives an empty path.
        if (index < 0 || index >= drives_.size()) return {};
        return suffix.isEmpty() ? drives_[index] : WithSlash(drives_[index]) + suffix;
    }
    // For example, with desktop "/home/u/Desktop", item "a" under it gives "a/" and then
    // "/home/u/Desktop/a/".
    if (item == desktopItem_) return WithSlash(desktopPath_) + suffix;
    QString inner = suffix;
    if (!item->text(0).isEmpty()) inner = item->text(0) + '/' + suffix;
    QString result = parent ? BuildItemPath(inner, parent) : QString();
    // Only the starting item can have no children, since every ancestor holds it, so only a leaf
    // loses the final '/': "/home/u/Desktop/a".
    if (item->childCount() == 0 && !result.isEmpty()) result.chop(1);
    return result;
}

QString CFolderTreeCtrl::GetItemPath(QTreeWidgetItem* item) const {
    // A dummy, having an empty text, yields an empty path.
    if (!item || item->text(0).isEmpty()) return {};
    return BuildItemPath({}, item);
}

QTreeWidgetItem* CFolderTreeCtrl::FindChildItem(QTreeWidgetItem* parent, const QString& name) const {
    if (!parent) return nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        // Drives by their roots; folders by their names, exactly, since
        // names that differ only in case are different folders here.
        const bool found = parent == myComputer_ ? i < drives_.size() && drives_[i] == name : child->text(0) == name;
        if (found) return child;
    }
    return nullptr;
}

// Expanding My Computer, if it is collapsed, refreshes drives_ through the itemExpanded signal
// before the roots are searched.
bool CFolderTreeCtrl::SelectPath(const QString& path) {
    QTreeWidgetItem* item = myComputer_;
    item->setExpanded(true);
    // The drive is the one with the longest root the path lies in: drives
    // nest here ("/" holds the home folder).
    const QString clean = QDir::cleanPath(path);
    QString drive;
    for (const QString& root : drives_) {
        const bool inside = clean == root || clean.startsWith(WithSlash(root));
        // For example, with roots "/" and "/home/u", the path "/home/u/Docs" matches both and
        // "/home/u" is chosen.
        if (inside && root.size() > drive.size()) drive = root;
    }
    // Cleaning would take ".." and "." away; no folder item has such a name.
    const QStringList given = path.split('/', Qt::SkipEmptyParts);
    if (drive.isEmpty() || given.contains("..") || given.contains(".")) return false;
    QStringList parts{drive};
    // The rest of the path after the root is split into folder names: "/home/u/Docs" with drive
    // "/home/u" gives "Docs", and a path equal to the root adds nothing.
    parts += clean.mid(drive.size()).split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        QTreeWidgetItem* child = FindChildItem(item, part);
        if (!child) return false;
        // A folder expanded before is read again.
        if (child->isExpanded()) child->setExpanded(false);
        // Calling setExpanded(true) on an item that is already expanded emits no signal, so the
        // item is collapsed first to force a fresh listing.
        child->setExpanded(true);
        item = child;
    }
    setCurrentItem(item);
    return true;
}

}  // namespace tethra::usb_link::ui
