// The awake-time (alarm) dialog: one masked entry "hh:mm" (the Chinese
// builds: "hh时mm分" / "hh時mm分"), Ok and Cancel.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tethra::serial {

class TFrmSetAwakeTime : public QDialog {
    Q_OBJECT
public:
    explicit TFrmSetAwakeTime(QWidget* parent = nullptr);

    // The entry as typed, separators included.
    QString timeText() const;

    QLabel* label = nullptr;
    QLineEdit* MEDTTime = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;
};

}  // namespace tethra::serial
