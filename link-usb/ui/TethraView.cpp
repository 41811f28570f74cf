/*
 * Hosts the folder tree and turns the user's selection changes into listFolder calls.
 * MoveSelection raises a skip flag around a selection made for the drive box or the local view, so
 * that folder is not listed a second time.
 */
#include "TethraView.h"

#include <QVBoxLayout>

namespace tethra::usb_link::ui {

CTethraView::CTethraView(QWidget* parent, std::function<void(const QString&)> listFolder, DriveSource drives,
                         QString desktop)
    : QWidget(parent), listFolder_(std::move(listFolder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new CFolderTreeCtrl(this, std::move(drives), std::move(desktop));
    tree_->setObjectName("tree139");
    root()->setExpanded(true);
    layout->addWidget(tree_);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this] { skipFromLocalView_ = false; });
}

bool CTethraView::MoveSelection(const QString& folder, TreeMover mover) {
    (mover == TreeMover::DriveBox ? skipFromDriveBox_ : skipFromLocalView_) = true;
    // The flag must be up before this call, since the currentItemChanged it causes reaches
    // OnSelectionChanged during the call.
    const bool found = tree_->SelectPath(folder);
    skipFromDriveBox_ = skipFromLocalView_ = false;
    return found;
}

void CTethraView::OnSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item == root()) return;
    const QString folder = tree_->GetItemPath(item);
    // An item whose path is empty lists nothing, nor does a change made during MoveSelection.
    if (folder.isEmpty() || skipFromDriveBox_ || skipFromLocalView_) return;
    listFolder_(folder);
}

}  // namespace tethra::usb_link::ui
