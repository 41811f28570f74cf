// The whole USB stack in one object: the kernel model's system with the
// TQUSB driver loaded, the USB bus, and a simulated recorder plugged in.
// Programs and tests that talk to "the recorder" through the device-file
// layer create one of these first.
#ifndef TETHRA_USBSIM_STACK_H
#define TETHRA_USBSIM_STACK_H

#include <tethra/kernel/system.h>
#include <tethra/usb/bus.h>
#include <tethra/usb/sim_recorder.h>

#include <memory>
#include <string>

namespace tethra::usbsim {

class SimulatedRecorderStack {
public:
    // Loads the driver library from the path given and plugs the recorder
    // in (a new simulated recorder when none is given).
    explicit SimulatedRecorderStack(const std::string& driverLibrary,
                                    std::shared_ptr<usb::SimRecorder> recorder = nullptr);
    // Removes the recorder (waiting for its handles to close) and ends the system.
    ~SimulatedRecorderStack();
    SimulatedRecorderStack(const SimulatedRecorderStack&) = delete;
    SimulatedRecorderStack& operator=(const SimulatedRecorderStack&) = delete;

    usb::SimRecorder& Recorder() { return *recorder_; }
    km::System& System() { return *system_; }
    km::NTSTATUS LoadStatus() const { return loadStatus_; }
    km::NTSTATUS StartStatus() const;
    // Pulls the recorder out; the device goes away once its handles close.
    void Unplug();

private:
    std::unique_ptr<km::System> system_;
    std::unique_ptr<usb::UsbBus> bus_;
    std::shared_ptr<usb::SimRecorder> recorder_;
    usb::UsbBus::Port* port_ = nullptr;
    km::NTSTATUS loadStatus_;
    bool unplugged_ = false;
};

// The driver library beside the running program.
std::string DriverBesideProgram();

// Makes the recorder answer the memory-status request (request code 0x50)
// with its 5-byte reply on the bulk IN pipe: unit code, then total and free
// block counts as 16-bit big-endian values.
void AnswerReadSpace(usb::SimRecorder& recorder, uint8_t unitCode, uint16_t totalBlocks, uint16_t freeBlocks);

}  // namespace tethra::usbsim

#endif
