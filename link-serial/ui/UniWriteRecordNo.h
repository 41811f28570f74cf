// The record-number dialog: ten digits and one OK button that accepts only
// a complete number.
#pragma once

#include <tethra/platform/prompt.h>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tethra::serial {

class TFrmWriteRecordNo : public QDialog {
    Q_OBJECT
public:
    TFrmWriteRecordNo(platform::Prompt& prompt, QWidget* parent = nullptr);

    // OK: closes with Accepted when the entry is exactly ten digits; else
    // says so and stays open.
    void FlatButton1Click();
    QString recordNo() const;

    QLabel* label = nullptr;
    QLineEdit* EdtRecordNo = nullptr;
    QPushButton* FlatButton1 = nullptr;

private:
    platform::Prompt& prompt_;
};

}  // namespace tethra::serial
