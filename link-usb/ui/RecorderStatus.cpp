/*
 * Maps the UsbHost status to the text the program shows for the recorder: the idle text when
 * attached, else the reason it is missing, with a failure's detail filled into its message.
 */
#include "RecorderStatus.h"

#include "UsbTexts.h"

namespace tethra::usb_link::ui {

QString RecorderStatusText(const UsbHost::Status& status) {
    switch (status.state) {
    case UsbHost::State::Attached: return kIdleText;
    case UsbHost::State::NoPermission: return kNoPermission;
    case UsbHost::State::Unplugged: return kRecorderUnplugged;
    case UsbHost::State::Failed:
        return QString(kRecorderFailed).arg(QString::fromStdString(status.detail));
    // Absent, and any state the switch does not return for, ends in the no-recorder text below.
    case UsbHost::State::Absent: break;
    }
    return kNoRecorder;
}

QString NoRecorderText(const UsbHost::Status& status) {
    if (status.state == UsbHost::State::Attached) return kRecorderUnplugged;
    return RecorderStatusText(status);
}

}  // namespace tethra::usb_link::ui
