// The document and the view that hosts the folder tree.  The document holds
// no data.  The tree (id 139) starts with its root "My Computer"; selecting
// a folder lists it in the local view with the filter box's index, unless
// the drive box or the local view moved the selection themselves.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace tethra::usb_link::ui {

class CTethraDoc : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Reads and writes nothing.
    void Serialize() {}
    bool OnNewDocument() { return true; }
};

class CTethraView : public QWidget {
    Q_OBJECT
public:
    // `listFolder` lists a folder in the local view with the filter box's index.
    CTethraView(QWidget* parent, std::function<void(const QString& folder)> listFolder);
    QTreeWidget* tree() const { return tree_; }
    QTreeWidgetItem* root() const { return root_; }
    // Set before the drive box or the local view move the tree's selection.
    bool skipFromDriveBox = false;
    bool skipFromLocalView = false;

private:
    void OnSelectionChanged();
    QTreeWidget* tree_;
    QTreeWidgetItem* root_;
    std::function<void(const QString&)> listFolder_;
};

}  // namespace tethra::usb_link::ui
