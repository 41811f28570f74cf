// The about box "About Tethra".
#pragma once

#include <QDialog>

namespace tethra::usb_link::ui {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};

}  // namespace tethra::usb_link::ui
