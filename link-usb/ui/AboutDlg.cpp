/*
 * Shows the about box with the caption, the version text and the idle text; its single OK button
 * accepts the dialog.
 */
#include "AboutDlg.h"

#include "UsbTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tethra::usb_link::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kAboutCaption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(kAboutVersion, this));
    layout->addWidget(new QLabel(kIdleText, this));
    auto* ok = new QPushButton("OK", this);
    // The object name lets other code find this button by name.
    ok->setObjectName("ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

}  // namespace tethra::usb_link::ui
