// The USB stack inside the program's own process: the kernel model's
// system loads the driver from the program folder, and the bus attaches the
// recorder: the simulated one (records in memory, optionally kept in a
// file), or a real one reached through libusb, plugged in and pulled out
// as it comes and goes.  The program itself reaches the recorder only
// through the device-file layer (UsbAccess).
#pragma once

#include <tethra/platform/settings_store.h>
#include <tethra/usb/libusb_device.h>
#include <tethra/usb/sim_recorder.h>
#include <tethra/usbsim/recorder.h>
#include <tethra/usbsim/stack.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tethra::usb_link {

// Which USB device is the recorder: "VendorId" and "ProductId" of the
// profile key, four hex digits each; the simulated recorder's ids when a
// value is missing or not such a number.
struct RecorderIds {
    uint16_t vendor = usb::SimRecorder::kVendorId;
    uint16_t product = usb::SimRecorder::kProductId;
};
RecorderIds ReadRecorderIds(const platform::SettingsStore& profile);

class UsbHost {
public:
    using Status = usb::LibusbRecorderPort::Status;
    using State = usb::LibusbRecorderPort::State;

    struct Options {
        std::string driverLibrary;              // empty: libTQUSB.so beside the program
        bool simulate = false;                  // attach the simulated recorder
        std::string recordsFile;                // its records: loaded at start, saved on every change
        bool sampleContents = true;             // a new simulated recorder holds a few records
        RecorderIds ids;                        // the real recorder
        // The libusb calls that reach the real recorder; empty: libusb.
        std::function<std::unique_ptr<usb::LibusbCalls>()> makeLibusbCalls;
    };
    explicit UsbHost(const Options& options);
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // The driver loaded (empty when it did; else why not).
    const std::string& error() const { return error_; }
    bool recorderAttached() const { return status().state == State::Attached; }
    usbsim::UsbRecorder* simulatedRecorder() { return recorder_.get(); }

    // Whether the recorder is there, and if not, why.
    Status status() const;
    // Called, on a thread of the stack's own, whenever the status changes.
    void OnStatusChange(std::function<void()> changed);
    // Waits until every arrival and departure of the real recorder so far is
    // handled.
    void WaitIdle();

private:
    void Changed();

    std::unique_ptr<usbsim::SimulatedRecorderStack> stack_;
    std::unique_ptr<km::System> system_;  // with the real recorder's bus
    std::unique_ptr<usb::UsbBus> bus_;
    std::unique_ptr<usb::LibusbRecorderPort> port_;
    Status noPort_;  // without libusb: why
    std::unique_ptr<usbsim::UsbRecorder> recorder_;
    std::string error_;
    mutable std::mutex mutex_;
    std::function<void()> changed_;
};

}  // namespace tethra::usb_link
