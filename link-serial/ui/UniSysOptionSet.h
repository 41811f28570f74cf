// The options dialog: the serial port, the six working folders with browse
// buttons, the retry settings (shown, not changeable) and the two path
// radio buttons.  OK checks every entry first and only then writes the
// settings, so a refused entry leaves the stored settings as they were.
#pragma once

#include "UniSetSysOpt.h"

#include <tethra/platform/prompt.h>

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tethra::serial {

class TFrmSysOptionSet : public QDialog {
    Q_OBJECT
public:
    // ports: the serial ports the system lists (device paths).
    TFrmSysOptionSet(TSetSysOpts& settings, platform::Prompt& prompt, const QStringList& ports = SystemPorts(),
                     QWidget* parent = nullptr);

    // The serial ports of this machine, sorted.
    static QStringList SystemPorts();

    void FormShow();
    void BtnTodoZipClick();
    void BtnTodoWavClick();
    void BtnStdyZipClick();
    void BtnStudyWavClick();
    void BtnDiskDownClick();
    void BtnDiskUPClick();
    // True when the settings were written and the dialog closed.
    bool BtnOkClick();

    QGroupBox* GrpComSet = nullptr;
    QComboBox* CmbComPort = nullptr;
    QGroupBox* GrpComm = nullptr;
    QCheckBox* CkbConnectAgain = nullptr;
    QLineEdit* EdtReTry = nullptr;
    QLineEdit* EdtReplay = nullptr;
    QGroupBox* GrpPath = nullptr;
    QRadioButton* RbtDefaultPath = nullptr;
    QRadioButton* RbtUserPath = nullptr;
    QGroupBox* GrpSavePath = nullptr;
    QLineEdit* EdtTodoZipSavePath = nullptr;
    QLineEdit* EdtTodoWavSavePath = nullptr;
    QLineEdit* EdtStudyZipSavePath = nullptr;
    QLineEdit* EdtStudyWavSavePath = nullptr;
    QLineEdit* EdtDiskDownSavePath = nullptr;
    QLineEdit* EdtDiskUpSavePath = nullptr;
    QPushButton* BtnTodoZip = nullptr;
    QPushButton* BtnTodoWav = nullptr;
    QPushButton* BtnStdyZip = nullptr;
    QPushButton* BtnStudyWav = nullptr;
    QPushButton* BtnDiskDown = nullptr;
    QPushButton* BtnDiskUP = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancle = nullptr;

signals:
    // The settings were written: the window reloads its six local lists.
    void settingsSaved();

private:
    void Browse(QLineEdit* edit);
    void Refuse(const QString& text, platform::PromptIcon icon);

    TSetSysOpts& settings_;
    platform::Prompt& prompt_;
    QStringList ports_;
};

}  // namespace tethra::serial
