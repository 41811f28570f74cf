#include "TethraView.h"

#include <QTreeWidget>
#include <QVBoxLayout>

namespace tethra::usb_link::ui {

CTethraView::CTethraView(QWidget* parent, std::function<void(const QString&)> listFolder)
    : QWidget(parent), listFolder_(std::move(listFolder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tree139");
    tree_->setHeaderHidden(true);
    root_ = new QTreeWidgetItem(tree_, QStringList{"My Computer"});
    tree_->expandItem(root_);
    layout->addWidget(tree_);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this] { skipFromLocalView = false; });
}

void CTethraView::OnSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item == root_) return;
    if (skipFromDriveBox || skipFromLocalView) {
        skipFromDriveBox = skipFromLocalView = false;
        return;
    }
    // A folder item carries its path.
    listFolder_(item->data(0, Qt::UserRole).toString());
}

}  // namespace tethra::usb_link::ui
