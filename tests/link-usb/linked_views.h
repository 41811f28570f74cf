// The local view with the selection a test makes, linked to the recorder
// view as the frame links them.
#pragma once

#include "LocFileView.h"
#include "ServFileView.h"

#include <vector>

namespace tethra::usb_link::testing {

class SelectingView : public ui::CLocFileView {
public:
    using CLocFileView::CLocFileView;
    std::vector<LocalFileRow> SelectedRows() const override { return rows; }
    std::vector<LocalFileRow> rows;
};

// Gives the local view its prompt and returns the links to the recorder
// view (each downloaded file's record read back there); the test adds its
// own before it sets them.
inline ui::LocalTransferLinks LinkViews(SelectingView& local, ui::CServFileView& recorder, const UsbAccess& access,
                                        platform::Prompt& prompt) {
    ui::LocalViewServices services;
    services.prompt = &prompt;
    local.setServices(std::move(services));
    ui::LocalTransferLinks links;
    links.access = &access;
    links.recorder = &recorder;
    links.readNewRecord = [&recorder](int mode, uint32_t number) { recorder.OnReadNewRecord(mode, number); };
    return links;
}

}  // namespace tethra::usb_link::testing
