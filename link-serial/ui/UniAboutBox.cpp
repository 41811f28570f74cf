/*
 * Builds the about box and implements the device-command dialogs behind DeviceDialogs. TFrmAbout
 * lays out a raised panel holding a computer icon beside three stacked labels (product name,
 * version, record number), above a centred OK button that accepts the dialog. TDeviceDialogs runs
 * each dialog modally as a local object over parent_. The awake-time and record-number dialogs
 * return their text on accept and nullopt otherwise. showAbout keeps about_ pointing at the live
 * box while exec runs, so setAboutRecordNo can fill its record-number label during that time.
 */
#include "UniAboutBox.h"

#include "DeviceTexts.h"
#include "UniSetAwakeTime.h"
#include "UniWriteRecordNo.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tethra::serial {

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmAbout");
    setWindowTitle(texts::AboutCaption());
    setModal(true);
    // The box cannot be resized, and the layouts below share out these 329 by 202 pixels.
    setFixedSize(329, 202);
    QFont font(QStringLiteral("SimSun"));
    font.setPixelSize(12);
    setFont(font);

    auto* panel = new QFrame;
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    LabProductName = new QLabel(texts::ProductName());
    LabProductName->setObjectName("LabProductName");
    LabVersion = new QLabel(texts::Version());
    LabVersion->setObjectName("LabVersion");
    LabRecordNo = new QLabel;
    LabRecordNo->setObjectName("LabRecordNo");
    auto* column = new QVBoxLayout;
    column->addWidget(LabProductName);
    column->addWidget(LabVersion);
    column->addWidget(LabRecordNo);
    auto* inner = new QHBoxLayout(panel);
    inner->addWidget(icon, 0, Qt::AlignTop);
    inner->addLayout(column, 1);

    BtnOk = new QPushButton(texts::AwakeOk());
    BtnOk->setObjectName("BtnOk");
    // As the default button, OK is pressed by Enter, so Enter accepts the box.
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);
}

std::optional<QString> TDeviceDialogs::askAwakeTime() {
    TFrmSetAwakeTime dialog(parent_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.timeText();
}

std::optional<QString> TDeviceDialogs::askRecordNo(const QString& proposal) {
    TFrmWriteRecordNo dialog(prompt_, parent_);
    // The proposal is the editable starting text, and whatever the user leaves in the field is
    // what recordNo() returns on accept.
    dialog.EdtRecordNo->setText(proposal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.recordNo();
}

void TDeviceDialogs::showAbout() {
    TFrmAbout box(parent_);
    // about_ is set only while exec() runs. The box lives in this stack frame, so the pointer is
    // cleared as soon as exec returns. Events handled inside the modal loop that call
    // setAboutRecordNo reach the label.
    about_ = &box;
    box.exec();
    about_ = nullptr;
}

void TDeviceDialogs::setAboutRecordNo(const QString& label) {
    // When no about box is shown, the label text is dropped.
    if (about_)
        about_->LabRecordNo->setText(label);
}

}  // namespace tethra::serial
