// What the local view's transfer and coder commands (download, compress,
// decompress, the download of compressed files, cancel) need of the windows
// around the view; the frame sets it once both views exist.
#pragma once

#include "CodecJobs.h"
#include "MyAppWinThread.h"
#include "UsbAccess.h"

#include <tethra/platform/prompt.h>

#include <filesystem>
#include <functional>

namespace tethra::usb_link {
struct CoderSource;
}

namespace tethra::usb_link::ui {

class CServFileView;
class CCompressParamDlg;
class CTransferDlg;

struct LocalTransferLinks {
    const UsbAccess* access = nullptr;
    // The recorder view: its directory state decides the downloads.
    CServFileView* recorder = nullptr;
    // A download stored a file in the mode as record `number` (0: not
    // known): the recorder view reads its new record.
    std::function<void(int mode, uint32_t number)> readNewRecord;
    // Runs the compress parameter dialog; true on OK.  Empty: modal exec.
    std::function<bool(CCompressParamDlg& dialog)> runCompressDialog;
    // Where the coder helper and libraries are.
    CodecPlaces codecPlaces;
    // Called with each job the commands make, before it starts: whoever
    // watches the jobs' reports from their own thread connects here.
    std::function<void(CMyAppWinThread& job)> jobMade;
    // Where the private folders of compress-then-download runs are made;
    // empty: the temporary folder.
    std::filesystem::path workParent;
};

// The commands' running jobs and windows; defined with the commands.
struct LocalTransferState;

}  // namespace tethra::usb_link::ui
