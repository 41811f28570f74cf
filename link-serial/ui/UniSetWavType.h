// The compress-options dialog: the file to compress, the gain ("Compress
// Plus") and the rate.  An MP3 file always goes to 32 kbit/s with its own
// front-end, so the rate and the gain are disabled for it.
#pragma once

#include <tethra/platform/prompt.h>

#include <QDialog>
#include <functional>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tethra::serial {

class TFrmSetWavType : public QDialog {
    Q_OBJECT
public:
    // browseFolder: where the browse button's file dialog starts.
    TFrmSetWavType(platform::Prompt& prompt, QString browseFolder, QWidget* parent = nullptr);

    QLineEdit* EdtFileName() const { return edtFileName_; }
    QComboBox* CmbZY() const { return cmbZY_; }
    QPushButton* BtnOk() const { return btnOk_; }
    QPushButton* BtnCancle() const { return btnCancle_; }
    QPushButton* BtnSelectFile() const { return btnSelectFile_; }
    // The rate group: 0 "12.8Kbps", 1 "32  Kbps", 2 "4.8 Kbps".
    int rateIndex() const;
    void setRateIndex(int index);
    bool rateEnabled() const;

    // The answers after "Ok".
    bool confirmed() const { return confirmed_; }
    QString fileName() const { return fileName_; }
    QString gainText() const { return gainText_; }

    void BtnOkClick();
    void BtnSelectFileClick();

private:
    void FileNameChanged(const QString& text);

    platform::Prompt& prompt_;
    QString browseFolder_;
    QLineEdit* edtFileName_;
    QComboBox* cmbZY_;
    QButtonGroup* rate_;
    QWidget* rateBox_;
    QPushButton* btnOk_;
    QPushButton* btnCancle_;
    QPushButton* btnSelectFile_;
    bool confirmed_ = false;
    QString fileName_;
    QString gainText_;
};

}  // namespace tethra::serial
