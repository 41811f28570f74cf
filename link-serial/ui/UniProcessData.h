// The queue window: shows the batch of a ProcessQueue with its two lists,
// the current title, a progress bar and Cancel.
#pragma once

#include "ProcessQueue.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tethra::serial {

class TFrmProcessData : public QDialog {
    Q_OBJECT
public:
    // Height of the window with its lists, and of the list panel that the
    // reduced layout hides (the window shrinks by it).
    static constexpr int kFullHeight = 275;
    static constexpr int kPanelHeight = 163;

    explicit TFrmProcessData(ProcessQueue& queue, QWidget* parent = nullptr);
    void Refresh();
    QPushButton* cancelButton() const { return btnCancle_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ProcessQueue& queue_;
    QWidget* panelMain_;
    QLabel* labWaitFor_;
    QLabel* labResult_;
    QListWidget* lstWaitFor_;
    QListWidget* lstResult_;
    QLabel* labTitle_;
    QProgressBar* progressBar_;
    QPushButton* btnCancle_;
    bool fullLayout_ = true;
};

}  // namespace tethra::serial
