// The about box (program name, version and the recorder's record number)
// and the dialogs of the device commands on real widgets.
#pragma once

#include "DeviceOps.h"

#include <tethra/platform/prompt.h>

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace tethra::serial {

class TFrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget* parent = nullptr);

    QLabel* LabProductName = nullptr;
    QLabel* LabVersion = nullptr;
    QLabel* LabRecordNo = nullptr;  // empty until the recorder's number arrives
    QPushButton* BtnOk = nullptr;
};

// DeviceDialogs shown as modal widgets over the main window.
class TDeviceDialogs : public DeviceDialogs {
public:
    TDeviceDialogs(QWidget* parent, platform::Prompt& prompt) : parent_(parent), prompt_(prompt) {}

    std::optional<QString> askAwakeTime() override;
    std::optional<QString> askRecordNo(const QString& proposal) override;
    void showAbout() override;
    void setAboutRecordNo(const QString& label) override;

    // The about box while it is shown (null otherwise).
    TFrmAbout* about() const { return about_; }

private:
    QPointer<QWidget> parent_;
    platform::Prompt& prompt_;
    QPointer<TFrmAbout> about_;
};

}  // namespace tethra::serial
