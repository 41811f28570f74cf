// The launcher's dialog: a picture that asks which connection the recorder
// has, and one button per edition.  A button starts that edition's
// installer from its sub-folder beside the launcher and closes the dialog;
// when the sub-folder or the installer is missing, or a program cannot be
// started, it says so and the dialog stays open.  Closing the dialog by its
// title bar starts nothing.
#pragma once

#include "Launcher.h"

#include <tethra/platform/prompt.h>

#include <QDialog>
#include <QString>
#include <memory>

class QPushButton;

namespace tethra::start {

class StartDlg : public QDialog {
    Q_OBJECT
public:
    // mediumFolder: the folder the launcher lies in; starter: how programs
    // are started; prompt: where failures are reported (message boxes when
    // none is given).
    StartDlg(QString mediumFolder, Starter starter, std::unique_ptr<platform::Prompt> prompt = nullptr,
             QWidget* parent = nullptr);
    ~StartDlg() override;

    QPushButton* usbButton() const { return usbButton_; }
    QPushButton* serialButton() const { return serialButton_; }
    const QString& mediumFolder() const { return mediumFolder_; }

    // The buttons "U S B" (1000) and "RS232" (1001).
    void OnUsb();
    void OnRs232();

private:
    void StartEdition(const Edition& edition);
    void Report(const QString& text, platform::PromptIcon icon);

    QString mediumFolder_;
    Starter starter_;
    std::unique_ptr<platform::Prompt> prompt_;
    QPushButton* usbButton_ = nullptr;
    QPushButton* serialButton_ = nullptr;
};

}  // namespace tethra::start
