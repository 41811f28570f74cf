// The prompt of the window programs: Qt message boxes and file dialogs,
// shown on the GUI thread.
#pragma once

#include <tethra/platform/prompt.h>

#include <memory>

class QWidget;

namespace tethra::platform {

// Message boxes and file dialogs parented to the given window.
std::unique_ptr<Prompt> makeDialogPrompt(QWidget* parent);

}  // namespace tethra::platform
