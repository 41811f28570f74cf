// Whether the recorder is there, in the program's words: what the first
// status pane shows and what the recorder view says when it finds none.
#pragma once

#include "UsbHost.h"

#include <QString>

namespace tethra::usb_link::ui {

// The idle text when the recorder is attached; else why it is not there.
QString RecorderStatusText(const UsbHost::Status& status);
// What to say when a step found no recorder: why it is not there.  One that
// is still counted as attached has just been pulled out: the step met its
// absence before its departure was heard.
QString NoRecorderText(const UsbHost::Status& status);

}  // namespace tethra::usb_link::ui
