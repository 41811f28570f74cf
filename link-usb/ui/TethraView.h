// The document and the view that hosts the folder tree.  The document holds
// no data.  The tree (id 139) starts with "My Computer" expanded; selecting
// a folder lists it in the local view with the filter box's index, unless
// the drive box or the local view moved the selection themselves.
#pragma once

#include "FolderTree.h"

#include <QObject>
#include <QWidget>
#include <functional>

namespace tethra::usb_link::ui {

class CTethraDoc : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Reads and writes nothing.
    void Serialize() {}
    bool OnNewDocument() { return true; }
};

// Who moves the tree's selection on the user's behalf.
enum class TreeMover { DriveBox, LocalView };

class CTethraView : public QWidget {
    Q_OBJECT
public:
    // `listFolder` lists a folder in the local view with the filter box's
    // index.  `drives` and `desktop` empty: this machine's.
    CTethraView(QWidget* parent, std::function<void(const QString& folder)> listFolder, DriveSource drives = {},
                QString desktop = {});
    CFolderTreeCtrl* tree() const { return tree_; }
    // "My Computer".
    QTreeWidgetItem* root() const { return tree_->myComputer(); }

    // Selects the folder in the tree for the drive box or the local view,
    // which list the folder themselves: the selection changes this causes
    // list nothing.  The skip flag lasts only as long as the move, so a
    // path that is not found or a selection that stays leaves nothing set
    // that would swallow the user's next selection.  True when the whole
    // path was found.
    bool MoveSelection(const QString& folder, TreeMover mover);
    bool skipFromDriveBox() const { return skipFromDriveBox_; }
    bool skipFromLocalView() const { return skipFromLocalView_; }

private:
    void OnSelectionChanged();
    CFolderTreeCtrl* tree_;
    std::function<void(const QString&)> listFolder_;
    bool skipFromDriveBox_ = false;
    bool skipFromLocalView_ = false;
};

}  // namespace tethra::usb_link::ui
