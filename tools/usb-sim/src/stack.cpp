/*
 * Builds and tears down the simulated stack: a kernel-model system, the driver loaded into it, a
 * USB bus over the system, and the recorder plugged into one port. The recorder is plugged only
 * when the load succeeded, so a null port_ marks a failed load for StartStatus, Unplug and the
 * destructor. Teardown detaches the port, then drops the bus before the system it was built on.
 */
#include <tethra/usbsim/stack.h>

#include <filesystem>

namespace tethra::usbsim {

SimulatedRecorderStack::SimulatedRecorderStack(const std::string& driverLibrary,
                                               std::shared_ptr<usb::SimRecorder> recorder)
    : system_(std::make_unique<km::System>()),
      recorder_(recorder ? std::move(recorder) : std::make_shared<usb::SimRecorder>()) {
    loadStatus_ = system_->LoadDriver(driverLibrary, u"TQUSB");
    bus_ = std::make_unique<usb::UsbBus>(*system_);
    if (km::NT_SUCCESS(loadStatus_)) port_ = bus_->Plug(recorder_);
}

SimulatedRecorderStack::~SimulatedRecorderStack() {
    // Detaching comes first, while bus and system still exist.
    if (port_) bus_->Detach(port_);
    bus_.reset();
    system_.reset();
}

km::NTSTATUS SimulatedRecorderStack::StartStatus() const {
    return port_ ? system_->StartStatus(bus_->Node(port_)) : loadStatus_;
}

void SimulatedRecorderStack::Unplug() {
    // Repeat calls and calls after a failed load do nothing.
    if (!port_ || unplugged_) return;
    unplugged_ = true;
    bus_->Unplug(port_);
}

std::string DriverBesideProgram() {
    std::error_code ec;
    // Linux only; if the link cannot be read, the bare library name is returned.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "libTQUSB.so";
    return (self.parent_path() / "libTQUSB.so").string();
}

void AnswerReadSpace(usb::SimRecorder& recorder, uint8_t unitCode, uint16_t totalBlocks, uint16_t freeBlocks) {
    std::vector<uint8_t> reply = {unitCode, static_cast<uint8_t>(totalBlocks >> 8), static_cast<uint8_t>(totalBlocks),
                                  static_cast<uint8_t>(freeBlocks >> 8), static_cast<uint8_t>(freeBlocks)};
    // Replaces any handler installed earlier, including UsbRecorder's; other requests get nullopt.
    // Unit 6, total 0x0100 and free 0x0080 give 06 01 00 00 80.
    recorder.SetControlHandler([reply](const usb::SetupPacket& s) -> std::optional<usb::SimRecorder::ControlReply> {
        if ((s.bmRequestType & 0x60) != 0x40 || s.bRequest != 0x50) return std::nullopt;
        usb::SimRecorder::ControlReply answer;
        answer.followUp.push_back({usb::SimRecorder::kBulkIn, reply});
        return answer;
    });
}

}  // namespace tethra::usbsim
