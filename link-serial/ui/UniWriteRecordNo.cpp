/*
 * Builds a modal dialog with a label, a masked ten-place entry and a default OK button. OK closes
 * it only when IsValidRecordNo passes the raw entry text; otherwise an information prompt appears
 * and the dialog stays open. recordNo() returns the entry passed through CleanRecordNo, so callers
 * read it after exec() returns Accepted.
 */
#include "UniWriteRecordNo.h"

#include "DeviceOps.h"
#include "DeviceTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tethra::serial {

TFrmWriteRecordNo::TFrmWriteRecordNo(platform::Prompt& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
    setObjectName("FrmWriteRecordNo");
    setWindowTitle(texts::WriteRecordCaption());
    setModal(true);
    label = new QLabel(texts::WriteRecordLabel());
    EdtRecordNo = new QLineEdit;
    EdtRecordNo->setObjectName("EdtRecordNo");
    // Ten optional digits; unfilled places show as "_".
    EdtRecordNo->setInputMask(QStringLiteral("0000000000;_"));
    EdtRecordNo->setMaxLength(10);
    FlatButton1 = new QPushButton(texts::WriteRecordButton());
    FlatButton1->setObjectName("FlatButton1");
    // As the default button it also takes Enter, so Enter goes through the same check as a click.
    FlatButton1->setDefault(true);
    connect(FlatButton1, &QPushButton::clicked, this, &TFrmWriteRecordNo::FlatButton1Click);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(EdtRecordNo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FlatButton1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

QString TFrmWriteRecordNo::recordNo() const { return CleanRecordNo(EdtRecordNo->text()); }

void TFrmWriteRecordNo::FlatButton1Click() {
    // The check sees the raw text, including any mask fill characters, not the cleaned value that
    // recordNo() returns.
    if (IsValidRecordNo(EdtRecordNo->text())) {
        accept();
        return;
    }
    // accept() is not called here, so the dialog stays open for a corrected entry.
    prompt_.message(texts::ErrorInfoChinese(), texts::RecordNoMustBeTen(), platform::PromptIcon::Information);
}

}  // namespace tethra::serial
