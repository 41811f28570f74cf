// The launcher's dialog: a picture that asks which connection the recorder
// has, and one button per edition.  A button runs that edition's installer
// from its sub-folder beside the launcher (and starts the second program
// beside it); while the installer runs the buttons are off and the dialog
// stays.  When it ends, a message box tells how it went in the installer's
// own words: after a success the dialog closes, after a failure it stays.
// When the sub-folder or the installer is missing, or a program cannot be
// started, it says so and the dialog stays open.  Closing the dialog by its
// title bar starts nothing, and does nothing while an installer runs.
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
    // mediumFolder: the folder the launcher lies in; runner: how the
    // installer is run; starter: how the second program is started; prompt:
    // where outcomes and failures are reported (message boxes when none is
    // given).
    StartDlg(QString mediumFolder, Runner runner, Starter starter, std::unique_ptr<platform::Prompt> prompt = nullptr,
             QWidget* parent = nullptr);
    ~StartDlg() override;

    QPushButton* usbButton() const { return usbButton_; }
    QPushButton* serialButton() const { return serialButton_; }
    const QString& mediumFolder() const { return mediumFolder_; }

    // The buttons "U S B" (1000) and "RS232" (1001).
    void OnUsb();
    void OnRs232();

    // True while an installer runs.
    bool installing() const { return installing_; }

    // Closing does nothing while an installer runs.
    void reject() override;

private:
    void StartEdition(const Edition& edition);
    void OnInstallerEnded(const Edition& edition, const RunOutcome& outcome);
    void SetInstalling(bool on);
    void Report(const QString& text, platform::PromptIcon icon);

    QString mediumFolder_;
    Runner runner_;
    Starter starter_;
    bool installing_ = false;
    std::unique_ptr<platform::Prompt> prompt_;
    QPushButton* usbButton_ = nullptr;
    QPushButton* serialButton_ = nullptr;
};

}  // namespace tethra::start
