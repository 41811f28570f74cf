// The USB stack inside the program's own process: the kernel model's
// system loads the driver from the program folder, and the bus attaches the
// recorder: the simulated one (records in memory, optionally kept in a
// file) or none.  The program itself reaches the recorder only through the
// device-file layer (UsbAccess).
#pragma once

#include <tethra/usbsim/recorder.h>
#include <tethra/usbsim/stack.h>

#include <memory>
#include <optional>
#include <string>

namespace tethra::usb_link {

class UsbHost {
public:
    struct Options {
        std::string driverLibrary;              // empty: libTQUSB.so beside the program
        bool simulate = false;                  // attach the simulated recorder
        std::string recordsFile;                // its records: loaded at start, saved on every change
        bool sampleContents = true;             // a new simulated recorder holds a few records
    };
    explicit UsbHost(const Options& options);
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // The driver loaded (empty when it did; else why not).
    const std::string& error() const { return error_; }
    bool recorderAttached() const { return recorder_ != nullptr; }
    usbsim::UsbRecorder* simulatedRecorder() { return recorder_.get(); }

private:
    std::unique_ptr<usbsim::SimulatedRecorderStack> stack_;
    std::unique_ptr<km::System> system_;  // without a recorder
    std::unique_ptr<usbsim::UsbRecorder> recorder_;
    std::string error_;
};

}  // namespace tethra::usb_link
