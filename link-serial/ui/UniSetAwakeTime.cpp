/*
 * Builds a modal dialog with one masked time entry and Ok and Cancel buttons; the mask and the
 * starting text depend on CurrentLanguage, and timeText hands back whatever the entry holds.
 */
#include "UniSetAwakeTime.h"

#include "DeviceTexts.h"
#include "Language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tethra::serial {

TFrmSetAwakeTime::TFrmSetAwakeTime(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmSetAwakeTime");
    setWindowTitle(texts::AwakeCaption());
    setModal(true);

    label = new QLabel(texts::AwakeLabel());
    MEDTTime = new QLineEdit;
    MEDTTime->setObjectName("MEDTTime");
    // Two digits, the separator, two digits; the separator is part of the
    // text.  Unfilled places show as "_" and are left out of text().
    switch (CurrentLanguage()) {
    // Only these three languages set a mask and a starting text; any other leaves the entry
    // unmasked and empty.
    case Language::English:
        // Each 9 demands a digit in that place; the starting text fills all four, so an untouched
        // entry reads "00:00".
        MEDTTime->setInputMask(QStringLiteral("99:99;_"));
        MEDTTime->setText(QStringLiteral("00:00"));
        break;
    case Language::SimplifiedChinese:
        MEDTTime->setInputMask(QStringLiteral("99\u65F699\u5206;_"));
        MEDTTime->setText(QStringLiteral("00\u65F600\u5206"));
        break;
    case Language::TraditionalChinese:
        MEDTTime->setInputMask(QStringLiteral("99\u664299\u5206;_"));
        MEDTTime->setText(QStringLiteral("00\u664200\u5206"));
        break;
    }
    BtnOk = new QPushButton(texts::AwakeOk());
    BtnOk->setObjectName("BtnOk");
    // Being the default button, Ok also takes the Enter key, which accepts the dialog with the
    // entry as it stands.
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(texts::AwakeCancel());
    BtnCancel->setObjectName("BtnCancel");
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(MEDTTime);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

QString TFrmSetAwakeTime::timeText() const { return MEDTTime->text(); }

}  // namespace tethra::serial
