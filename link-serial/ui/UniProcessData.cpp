/*
 * Mirrors a ProcessQueue in a modeless, stay-on-top dialog with two lists (waiting and done), a
 * title line, a progress bar and a Cancel button. The constructor builds the widgets and connects
 * the queue's changed signal to Refresh. Refresh copies every queue field into the widgets and
 * shows or hides the window as the queue's visible flag says. Cancel only asks the queue to
 * cancel, and the user cannot close the window.
 */
#include "UniProcessData.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tethra::serial {

// With CustomizeWindowHint and only the title hint, the title bar carries no close, minimize or
// maximize buttons.
TFrmProcessData::TFrmProcessData(ProcessQueue& queue, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      queue_(queue) {
    setObjectName("FrmProcessData");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    panelMain_ = new QWidget;
    panelMain_->setFixedHeight(kPanelHeight);
    auto* lists = new QHBoxLayout(panelMain_);
    lists->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    labWaitFor_ = new QLabel;
    labResult_ = new QLabel;
    lstWaitFor_ = new QListWidget;
    lstResult_ = new QListWidget;
    left->addWidget(labWaitFor_);
    left->addWidget(lstWaitFor_);
    right->addWidget(labResult_);
    right->addWidget(lstResult_);
    lists->addLayout(left);
    lists->addLayout(right);
    layout->addWidget(panelMain_);
    labTitle_ = new QLabel;
    labTitle_->setWordWrap(false);
    layout->addWidget(labTitle_);
    progressBar_ = new QProgressBar;
    progressBar_->setTextVisible(false);
    layout->addWidget(progressBar_);
    btnCancle_ = new QPushButton(tr("Cancel"));
    btnCancle_->setFlat(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancle_);
    layout->addLayout(buttons);
    connect(btnCancle_, &QPushButton::clicked, this, [this] { queue_.Cancel(); });
    // The full text of an item as its hint.
    for (QListWidget* l : {lstWaitFor_, lstResult_}) {
        l->setMouseTracking(true);
        // The hint is the first selected item's text, else the first item's, else empty; with
        // nothing selected in a list of "a.wav" and "b.wav", every entry shows "a.wav".
        connect(l, &QListWidget::itemEntered, l, [l](QListWidgetItem*) {
            const auto sel = l->selectedItems();
            l->setToolTip(!sel.isEmpty() ? sel.first()->text() : (l->count() ? l->item(0)->text() : QString()));
        });
    }
    resize(391, kFullHeight);
    connect(&queue_, &ProcessQueue::changed, this, &TFrmProcessData::Refresh);
    // Filled once here so the window matches the queue before its first change; since fullLayout_
    // starts true, a queue that starts reduced shrinks the window already now.
    Refresh();
}

void TFrmProcessData::Refresh() {
    setWindowTitle(queue_.caption);
    labWaitFor_->setText(queue_.waitLabel);
    labResult_->setText(queue_.resultLabel);
    // Both lists are rebuilt on each change, so a selection made in them does not survive a
    // refresh.
    lstWaitFor_->clear();
    lstWaitFor_->addItems(queue_.waitFor);
    lstResult_->clear();
    lstResult_->addItems(queue_.result);
    labTitle_->setText(queue_.title);
    progressBar_->setRange(0, queue_.progressMax);
    progressBar_->setValue(queue_.progressPos);
    btnCancle_->setVisible(queue_.cancelVisible);
    if (queue_.fullLayout != fullLayout_) {
        // The reduced layout hides the lists and shrinks the window by
        // their panel; the full layout shows them at the full height.
        fullLayout_ = queue_.fullLayout;
        panelMain_->setVisible(fullLayout_);
        layout()->activate();  // the window's smallest size follows the panel now
        // Only the height is set, so a width the user gave is kept: 275 with the lists, 275 - 163
        // = 112 without.
        resize(width(), fullLayout_ ? kFullHeight : kFullHeight - kPanelHeight);
    }
    if (queue_.visible && !isVisible())
        show();
    else if (!queue_.visible && isVisible())
        hide();
}

void TFrmProcessData::closeEvent(QCloseEvent* event) {
    // No close button: the window is closed by its jobs or by Cancel.
    event->ignore();
}

}  // namespace tethra::serial
